# The library with which an init script describes its service to varoz, and asks about it.
#
# The description is one JSON document, built in the namespace "varoz" so that the script's own JSON work is left alone.
# Most public functions are wrappers, defined at the end, that run the function of the same name with a leading "_" in
# that namespace.

. "$PKG_INSTROOT/usr/share/didovoz/zado.sh"

# Milliseconds between an event and the command of its trigger.
VAROZ_RELOAD_DELAY=${VAROZ_RELOAD_DELAY:-1000}
_VAROZ_SERVICE=

# --- Tools ---

_varoz_call() {
    local _varoz_namespace _varoz_result

    json_set_namespace varoz _varoz_namespace
    "$@"
    _varoz_result=$?
    json_set_namespace "$_varoz_namespace"
    return $_varoz_result
}

# _varoz_enter object|array NAME: makes that member the current container, creating it if need be.
_varoz_enter() {
    if json_is_a "$2" "$1"; then
        json_select "$2"
    else
        "json_add_$1" "$2"
    fi
}

_varoz_add_strings() {
    local value

    for value in "$@"; do
        json_add_string "" "$value"
    done
}

_varoz_add_array() {
    json_add_array "$1"
    shift
    _varoz_add_strings "$@"
    json_close_array
}

# Adds NAME=value arguments as members, up to the first empty one.
_varoz_add_members() {
    while [ -n "$1" ]; do
        case "$1" in
        *=*) json_add_string "${1%%=*}" "${1#*=}" ;;
        *) json_add_string "$1" "" ;;
        esac
        shift
    done
}

# Sets $name to the name of the running init script, which may have been called through its link in /etc/rc.d.
_varoz_find_script_name() {
    name=$initscript
    [ -L "$name" ] && name=$(readlink "$name")
    name=${name##*/}
}

# Sets $signal to the number of a signal that is given by name or number.
_varoz_find_signal() {
    case "$1" in
    [A-Za-z]*) signal=$(kill -l "$1" 2>/dev/null) ;;
    *) signal=$1 ;;
    esac
}

_varoz_ubus_call() {
    local message result

    message=$(json_dump)
    [ -n "$VAROZ_DEBUG" ] && printf '%s\n' "$message" >&2
    ubus call service "$1" "$message"
    result=$?
    json_cleanup
    return $result
}

# Keeps two runs of one init script apart. A script that is run by another inherits the descriptor, and so its lock.
varoz_lock() {
    local name

    [ -z "$PKG_INSTROOT" ] || return 0
    flock -n 1000 2>/dev/null && return 0

    _varoz_find_script_name
    exec 1000>"/var/lock/varoz_$name.lock"
    flock 1000 || logger "warning: varoz flock for $name failed"
}

# --- The service ---

# varoz_open_service NAME [SCRIPT]
_varoz_open_service() {
    _VAROZ_SERVICE=$1
    _VAROZ_INSTANCE_SEQ=0
    _varoz_instance=
    _varoz_trigger_open=0
    _varoz_data_open=0

    json_init
    json_add_string name "$1"
    [ -n "$2" ] && json_add_string script "$2"
    json_add_object instances
    _varoz_among_instances=1
}

# varoz_close_service [METHOD]
_varoz_close_service() {
    json_close_object
    _varoz_among_instances=

    _varoz_open_trigger
    service_triggers
    _varoz_close_trigger

    if type service_data >/dev/null 2>&1; then
        varoz_open_data
        service_data
        varoz_close_data
    fi
    _varoz_ubus_call "${1:-set}"
}

# Opens the service's data, also from within an instance. Until it is closed, json_add_* functions add to it.
varoz_open_data() {
    _varoz_data_open=$((_varoz_data_open + 1))
    [ "$_varoz_data_open" -eq 1 ] || return 0

    json_set_namespace varoz _varoz_data_namespace
    [ -z "$_varoz_instance" ] || json_select ..
    [ -z "$_varoz_among_instances$_varoz_instance" ] || json_select ..
    _varoz_enter object data
}

varoz_close_data() {
    _varoz_data_open=$((_varoz_data_open - 1))
    [ "$_varoz_data_open" -eq 0 ] || return 0

    json_close_object
    [ -z "$_varoz_among_instances$_varoz_instance" ] || json_select instances
    [ -z "$_varoz_instance" ] || json_select "$_varoz_instance"
    json_set_namespace "$_varoz_data_namespace"
}

