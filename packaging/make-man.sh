#!/bin/sh
# Writes a program's man page (gzip-compressed) from its --help and --version with help2man.
#   make-man.sh PROGRAM NAME_LINE OUTPUT.1.gz [INCLUDE.h2m] [--commands]
# INCLUDE adds hand-written sections (help2man's include format). With --commands every command
# that the help lists under "Subcommands:" gets its own help text in a COMMANDS section, and the
# commands of those commands likewise.
set -eu
program=$1 name_line=$2 output=$3
include=${4:-}
commands=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The words listed under "Subcommands:" in a help text.
subcommands() {
  "$program" "$@" --help | awk '
    /^[A-Za-z][A-Za-z ]*:$/ { in_list = ($0 == "Subcommands:"); next }
    in_list && /^  [^ ]/ { print $1 }'
}

# Help text as roff: no fill, backslashes and leading dots or quotes made literal.
as_roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# The help of each command, and of its commands, below the command's name.
describe() {
  for command in $(subcommands "$@"); do
    printf '.SS "%s"\n.nf\n' "$(basename "$program") $* $command" | sed 's/  */ /g'
    "$program" "$@" "$command" --help | as_roff
    printf '.fi\n'
    describe "$@" "$command"
  done
}

: >"$work/include.h2m"
if [ -n "$include" ]; then cat "$include" >>"$work/include.h2m"; fi
if [ "$commands" = "--commands" ]; then
  printf '[COMMANDS]\n' >>"$work/include.h2m"
  describe >>"$work/include.h2m"
fi

help2man --no-info --no-discard-stderr --section 1 --name "$name_line" \
  --include "$work/include.h2m" --output "$work/page.1" "$program"
# -n: no name or time stamp in the archive, so that the same page gives the same bytes.
gzip -9n <"$work/page.1" >"$output.tmp"
mv "$output.tmp" "$output"
