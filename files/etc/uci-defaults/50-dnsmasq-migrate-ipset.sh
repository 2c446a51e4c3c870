# Turns the old list items "/<domain>/.../<set>,..." of the dnsmasq section into ipset sections.

set -f
items=$(uci -q get 'dhcp.@dnsmasq[0].ipset') || exit 0

for item in $items; do
    domains=${item%/*}
    names=${item##*/}
    section=$(uci add dhcp ipset) || exit 1
    for name in ${names//,/ }; do
        uci add_list "dhcp.$section.name=$name"
    done
    for domain in ${domains//\// }; do
        uci add_list "dhcp.$section.domain=$domain"
    done
done
uci delete 'dhcp.@dnsmasq[0].ipset'
uci commit dhcp
