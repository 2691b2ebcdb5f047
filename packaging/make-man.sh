#!/bin/sh
# Writes a program's man page (gzip-compressed) from its --help and --version with help2man.
#   make-man.sh PROGRAM NAME_LINE OUTPUT.1.gz [INCLUDE.h2m] [--commands]
# INCLUDE adds hand-written sections (help2man's include format). With --commands every command
# that the help lists under "Subcommands:" gets its own help text in a COMMANDS section, and the
# commands of those commands likewise; the text after the list (examples, exit codes) becomes a
# section of its own, line for line.
set -eu
program=$1 name_line=$2 output=$3
include=${4:-}
commands=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The help names the reader's own settings file, not the one of whoever builds the page.
unset KVS_SCANNER_SETTINGS
# shellcheck disable=SC2088 # the page shows the tilde itself
XDG_CONFIG_HOME='~/.config'
export XDG_CONFIG_HOME
# A sanitizer build's leak report at exit must not fail the page.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS

# The words listed under "Subcommands:" in a help text.
subcommands() {
  "$program" "$@" --help | awk '
    /^[A-Za-z][A-Za-z ]*:$/ { in_list = ($0 == "Subcommands:"); next }
    in_list && /^  [^ ]/ { print $1 }'
}

# Help text as roff: backslashes and leading dots or quotes made literal.
as_roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# The program's own closing text: what follows its list of commands.
"$program" --help >"$work/help"
awk '
  /^[A-Za-z][A-Za-z ]*:$/ { in_list = ($0 == "Subcommands:") }
  in_list && /^$/ { in_list = 0; after = 1 }
  after { print }' "$work/help" >"$work/footer"
footer_lines=$(wc -l <"$work/footer")

# A command's help. A command without a closing text of its own repeats the program's; the page
# holds that once.
command_help() {
  "$program" "$@" --help >"$work/command-help"
  total=$(wc -l <"$work/command-help")
  if [ "$footer_lines" -gt 0 ] && [ "$total" -gt "$footer_lines" ] &&
    tail -n "$footer_lines" "$work/command-help" | cmp -s - "$work/footer"; then
    head -n "$((total - footer_lines))" "$work/command-help"
  else
    cat "$work/command-help"
  fi
}

# The help of each command, and of its commands, below the command's name.
describe() {
  for command in $(subcommands "$@"); do
    printf '.SS "%s"\n.nf\n' "$(basename "$program") $* $command" | sed 's/  */ /g'
    command_help "$@" "$command" | as_roff
    printf '.fi\n'
    describe "$@" "$command"
  done
}

: >"$work/include.h2m"
if [ -n "$include" ]; then cat "$include" >>"$work/include.h2m"; fi
reader=$program
if [ "$commands" = "--commands" ]; then
  printf '[COMMANDS]\n' >>"$work/include.h2m"
  describe >>"$work/include.h2m"
  if [ "$footer_lines" -gt 0 ]; then
    # help2man would fill the closing text's lines into paragraphs: it reads the help without
    # it, and the text goes into the section named by its first line ("Examples:"), unfilled.
    sed '/./,$!d' "$work/footer" >"$work/closing"
    title=$(head -n 1 "$work/closing")
    case "$title" in
      *:) printf '[%s]\n' "${title%:}" | tr '[:lower:]' '[:upper:]' && sed 1d "$work/closing" >"$work/body" ;;
      *) printf '[NOTES]\n' && cp "$work/closing" "$work/body" ;;
    esac >>"$work/include.h2m"
    { printf '.nf\n' && as_roff <"$work/body" && printf '.fi\n'; } >>"$work/include.h2m"
    head -n "$(($(wc -l <"$work/help") - footer_lines))" "$work/help" >"$work/main-help"
    mkdir "$work/bin"
    reader="$work/bin/$(basename "$program")"
    cat >"$reader" <<EOF
#!/bin/sh
if [ "\$1" = --help ]; then exec cat "$work/main-help"; fi
exec "$program" "\$@"
EOF
    chmod +x "$reader"
  fi
fi

help2man --no-info --no-discard-stderr --section 1 --name "$name_line" \
  --include "$work/include.h2m" --output "$work/page.1" "$reader"
# -n: no name or time stamp in the archive, so that the same page gives the same bytes.
gzip -9n <"$work/page.1" >"$output.tmp"
mv "$output.tmp" "$output"
