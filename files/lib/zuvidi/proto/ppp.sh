#!/bin/sh
# The protocols that run pppd: "ppp", "pppoe", "pppoa" and "pptp". pppd reports through /lib/zuvidi/ppp-up, ppp6-up and
# ppp-down. Other handlers source this file with INCLUDE_ONLY set, for its ppp_generic functions.
# shellcheck disable=SC2034 # the library reads the handlers' flags

[ -x /usr/sbin/pppd ] || exit 0

if [ -z "$INCLUDE_ONLY" ]; then
    . /lib/functions.sh
    . /lib/functions/network.sh
    . ../zuvidi-proto.sh
    init_proto "$@"
fi

PPP_SECRETS_DIR=/var/run/zuvidi-ppp

ppp_exitcode_tostring() {
    case "${1:-5}" in
    0) echo OK ;;
    1) echo FATAL_ERROR ;;
    2) echo OPTION_ERROR ;;
    3) echo NOT_ROOT ;;
    4) echo NO_KERNEL_SUPPORT ;;
    5) echo USER_REQUEST ;;
    6) echo LOCK_FAILED ;;
    7) echo OPEN_FAILED ;;
    8) echo CONNECT_FAILED ;;
    9) echo PTYCMD_FAILED ;;
    10) echo NEGOTIATION_FAILED ;;
    11) echo PEER_AUTH_FAILED ;;
    12) echo IDLE_TIMEOUT ;;
    13) echo CONNECT_TIME ;;
    14) echo CALLBACK ;;
    15) echo PEER_DEAD ;;
    16) echo HANGUP ;;
    17) echo LOOPBACK ;;
    18) echo INIT_FAILED ;;
    19) echo AUTH_TOPEER_FAILED ;;
    20) echo TRAFFIC_LIMIT ;;
    21) echo CNID_AUTH_FAILED ;;
    *) echo UNKNOWN_ERROR ;;
    esac
}

ppp_generic_init_config() {
    proto_config_add_string username password keepalive
    proto_config_add_boolean keepalive_adaptive
    proto_config_add_int demand
    proto_config_add_string pppd_options connect:file disconnect:file
    [ ! -e /proc/sys/net/ipv6 ] || proto_config_add_string ipv6
    proto_config_add_boolean authfail
    proto_config_add_int mtu
    proto_config_add_string pppname unnumbered reqprefix
    proto_config_add_boolean persist
    proto_config_add_int maxfail holdoff
    proto_config_add_boolean sourcefilter delegate norelease
}

# --- The command line, which collects in PPP_ARGUMENTS as quoted words ---

ppp_add() {
    local word
    for word in "$@"; do
        PPP_ARGUMENTS="$PPP_ARGUMENTS '${word//\'/\'\\\'\'}'"
    done
}

# ppp_add_optional OPTION VALUE
ppp_add_optional() {
    [ -z "$2" ] || ppp_add "$1" "$2"
}

# ppp_select_ipaddr ADDRESS/LENGTH...: prints the address in the smallest real subnet; a /32 is the last resort.
ppp_select_ipaddr() {
    local subnet length chosen chosen_length
    for subnet in "$@"; do
        length="${subnet#*/}"
        [ "$length" != 32 ] || length=-1
        if [ -z "$chosen" ] || [ "$length" -gt "$chosen_length" ]; then
            chosen="${subnet%/*}" chosen_length="$length"
        fi
    done
    echo "$chosen"
}

# Borrows the local address from the interface named by "unnumbered". Fails when that has none.
ppp_add_local_address() {
    local unnumbered subnets address
    json_get_vars unnumbered
    [ -n "$unnumbered" ] || return 0

    proto_add_host_dependency "$1" "" "$unnumbered"
    network_get_subnets subnets "$unnumbered"
    # shellcheck disable=SC2086
    address=$(ppp_select_ipaddr $subnets)
    [ -n "$address" ] && ppp_add "$address:"
}

ppp_add_keepalive() {
    local keepalive keepalive_adaptive failures interval=5
    json_get_vars keepalive keepalive_adaptive
    keepalive="${keepalive:-5 1}"

    failures="${keepalive%%[, ]*}"
    [ "$failures" = "$keepalive" ] || interval="${keepalive##*[, ]}"
    [ "${failures:-0}" -ge 1 ] || return 0
    ppp_add lcp-echo-interval "$interval" lcp-echo-failure "$failures"
    [ "$keepalive_adaptive" = 0 ] || ppp_add lcp-echo-adaptive
}

