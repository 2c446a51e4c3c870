# shellcheck shell=busybox
# Builds, reads and prints JSON documents in the shell. docs/shell-json.md describes the functions.
#
# A document lives in exported variables, from which `zado -w` prints it. Each name has $JSON_PREFIX before it:
#
#   JSON_CUR                 the current container: J_V (the root), J_T<n> (an object) or J_A<n> (an array)
#   JSON_SEQ                 the last <n> handed out; not exported
#   JSON_UNSET               every container and <container>_<key> made, for json_cleanup
#   K_<container>            its keys, in order
#   U_<container>            its parent
#   S_<array>                its last key; they count from 1
#   <container>_<key>        a member's value, or the name of the container that it is
#   T_<container>_<key>      its type
#   N_<container>_<key>      its name, where that is not fit to be a key
#
# Names and values may come from anywhere. Only keys reach eval, and they hold nothing but letters, digits and "_".
# Local variables begin with _zado_, so that they never hide a caller's destination.

# --- Internals ---

# _zado_fetch LOCAL VARIABLE: copies one of the document's variables.
_zado_fetch() {
	eval "$1=\${$JSON_PREFIX$2-}"
}

# _zado_append VARIABLE WORD
_zado_append() {
	eval "export $JSON_PREFIX$1=\"\${$JSON_PREFIX$1:+\$$JSON_PREFIX$1 }\$2\""
}

# _zado_deliver DESTINATION VALUE: sets a variable of the caller's.
_zado_deliver() {
	case $1 in
	"" | [0-9]* | *[!a-zA-Z0-9_]*) return 1 ;;
	esac
	eval "$1=\$2"
}

# _zado_member NAME: sets the caller's _zado_type and _zado_value; false when there is no such member.
_zado_member() {
	local _zado_stem
	_zado_fetch _zado_stem JSON_CUR
	_zado_stem=${_zado_stem}_${1//[!a-zA-Z0-9_]/_}
	eval "_zado_type=\${${JSON_PREFIX}T_$_zado_stem-} _zado_value=\${$JSON_PREFIX$_zado_stem-}"
	[ -n "$_zado_type" ]
}

# _zado_nested NAME: like _zado_member, but true only for an object or array.
_zado_nested() {
	_zado_member "$1"
	[ "$_zado_type" = object ] || [ "$_zado_type" = array ]
}

# _zado_locate [NAME]: sets the caller's _zado_container to that member, or to the current container.
_zado_locate() {
	local _zado_type _zado_value
	if [ -z "$1" ]; then
		_zado_fetch _zado_container JSON_CUR
	else
		_zado_nested "$1" && _zado_container=$_zado_value
	fi
}

# _zado_add TYPE NAME VALUE
_zado_add() {
	local _zado_container _zado_key
	_zado_fetch _zado_container JSON_CUR
	case $_zado_container in
	J_A*)
		_zado_fetch _zado_key "S_$_zado_container"
		_zado_key=$((_zado_key + 1))
		export "${JSON_PREFIX}S_$_zado_container=$_zado_key"
		;;
	*)
		_zado_key=${2//[!a-zA-Z0-9_]/_}
		[ "$_zado_key" = "$2" ] || export "${JSON_PREFIX}N_${_zado_container}_$_zado_key=$2"
		;;
	esac

	local _zado_stem="${_zado_container}_$_zado_key"
	export "$JSON_PREFIX$_zado_stem=$3" "${JSON_PREFIX}T_$_zado_stem=$1"
	_zado_append JSON_UNSET "$_zado_stem"
	_zado_append "K_$_zado_container" "$_zado_key"
}

