# The library that every system script sources: list variables, the shell's view of a configuration package,
# partition look-ups, accounts, and the package manager's hooks.
#
# Functions that take the name of a variable keep their own locals behind an underscore, so that they cannot hide
# the caller's. Only names ever reach `eval`, never values.

N='
'
_C=0
NO_EXPORT=1
LOAD_STATE=1
LIST_SEP=' '

# Values and lists

# _assign <variable> <value>
_assign() {
    export ${NO_EXPORT:+-n} -- "$1=$2"
}

debug() {
    ${DEBUG:-:} "$@"
}

# append <variable> <value> [<separator>]
append() {
    local _old
    eval "_old=\${$1}"
    _assign "$1" "$_old${_old:+${2:+${3:- }}}$2"
}

# prepend <variable> <value> [<separator>]
prepend() {
    local _old
    eval "_old=\${$1}"
    _assign "$1" "$2${_old:+${3:- }}$_old"
}

# list_contains <variable> <word>
list_contains() {
    local _words
    eval "_words=\${$1}"
    case " $_words " in
    *" $2 "*) return 0 ;;
    *) return 1 ;;
    esac
}

# xor <hex> <hex>...: the result is as wide as the first operand.
xor() {
    local width=${#1} result=0 operand
    for operand; do
        result=$((result ^ 0x$operand))
    done
    printf '%0*x' "$width" "$result"
}

# data_2bin <hex>: prints the bytes that the digits spell.
data_2bin() {
    local digits="$1" escapes=
    while [ -n "$digits" ]; do
        escapes="$escapes\\x${digits:0:2}"
        digits=${digits:2}
    done
    printf '%b' "$escapes"
}

# data_2xor_val <hex>: splits the digits into 16-bit words.
data_2xor_val() {
    local digits="$1" words=
    while [ -n "$digits" ]; do
        append words "${digits:0:4}"
        digits=${digits:4}
    done
    printf '%s' "$words"
}

# _parse_bool <variable> <value> [<default>]
_parse_bool() {
    case "$2" in
    1 | on | true | yes | enabled) _assign "$1" 1 ;;
    0 | off | false | no | disabled) _assign "$1" 0 ;;
    *) _assign "$1" "$3" ;;
    esac
}

# get_bool <value> [<default>]
get_bool() {
    local truth
    _parse_bool truth "$1" "$2"
    printf '%s' "$truth"
}