# varoz_add_mdns_service SERVICE PROTOCOL PORT [TXT...]
varoz_add_mdns_service() {
    local service="$1" protocol="$2" port="$3" text
    shift 3

    json_add_object "${service}_$port"
    json_add_string service "_$service._$protocol.local"
    json_add_int port "$port"
    for text in "$@"; do
        [ -n "$text" ] || continue
        _varoz_enter array txt
        json_add_string "" "$text"
        json_close_array
    done
    json_close_object
}

varoz_add_mdns() {
    varoz_open_data
    _varoz_enter object mdns
    varoz_add_mdns_service "$@"
    json_close_object
    varoz_close_data
}

# --- Instances ---

# varoz_open_instance [NAME]
_varoz_open_instance() {
    _VAROZ_INSTANCE_SEQ=$((_VAROZ_INSTANCE_SEQ + 1))
    _varoz_among_instances=
    _varoz_instance=${1:-instance$_VAROZ_INSTANCE_SEQ}
    json_add_object "$_varoz_instance"
    [ -z "$TRACE_SYSCALLS" ] || json_add_boolean trace 1
}

_varoz_default_respawn() {
    local values setting value

    json_is_a respawn array || return 0
    json_get_values values respawn
    [ -z "$values" ] || return 0

    for setting in threshold:3600 timeout:5 retry:5; do
        value=$(uci_get system "@service[0]" "respawn_${setting%:*}")
        _varoz_append_param respawn "${value:-${setting#*:}}"
    done
}

_varoz_close_instance() {
    _varoz_default_respawn
    json_close_object
    _varoz_instance=
    _varoz_among_instances=1
}

# varoz_add_instance COMMAND...
_varoz_add_instance() {
    _varoz_open_instance
    _varoz_set_param command "$@"
    _varoz_close_instance
}

# varoz_set_param TYPE VALUE...
_varoz_set_param() {
    local type="$1" signal
    shift

    case "$type" in
    env | data | limits)
        json_add_object "$type"
        _varoz_add_members "$@"
        json_close_object
        ;;
    command | netdev | file | respawn | watch | watchdog)
        _varoz_add_array "$type" "$@"
        ;;
    error)
        local IFS=" "
        _varoz_add_array error "$*"
        ;;
    nice | term_timeout)
        json_add_int "$type" "$1"
        ;;
    reload_signal)
        _varoz_find_signal "$1"
        json_add_int reload_signal "$signal"
        ;;
    pidfile | user | group | seccomp | capabilities | facility | extroot | overlaydir | tmpoverlaysize)
        json_add_string "$type" "$1"
        ;;
    stdout | stderr | no_new_privs)
        json_add_boolean "$type" "$1"
        ;;
    esac
}

# varoz_append_param TYPE VALUE...
_varoz_append_param() {
    local type="$1"
    shift

    case "$type" in
    env | data | limits)
        _varoz_enter object "$type"
        _varoz_add_members "$@"
        json_close_object
        ;;
    command | netdev | file | respawn | watch | watchdog)
        _varoz_enter array "$type"
        _varoz_add_strings "$@"
        json_close_array
        ;;
    error)
        local IFS=" "
        _varoz_enter array error
        json_add_string "" "$*"
        json_close_array
        ;;
    *)
        _varoz_set_param "$type" "$@"
        ;;
    esac
}

# varoz_add_jail NAME [FLAG...]
_varoz_add_jail() {
    local flag

    json_add_object jail
    json_add_string name "$1"
    shift
    for flag in "$@"; do
        case "$flag" in
        log | ubus | udebug | procfs | sysfs | ronly | requirejail | netns | userns | cgroupsns)
            json_add_boolean "$flag" 1
            ;;
        esac
    done
    json_add_object mount
    json_close_object
    json_close_object
}

_varoz_add_jail_mounts() {
    local writable="$1" path
    shift

    json_is_a jail object || return 0
    json_select jail
    _varoz_enter object mount
    for path in "$@"; do
        json_add_string "$path" "$writable"
    done
    json_close_object
    json_close_object
}

_varoz_add_jail_mount() {
    _varoz_add_jail_mounts 0 "$@"
}

_varoz_add_jail_mount_rw() {
    _varoz_add_jail_mounts 1 "$@"
}

# --- Triggers ---

_varoz_open_trigger() {
    _varoz_trigger_open=$((_varoz_trigger_open + 1))
    [ "$_varoz_trigger_open" -gt 1 ] || _varoz_enter array triggers
}

_varoz_close_trigger() {
    _varoz_trigger_open=$((_varoz_trigger_open - 1))
    [ "$_varoz_trigger_open" -gt 0 ] || json_close_array
}

