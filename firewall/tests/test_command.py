"""The ve4 command and its hotplug script, over a stand-in for nft."""

import json

import pytest

from firewall.tests.generator import ZONES, interface

STATE = "/var/run/ve4.state"


def outcome(generator, *arguments):
    result = generator.ve4(*arguments, check=False)
    return result.returncode, (result.stdout + result.stderr).strip()


def test_commands_need_the_right_state(generator):
    generator.configure(ZONES)
    assert outcome(generator, "reload") == (1, "The ve4 firewall does not appear to be loaded.")
    for command in "network", "reload-sets":
        assert outcome(generator, "-q", command) == (
            1, "Unable to read firewall state - do you need to start the firewall?")

    assert outcome(generator, "check") == (0, "Ruleset passes nftables check.")
    assert outcome(generator, "start") == (0, "")
    assert list(json.loads(generator.sandbox.read(STATE))) == ["zones", "ipsets", "networks", "ubus_rules", "includes"]
    assert outcome(generator, "start") == (1, "The ve4 firewall appears to be already loaded.")
    assert outcome(generator, "-v", "-q", "start") == (1, "")

    generator.refuse("delete")
    assert outcome(generator, "stop") == (
        1, "The ve4 firewall does not appear to be loaded, try ve4 flush to delete all rules.")
    assert not generator.sandbox.path(STATE).exists()
    assert generator.ve4("help").stdout.startswith("Usage:\n")


def test_a_refused_ruleset_leaves_the_state_as_it_was(generator):
    generator.sandbox.write("/tmp/hook", "echo included")
    broken = "zone name=broken\ninclude path=/tmp/hook"
    generator.refuse("broken")

    generator.configure(broken)
    assert outcome(generator, "start") == (1, "")
    assert not generator.sandbox.path(STATE).exists()

    generator.configure(ZONES)
    generator.ve4("start")
    before = generator.sandbox.read(STATE)
    generator.configure(broken)
    assert outcome(generator, "reload") == (1, "")
    assert generator.sandbox.read(STATE) == before


def test_lookups(generator):
    generator.configure(ZONES + "zone name=vpn device='tun+ wg0 wg1' network=!dial\nzone name=empty")
    generator.ve4("start")
    expected = {
        "network wan6": (0, "wan"),
        "network dial": (1, ""),
        "device wg1": (0, "vpn"),
        "device tun0": (1, ""),
        "zone vpn": (0, "tun*\nwg0\nwg1"),
        "zone empty": (0, ""),
        "zone wan eth1": (0, "eth1"),
        "zone wan eth0": (1, ""),
        "zone other": (1, ""),
    }
    assert {lookup: outcome(generator, *lookup.split()) for lookup in expected} == expected


def test_scripts_run_in_order_without_the_lock_or_the_configuration(generator):
    scripts = {
        "/tmp/it's": "config rule",
        "/tmp/second": "ls /proc/$$/fd | grep -c 1000; exit 0",
        "/etc/firewall.user": "echo not to be run",
    }
    for path, text in scripts.items():
        generator.sandbox.write(path, text)
    generator.configure("\n".join(f'include path="{path}"' for path in scripts))
    result = generator.ve4("start")
    assert result.stdout == "0\n"
    assert result.stderr.splitlines() == [
        "[!] Section @include[2] is not marked as compatible with ve4, ignoring section",
        "[!] Section @include[2] requires 'option ve4_compatible 1' to be considered compatible",
        "You cannot use UCI in firewall includes!",
        "Include '/tmp/it's' failed with exit code 1",
    ]


def test_sets_are_reloaded_if_they_run_with_their_type(generator):
    generator.sandbox.write("/tmp/entries", "")
    generator.configure("""
        ipset name=good match='ip port' entry[]='10.0.0.1 1' loadfile=/tmp/entries
        ipset name=emptied match=ip loadfile=/tmp/gone
        ipset name=dynamic_only match=ip
        ipset name=absent match=port entry=1
        ipset name=changed match=port entry=1
    """)
    generator.ve4("start")
    types = {"good": ["ipv4_addr", "inet_service"], "emptied": "ipv4_addr", "changed": "ether_addr"}
    sets = [{"set": {"table": "ve4", "name": name, "type": kind}} for name, kind in types.items()]
    sets += [{"set": {"table": "other", "name": "absent", "type": "inet_service"}}]
    generator.sandbox.write("/tmp/listing.json", json.dumps({"nftables": sets}))
    generator.sandbox.write("/tmp/entries", "# comment\n\n  lan\t2 \nnonsense")

    assert generator.ve4("reload-sets").stderr.splitlines() == [
        "[!] Set entry 'lan' resolves to multiple addresses, using first one",
        "[!] Skipping invalid entry 'nonsense' in file '/tmp/entries' for set 'good'",
        "Unable to load file '/tmp/gone' for set 'emptied': No such file or directory",
        "Named set 'absent' does not exist - do you need to restart the firewall?",
        "Named set 'changed' has a different type - want 'inet_service' but is 'ether_addr'"
        " - do you need to restart the firewall?",
    ]
    assert generator.sandbox.read("/tmp/applied") == (
        "flush set inet ve4 good\nadd element inet ve4 good {\n\t10.0.0.1 . 1,\n\t192.168.1.1 . 2,\n}\n\n"
        "flush set inet ve4 emptied\n"
    )


@pytest.fixture(scope="module")
def children(shared_generator):
    for name, zone in ("child", "wan"), ("stray", "unknown"), ("dial", None):
        status = interface(name, "eth1", data={"zone": zone})
        shared_generator.bus.peer().serve(f"network.interface.{name}", status=lambda _, status=status: status)


def test_which_interface_events_reload(generator, children):
    sandbox = generator.sandbox
    sandbox.stub("logger", 'echo "$@"')
    generator.configure(ZONES)
    generator.ve4("start")

    def reloads(event):
        sandbox.path("/tmp/applied").unlink(missing_ok=True)
        logged = sandbox.run(f"DEVICE=eth1 {event} sh /etc/hotplug.d/iface/20-firewall").out
        assert bool(logged) == sandbox.path("/tmp/applied").exists()
        return logged

    assert not reloads("ACTION=ifup INTERFACE=wan")
    sandbox.run("mkdir -p /etc/rc.d; /etc/init.d/firewall enable")
    assert reloads("ACTION=ifup INTERFACE=wan") == "-t firewall Reloading firewall due to ifup of wan (eth1)"
    assert reloads("ACTION=ifupdate INTERFACE=wan IFUPDATE_ADDRESSES=1")
    assert reloads("ACTION=ifupdate INTERFACE=child IFUPDATE_DATA=1")
    assert not reloads("ACTION=ifupdate INTERFACE=wan IFUPDATE_ROUTES=1")
    assert not reloads("ACTION=ifdown INTERFACE=wan")
    assert not reloads("ACTION=ifup INTERFACE=stray")
    assert not reloads("ACTION=ifup INTERFACE=dial")