# include <directory>
include() {
    local _file
    for _file in "$1"/*.sh; do
        [ ! -f "$_file" ] || . "$_file"
    done
}

# ipcalc <arguments of ipcalc.sh>: exports IP, NETMASK, NETWORK and the rest.
ipcalc() {
    local _output _line
    _output=$(ipcalc.sh "$@") || return
    for _line in $_output; do
        export "${_line?}"
    done
}

board_name() {
    local name=generic
    [ ! -e /tmp/sysinfo/board_name ] || read -r name </tmp/sysinfo/board_name
    printf '%s\n' "$name"
}

# cmdline_get_var <name>
cmdline_get_var() {
    local - cmdline word
    set -f
    read -r cmdline </proc/cmdline
    for word in $cmdline; do
        case "$word" in
        "$1"=*) printf '%s\n' "${word#*=}" ;;
        esac
    done
}

# Configuration
#
# `uci_load` evaluates an exported package, whose lines are calls of package, config, option and list.

config_load() {
    [ -n "$PKG_INSTROOT" ] || uci_load "$@"
}

# shellcheck disable=SC2317 # the callbacks run while a package loads
reset_cb() {
    config_cb() { :; }
    option_cb() { :; }
    list_cb() { :; }
}

package() {
    return 0
}

# config <type> [<name>]
config() {
    _assign CONFIG_NUM_SECTIONS $((CONFIG_NUM_SECTIONS + 1))
    _assign CONFIG_SECTION "${2:-cfg$CONFIG_NUM_SECTIONS}"
    append CONFIG_SECTIONS "$CONFIG_SECTION"
    config_set "$CONFIG_SECTION" TYPE "$1"
    [ -n "$NO_CALLBACK" ] || config_cb "$1" "$CONFIG_SECTION"
}

# option <name> <value>...
option() {
    local _name="$1"
    shift
    config_set "$CONFIG_SECTION" "$_name" "$*"
    [ -n "$NO_CALLBACK" ] || option_cb "$_name" "$*"
}

# list <name> <value>...
list() {
    local _name="$1" _length
    shift
    config_get _length "$CONFIG_SECTION" "${_name}_LENGTH" 0
    [ "$_length" != 0 ] || append CONFIG_LIST_STATE "${CONFIG_SECTION}_$_name"
    _length=$((_length + 1))
    config_set "$CONFIG_SECTION" "${_name}_LENGTH" "$_length"
    config_set "$CONFIG_SECTION" "${_name}_ITEM$_length" "$*"
    append "CONFIG_${CONFIG_SECTION}_$_name" "$*" "$LIST_SEP"
    [ -n "$NO_CALLBACK" ] || list_cb "$_name" "$*"
}

# config_get <variable> <section> <option> [<default>]
# config_get <section> <option>
config_get() {
    if [ -n "$3" ]; then
        case "$2$3" in *[!A-Za-z0-9_]*) return 0 ;; esac
        eval "_assign \"\$1\" \"\${CONFIG_$2_$3:-\$4}\""
    else
        case "$1$2" in *[!A-Za-z0-9_]*) return 0 ;; esac
        eval "printf '%s\\n' \"\${CONFIG_$1_$2}\""
    fi
}

# config_get_bool <variable> <section> <option> [<default>]
config_get_bool() {
    local _text=
    config_get _text "$2" "$3" "$4"
    _parse_bool "$1" "$_text" "$4"
}

# config_set <section> <option> <value>
config_set() {
    _assign "CONFIG_$1_$2" "$3"
}

# config_unset <section> <option>
config_unset() {
    config_set "$1" "$2" ''
}

# config_foreach <function> [<type>] [<argument>...]
config_foreach() {
    local _function="$1" _wanted="$2" _section _type
    shift $(($# < 2 ? $# : 2))
    for _section in $CONFIG_SECTIONS; do
        config_get _type "$_section" TYPE
        if [ -z "$_wanted" ] || [ "$_type" = "$_wanted" ]; then
            "$_function" "$_section" "$@"
        fi
    done
}

# config_list_foreach <section> <option> <function> [<argument>...]
config_list_foreach() {
    [ $# -ge 3 ] || return 0
    local _section="$1" _option="$2" _function="$3" _length=0 _index=0 _item
    shift 3
    config_get _length "$_section" "${_option}_LENGTH" 0
    while [ "$_index" -lt "$_length" ]; do
        _index=$((_index + 1))
        config_get _item "$_section" "${_option}_ITEM$_index"
        "$_function" "$_item" "$@"
    done
}

# Partitions

# find_mtd_index <name>
find_mtd_index() {
    local device name
    [ -e /proc/mtd ] || return 0
    while IFS=': ' read -r device _ _ name; do
        [ "$name" = "\"$1\"" ] || continue
        echo "${device#mtd}"
        break
    done </proc/mtd
}

# _find_mtd_node <device path without the number> <name>
_find_mtd_node() {
    local stem="$1" index
    index=$(find_mtd_index "$2")
    [ ! -d "$stem" ] || stem="$stem/"
    echo "${index:+$stem$index}"
}

# find_mtd_part <name>
find_mtd_part() {
    _find_mtd_node /dev/mtdblock "$1"
}

# find_mmc_part <name> [<disk pattern>]
find_mmc_part() {
    local partition
    [ -z "$(find_mtd_index "$1")" ] || return 0
    # shellcheck disable=SC2231 # the disk is a pattern
    for partition in /sys/block/${2:-mmcblk*}/mmcblk*p*; do
        if grep -qsxF "PARTNAME=$1" "$partition/uevent"; then
            echo "/dev/${partition##*/}"
        fi
    done
}