# Opens [EVENT, ["if", for the caller to add a condition.
_varoz_begin_conditional_trigger() {
    json_add_array ""
    json_add_string "" "$1"
    json_add_array ""
    json_add_string "" if
}

# Completes it with ["run_script", COMMAND...]], DELAY].
_varoz_end_conditional_trigger() {
    _varoz_add_array "" run_script "$@"
    json_close_array
    [ "$VAROZ_RELOAD_DELAY" -gt 0 ] && json_add_int "" "$VAROZ_RELOAD_DELAY"
    json_close_array
}

# _varoz_add_matching_trigger VARIABLE EVENT VALUE COMMAND...
_varoz_add_matching_trigger() {
    _varoz_begin_conditional_trigger "$2"
    _varoz_add_array "" eq "$1" "$3"
    shift 3
    _varoz_end_conditional_trigger "$@"
}

# varoz_add_raw_trigger EVENT DELAY COMMAND...
_varoz_add_raw_trigger() {
    local event="$1" delay="$2"
    shift 2

    json_add_array ""
    json_add_string "" "$event"
    json_add_array ""
    _varoz_add_array "" run_script "$@"
    json_close_array
    json_add_int "" "$delay"
    json_close_array
}

# varoz_add_config_trigger EVENT PACKAGE COMMAND...
_varoz_add_config_trigger() {
    _varoz_add_matching_trigger package "$@"
}

# varoz_add_interface_trigger EVENT INTERFACE COMMAND...
_varoz_add_interface_trigger() {
    _varoz_add_matching_trigger interface "$@"
}

# _varoz_add_reloads VARIABLE EVENT VALUE...: reloads this service when the event has one of the values.
_varoz_add_reloads() {
    local variable="$1" event="$2" name value
    shift 2

    _varoz_find_script_name
    _varoz_open_trigger
    for value in "$@"; do
        _varoz_add_matching_trigger "$variable" "$event" "$value" "/etc/init.d/$name" reload
    done
    _varoz_close_trigger
}

# varoz_add_reload_trigger PACKAGE...
_varoz_add_reload_trigger() {
    _varoz_add_reloads package config.change "$@"
}

_varoz_add_reload_interface_trigger() {
    _varoz_add_reloads interface "interface.*" "$1"
}

_varoz_add_reload_data_trigger() {
    _varoz_add_reloads name service.data.update "$1"
}

