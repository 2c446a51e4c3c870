"""Sections, each with the lines that it adds to the ruleset of `generator.ZONES`, and the warnings that it causes.

A line is "block: text" without its comment, and a warning starts with "!". The scenarios hand the same sections to
the router's nftables.
"""

CASES = {
    "addresses and ports": """
        rule src=wan proto=6 src_ip='10.0.0.9/8 !10.1.1.1 10.2.0.1-10.2.0.9' \
            dest_port='22 80:90 !85' src_port=!1 target=a
        rule proto=all dest_ip='lan !2001:db8::/ffff:ffff::' src_mac='A-b-C-d-E-f !2:0:0:0:0:1' counter=off
        ---
        output: ip daddr { 192.168.1.0/24, 10.1.0.0/16 } \
            ether saddr 0a:0b:0c:0d:0e:0f ether saddr != 02:00:00:00:00:01
        output: ip6 daddr fd00::/64 ip6 daddr != 2001:db8::/32 \
            ether saddr 0a:0b:0c:0d:0e:0f ether saddr != 02:00:00:00:00:01
        input_wan: ip saddr { 10.0.0.0/8, 10.2.0.1-10.2.0.9 } ip saddr != 10.1.1.1 tcp sport != 1 \
            tcp dport { 22, 80-90 } tcp dport != 85 counter accept
    """,
    "non-contiguous masks": """
        rule proto=all dest_ip='1::5/::ffff fd00::/8 1::6/-112 !fd00::7 !::8/::ff'
        ---
        output: ip6 daddr != fd00::7 ip6 daddr & ::ffff == ::5 ip6 daddr & ::ff != ::8 counter
        output: ip6 daddr != fd00::7 ip6 daddr & ::ffff == ::6 ip6 daddr & ::ff != ::8 counter
        output: ip6 daddr fd00::/8 ip6 daddr != fd00::7 ip6 daddr & ::ff != ::8 counter
    """,
    "an interface that is down": """
        rule src=wan src_ip='down !10.0.0.1' target=accept
        redirect src=wan src_dport=22 dest_ip=down
        rule proto=esp src_ip=!down
        ---
        ! option 'src_ip' resolves to no address, ignoring section
        ! option 'dest_ip' resolves to no address, ignoring section
        output: meta l4proto esp counter
    """,
    "protocols": """
        rule dest_port=53
        rule proto='icmp 58 GRE udp' dest_port=53
        rule proto='!tcpudp !icmp'
        ---
        output: tcp dport 53 counter
        output: udp dport 53 counter
        output: meta l4proto { "icmp", "ipv6-icmp" } counter
        output: meta nfproto ipv6 meta l4proto ipv6-icmp counter
        output: meta l4proto gre counter
        output: udp dport 53 counter
        output: meta l4proto != { "tcp", "udp", "icmp" } counter
    """,
    "ICMP types": """
        rule proto=icmp icmp_type='ping 3/1 packet-too-big TOS-host-redirect'
        rule proto=icmp icmp_type='any pong' family=ipv4
        rule proto=icmp icmp_type=source-quench family=ipv6
        rule proto=icmp icmp_type=no-route family=any
        rule proto=ipv6-icmp icmp_type=any
        ---
        ! specifies no ICMP type for IPv6, skipping
        ! specifies no ICMP type for IPv6, skipping
        output: meta nfproto ipv4 icmp type 8 counter
        output: meta nfproto ipv4 icmp type . icmp code { 3 . 1, 5 . 3 } counter
        output: meta nfproto ipv6 icmpv6 type { 128, 2 } counter
        output: meta nfproto ipv6 icmpv6 type . icmpv6 code { 3 . 1 } counter
        output: meta nfproto ipv4 meta l4proto icmp counter
        output: meta nfproto ipv6 icmpv6 type . icmpv6 code { 1 . 0 } counter
    """,
    "rates and times": """
        rule proto=all limit=5/m limit_burst=9 start_date=2030 stop_date=2031-2-3T4:5 weekdays='!su M sunday'
        rule proto=all limit=!7 start_time=22 stop_time=6:30:15
        rule proto=all start_date=2030-6 stop_time=8
        rule proto=all limit=3 start_time=23:59:59 stop_time=0
        rule proto=all limit=4 start_time=12 stop_time=11:59:59
        ---
        output: limit rate 5/minute burst 9 packets meta time "2030-01-01 00:00:00"-"2031-02-03 04:05:00" \
            meta day != { "Sunday", "Monday" } counter
        output: limit rate over 7/second meta hour != "06:30:16"-"21:59:59" counter
        output: meta time >= "2030-06-01 00:00:00" meta hour <= "08:00:00" counter
        output: limit rate 3/second meta hour != "00:00:01"-"23:59:58" counter
        output: limit rate 4/second counter
    """,
    "marks and the mangle chains": """
        rule proto=all target=m src=lan dest=* set_mark=16 mark=!3
        rule proto=all target=mark src=* dest=wan set_xmark=0/0xf0 mark=0x1/0xf
        rule proto=all target=mark src=lan set_mark=3/1 mark=!1/1
        rule proto=all target=mark dest=wan set_xmark=8/0
        rule proto=all target=mark src=lan dest=wan set_mark=0x10/0xff
        rule proto=all target=dscp src=* dest=* set_dscp=af41 dscp=!0
        ---
        mangle_prerouting: iifname "br-lan" meta mark != 0x3 counter meta mark set 0x10
        mangle_postrouting: oifname "eth1" meta mark and 0xf == 0x1 counter meta mark set mark and 0xffffff0f
        mangle_input: iifname "br-lan" meta mark and 0x1 != 0x1 counter meta mark set mark or 0x3
        mangle_output: oifname "eth1" counter meta mark set mark xor 0x8
        mangle_forward: iifname "br-lan" oifname "eth1" counter meta mark set mark and 0xffffff00 xor 0x10
        mangle_forward: meta nfproto ipv4 ip dscp != 0x0 counter ip dscp set 0x22
        mangle_forward: meta nfproto ipv6 ip6 dscp != 0x0 counter ip6 dscp set 0x22
    """,
    "chains and verdicts": """
        rule proto=all src=* target=reject device=add
        rule proto=all src=* dest=* target=d device=10-2 direction=out
        rule proto=all src=wan dest=lan target=reject
        rule proto=all dest=wan target=drop
        forwarding src=* dest=lan family=inet
        forwarding src=lan dest=*
        ---
        input: iifname "add" counter jump handle_reject
        forward: oifname "10-2" counter drop
        forward: meta nfproto ipv4 jump accept_to_lan
        forward_lan: accept
        reject_to_lan: oifname "br-lan" counter jump handle_reject
        output_wan: counter jump drop_to_wan
        forward_wan: counter jump reject_to_lan
    """,
    "logging": """
        rule proto=all name='$HOME "x"' log=yes
        rule proto=all log=off log_limit=1
        rule proto=all log='seen ' log_limit=2/h target=drop
        ---
        output: counter log prefix "_HOME 'x': "
        output: counter
        output: limit rate 2/hour log prefix "seen "
        output: counter drop
    """,
    "helpers and untracked traffic": """
        rule proto=tcp src=lan dest_port=2121 target=helper set_helper=ftp
        rule proto=udp src=lan target=notrack
        rule proto=all helper=!irc
        ---
        output: meta nfproto ipv4 ct helper != "irc" counter
        prerouting: iifname "br-lan" jump helper_lan
        helper_lan: tcp dport 2121 counter ct helper set "ftp"
        raw_prerouting: iifname "br-lan" jump notrack_lan
        notrack_lan: meta l4proto udp counter notrack
    """,
    "sets": """
        ipset name=hosts match=ip entry='10.0.0.1 wan 10.0.0.0/8 ::1' maxelem=9 timeout=60 comment=known
        ipset name=pairs family=6 match='dest_net port' entry='fd00::/8 80' entry='::1-::9 1' entry='::1 1-2' timeout=0
        ipset name=cards match=mac family=any entry=2:0:0:0:0:1
        rule proto=all ipset='!hosts dest'
        rule proto='udp icmp' ipset='pairs src,dst'
        rule proto=all ipset=cards
        rule proto=all ipset='cards dst'
        ---
        ! ignoring invalid ipset entry '10.0.0.0/8'
        ! ignoring invalid ipset entry '::1'
        ! ignoring invalid ipset entry '::1 1-2'
        ! destination MAC address matching not supported
        set hosts: comment "known"
        set hosts: type ipv4_addr
        set hosts: size 9
        set hosts: timeout 60s
        set hosts: flags timeout
        set hosts: elements = {
        set hosts: 10.0.0.1,
        set hosts: 198.51.100.2,
        set hosts: }
        set pairs: type ipv6_addr . inet_service
        set pairs: auto-merge
        set pairs: flags interval,timeout
        set pairs: elements = {
        set pairs: fd00::/8 . 80,
        set pairs: ::1-::9 . 1,
        set pairs: }
        set cards: type ether_addr
        set cards: elements = {
        set cards: 02:00:00:00:00:01,
        set cards: }
        output: meta nfproto ipv4 ip daddr != @hosts counter
        output: meta nfproto ipv6 meta l4proto udp ip6 saddr . udp dport @pairs counter
        output: ether saddr @cards counter
    """,
    "port forwards": """
        redirect src=wan proto=tcp src_dport=8080 dest_port=80
        redirect src=wan proto=udp src_dport=53 family=any target=accept
        redirect src=wan proto=tcp dest_ip=172.16.0.1 dest_port=80 src_mac=2:0:0:0:0:1
        redirect src=wan proto=tcp src_dport=!22 dest_ip=172.16.0.2 src_ip=10.0.0.0/8 src_dip=198.51.100.9
        redirect src=wan proto='icmp udp' src_dport=1-9 dest_ip=fd01::1-fd01::2
        ---
        ! has invalid target specified, defaulting to dnat
        input_wan: ct status dnat accept
        forward_wan: ct status dnat accept
        dstnat: iifname "eth1" jump dstnat_wan
        dstnat_wan: meta nfproto ipv4 tcp dport 8080 counter redirect to 80
        dstnat_wan: udp dport 53 counter redirect to 53
        dstnat_wan: meta nfproto ipv4 meta l4proto tcp ether saddr 02:00:00:00:00:01 counter dnat 172.16.0.1:80
        dstnat_wan: ip saddr 10.0.0.0/8 ip daddr 198.51.100.9 tcp dport != 22 counter dnat 172.16.0.2
        dstnat_wan: meta nfproto ipv6 meta l4proto ipv6-icmp counter dnat fd01::1-fd01::2
        dstnat_wan: meta nfproto ipv6 udp dport 1-9 counter dnat [fd01::1]-[fd01::2]:1-9
    """,
    "reflection": """
        redirect src=wan proto=tcp src_dport=2222 dest_ip=10.1.0.5 dest_port=22 mark=1
        redirect src=wan dest=lan proto=udp src_dport=53 dest_ip=fd00::5 reflection_src=ext
        redirect src=wan dest=lan proto=esp dest_ip=10.1.0.6 reflection=0
        redirect src=wan dest=lan proto=ah dest_ip=10.1.0.7 reflection_zone=*
        ---
        ! does not specify a destination, assuming 'lan'
        ! internal rewrite IP cannot be determined, disabling reflection
        input_lan: ct status dnat accept
        forward_lan: ct status dnat accept
        input_wan: ct status dnat accept
        forward_wan: ct status dnat accept
        dstnat: iifname "br-lan" jump dstnat_lan
        dstnat: iifname "eth1" jump dstnat_wan
        srcnat: oifname "br-lan" jump srcnat_lan
        dstnat_lan: ip saddr { 192.168.1.0/24, 10.1.0.0/16 } ip daddr 198.51.100.2 tcp dport 2222 meta mark 0x1 \
            dnat 10.1.0.5:22
        dstnat_lan: ip6 saddr fd00::/64 ip6 daddr 2001:db8::2 udp dport 53 dnat [fd00::5]:53
        srcnat_lan: ip saddr { 192.168.1.0/24, 10.1.0.0/16 } ip daddr 10.1.0.5 tcp dport 22 meta mark 0x1 snat 10.1.0.1
        srcnat_lan: ip6 saddr fd00::/64 ip6 daddr fd00::5 udp dport 53 snat 2001:db8::2
        dstnat_wan: meta nfproto ipv4 tcp dport 2222 meta mark 0x1 counter dnat 10.1.0.5:22
        dstnat_wan: meta nfproto ipv6 udp dport 53 counter dnat [fd00::5]:53
        dstnat_wan: meta nfproto ipv4 meta l4proto esp counter dnat 10.1.0.6
        dstnat_wan: meta nfproto ipv4 meta l4proto ah counter dnat 10.1.0.7
    """,
    "source translation": """
        redirect target=snat dest=wan proto=udp src_ip=10.0.0.1 dest_port=53 src_dip=wan src_dport=5353
        nat device=tun0 target=drop
        nat src=* family=any target=accept proto=gre
        nat src=wan target=snat snat_ip=lan family=4 dest_ip=10.0.0.0/8
        nat src=wan target=snat snat_port=1000-2000 proto='tcp icmp' src_port=7
        nat src=wan src_ip=fd00::/8
        ---
        ! has invalid target specified, defaulting to masquerade
        ! specifies multiple rewrite addresses, using only first one
        srcnat: meta nfproto ipv4 oifname "tun0" counter masquerade
        srcnat: meta l4proto gre counter accept
        srcnat_wan: ip saddr 10.0.0.1 udp dport 53 counter snat 198.51.100.2:5353
        srcnat_wan: ip daddr 10.0.0.0/8 counter snat 192.168.1.1
        srcnat_wan: meta nfproto ipv4 tcp sport 7 counter snat :1000-2000
        srcnat_wan: ip6 saddr fd00::/8 counter masquerade
    """,
}