# ppp_add_ipv6 MODE: the variables are for ppp6-up, which starts DHCPv6 on the link.
ppp_add_ipv6() {
    local reqprefix norelease ip6table peerdns sourcefilter delegate
    json_get_vars reqprefix norelease ip6table peerdns sourcefilter delegate

    if [ "$1" != 0 ]; then
        ppp_add +ipv6
    else
        ppp_add noipv6
    fi
    if [ "$1" = auto ]; then
        ppp_add set AUTOIPV6=1
        [ -z "$reqprefix" ] || ppp_add set "REQPREFIX=$reqprefix"
        [ "$norelease" != 1 ] || ppp_add set NORELEASE=1
    fi
    [ -z "$ip6table" ] || ppp_add set "IP6TABLE=$ip6table"
    [ -z "$peerdns" ] || ppp_add set "PEERDNS=$peerdns"
    [ "$sourcefilter" != 0 ] || ppp_add set NOSOURCEFILTER=1
    [ "$delegate" != 0 ] || ppp_add set DELEGATE=0
}

# Routes are the manager's, but it hears of a link only once that is up. Until then, a link on demand needs a route of
# pppd's own for the packet that makes it dial. Any other default route is preferred to that one.
ppp_add_default_route() {
    local demand defaultroute
    json_get_vars demand defaultroute

    if [ "${demand:-0}" -gt 0 ] && [ "$defaultroute" != 0 ]; then
        ppp_add defaultroute defaultroute-metric 65535
    else
        ppp_add nodefaultroute
    fi
}

ppp_add_dialling() {
    local demand persist maxfail holdoff
    json_get_vars demand persist maxfail holdoff

    if [ "${demand:-0}" -gt 0 ]; then
        ppp_add active-filter "$(grep -v '^#' /etc/ppp/filter)" demand idle "$demand"
    fi
    if [ "${persist:-0}" -ge 1 ]; then
        ppp_add persist maxfail "${maxfail:-0}"
    else
        ppp_add ${persist:+nopersist} maxfail "${maxfail:-1}"
    fi
    ppp_add_optional holdoff "$holdoff"
}

ppp_secrets_file() {
    echo "$PPP_SECRETS_DIR/${1//\//_}.options"
}

# ppp_print_option NAME VALUE: one line of an options file.
ppp_print_option() {
    local value="${2//\\/\\\\}"
    printf '%s "%s"\n' "$1" "${value//\"/\\\"}"
}

# Every user can read a command line, so the credentials go through a file.
ppp_add_credentials() {
    local username password file
    json_get_vars username password
    [ -n "$username" ] || return 0

    file=$(ppp_secrets_file "$1")
    (
        umask 077
        mkdir -p $PPP_SECRETS_DIR
        {
            ppp_print_option user "$username"
            ppp_print_option password "$password"
        } >"$file"
    )
    ppp_add file "$file"
}

# ppp_add_scripts IPV6_MODE
ppp_add_scripts() {
    local connect disconnect
    json_get_vars connect disconnect

    ppp_add_optional connect "$connect"
    ppp_add_optional disconnect "$disconnect"
    ppp_add ip-up-script /lib/zuvidi/ppp-up
    [ "$1" = 0 ] || ppp_add ipv6-up-script /lib/zuvidi/ppp6-up
    ppp_add ip-down-script /lib/zuvidi/ppp-down
    [ "$1" = 0 ] || ppp_add ipv6-down-script /lib/zuvidi/ppp-down
}

# ppp_generic_setup INTERFACE [ARGUMENT...]: a protocol may have set $mtu beforehand.
ppp_generic_setup() {
    local - interface="$1" PPP_ARGUMENTS='' pppname ipv6 pppd_options
    shift
    json_get_vars pppname ipv6:auto pppd_options
    [ -n "$mtu" ] || json_get_vars mtu
    [ -e /proc/sys/net/ipv6 ] || ipv6=0

    ppp_add /usr/sbin/pppd nodetach ipparam "$interface" ifname "${pppname:-${proto:-ppp}-$interface}"
    if ! ppp_add_local_address "$interface"; then
        proto_block_restart "$interface"
        return
    fi
    ppp_add_keepalive
    ppp_add_ipv6 "$ipv6"
    ppp_add_default_route
    ppp_add usepeerdns
    ppp_add_dialling
    ppp_add_credentials "$interface"
    ppp_add_scripts "$ipv6"
    [ -z "$mtu" ] || ppp_add mtu "$mtu" mru "$mtu"
    set -f
    # shellcheck disable=SC2086
    ppp_add "$@" $pppd_options

    eval "proto_run_command \"\$interface\" $PPP_ARGUMENTS"
}