# varoz_add_mount_trigger EVENT ACTION TARGET...
_varoz_add_mount_trigger() {
    local event="$1" action="$2" name target
    shift 2

    _varoz_find_script_name
    _varoz_begin_conditional_trigger "$event"
    if [ $# -gt 1 ]; then
        json_add_array ""
        json_add_string "" or
        for target in "$@"; do
            _varoz_add_array "" eq target "$target"
        done
        json_close_array
    else
        _varoz_add_array "" eq target "$1"
    fi
    _varoz_end_conditional_trigger "/etc/init.d/$name" "$action"
}

_varoz_print_containing_mount() {
    local target path

    config_get target "$1" target
    shift
    target=${target%/}
    [ -n "$target" ] || return 0
    for path in "$@"; do
        case "$path/" in
        "$target"/*) printf '%s\n' "$target" ;;
        esac
    done
}

# Prints the configured mount points that hold any of the paths.
varoz_get_mountpoints() {
    {
        config_load fstab
        config_foreach _varoz_print_containing_mount mount "$@"
    } | sort -u
}

# varoz_add_action_mount_trigger ACTION PATH...
_varoz_add_action_mount_trigger() {
    local action="$1" mount_points mount_point
    shift

    mount_points=$(varoz_get_mountpoints "$@")
    [ -n "$mount_points" ] || return 0

    set --
    while read -r mount_point; do
        set -- "$@" "$mount_point"
    done <<EOF
$mount_points
EOF
    _varoz_open_trigger
    _varoz_add_mount_trigger mount.add "$action" "$@"
    _varoz_close_trigger
}

_varoz_add_reload_mount_trigger() {
    _varoz_add_action_mount_trigger reload "$@"
}

_varoz_add_restart_mount_trigger() {
    _varoz_add_action_mount_trigger restart "$@"
}

# --- Validation ---

# These are called from service_triggers, so they step out of the triggers and back.
_varoz_open_validate() {
    json_close_array
    _varoz_enter array validate
}

_varoz_close_validate() {
    json_close_array
    json_select triggers
}

# varoz_add_validation FUNCTION
_varoz_add_validation() {
    _varoz_open_validate
    "$@"
    _varoz_close_validate
}

# uci_validate_section PACKAGE TYPE SECTION NAME:TYPE[:DEFAULT]...
# Sets a variable for each option. Without a section, adds the rules to the service's description instead.
uci_validate_section() {
    local _assignments _status

    _assignments=$(/sbin/validate_data "$@" 2>/dev/null)
    _status=$?
    eval "$_assignments"
    [ "$_status" -eq 0 ] || /sbin/validate_data "$@" >/dev/null
    return $_status
}

# uci_load_validate PACKAGE TYPE SECTION FUNCTION NAME:TYPE[:DEFAULT]...
# The same with local variables, which FUNCTION sees when it is called with the section and the status.
uci_load_validate() {
    local _package="$1" _type="$2" _section="$3" _function="$4" _rule _status
    shift 4

    for _rule in "$@"; do
        local "${_rule%%:*}"
    done
    uci_validate_section "$_package" "$_type" "$_section" "$@"
    _status=$?
    [ -n "$_function" ] || return $_status
    $_function "$_section" "$_status"
}

# --- Commands ---

# varoz_kill [SERVICE] [INSTANCE]
_varoz_kill() {
    json_init
    [ -n "$1" ] && json_add_string name "$1"
    [ -n "$2" ] && json_add_string instance "$2"
    _varoz_ubus_call delete
}

# varoz_send_signal SERVICE [INSTANCE] [SIGNAL]
_varoz_send_signal() {
    local signal

    _varoz_find_signal "$3" || return 1
    json_init
    json_add_string name "$1"
    [ -n "$2" ] && [ "$2" != "*" ] && json_add_string instance "$2"
    [ -n "$signal" ] && json_add_int signal "$signal"
    _varoz_ubus_call signal
}

# varoz_set_config_changed PACKAGE
_varoz_set_config_changed() {
    json_init
    json_add_string type config.change
    json_add_object data
    json_add_string package "$1"
    json_close_object
    _varoz_ubus_call event
}

# Prints what varoz knows of a service. Run it in a subshell: it takes over the document under construction.
_varoz_list() {
    json_init
    [ -n "$1" ] && json_add_string name "$1"
    _varoz_ubus_call list
}

# _varoz_instance_states SERVICE [INSTANCE [OPTION...]]: reads a listing, and prints "true" or "false" for each instance.
_varoz_instance_states() {
    local service="$1" selector="*"

    [ -n "$2" ] && [ "$2" != "*" ] && selector="'$2'"
    shift 2
    verirededu -q "$@" -e "@['$service'].instances[$selector].running"
}

# varoz_running SERVICE [INSTANCE]: whether that instance runs, or else the first.
varoz_running() {
    [ "$(_varoz_list "$1" | _varoz_instance_states "$1" "$2" -l 1)" = true ]
}

# _varoz_status SERVICE [INSTANCE]
_varoz_status() {
    local service="$1" instance="$2" listing state running=0 total=0

    listing=$(_varoz_list "$service")
    if ! verirededu -q -s "$listing" -t "@['$service']" >/dev/null; then
        echo "inactive"
        return 3
    fi

    for state in $(printf '%s\n' "$listing" | _varoz_instance_states "$service" "$instance"); do
        total=$((total + 1))
        [ "$state" = true ] && running=$((running + 1))
    done

    if [ "$total" -eq 0 ] && [ -z "$instance" ]; then
        echo "active with no instances"
    elif [ "$total" -eq 0 ]; then
        echo "unknown instance $instance"
        return 4
    elif [ "$running" -eq 0 ]; then
        echo "not running"
        return 5
    elif [ "$running" -lt "$total" ]; then
        echo "running ($running/$total)"
    else
        echo "running"
    fi
}

for _varoz_function in \
    open_service close_service \
    open_instance close_instance add_instance set_param append_param \
    add_jail add_jail_mount add_jail_mount_rw \
    open_trigger close_trigger add_raw_trigger add_config_trigger add_interface_trigger add_mount_trigger \
    add_reload_trigger add_reload_data_trigger add_reload_interface_trigger \
    add_action_mount_trigger add_reload_mount_trigger add_restart_mount_trigger \
    open_validate close_validate add_validation \
    kill send_signal set_config_changed; do
    eval "varoz_$_varoz_function() { _varoz_call _varoz_$_varoz_function \"\$@\"; }"
done
unset _varoz_function

varoz_lock
