"""The life of interfaces: the daemon's start, links, reloads, aliases and the bus objects."""

import os
import signal

from manager import puppet, static

from tests.namespace import Namespace
from tests.support import wait_for

INVALID_ARGUMENT, NOT_FOUND, NOT_SUPPORTED = 2, 4, 8
LAN = static("lan", "eth0", "10.0.0.1/24")


def errors(net, interface):
    return [error["code"] for error in net.status(interface).get("errors", [])]


def test_refuses_to_start_with_a_bad_option_or_without_the_bus(sandbox):
    usage = sandbox.run("zuvidi -x", check=False)
    assert usage.returncode == 1 and "(default: /lib/zuvidi)\n" in usage.stderr and "(default: 2)\n" in usage.stderr
    alone = sandbox.run("zuvidi", check=False)
    assert (alone.returncode, alone.stderr) == (1, "Failed to connect to ubus\n")


def test_the_network_outlives_the_daemon_and_its_clients_do_not(net):
    net.on("setup", 'proto_run_command "$3" sh -c \'echo $$ >/tmp/client; exec sleep 1000\'')
    net.start(LAN, puppet("wan", "eth1"))
    client = net.sandbox.wait_for("grep . /tmp/client").out
    net.daemon.signal(signal.SIGUSR2)
    assert net.daemon.wait() == 0
    net.sandbox.wait_for(f"! grep -q '^State:.[^Z]' /proc/{client}/status")
    assert list(net.addresses("eth0")) == ["10.0.0.1/24"]


def test_comes_back_to_a_restarted_bus(net):
    net.start(LAN)
    net.bus.daemon.stop()
    net.bus.start()
    net.sandbox.wait_for("ubus call network.interface.lan status", '"up": true')


def test_errors_say_why_an_interface_is_not_working(net):
    net.start(
        static("absent", "eth9", "10.9.0.1/24"),
        static("bad", "eth1", "10.0.0.300"),
        puppet("typo", "eth2", proto="dhpc"),
    )
    net.wait_until("typo", up=True, proto="none")
    assert [errors(net, name) for name in net.names()] == [["NO_DEVICE"], ["INVALID_ADDRESS"], ["INVALID_PROTO"]]
    assert net.logged("events", "absent") == []
    wait_for(lambda: "ifup-failed" in net.logged("events", "bad"))

    net.ip("link add far9 up type veth peer name eth9")
    net.wait_until("absent", up=True)
    assert errors(net, "absent") == []


def test_carrier_stops_an_interface_unless_the_link_is_forced(net):
    net.start(LAN, static("strict", "eth0", "10.1.0.1/24", force_link=0))
    net.expect("events", "strict", "ifup eth0")
    listener = net.bus.start_ubus("listen", "network.interface")
    wait_for(lambda: net.bus.ubus("send", "network.interface") and listener.output)

    net.ip("link set far0 down")
    net.expect("events", "strict", "ifup eth0", "ifdown")
    assert list(net.addresses("eth0")) == ["10.0.0.1/24"]
    net.ip("link set far0 up")
    net.expect("events", "strict", "ifup eth0", "ifdown", "ifup eth0")
    assert net.logged("events", "lan") == ["ifup eth0"]
    listener.wait_for_output('"action":"ifup","interface":"strict"')
    assert listener.output.count('"action":"ifdown","interface":"strict"') == 1


def test_a_forced_link_tells_once_that_its_carrier_has_come(net):
    net.ip("link set far0 down")
    net.start(LAN)
    net.wait_until("lan", up=True)
    for state in "up", "down", "up":
        net.ip(f"link set far0 {state}")
    wait_for(lambda: net.daemon.output.count("Interface 'lan' has link connectivity \n") == 2)
    assert net.daemon.output.count("Queue hotplug handler for interface 'lan', event 'iflink'") == 1
    net.expect("events", "lan", "ifup eth0")


