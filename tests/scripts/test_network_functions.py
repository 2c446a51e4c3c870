"""/lib/functions/network.sh, on a made-up dump."""

from script_support import Bus, interface

LIBRARY = ". /lib/functions/network.sh"


def test_queries(sandbox):
    assignments = [
        {"address": "fd01::", "mask": 62, "local-address": {}},
        {"address": "2001:db8::", "mask": 60, "local-address": {"address": "2001:db8::1", "mask": 64}},
    ]
    routes = [{"target": "0.0.0.0", "table": 7, "nexthop": "10.9.9.9"}, {"target": "0.0.0.0", "nexthop": "10.0.0.1"}]
    inactive = {
        "route": [{"target": "::", "nexthop": "fe80::9"}, {"target": "0.0.0.0", "nexthop": "10.0.0.9"}],
        "dns-search": ["a'$(b)"],
        "dns-server": ["10.0.0.54"],
    }
    lan = {"ipv6-prefix-assignment": assignments, "inactive": {"route": [{"target": "0.0.0.0", "nexthop": "10.1.0.9"}]}}
    Bus(
        sandbox,
        interface("lan", "br0", "10.1.0.1/24", "10.2.0.1/16", "fe80::1/64", **lan),
        interface("wan", "eth1", "fe80::2/64", "fd00::2/64", route=routes, inactive=inactive, up=False,
                  **{"dns-server": ["10.0.0.53"], "dns-search": ["x"]}),
    )
    for query, expected in {
        "network_get_subnet v lan": "10.1.0.1/24",
        "network_get_subnets v lan": "10.1.0.1/24 10.2.0.1/16",
        "network_get_ipaddrs_all v lan": "10.1.0.1 10.2.0.1 fe80::1 2001:db8::1",
        "network_get_subnets6 v lan": "fe80::1/64 2001:db8::1/60",
        "network_get_prefix_assignments6 v lan": "fd01::/62 2001:db8::/60",
        "network_get_subnet6 v lan": "2001:db8::1/60",
        "network_get_subnet6 v wan": "fd00::2/64",
        "network_get_gateway v wan": "10.0.0.1",
        "network_get_gateway6 v wan": None,
        "network_get_gateway6 v wan true": "fe80::9",
        "network_get_gateway v wan 1": "10.0.0.1",
        "network_get_dnssearch v wan 1": "x a'$(b)",
        "network_get_dnsserver v wan": "10.0.0.53",
        "network_get_dnsserver v wan true": "10.0.0.53 10.0.0.54",
        "network_get_dnsserver v lan 1": None,
        "network_find_wan v": "wan",
        "network_find_wan v 1": "lan",
        "network_find_wan6 v": None,
        "network_find_wan6 v 1": "wan",
        "network_get_device v guest": None,
        "network_is_up lan && ! network_is_up wan": "old",
    }.items():
        answer = sandbox.run(f'{LIBRARY}; v=old; {query}; echo "$? ${{v-unset}}"').out
        assert answer == (f"0 {expected}" if expected else "1 unset"), query


def test_the_cache_and_an_absent_manager(sandbox):
    Bus(sandbox, interface("lan", "old"))
    ask = "network_get_device v lan; echo $v"
    script = f"{LIBRARY}; {ask}; sed -i s/old/new/ /tmp/dump; {ask}; network_flush_cache; {ask}"
    assert sandbox.run(script).out.split() == ["old", "old", "new"]

    for status, complaint in (4, ""), (7, "Command failed\n"):
        sandbox.stub("ubus", f"echo Command failed >&2; exit {status}")
        result = sandbox.run(f"{LIBRARY}; network_get_ipaddr v lan", check=False)
        assert (result.returncode, result.stderr) == (1, complaint)
