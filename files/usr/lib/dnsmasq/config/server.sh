# The options of the dnsmasq section itself.

FRAGMENTS=/usr/share/dnsmasq
EVENT_SCRIPT=/usr/lib/dnsmasq/dhcp-script.sh
TIME_VALID_MARK=/var/state/dnsmasqsec
DBUS_PREFIX=uk.org.thekelleys

# Each of the next three takes <option>:<line>..., for options that are booleans, single values, and lists.

flags() {
    local pair
    for pair; do
        ! is_on "$instance" "${pair%%:*}" || line "${pair#*:}"
    done
}

values() {
    local pair value
    for pair; do
        config_get value "$instance" "${pair%%:*}"
        [ -z "$value" ] || line "${pair#*:}" "$value"
    done
}

lists() {
    local pair
    for pair; do
        each_item "$instance" "${pair%%:*}" item_line "${pair#*:}"
    done
}

item_line() {
    line "$2" "$1"
}

write_base_file() {
    local file="/etc/dnsmasq.$instance.conf"
    [ -r "$file" ] || file=/etc/dnsmasq.conf
    [ ! -r "$file" ] || path_line conf-file "$file"
}

write_behaviour() {
    local tftp_root
    flags authoritative:dhcp-authoritative nodaemon:no-daemon domainneeded:domain-needed filterwin2k:filterwin2k \
        nohosts:no-hosts nonegcache:no-negcache strictorder:strict-order logqueries:log-queries=extra \
        noresolv:no-resolv localise_queries:localise-queries readethers:read-ethers
    ! is_on "$instance" dbus || line enable-dbus "$DBUS_PREFIX.$instance_name"
    ! is_on "$instance" ubus 1 || line enable-ubus "$instance_name"
    flags expandhosts:expand-hosts

    read_options "$instance" tftp_root
    if [ -n "$tftp_root" ] && is_on "$instance" enable_tftp; then
        mkdir -p "${tftp_root%%,*}"
        expose "${tftp_root%%,*}"
        line enable-tftp
    fi
    flags tftp_no_fail:tftp-no-fail
    ! is_on "$instance" nonwildcard 1 || line bind-dynamic
    flags fqdn:dhcp-fqdn proxydnssec:proxy-dnssec localservice:local-service logdhcp:log-dhcp quietdhcp:quiet-dhcp \
        sequential_ip:dhcp-sequential-ip allservers:all-servers noping:no-ping rapidcommit:dhcp-rapid-commit \
        scriptarp:script-arp filter_aaaa:filter-AAAA filter_a:filter-A
    lists filter_rr:filter-rr cache_rr:cache-rr
}

