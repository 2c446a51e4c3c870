# Starts and signals daemons that the service manager does not supervise, through start-stop-daemon.
#
#   SERVICE_QUIET        say nothing (default 1)
#   SERVICE_DEBUG        print the command in place of running it
#   SERVICE_DAEMONIZE    put the program into the background
#   SERVICE_WRITE_PID    write a pid file, and use it
#   SERVICE_USE_PID      use a pid file
#   SERVICE_PID_FILE     use this pid file (default /var/run/<name>.pid)
#   SERVICE_NAME         the process name (default: the program's base name)
#   SERVICE_MATCH_NAME   find the process by name
#   SERVICE_MATCH_EXEC   find the process by its program (default 1)
#   SERVICE_UID, SERVICE_GID
#   SERVICE_SIG          the signal to send, in place of each function's own
#   SERVICE_SIG_RELOAD, SERVICE_SIG_STOP
#   SERVICE_STOP_TIME    seconds before service_stop resorts to KILL

SERVICE_QUIET=1
SERVICE_MATCH_EXEC=1
SERVICE_SIG_RELOAD=HUP
SERVICE_SIG_STOP=TERM
SERVICE_STOP_TIME=5

_service_error() {
    echo "service: $1" >&2
    return 1
}

# service -C|-S|-K <program> [<argument>...]: check, start or signal.
service() {
    local action="$1" program="$2" name
    case "$action" in
    -C | -S | -K) ;;
    *) _service_error "unknown ACTION '$action'" || return ;;
    esac
    [ -n "$program" ] || _service_error 'missing argument' || return
    [ -x "$program" ] || _service_error "file '$program' is not executable" || return
    name=${SERVICE_NAME:-${program##*/}}
    shift 2

    # The command line grows from its end.
    [ $# = 0 ] || set -- -- "$@"
    [ -z "$SERVICE_UID" ] || set -- -c "$SERVICE_UID${SERVICE_GID:+:$SERVICE_GID}" "$@"
    if [ -n "$SERVICE_MATCH_EXEC" ] || [ "$action" = -S ]; then
        set -- -x "$program" "$@"
    fi
    [ -z "$SERVICE_MATCH_NAME" ] || set -- -n "$name" "$@"
    if [ -n "$SERVICE_USE_PID$SERVICE_PID_FILE$SERVICE_WRITE_PID" ]; then
        set -- -p "${SERVICE_PID_FILE:-/var/run/$name.pid}" "$@"
    fi
    case "$action" in
    -C) set -- -K -t "$@" ;;
    -S) set -- -S ${SERVICE_DAEMONIZE:+-b} ${SERVICE_WRITE_PID:+-m} "$@" ;;
    -K) set -- -K ${SERVICE_SIG:+-s "$SERVICE_SIG"} "$@" ;;
    esac
    ${SERVICE_DEBUG:+echo} start-stop-daemon ${SERVICE_QUIET:+-q} "$@"
}

service_check() {
    service -C "$@"
}

service_start() {
    service -S "$@"
}

service_signal() {
    SERVICE_SIG="${SERVICE_SIG:-USR1}" service -K "$@"
}

service_reload() {
    SERVICE_SIG="${SERVICE_SIG:-$SERVICE_SIG_RELOAD}" service -K "$@"
}

service_stop() {
    local waited=0
    SERVICE_SIG="${SERVICE_SIG:-$SERVICE_SIG_STOP}" service -K "$@" || return 1
    while [ "$waited" -lt "$SERVICE_STOP_TIME" ]; do
        service_check "$@" || return 0
        sleep 1
        waited=$((waited + 1))
    done
    SERVICE_SIG=KILL service -K "$@"
    sleep 1
    ! service_check "$@"
}
