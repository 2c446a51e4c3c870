# shellcheck shell=busybox
# Shared by the scripts that pppd calls. Their sixth argument is the name of the interface.

. /lib/zuvidi/zuvidi-proto.sh

# ppp_run_hooks DIRECTORY [ARGUMENT...]
ppp_run_hooks() {
    local directory="$1" hook
    shift
    for hook in "$directory"/*; do
        if [ -f "$hook" ] && [ -x "$hook" ]; then
            "$hook" "$@"
        fi
    done
}

# pppd has set the addresses itself. IPv4 and IPv6 come up separately, so each update keeps what the other brought.
ppp_begin_update() {
    proto_init_update "$IFNAME" 1 1
    proto_set_keep 1
}