# _zado_open TYPE LETTER NAME
_zado_open() {
	local _zado_parent _zado_number
	_zado_fetch _zado_parent JSON_CUR
	_zado_fetch _zado_number JSON_SEQ
	_zado_number=$((_zado_number + 1))
	eval "${JSON_PREFIX}JSON_SEQ=$_zado_number"

	local _zado_child="J_$2$_zado_number"
	_zado_add "$1" "$3" "$_zado_child"
	_zado_append JSON_UNSET "$_zado_child"
	unset "${JSON_PREFIX}S_$_zado_child"
	export "${JSON_PREFIX}U_$_zado_child=$_zado_parent" "${JSON_PREFIX}K_$_zado_child=" \
		"${JSON_PREFIX}JSON_CUR=$_zado_child"
}

# Sets the caller's _zado_container to the parent of the current container. The root is its own.
_zado_locate_parent() {
	_zado_fetch _zado_container JSON_CUR
	_zado_fetch _zado_container "U_$_zado_container"
	_zado_container=${_zado_container:-J_V}
}

_zado_leave() {
	local _zado_container
	_zado_locate_parent
	export "${JSON_PREFIX}JSON_CUR=$_zado_container"
}

# _zado_load OPTION ARGUMENT
_zado_load() {
	local _zado_commands
	_zado_commands=$(zado "$1" "$2") && eval "$_zado_commands"
}

# --- Documents ---

json_init() {
	json_cleanup
	eval "${JSON_PREFIX}JSON_SEQ=0"
	export "${JSON_PREFIX}JSON_CUR=J_V" "${JSON_PREFIX}K_J_V="
}

json_cleanup() {
	local IFS=" " _zado_stems _zado_stem
	_zado_fetch _zado_stems JSON_UNSET
	for _zado_stem in $_zado_stems J_V; do
		unset "$JSON_PREFIX$_zado_stem" "${JSON_PREFIX}T_$_zado_stem" "${JSON_PREFIX}N_$_zado_stem" \
			"${JSON_PREFIX}K_$_zado_stem" "${JSON_PREFIX}U_$_zado_stem" "${JSON_PREFIX}S_$_zado_stem"
	done
	unset "${JSON_PREFIX}JSON_SEQ" "${JSON_PREFIX}JSON_CUR" "${JSON_PREFIX}JSON_UNSET"
}

# json_set_namespace PREFIX [VARIABLE_FOR_THE_OLD_ONE]
json_set_namespace() {
	[ -z "$2" ] || _zado_deliver "$2" "$JSON_PREFIX"
	JSON_PREFIX=$1
}

json_load() { _zado_load -r "$1"; }
json_load_file() { _zado_load -R "$1"; }

# json_dump [ZADO_OPTION...]
json_dump() {
	zado ${JSON_PREFIX:+-p"$JSON_PREFIX"} ${JSON_NONEWLINE:+"-n"} ${JSON_INDENT:+"-i"} "$@" -w
}

json_compact() { JSON_NONEWLINE=1 JSON_INDENT=; }
json_pretty() { JSON_NONEWLINE='' JSON_INDENT=1; }

# --- Building ---

json_add_object() { _zado_open object T "$1"; }
json_add_array() { _zado_open array A "$1"; }
json_close_object() { _zado_leave; }
json_close_array() { _zado_leave; }

json_add_string() { _zado_add string "$1" "$2"; }
json_add_int() { _zado_add int "$1" "$2"; }
json_add_boolean() { _zado_add boolean "$1" "$2"; }
json_add_double() { _zado_add double "$1" "$2"; }
json_add_null() { _zado_add null "$1" ""; }

# json_add_fields NAME[:TYPE]=VALUE...
json_add_fields() {
	local _zado_field _zado_label _zado_type _zado_value
	for _zado_field; do
		_zado_label=${_zado_field%%=*}
		_zado_value=${_zado_field#"$_zado_label"}
		_zado_type=string
		case $_zado_label in
		*:*) _zado_type=${_zado_label#*:} ;;
		esac
		case $_zado_type in
		string | int | boolean | double) _zado_add "$_zado_type" "${_zado_label%%:*}" "${_zado_value#=}" ;;
		esac
	done
}

# --- Reading ---

