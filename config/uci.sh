# Shell functions over the uci command. Sourced by /lib/functions.sh, which supplies the
# package, config, option and list functions that a loaded package calls.
#
# shellcheck shell=busybox

CONFIG_APPEND=

_uci() {
	/sbin/uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} "$@"
}

_uci_export() {
	# shellcheck disable=SC2163
	export ${NO_EXPORT:+-n} "$@"
}

_uci_forget_loaded() {
	local list

	for list in $CONFIG_LIST_STATE; do
		_uci_export "CONFIG_$list=" "CONFIG_${list}_LENGTH="
	done
	_uci_export CONFIG_LIST_STATE= CONFIG_SECTIONS= CONFIG_SECTION= CONFIG_NUM_SECTIONS=0
}

# uci_load <package>
uci_load() {
	# The caller's callbacks run in this scope, so the locals keep out of the way of its variables.
	local _uci_text _uci_status=0

	_C=0
	[ -n "$CONFIG_APPEND" ] || _uci_forget_loaded

	_uci_text="$(_uci ${LOAD_STATE:+-P /var/state} -S -n export "$1" 2>/dev/null)" || _uci_status=$?
	[ "$_uci_status" != 0 ] || eval "$_uci_text"

	[ -z "$CONFIG_SECTION" ] || config_cb
	return "$_uci_status"
}

# uci_set_default <package>: creates the package from standard input, unless it exists.
uci_set_default() {
	_uci -q show "$1" >/dev/null && return 0
	_uci import "$1" && _uci commit "$1"
}

# uci_get <package> [<section> [<option> [<default> [<state directory>]]]]
uci_get() {
	_uci ${5:+-P "$5"} -q get "$1${2:+.$2}${3:+.$3}"
	RET=$?
	[ "$RET" = 0 ] || [ -z "$4" ] || printf '%s\n' "$4"
	return "$RET"
}

# uci_set <package> <section> <option> <value>
uci_set() {
	_uci set "$1${2:+.$2}${3:+.$3}=$4"
}

# uci_add_list <package> <section> <option> <value>
uci_add_list() {
	_uci add_list "$1${2:+.$2}${3:+.$3}=$4"
}

# uci_remove_list <package> <section> <option> <value>
uci_remove_list() {
	_uci del_list "$1${2:+.$2}${3:+.$3}=$4"
}

# uci_add <package> <type> [<name>]: leaves the section's name in CONFIG_SECTION.
uci_add() {
	local name="$3" status=0

	if [ -n "$name" ]; then
		_uci set "$1.$name=$2" || status=$?
	else
		name="$(_uci add "$1" "$2")" || status=$?
	fi
	_uci_export "CONFIG_SECTION=$name"
	return "$status"
}

# uci_rename <package> <section> [<option>] <new name>
uci_rename() {
	_uci rename "$1.$2${4:+.$3}=${4:-$3}"
}

# uci_remove <package> <section> [<option>]
uci_remove() {
	_uci del "$1${2:+.$2}${3:+.$3}"
}

# uci_revert <package> [<section> [<option>]]
uci_revert() {
	_uci revert "$1${2:+.$2}${3:+.$3}"
}

# uci_commit [<package>]
uci_commit() {
	# shellcheck disable=SC2086
	_uci commit $1
}

# State is kept like saved changes, in /var/state, and is never committed.

# uci_get_state <package> [<section> [<option> [<default>]]]
uci_get_state() {
	uci_get "$1" "$2" "$3" "$4" /var/state
}

# uci_set_state <package> <section> <option> <value>
uci_set_state() {
	[ "$#" = 4 ] || return 0
	_uci -P /var/state set "$1${2:+.$2}${3:+.$3}=$4"
}

# uci_revert_state <package> [<section> [<option>]]
uci_revert_state() {
	_uci -P /var/state revert "$1${2:+.$2}${3:+.$3}"
}

# uci_toggle_state <package> <section> <option> <value>: sets state without letting its file grow.
uci_toggle_state() {
	uci_revert_state "$1" "$2" "$3"
	uci_set_state "$@"
}