# Zones, each with the blocks of the ruleset that are to be as given.
ZONE_CASES = {
    "devices": """
        zone name=a device='eth+ tun0 tun1 !eth9 !eth1+ e+th' network='dial !wan missing-but-rather-long'
        zone name=b device='* eth0' family=ipv6
        zone name=c device=!+
        zone name=j device='+ !eth2'
        zone name=d network=down
        ---
        ! skipping invalid wildcard pattern 'e+th'
        drop_from_a: iifname "eth*" iifname != { "eth1", "eth9" } iifname != "eth1*" counter drop
        drop_from_a: iifname { "pppoe-dial", "tun0", "tun1" } iifname != { "eth1", "eth9" } iifname != "eth1*" \
            counter drop
        drop_to_b: meta nfproto ipv6 oifname "eth0" counter drop
        drop_from_c: iifname "/never/" counter drop
        drop_from_j: iifname != "eth2" counter drop
        drop_from_d:
    """,
    "subnets and masquerading": """
        zone name=e subnet='10.0.0.0/8 !10.0.0.1 ::1/::ff' output=accept counter=0 masq=1 \
            masq_src='lan 0.0.0.1/0.0.0.255' masq_dest=!10.0.0.0/8
        zone name=f device=eth4 subnet=down masq=1 masq_src=down
        ---
        ! option 'subnet' resolves to no address and matches nothing
        ! option 'masq_src' resolves to no address and matches nothing
        accept_to_e: meta nfproto ipv4 ip daddr 10.0.0.0/8 ip daddr != 10.0.0.1 ct state invalid drop
        accept_to_e: meta nfproto ipv4 ip daddr 10.0.0.0/8 ip daddr != 10.0.0.1 accept
        accept_to_e: meta nfproto ipv6 ip6 daddr & ::ff == ::1 accept
        srcnat_e: meta nfproto ipv4 ip saddr & 0.0.0.255 == 0.0.0.1 ip daddr != 10.0.0.0/8 masquerade
        srcnat_e: meta nfproto ipv4 ip saddr { 192.168.1.0/24, 10.1.0.0/16 } ip daddr != 10.0.0.0/8 masquerade
        drop_from_f:
        srcnat_f:
    """,
    "logging": """
        zone name=g device=eth5 input=reject output=accept masq6=1 mtu_fix=1 log=3 log_limit=10/minute
        rule src=g proto=all target=drop log=1 name=noise
        ---
        limit g.log_limit: comment "g log limit"
        limit g.log_limit: rate 10/minute
        input_g: limit name "g.log_limit" log prefix "noise: "
        input_g: counter jump drop_from_g
        input_g: jump reject_from_g
        forward_g: jump drop_to_g
        forward_g: limit name "g.log_limit" log prefix "drop g forward: "
        accept_to_g: meta nfproto ipv6 oifname "eth5" ct state invalid \
            limit name "g.log_limit" log prefix "drop g invalid ct state: "
        accept_to_g: meta nfproto ipv6 oifname "eth5" ct state invalid counter drop
        accept_to_g: oifname "eth5" counter accept
        reject_from_g: iifname "eth5" limit name "g.log_limit" log prefix "reject g in: "
        reject_from_g: iifname "eth5" counter jump handle_reject
        mangle_forward: type filter hook forward priority mangle; policy accept;
        mangle_forward: iifname "eth5" tcp flags syn / syn,fin,rst tcp option maxseg size set rt mtu \
            log prefix "MSSFIX g out: "
    """,
    "helpers and loopback": """
        zone name=h device='lo eth6'
        zone name=i subnet=127.0.0.0/8 helper='ftp sip' masq=1
        rule src=h proto=all target=notrack
        rule src=i proto=all target=notrack
        ---
        ! uses unavailable ct helper 'sip'
        prerouting: type filter hook prerouting priority filter; policy accept;
        prerouting: iifname "eth6" jump helper_h
        helper_h: tcp dport 21 ct helper set "ftp"
        helper_i: tcp dport 21 ct helper set "ftp"
        raw_prerouting: type filter hook prerouting priority raw; policy accept;
        raw_prerouting: iifname "eth6" jump notrack_h
        raw_output: type filter hook output priority raw; policy accept;
        raw_output: oifname "lo" jump notrack_h
        raw_output: meta nfproto ipv4 ip saddr 127.0.0.0/8 jump notrack_i
    """,
}


def parts(case):
    """The sections, the warnings and the lines of a case."""
    sections, expected = case.split("---")
    lines = [" ".join(line.split()) for line in expected.strip().splitlines()]
    return sections, [line[2:] for line in lines if line[0] == "!"], [line for line in lines if line[0] != "!"]