# json_select [NAME | ..]
json_select() {
	local _zado_type _zado_value
	if [ -z "$1" ]; then
		export "${JSON_PREFIX}JSON_CUR=J_V"
	elif [ "$1" = .. ]; then
		_zado_leave
	elif _zado_nested "$1"; then
		export "${JSON_PREFIX}JSON_CUR=$_zado_value"
	else
		printf "WARNING: Variable '%s' does not exist or is not an array/object\n" "$1"
		return 1
	fi
}

# json_get_var DESTINATION NAME [DEFAULT]
json_get_var() {
	local _zado_type _zado_value
	_zado_member "$2" || :
	_zado_deliver "$1" "${_zado_value:-$3}" && [ -n "$_zado_type${3+default}" ]
}

# json_get_vars NAME[:DEFAULT]...
json_get_vars() {
	local _zado_field _zado_name
	for _zado_field; do
		_zado_name=${_zado_field%%:*}
		_zado_field=${_zado_field#"$_zado_name"}
		json_get_var "${_zado_name//[!a-zA-Z0-9_]/_}" "$_zado_name" "${_zado_field#:}"
	done
}

# json_get_type DESTINATION NAME
json_get_type() {
	local _zado_type _zado_value
	_zado_member "$2" || :
	_zado_deliver "$1" "$_zado_type" && [ -n "$_zado_type" ]
}

# json_is_a NAME TYPE
json_is_a() {
	local _zado_type _zado_value
	_zado_member "$1" && [ "$_zado_type" = "$2" ]
}

# json_get_keys DESTINATION [NAME]
json_get_keys() {
	local _zado_container='' _zado_keys=''
	_zado_locate "$2" && _zado_fetch _zado_keys "K_$_zado_container"
	_zado_deliver "$1" "$_zado_keys" && [ -n "$_zado_container" ]
}

# json_get_values DESTINATION [NAME]
json_get_values() {
	local IFS=" " _zado_container='' _zado_keys='' _zado_key _zado_value _zado_values=''
	_zado_locate "$2" && _zado_fetch _zado_keys "K_$_zado_container"
	for _zado_key in $_zado_keys; do
		_zado_fetch _zado_value "${_zado_container}_$_zado_key"
		_zado_values="$_zado_values $_zado_value"
	done
	_zado_deliver "$1" "${_zado_values# }" && [ -n "$_zado_container" ]
}

# json_get_index DESTINATION
json_get_index() {
	local _zado_container _zado_index
	_zado_locate_parent
	if [ "${_zado_container#J_A}" = "$_zado_container" ]; then
		echo "WARNING: Not inside an array" >&2
		return 1
	fi
	_zado_fetch _zado_index "S_$_zado_container"
	_zado_deliver "$1" "$_zado_index"
}

# json_for_each_item FUNCTION NAME [ARGUMENT...]
# The function runs inside the named container, and under the caller's IFS.
json_for_each_item() {
	local _zado_function="$1" _zado_name="$2" _zado_type _zado_value
	shift 2
	if ! _zado_nested "$_zado_name"; then
		[ -z "$_zado_type" ] || "$_zado_function" "$_zado_value" "" "$@"
		return
	fi

	local _zado_container="$_zado_value" _zado_outer _zado_keys _zado_key
	_zado_fetch _zado_outer JSON_CUR
	_zado_fetch _zado_keys "K_$_zado_container"
	while [ -n "$_zado_keys" ]; do
		_zado_key=${_zado_keys%% *}
		_zado_keys=${_zado_keys#"$_zado_key"}
		_zado_keys=${_zado_keys# }
		export "${JSON_PREFIX}JSON_CUR=$_zado_container"
		_zado_fetch _zado_value "${_zado_container}_$_zado_key"
		"$_zado_function" "$_zado_value" "$_zado_key" "$@"
	done
	export "${JSON_PREFIX}JSON_CUR=$_zado_outer"
}
