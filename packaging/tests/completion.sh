#!/usr/bin/env bash
# The completion of kvs-scan, driven as bash drives it: a command line is split into words at
# blanks and at bash's word-break characters, and the completion's function fills COMPREPLY.
#   completion.sh COMPLETION_FILE KVS_SCAN
set -uo pipefail
completion=$1
program=$2
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"
PATH="$(dirname "$program"):$PATH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch backup.json Engine.NPX-K4_V15.00.00.xml notes.txt watch.csv
ln -s /dev/null sensor-link

# The words of COMPREPLY for a command line, sorted, one line.
complete_line() {
  local line=$1 word
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  # Blanks separate words; a run of word-break characters (= and :) is a word of its own.
  for word in $line; do
    while [[ $word =~ ^([^=:]*)([=:]+)(.*)$ ]]; do
      [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      word=${BASH_REMATCH[3]}
    done
    [[ -n $word ]] && COMP_WORDS+=("$word")
  done
  [[ $line == *' ' || $line == *[=:] ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kvs_scan kvs-scan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

failed=0
# line | words the completion must offer, exactly
while IFS='|' read -r line expected; do
  [[ -z $line || $line == '#'* ]] && continue
  line=${line%"${line##*[! ]}"} # the trailing blank of the table column is not part of it
  line=${line//_/ }             # an underscore in the table stands for a typed blank
  expected=$(xargs <<<"$expected")
  got=$(complete_line "$line")
  if [[ $got == "$expected" ]]; then
    echo "ok: '$line' -> $got"
  else
    echo "FAILED: '$line' -> '$got', expected '$expected'"
    failed=1
  fi
done <<'TABLE'
# The commands, and a typed prefix narrows them.
kvs-scan_                                  | access backup connect dd move ports read restore review scan watch write
kvs-scan sc                                | scan
kvs-scan re                                | read restore review
# A command's commands and the values of its positionals.
kvs-scan dd_                               | catalog dump info
kvs-scan dd catalog_                       | npx rta
kvs-scan dd catalog npx_                   | Engine.NPX-K4_V15.00.00.xml
kvs-scan dd info_                          | Engine.NPX-K4_V15.00.00.xml
kvs-scan access_                           | maintenance service
kvs-scan scan ./sens                       | ./sensor-link
# Past the last positional there is nothing left to offer.
kvs-scan scan ./sensor-link_               |
# Options of the command at hand, also after an option's value.
kvs-scan ports --                          | --help --json
kvs-scan scan ./sensor-link --parity E --ti | --timeout-ms
kvs-scan backup --ou                       | --out
# Values of options with a fixed set, given apart or with =.
kvs-scan scan --parity_                    | E N O
kvs-scan scan --parity=                    | E N O
kvs-scan scan --baud 11                    | 115200
kvs-scan read --stopbits_                  | 1 2
kvs-scan read --byteorder_                 | 0 1 2 3
kvs-scan backup --out_                     | backup.json
kvs-scan read --dd_                        | Engine.NPX-K4_V15.00.00.xml
# The move and the watch, and the settings a scan saved.
kvs-scan move --to-                        | --to-address --to-baud --to-byteorder --to-parity --to-stopbits
kvs-scan move --to-parity_                 | E N O
kvs-scan move --access_                    | service
kvs-scan move --save_                      | backup.json
kvs-scan watch --sensor_                   | backup.json
kvs-scan watch --csv_                      | watch.csv
kvs-scan watch --echo_                     | auto off on
kvs-scan scan --order_                     | fixed likely
# A network line: the schemes, where what is typed begins one.
kvs-scan scan so                           | socket://
kvs-scan read --port mod                   | modbus-tcp://
kvs-scan watch --port r                    | rfc2217://
kvs-scan scan modbus-tcp:                  | //
# A value that is a command's name stays a value.
kvs-scan read --dd scan --                 | --address --baud --byteorder --dd --echo --entry --help --json --parity --port --sensor --stopbits --timeout-ms --trace --verbose
TABLE
exit $failed
