"""The bus object network.device, and device types that another program implements."""

import json

from netmgr.tests.manager import static
from tests.native.bus_peer import INVOKE, SUBSCRIBE
from tests.support import wait_for

LAN = static("lan", "eth0", "10.0.0.1/24")


def test_bad_requests_are_refused(net):
    net.start(LAN)
    for method, data, status in [
        ("status", {"name": "unknown"}, 2),
        ("set_state", {"defer": True}, 2),
        ("set_state", {"name": "unknown"}, 4),
        ("set_alias", {"device": "eth0"}, 2),
        ("set_alias", {"alias": ["a", 1], "device": "eth0"}, 2),
        ("set_alias", {"alias": ["a"], "device": "a-name-that-is-too-long"}, 4),
    ]:
        assert net.answer("network.device", method, data)[0] == status, (method, data)


def test_a_deferred_device_is_absent_and_subscribers_hear_of_it(net):
    net.start(LAN, static("other", "absent", "10.0.1.1/24"))
    wait_for(lambda: net.call("network.device", "status")["eth0"]["carrier"], "carrier")
    listener = net.bus.peer()
    assert listener.status(SUBSCRIBE, objid=listener.add(), target=listener.lookup("network.device")) == 0
    assert list(net.call("network.device", "status")) == ["eth0"]

    net.call("network.device", "set_state", name="eth0", defer=True)
    assert net.call("network.device", "status", name="eth0") == {"external": False, "present": False, "type": "Network device"}
    net.wait_until("lan", up=False, available=False)
    heard = {message["method"]: message["data"] for message in listener.drain() if message.kind == INVOKE}
    assert heard.keys() == {"link_down", "down", "remove"}
    assert heard["remove"] == {"name": "eth0", "auth_status": False, "present": False, "active": False, "link_active": False}

    net.call("network.device", "set_state", name="eth0", defer=False)
    net.wait_until("lan", up=True)


def test_an_alias_can_be_bound_by_request(net):
    net.start(static("moving", "@uplink", "10.0.0.1/24"))
    for device in "eth1", "eth2":
        net.call("network.device", "set_alias", alias=["uplink"], device=device)
        net.wait_until("moving", up=True, l3_device=device)
    assert (list(net.addresses("eth1")), list(net.addresses("eth2"))) == ([], ["10.0.0.1/24"])

    net.call("network.device", "set_alias", alias=["uplink"])
    net.wait_until("moving", up=False, available=False)


class Handler:
    """Implements a device type with the kernel's bridges, and keeps what it is asked."""

    def __init__(self, net):
        def ip(template):
            return lambda data: net.ip(template.format(**data), check=False) and None

        self.peer = net.bus.peer()
        self._calls = self.peer.serve(
            "switchd",
            create=ip("link add {name} type bridge"),
            free=ip("link del {name}"),
            add=ip("link set {member} master {bridge}"),
            remove=ip("link set {member} nomaster"),
            reload=lambda data: 0 if data["new"].get("colour") != "bad" else 2,
            prepare=lambda data: None,
            dump_info=lambda data: {"colour": "red", "undeclared": 1},
        )

    def take_calls(self):
        calls, self._calls[:] = list(self._calls), []
        return calls


def describe(net, **members):
    description = {"name": "switch", "ubus_name": "switchd", "config": [["colour", 3]], "info": [["colour", 3]]} | members
    net.sandbox.write("/lib/zuvidi/extdev-config/switch.json", json.dumps(description, indent=1))
    net.sandbox.write("/lib/zuvidi/extdev-config/broken.json", '{"name": "broken", "config": []}')


def test_an_external_device_is_made_when_its_handler_appears(net):
    def switch(colour):
        return ("device", {"name": "sw0", "type": "switch", "colour": colour}), static("lan", "sw0", "10.0.0.1/24")

    describe(net)
    net.start(*switch("red"))
    assert "broken.json' ismissing field 'ubus_name'" in net.daemon.output
    assert "'create' failed for 'sw0': Not found" in net.daemon.output

    handler = Handler(net)
    net.wait_until("lan", up=True)
    status = net.call("network.device", "status", name="sw0")
    assert (status["colour"], "undeclared" in status, status["statistics"]) == ("red", False, {})
    assert handler.take_calls()[0] == ("create", {"name": "sw0", "colour": "red"})

    net.reload(*switch("red"))
    net.reload(*switch("blue"))
    assert handler.take_calls() == [("reload", {"old": {"name": "sw0", "colour": "red"}, "new": {"name": "sw0", "colour": "blue"}})]
    net.reload(*switch("bad"))
    net.wait_until("lan", up=True)
    net.reload()
    assert [method for method, _ in handler.take_calls()] == ["reload", "free", "create", "free"]


def test_an_external_bridge_waits_for_its_dependency_and_gets_its_members(net):
    def bridge(*ports):
        return "interface lan", {"type": "switch", "ifname": list(ports), "depends_on": "late"}

    def member(method, name):
        return method, {"bridge": "sw-lan", "member": name}

    describe(net, **{"bridge": "1", "br-prefix": "sw"})
    handler = Handler(net)
    net.start(bridge("eth0"))
    assert handler.take_calls() == []

    net.ip("link add late type veth")
    net.wait_until("lan", up=True, l3_device="sw-lan")
    assert handler.take_calls() == [("create", {"name": "sw-lan", "ifname": ["eth0"], "depends_on": "late"}), member("add", "eth0")]

    net.reload(bridge("eth1"))
    net.wait_until("lan", up=True)
    (first, _), *rest = handler.take_calls()
    assert (first, rest) == ("reload", [member("remove", "eth0"), member("add", "eth1")])

    assert net.call("network.interface.lan", "prepare") == {"bridge": "sw-lan"}
    assert handler.take_calls() == [("prepare", {"name": "sw-lan"})]
