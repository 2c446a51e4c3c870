"""The embedded scripts, and the functions that the daemon offers them."""

import json

from manager import static

from tests.support import wait_for

LAN = static("lan", "br0", "10.0.0.1/24")
BRIDGE = "device", {"name": "br0", "type": "bridge", "ports": ["eth0"], "multicast_to_unicast": 1}
SAY = 'function say(name, value) { zuvidi.log(zuvidi.L_WARNING, sprintf("said %s %J\\n", name, value)); }\n'


def said(net, name):
    """The first value that the script has logged under that name."""
    net.daemon.wait_for_output(f"said {name} ")
    return json.loads(net.daemon.output.partition(f"said {name} ")[2].partition("\n")[0])


def test_the_daemon_goes_on_without_a_broken_script(net):
    net.sandbox.write("/lib/zuvidi/main.uc", "let = ;")
    net.start(BRIDGE, LAN)
    assert "Error loading zeder script: Syntax error" in net.daemon.output and net.status("lan")["up"]


def test_devices_and_interfaces(net):
    script = """
        zuvidi.cb.hotplug = (name, added) => say(name, added);
        zuvidi.cb.config_init = () => exit(3);
        zuvidi.cb.config_start = () => say("results", [
            zuvidi.interface_get_enabled("lan"),
            zuvidi.interface_get_enabled("nothing"),
            zuvidi.interface_get_bridge("lan", { kept: 1 }),
            zuvidi.device_set("eth1", { external: true, isolate: true }),
            zuvidi.device_set("eth1", 1),
            zuvidi.interface_handle_link({ name: "lan", ifname: "eth2", up: true, link_ext: false }),
            zuvidi.interface_handle_link({ name: "lan", ifname: "eth3", vlan: [1] }),
        ]);
    """
    net.sandbox.write("/lib/zuvidi/main.uc", SAY + script)
    net.start(BRIDGE, LAN)
    assert said(net, "results") == [
        {"enabled": True, "ifindex": int(net.sandbox.read("/sys/class/net/br0/ifindex"))},
        None,
        {"kept": 1, "bridge": "br0", "bridge-ifname": "br0", "multicast_to_unicast": True},
        *(True, None, True, None),
    ]
    assert "master br0" in net.ip("-o link show eth2")[0]
    net.ip("link add late type bridge")
    assert said(net, "late") is True


def test_child_processes(net):
    script = """
        const run = (name, request) => zuvidi.process({ cb: code => say(name, code), ...request });
        run("plain", { argv: ["sh", "-c", 'echo "$WORD in $PWD"; exit 4'], envp: ["WORD=hello"], dir: "/tmp" });
        run("nowhere", { argv: ["true"], dir: "/nowhere" });
        run("number", { argv: ["true", 1] });
        run("cancelled", { argv: ["true"] }).cancel();
        run("lasting", { argv: ["sh", "-c", "echo $$ >/tmp/lasting; exec sleep 999"] });
        gc();
        say("refused", [run("", { argv: [] }), run("", { argv: ["true"], cb: 1 }), zuvidi.process_check("1", "x")]);
        zuvidi.cb.check_interfaces = () => say("checked", zuvidi.process_check(1, "/bin/nothing"));
    """
    net.sandbox.write("/lib/zuvidi/main.uc", SAY + script)
    net.start(BRIDGE, LAN)
    assert [said(net, name) for name in ("plain", "nowhere", "number")] == [4, 1, 127]
    assert said(net, "refused") == [None] * 3 and said(net, "checked") is False
    assert "): hello in /tmp\n" in net.daemon.output and "said cancelled" not in net.daemon.output

    lasting = net.sandbox.wait_for("grep . /tmp/lasting").out
    net.daemon.stop()
    wait_for(lambda: not net.sandbox.run(f"grep -q '^State:.[^Z]' /proc/{lasting}/status", check=False))


def test_the_main_script_hands_over_to_a_wireless_module_and_survives_it(net):
    module = """
        return {
            config_init: cursor => say("device", cursor.get("network", "lan", "device")),
            config_start: () => die("trouble"),
            check_interfaces: () => require("uloop").timer(1, () => die("later trouble")),
            hotplug: say,
        };
    """
    net.sandbox.write("/lib/zuvidi/wireless.uc", SAY + module)
    net.start(BRIDGE, LAN)
    assert said(net, "device") == "br0" and said(net, "br0") is True
    for text in "\ntrouble\n", 'config_start: () => die("trouble")', "Exception: later trouble\n":
        net.daemon.wait_for_output(text)
    assert net.status("lan")["up"]


def test_the_utility_module(net):
    script = """
        import * as utils from "/lib/zuvidi/utils.uc";
        let handlers = [], validate = {};
        utils.handler_load("/lib/zuvidi/proto", (script, handler) => push(handlers, `${script} ${handler.name}`));
        const types = { list: utils.TYPE_ARRAY, count: utils.TYPE_INT, flag: utils.TYPE_BOOL, absent: utils.TYPE_STRING };
        printf("%J", [
            handlers,
            utils.handler_attributes([["a:port", 5], ["b", 3]], { c: 7 }, validate),
            validate,
            utils.parse_attribute_list({ list: " x  y", count: "12", flag: "false", other: 1 }, types),
            map([{ a: [1] }, { a: [1], b: null }, { a: ["1"] }], value => utils.is_equal({ a: [1] }, value)),
        ]);
    """
    assert json.loads(net.sandbox.run("zeder", "-", input=script).out) == [
        ["puppet.sh puppet", "puppet.sh tasked", "puppet.sh rootless"],
        {"c": 7, "a": 5, "b": 3},
        {"a": "port"},
        {"list": ["x", "y"], "count": 12, "flag": False},
        [True, False, False],
    ]
