# bash completion for kvs-scan                                     -*- shell-script -*-
#
# The commands, options and positionals come from the program's own --help, so that the
# completion follows the program that is installed; only the values of options with a fixed set
# of values are listed here.

# Reads the help of `kvs-scan [COMMAND...]` into _kvs_scan_commands, _kvs_scan_options,
# _kvs_scan_valued (the options that take a value) and _kvs_scan_positionals (in order).
_kvs_scan_read_help() {
    _kvs_scan_commands=() _kvs_scan_options=() _kvs_scan_valued=() _kvs_scan_positionals=()
    local section='' line first type name
    while IFS= read -r line; do
        if [[ $line =~ ^([A-Za-z][A-Za-z ]*):$ ]]; then
            section=${BASH_REMATCH[1]}
            continue
        fi
        # An entry: two blanks, the name(s), one blank and the type when a value is taken.
        # (A description that does not fit beside its entry follows on a further-indented line.)
        [[ $line =~ ^\ \ ([^ ]+)(\ ([^ ]+))? ]] || continue
        first=${BASH_REMATCH[1]} type=${BASH_REMATCH[3]}
        case $section in
        Subcommands) _kvs_scan_commands+=("$first") ;;
        Positionals) _kvs_scan_positionals+=("$first") ;;
        *[Oo]ptions)
            [[ $first == -* ]] || continue
            for name in ${first//,/ }; do
                _kvs_scan_options+=("$name")
                [[ $type == [A-Z]* ]] && _kvs_scan_valued+=("$name")
            done
            ;;
        *) ;; # examples and other closing text
        esac
    done < <("$@" --help 2>/dev/null)
}

_kvs_scan_is_one_of() {
    local word=$1 item
    shift
    for item; do [[ $item == "$word" ]] && return 0; done
    return 1
}

# Serial ports: the usual device names when nothing is typed yet; the schemes of a network line
# (socket://HOST:PORT, rfc2217://HOST:PORT, modbus-tcp://HOST:PORT) where what is typed begins one;
# any file otherwise (a virtual sensor's link, /dev/serial/by-id/...).
_kvs_scan_ports() {
    if [[ -n $cur && $cur != [./~]* ]]; then
        COMPREPLY=($(compgen -W 'socket:// rfc2217:// modbus-tcp://' -- "$cur"))
        if ((${#COMPREPLY[@]})); then
            compopt -o nospace 2>/dev/null
            __ltrim_colon_completions "$cur"
            return
        fi
    fi
    if [[ -z $cur ]]; then
        local ports=(/dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*)
        local port
        for port in "${ports[@]}"; do [[ -e $port ]] && COMPREPLY+=("$port"); done
        ((${#COMPREPLY[@]})) && return
    fi
    _filedir
    __ltrim_colon_completions "$cur"
}

_kvs_scan_option_value() {
    case $1 in
    --parity | --to-parity) COMPREPLY=($(compgen -W 'E N O' -- "$cur")) ;;
    --baud | --to-baud) COMPREPLY=($(compgen -W '19200 115200 38400 57600 9600 4800 2400 1200' -- "$cur")) ;;
    --stopbits | --to-stopbits) COMPREPLY=($(compgen -W '1 2' -- "$cur")) ;;
    --byteorder | --to-byteorder) COMPREPLY=($(compgen -W '0 1 2 3' -- "$cur")) ;;
    --access) COMPREPLY=($(compgen -W 'service' -- "$cur")) ;;
    --echo) COMPREPLY=($(compgen -W 'auto on off' -- "$cur")) ;;
    --order) COMPREPLY=($(compgen -W 'fixed likely' -- "$cur")) ;;
    --pace) COMPREPLY=($(compgen -W 'spec fast' -- "$cur")) ;;
    --port) _kvs_scan_ports ;;
    --dd) _filedir xml ;;
    --out | --backup | --sensor | --save) _filedir json ;;
    --csv) _filedir csv ;;
    --trace | --lines) _filedir ;;
    --dd-folder) _filedir -d ;;
    *) ;; # a number or a free text: nothing to offer
    esac
}

_kvs_scan_positional_value() {
    case $1 in
    PORT) _kvs_scan_ports ;;
    FILE) _filedir xml ;;
    FAMILY) COMPREPLY=($(compgen -W 'rta npx' -- "$cur")) ;;
    LEVEL) COMPREPLY=($(compgen -W 'service maintenance' -- "$cur")) ;;
    *) ;;
    esac
}

_kvs_scan() {
    local cur prev words cword split
    _init_completion -s -n : || return

    local program=${words[0]} path=() positional=0 i word
    _kvs_scan_read_help "$program"
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $word == -* ]]; then
            # An option that takes a value skips the next word, unless it came as --name=value.
            [[ $word != *=* ]] && _kvs_scan_is_one_of "$word" "${_kvs_scan_valued[@]}" && ((i++))
        elif ((positional == 0)) && _kvs_scan_is_one_of "$word" "${_kvs_scan_commands[@]}"; then
            path+=("$word")
            _kvs_scan_read_help "$program" "${path[@]}"
        else
            ((positional++))
        fi
    done

    if [[ $split == true ]] || _kvs_scan_is_one_of "$prev" "${_kvs_scan_valued[@]}"; then
        _kvs_scan_option_value "$prev"
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_kvs_scan_options[*]}" -- "$cur"))
        return
    fi
    # The command's next positional, or a command.
    if ((positional < ${#_kvs_scan_positionals[@]})); then
        _kvs_scan_positional_value "${_kvs_scan_positionals[positional]}"
    fi
    COMPREPLY+=($(compgen -W "${_kvs_scan_commands[*]}" -- "$cur"))
}

complete -F _kvs_scan kvs-scan