def test_a_port_that_needs_authorisation_is_not_forced_up(net):
    net.start(("device", {"name": "eth0", "auth": 1}), LAN)
    wait_for(lambda: net.call("network.device", "status", name="eth0")["carrier"])
    assert not net.status("lan")["up"]
    for authorised in True, False:
        net.call("network.device", "set_state", name="eth0", auth_status=authorised)
        assert net.status("lan")["up"] == authorised


def test_a_reload_restarts_only_for_what_cannot_change_in_place(net):
    options = {}
    net.start(puppet("wan", "eth1"))
    net.expect("actions", "wan", "setup")
    net.update("wan")

    options |= {"metric": 5, "dns": "10.0.0.53", "peerdns": 0, "ip4table": 7, "ip6assign": 64, "unknown": 1}
    net.reload(puppet("wan", "eth1", **options))
    assert net.status("wan")["metric"] == 5

    actions = ["setup"]
    for change in {"word": "new"}, {"zone": "wan"}, {"mtu": 1400}, {"device": "eth2"}:
        options |= change
        net.reload(("interface wan", puppet("wan", "eth1")[1] | options))
        actions += ["teardown", "setup"]
        net.expect("actions", "wan", *actions)
        net.update("wan")

    net.reload(static("wan", "eth2", "10.2.0.1/24"))
    net.wait_until("wan", up=True, proto="static")
    net.reload(static("wan", "eth2", "10.2.0.1/24", auto=0))
    assert net.addresses("eth2") == {}


def test_a_reload_respects_ifdown_and_survives_a_missing_file(net):
    net.start(LAN, static("other", "eth1", "10.1.0.1/24"))
    net.call("network.interface.lan", "down")
    net.sandbox.run("rm /etc/config/network")
    assert net.answer("network", "reload")[0] == NOT_FOUND
    assert net.names() == ["lan", "other"]

    net.reload(LAN, static("renamed", "eth1", "10.1.0.1/24"), static("off", "eth2", "10.2.0.1/24", disabled=1))
    assert net.names() == ["lan", "renamed"] and not net.status("lan")["up"]
    assert list(net.addresses("eth1")) == ["10.1.0.1/24"]
    assert "network.interface.other" not in net.bus.ubus("list").out


def test_an_interface_that_is_deleted_and_asked_for_again_while_it_stops_comes_back(net):
    net.on("teardown", "until [ -e /tmp/go ]; do sleep 0.05; done")
    net.start(puppet("wan", "eth1"))
    net.update("wan")
    net.reload()
    net.reload(puppet("wan", "eth1"))
    net.sandbox.write("/tmp/go", "")
    net.wait_until("wan", pending=True)


def test_children_follow_their_parent(net):
    alias = "alias second", {"interface": "wan", "proto": "static", "ipaddr": "10.2.0.1/24"}
    net.start(static("first", "@wan", "10.1.0.1/24"), alias, ("alias orphan", {}), puppet("wan", "eth1"))
    assert net.names() == ["first", "second", "wan"]
    for _ in range(2):
        assert not net.status("first")["available"] and not net.status("second")["available"]
        net.update("wan", ifname="eth2")
        assert sorted(net.addresses("eth2")) == ["10.1.0.1/24", "10.2.0.1/24"]
        assert net.status("first")["l3_device"] == "eth2"
        assert net.report("wan", 0, link_up=False) == 0
        assert net.addresses("eth2") == {}


def test_a_dynamic_interface_lasts_until_it_is_stopped(net):
    net.start()
    assert net.answer("network", "add_dynamic", {"proto": "static"})[0] == INVALID_ARGUMENT
    for address in "10.1.0.1/24", "10.2.0.1/24":
        net.call("network", "add_dynamic", name="extra", device="eth1", proto="static", ipaddr=[address])
        net.reload()
        assert list(net.addresses("eth1")) == [address]
    net.call("network.interface.extra", "down")
    assert net.names() == []