prepare_log_file() {
    local logfacility
    read_options "$instance" logfacility
    case "$logfacility" in
    */*) log_file=$logfacility && make_file "$log_file" ;;
    esac
}

write_address() {
    line address "$1"
    [ "$address_as_local" -le 0 ] || line local "${1%/*}/"
}

# write_interface <network or device> <line>
write_interface() {
    local device
    network_get_device device "$1" || device=$1
    line "$2" "$device"
}

write_listening() {
    local address_as_local connmark_allowlist_enable
    read_options "$instance" address_as_local:0 connmark_allowlist_enable:0
    lists listen_address:listen-address server:server rev_server:rev-server
    each_item "$instance" address write_address

    # The value is a mask, which may be hexadecimal.
    if [ $((connmark_allowlist_enable)) -gt 0 ]; then
        line connmark-allowlist-enable "$connmark_allowlist_enable"
        lists connmark_allowlist:connmark-allowlist
    fi
    if [ -z "$BOOT" ]; then
        each_item "$instance" interface write_interface interface
        each_item "$instance" notinterface write_interface except-interface
    fi
}

write_hosts_source() {
    path_line addn-hosts "$1"
}

write_data_files() {
    local serversfile
    if is_on "$instance" ignore_hosts_dir; then
        # A jail that has only this file mounted does not see it replaced, so a change must restart the server.
        own_hosts_file=$hosts_file
        line addn-hosts "$hosts_file"
        expose "$hosts_file"
    else
        write_hosts_source "${hosts_file%/*}"
    fi
    each_item "$instance" addnhosts write_hosts_source
    lists bogusnxdomain:bogus-nxdomain

    config_get lease_file "$instance" leasefile /tmp/dhcp.leases
    make_file "$lease_file"
    line dhcp-leasefile "$lease_file"

    read_options "$instance" serversfile
    [ -z "$serversfile" ] || path_line servers-file "$serversfile"
}

have_event_handlers() {
    local handler
    for handler in /etc/hotplug.d/dhcp/* /etc/hotplug.d/tftp/* /etc/hotplug.d/neigh/*; do
        [ ! -f "$handler" ] || return 0
    done
    return 1
}

write_event_script() {
    local dhcpscript
    read_options "$instance" dhcpscript
    [ -n "$dhcpscript" ] || have_event_handlers || return 0
    path_line dhcp-script "$EVENT_SCRIPT"
    line script-arp
    expose "$dhcpscript"
}

write_upstream_file() {
    local resolvfile
    ! is_on "$instance" noresolv || return 0
    read_options "$instance" "resolvfile:$LEARNT_SERVERS"
    make_file "$resolvfile"
    line resolv-file "$resolvfile"
    # The file is replaced, not rewritten, when the servers change.
    expose "${resolvfile%/*}"
}

write_rebind_protection() {
    is_on "$instance" rebind_protection 1 || return 0
    line stop-dns-rebind
    flags rebind_localhost:rebind-localhost-ok
    lists rebind_domain:rebind-domain-ok
}

time_client_enabled() {
    [ "$(uci -q get system.ntp.enabled)" = 1 ] || service_enabled sysntpd
}

write_dnssec() {
    is_on "$instance" dnssec || return 0
    path_line conf-file "$FRAGMENTS/trust-anchors.conf"
    line dnssec
    # The time client needs names resolved before the clock is good enough to check signatures by.
    if [ ! -f "$TIME_VALID_MARK" ] && time_client_enabled; then
        line dnssec-no-timecheck
    fi
    is_on "$instance" dnsseccheckunsigned 1 || line dnssec-check-unsigned no
}

write_client_identification() {
    local addmac
    read_options "$instance" addmac:0
    case "$addmac" in
    0) ;;
    1) line add-mac ;;
    *) line add-mac "$addmac" ;;
    esac
    flags stripmac:strip-mac
    values addsubnet:add-subnet
    flags stripsubnet:strip-subnet
}

write_extra_directory() {
    local confdir extraconftext directory file first_line=''
    read_options "$instance" "confdir:/tmp/dnsmasq.$instance.d" extraconftext
    case "$confdir" in /*) ;; *) return 0 ;; esac
    directory=${confdir%%,*}
    file="$directory/extraconfig.conf"
    mkdir -p "$directory"
    expose "$directory"
    line conf-dir "$confdir"

    if [ -n "$extraconftext" ]; then
        # Installed with the other files.
        printf '%s\n' "$GENERATED_MARK" "$extraconftext" >"$file.$$" || write_failed=1
        extra_file=$file
    elif [ -f "$file" ]; then
        read -r first_line <"$file"
        [ "$first_line" != "$GENERATED_MARK" ] || rm -f "$file"
    fi
}

write_fragments() {
    if is_on "$instance" dhcpbogushostname 1; then
        line dhcp-ignore-names tag:dhcp_bogus_hostname
        path_line conf-file "$FRAGMENTS/dhcpbogushostname.conf"
    fi
    if is_on "$instance" boguspriv 1; then
        line bogus-priv
        path_line conf-file "$FRAGMENTS/rfc6761.conf"
    fi
}

write_server_options() {
    local dhcphostsfile
    write_base_file
    write_behaviour
    prepare_log_file
    values logfacility:log-facility cachesize:cache-size dnsforwardmax:dns-forward-max port:port \
        ednspacket_max:edns-packet-max dhcpleasemax:dhcp-lease-max queryport:query-port minport:min-port \
        maxport:max-port domain:domain local:local
    write_listening
    write_data_files
    values tftp_root:tftp-root dhcp_boot:dhcp-boot local_ttl:local-ttl max_ttl:max-ttl min_cache_ttl:min-cache-ttl \
        max_cache_ttl:max-cache-ttl use_stale_cache:use-stale-cache pxe_prompt:pxe-prompt \
        tftp_unique_root:tftp-unique-root
    lists pxe_service:pxe-service
    write_event_script
    write_upstream_file
    read_options "$instance" dhcphostsfile
    [ ! -e "$dhcphostsfile" ] || path_line dhcp-hostsfile "$dhcphostsfile"
    write_rebind_protection
    write_dnssec
    write_client_identification
    write_dhcp_options "$instance" ''
    line dhcp-broadcast tag:needs-broadcast
    write_extra_directory
    line user dnsmasq
    line group dnsmasq
    write_fragments
    each_item "$instance" addnmount expose
}