# $ERROR is pppd's exit status. Dialling again cannot mend a bad option, nor, with "authfail", refused credentials.
ppp_generic_teardown() {
    local interface="$1" authfail
    json_get_vars authfail

    [ "$ERROR" = 0 ] || proto_notify_error "$interface" "$(ppp_exitcode_tostring "$ERROR")"
    case "$ERROR" in
    2) proto_block_restart "$interface" ;;
    11 | 19) [ "${authfail:-0}" -le 0 ] || proto_block_restart "$interface" ;;
    esac
    proto_kill_command "$interface"
    rm -f "$(ppp_secrets_file "$interface")"
}

# --- PPP on a serial line ---

proto_ppp_init_config() {
    proto_config_add_string device
    ppp_generic_init_config
    no_device=1 available=1 lasterror=1
}

proto_ppp_setup() {
    local device
    json_get_vars device
    ppp_generic_setup "$1" "$device"
}

proto_ppp_teardown() { ppp_generic_teardown "$@"; }

# --- PPP over Ethernet ---

proto_pppoe_init_config() {
    ppp_generic_init_config
    proto_config_add_string ac service ac_mac host_uniq
    proto_config_add_int padi_attempts padi_timeout
    lasterror=1
}

# Waits for the other PPPoE interfaces, so that all dial at the same moment.
pppoe_synchronise() {
    [ "$(uci -q get syncdial.config.enabled)" = 1 ] || return 0
    shellsync "$(uci -q show network | grep -c "\.proto='pppoe'$")" 10
}

proto_pppoe_setup() {
    local mtu ac service ac_mac host_uniq padi_attempts padi_timeout
    json_get_vars mtu:1492 ac service ac_mac host_uniq padi_attempts padi_timeout

    /sbin/modprobe -qa slhc ppp_generic pppox pppoe
    pppoe_synchronise
    ppp_generic_setup "$1" plugin pppoe.so \
        ${ac:+rp_pppoe_ac "$ac"} \
        ${service:+rp_pppoe_service "$service"} \
        ${ac_mac:+pppoe-mac "$ac_mac"} \
        ${host_uniq:+host-uniq "$host_uniq"} \
        ${padi_attempts:+pppoe-padi-attempts "$padi_attempts"} \
        ${padi_timeout:+pppoe-padi-timeout "$padi_timeout"} \
        "nic-$2"
}

proto_pppoe_teardown() { ppp_generic_teardown "$@"; }

# --- PPP over ATM ---

proto_pppoa_init_config() {
    ppp_generic_init_config
    proto_config_add_int atmdev vci vpi
    proto_config_add_string encaps
    no_device=1 available=1 lasterror=1
}

proto_pppoa_setup() {
    local atmdev vci vpi encaps
    json_get_vars atmdev vci:35 vpi:8 encaps
    case "$encaps" in
    1 | vc) encaps=vc-encaps ;;
    *) encaps=llc-encaps ;;
    esac

    /sbin/modprobe -qa slhc ppp_generic pppox pppoatm
    ppp_generic_setup "$1" plugin pppoatm.so "${atmdev:+$atmdev.}$vpi.$vci" $encaps
}

proto_pppoa_teardown() { ppp_generic_teardown "$@"; }

# --- PPTP ---

proto_pptp_init_config() {
    ppp_generic_init_config
    proto_config_add_string server interface
    no_device=1 available=1 lasterror=1
}

proto_pptp_setup() {
    local server through addresses address
    json_get_vars server
    json_get_var through interface

    [ -z "$server" ] || addresses=$(resolveip -t 5 "$server")
    if [ -z "$addresses" ]; then
        echo "Could not resolve server address"
        sleep 5
        proto_setup_failed "$1"
        exit 1
    fi
    for address in $addresses; do
        proto_add_host_dependency "$1" "$address" "$through"
    done

    /sbin/modprobe -qa slhc ppp_generic ppp_async ppp_mppe ip_gre gre pptp
    sleep 1
    ppp_generic_setup "$1" plugin pptp.so pptp_server "$server" file /etc/ppp/options.pptp
}

proto_pptp_teardown() { ppp_generic_teardown "$@"; }

ppp_has_plugin() {
    set -- /usr/lib/pppd/*/"$1"
    [ -f "$1" ]
}

if [ -z "$INCLUDE_ONLY" ]; then
    add_protocol ppp
    ! ppp_has_plugin pppoe.so || add_protocol pppoe
    ! ppp_has_plugin pppoatm.so || add_protocol pppoa
    ! ppp_has_plugin pptp.so || add_protocol pptp
fi
