# shellcheck shell=busybox
# Helpers for the handler scripts of the network manager.

# shellcheck disable=SC2034 # for the scripts that source this one
N='
'

# append VARIABLE VALUE [SEPARATOR]
append() {
    local _separator="${3:- }"
    eval "export -- \"$1=\${$1:+\${$1}\${2:+\$_separator}}\$2\""
}

# add_default_handler NAME: defines an empty function unless there is one of that name.
add_default_handler() {
    [ "$(command -v "$1")" = "$1" ] || eval "$1() { :; }"
}

# set_default VARIABLE VALUE
set_default() {
    eval "export -- \"$1=\${$1:-\$2}\""
}

# _config_add_options TYPE_CODE NAME...: appends a [name, type code] pair for each name to the open array.
_config_add_options() {
    local type="$1" name
    shift
    for name in "$@"; do
        json_add_array ""
        json_add_string "" "$name"
        json_add_int "" "$type"
        json_close_array
    done
}

config_add_array() { _config_add_options 1 "$@"; }
config_add_string() { _config_add_options 3 "$@"; }
config_add_int() { _config_add_options 5 "$@"; }
config_add_boolean() { _config_add_options 7 "$@"; }