def test_interfaces_from_services_and_from_old_bridge_sections(net):
    tap = {"device": "eth3", "proto": "static", "ipaddr": ["10.3.0.1/24"]}
    declared = {"vpn": {"*": {"network-interface": {"tap": tap}}}}
    net.bus.peer().serve("service", get_data=lambda data: declared if data["type"] == "network-interface" else {})
    net.start(("interface old", {"type": "bridge", "ifname": "eth0 eth1", "proto": "static", "ipaddr": "10.0.0.1/24"}))
    assert list(net.addresses("eth3")) == ["10.3.0.1/24"] and list(net.addresses("br-old")) == ["10.0.0.1/24"]
    assert len(net.ip("-o link show master br-old")) == 2

    declared.clear()
    net.call("network", "reload")
    assert net.names() == ["old"]


def test_devices_are_added_over_the_bus(net):
    bridge = "device", {"name": "br0", "type": "bridge"}
    plain = static("plain", "eth3", "10.3.0.1/24")
    net.start(bridge, static("lan", "br0", "10.0.0.1/24"), ("interface bare", {}), plain)

    def link(interface, method, device):
        return net.answer(f"network.interface.{interface}", method, {"name": device, "link-ext": False})[0]

    assert net.call("network.interface.lan", "prepare") == {"bridge": "br0"}
    assert link("lan", "add_device", "eth0") == 0 and len(net.ip("-o link show master br0")) == 1
    assert link("lan", "remove_device", "eth0") == 0 and "master" not in net.ip("-o link show eth0")[0]
    assert link("plain", "add_device", "eth1") == NOT_SUPPORTED
    assert link("plain", "remove_device", "eth3") == INVALID_ARGUMENT
    assert link("plain", "remove_device", "eth9") == NOT_FOUND

    assert link("bare", "add_device", "eth1") == 0
    net.call("network", "reload")
    net.wait_until("bare", up=True, device="eth1")
    assert link("bare", "remove_device", "eth1") == 0
    assert "device" not in net.status("bare")


def test_methods_of_the_shared_object(net):
    net.start(static("lan", "eth0", "10.0.0.1/24", zone="inside", tags=["a"]))
    assert net.answer("network.interface", "status")[0] == INVALID_ARGUMENT
    assert net.answer("network.interface", "status", {"interface": "nothing"})[0] == NOT_FOUND
    assert net.report("lan", 0) == NOT_SUPPORTED

    net.expect("events", "lan", "ifup eth0")
    subscriber = net.bus.start_ubus("subscribe", "network.interface.lan")
    counter = iter(range(10000))
    wait_for(lambda: net.call("network.interface.lan", "set_data", count=next(counter)) or subscriber.output)
    assert '"interface.update": {"interface":"lan","up":true' in subscriber.output
    assert net.status("lan")["data"] == {"zone": "inside", "count": next(counter) - 1}
    assert net.status("lan")["tags"] == ["a"]
    wait_for(lambda: "ifupdate eth0 DATA" in net.logged("events", "lan"))

    net.call("network.interface.lan", "remove")
    subscriber.wait_for_output('"interface.down"')
    assert net.names() == []


def test_a_jail_takes_only_its_own_interfaces(net):
    boxed = static("boxed", "eth1", "10.1.0.1/24", jail="box", jail_device="inner")
    net.start(LAN, boxed, static("rest", "eth2", "10.2.0.1/24", jail="other"))
    assert not net.status("boxed")["autostart"]
    assert net.answer("network", "netns_updown", {"jail": "box", "start": True})[0] == INVALID_ARGUMENT

    box = Namespace()
    network = os.open(f"/proc/{box.pid}/ns/net", os.O_RDONLY)
    try:
        for start in True, False:
            assert net.answer("network", "netns_updown", {"jail": "box", "start": start}, fds=[network])[0] == 0
            assert box.run("ls /sys/class/net").out.split() == ["inner", "lo"]
            assert net.status("lan")["up"]

        assert net.answer("network", "netns_updown", {}, fds=[network])[0] == 0
        box.run("ip link show eth0 && ip link show eth2")
    finally:
        os.close(network)
        box.close()
