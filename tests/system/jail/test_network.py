"""A jail with a network of its own: its manager takes the device that the host's configuration gives it, leases an
address from a DHCP server outside, follows a change of the host's configuration, and gives the device back."""

import json


def interfaces_up(router):
    dump = router.ubus("network.interface", "dump")["interface"]
    return {entry["interface"]: entry["up"] for entry in dump if entry["interface"] != "jailnet"}


def addresses(router, pid):
    return router.run(f"cat /proc/{pid}/net/fib_trie").out


def test_a_jail_network_leases_follows_and_returns(router):
    # The other end is a port of the LAN bridge, where the router's dnsmasq serves.
    router.run("ip link add vj0 type veth peer name vj1 && ip link set vj0 master br-lan up")
    router.run(
        """
        uci set network.jailnet=interface
        uci set network.jailnet.jail=netbox
        uci set network.jailnet.device=vj1
        uci set network.jailnet.jail_device=eth1
        uci set network.jailnet.proto=dhcp
        uci commit network
        ubus call network reload
        """
    )
    before = interfaces_up(router)
    jail = router.start("vozez -n netbox -N -P /tmp/netbox.pid -- /bin/sh -c 'echo ready; exec sleep 1000'; "
                        "echo status $?")
    jail.wait_for_output("ready\n")
    pid = router.read("/tmp/netbox.pid").strip()
    router.wait_for(f"grep -q eth1 /proc/{pid}/net/dev")
    assert router.run("ip link show vj1", check=False).returncode != 0
    router.wait_for(f"cat /proc/{pid}/net/fib_trie", "192.168.1.")
    router.wait_for("cat /tmp/dhcp.leases", "192.168.1.")

    router.run(
        """
        uci set network.jailnet.proto=static
        uci set network.jailnet.ipaddr=10.99.0.9/24
        uci commit network
        reload_config
        """
    )
    router.wait_for(f"cat /proc/{pid}/net/fib_trie", "10.99.0.9")

    router.run('for p in /proc/[0-9]*; do [ "$(cat $p/comm)" = netbox ] && kill -TERM ${p#/proc/}; done; true')
    jail.wait_for_output("status ")
    router.wait_for("ip link show vj1")
    assert interfaces_up(router) == before
    containers = json.loads(router.run("ubus call container list").out or "{}")
    assert not containers.get("netbox", {}).get("instances")
