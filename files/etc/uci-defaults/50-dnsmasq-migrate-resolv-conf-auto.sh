# Brings an option name and a path of older configurations up to date.

section='dhcp.@dnsmasq[0]'

if uci -q get "$section.mini_ttl" >/dev/null; then
    uci rename "$section.mini_ttl=min_cache_ttl"
    uci commit dhcp
fi
if [ "$(uci -q get "$section.resolvfile")" = /tmp/resolv.conf.auto ]; then
    uci set "$section.resolvfile=/tmp/resolv.conf.d/resolv.conf.auto"
    uci commit dhcp
fi
exit 0