# Accounts
#
# A <database> is one of passwd, group and shadow; its fields count from 1.

# account_get_field <database> <name> <field>: fails when there is no such account.
account_get_field() {
    [ -f "$PKG_INSTROOT/etc/$1" ] || return 1
    ACCOUNT="$2" awk -F: -v field="$3" '
        $1 == ENVIRON["ACCOUNT"] { print $field; found = 1; exit }
        END { exit !found }' "$PKG_INSTROOT/etc/$1"
}

# account_set_field <database> <name> <field> <value>: replaces the file in one step and keeps its mode.
account_set_field() {
    local file="$PKG_INSTROOT/etc/$1"
    cp -p "$file" "$file.new" &&
        ACCOUNT="$2" VALUE="$4" awk -F: -v OFS=: -v field="$3" '
            $1 == ENVIRON["ACCOUNT"] { $field = ENVIRON["VALUE"] }
            { print }' "$file" >"$file.new" &&
        mv "$file.new" "$file"
}

# _account_free_id <database>: the lowest unused id of the range for dynamic accounts.
_account_free_id() {
    awk -F: '{ used[$3] } END { for (id = 32768; id in used; id++); print id }' "$PKG_INSTROOT/etc/$1"
}

# _account_change <database> <command>...: runs the command under the database's lock.
_account_change() {
    local lock_file="/var/lock/$1" status
    [ -f "$PKG_INSTROOT/etc/$1" ] || return 1
    shift
    [ -n "$PKG_INSTROOT" ] || lock "$lock_file" || return
    "$@"
    status=$?
    [ -n "$PKG_INSTROOT" ] || lock -u "$lock_file"
    return "$status"
}

group_exists() {
    account_get_field group "$1" 1 >/dev/null
}

user_exists() {
    account_get_field passwd "$1" 1 >/dev/null
}

_group_add() {
    printf '%s:x:%s:\n' "$1" "$2" >>"$PKG_INSTROOT/etc/group"
}

# group_add <name> <gid>
group_add() {
    _account_change group _group_add "$@"
}

_group_add_next() {
    group_exists "$1" || _group_add "$1" "$(_account_free_id group)"
    account_get_field group "$1" 3
}

# group_add_next <name>: prints the gid, which is new only when the group is.
group_add_next() {
    _account_change group _group_add_next "$@"
}

_group_add_user() {
    local members
    members=$(account_get_field group "$1" 4) || return
    case ",$members," in *",$2,"*) return 0 ;; esac
    append members "$2" ,
    account_set_field group "$1" 4 "$members" || return
    if [ -z "$PKG_INSTROOT" ] && selinuxenabled 2>/dev/null; then
        restorecon /etc/group
    fi
}

# group_add_user <group> <user>
group_add_user() {
    _account_change group _group_add_user "$@"
}

_user_add() {
    local name="$1" uid="${2:-$(_account_free_id passwd)}"
    printf '%s:x:%s:%s:%s:%s:%s\n' "$name" "$uid" "${3:-$uid}" "${4:-$name}" "${5:-/var/run/$name}" \
        "${6:-/bin/false}" >>"$PKG_INSTROOT/etc/passwd"
    printf '%s:x:0:0:99999:7:::\n' "$name" >>"$PKG_INSTROOT/etc/shadow"
}

# user_add <name> [<uid>] [<gid>] [<description>] [<home>] [<shell>]
user_add() {
    _account_change passwd _user_add "$@"
}

# Package manager hooks
#
# Few scripts need them, so their code is read on first use.

_package_hook() {
    . "$PKG_INSTROOT/lib/functions/package.sh"
    "$@"
}

add_group_and_user() { _package_hook package_add_accounts "$@"; }
update_alternatives() { _package_hook package_update_alternatives "$@"; }
default_postinst() { _package_hook package_postinst "$@"; }
default_prerm() { _package_hook package_prerm "$@"; }

reset_cb
if [ -z "$PKG_INSTROOT" ] && [ -f /lib/config/uci.sh ]; then
    . /lib/config/uci.sh
fi
