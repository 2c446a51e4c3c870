"""From board scripts through the board description to the first configuration, and the run-once scripts."""

import json

import pytest
from script_support import configure, fake_sys, sections

LAN = {"device": "br-lan", "proto": "static", "ipaddr": ["192.168.1.1/24"], "ip6assign": "60"}


def generate(sandbox, calls=None, ports=("eth0",)):
    fake_sys(sandbox, {f"class/net/{port}/type": "1\n" for port in ports})
    if calls:
        script = f". /lib/functions/uci-defaults.sh\nboard_config_update\n{calls}\nboard_config_flush\n"
        sandbox.write("/etc/board.d/00_broken", "exit 1\n")
        sandbox.write("/etc/board.d/00_test", script)
    result = sandbox.run("config_generate")
    assert result.stdout + result.stderr == ""
    return sections(sandbox, "network")[2:]


def bridge(name, *ports):
    return "device", None, {"name": name, "type": "bridge", "ports": list(ports)}


@pytest.mark.parametrize("ports", [["eth0"], ["eth0", "eth1"]])
def test_an_unknown_board(sandbox, ports):
    uplink = [
        ("interface", "wan", {"device": "eth1", "proto": "dhcp"}),
        ("interface", "wan6", {"device": "eth1", "proto": "dhcpv6"}),
    ]
    expected = [bridge("br-lan", "eth0"), ("interface", "lan", LAN), *(uplink if "eth1" in ports else [])]
    assert generate(sandbox, ports=ports) == expected
    assert sandbox.run("cd /etc; stat -c %a board.json config/network config/system").out.split() == ["600"] * 3

    sandbox.run("uci set network.lan.mtu=1400; uci commit; : >/etc/config/system; config_generate")
    system = "uci get system.@system[0].hostname; uci get system.@system[0].compat_version"
    assert sandbox.run(f"uci get network.lan.mtu; {system}").out == "1400\nVelmorandix\n1.0"


def test_protocols_addresses_and_macs(sandbox):
    calls = """
        ucidef_set_interface_netdev_range lan lan 1 2; ucidef_set_interface_macaddr lan 02:00:00:00:00:01
        ucidef_set_interface wan device eth9 protocol pppoe macaddr 02:00:00:00:00:02
        ucidef_set_interface a device a0 protocol static
        ucidef_set_interface b device b0 protocol static ipaddr 10.0.0.1 netmask 255.255.0.0 metric 5
        ucidef_set_interface c device c0 protocol static
        ucidef_set_interface modem device /dev/cdc-wdm0 protocol qmi
        ucidef_set_interface spare device s0; ucidef_set_interface nothing
    """
    static = {"proto": "static", "ip6assign": "60"}
    pppoe = {"proto": "pppoe", "username": "username", "password": "zirnovak", "ipv6": "1"}
    assert generate(sandbox, calls) == [
        bridge("br-lan", "lan1", "lan2"),
        ("device", None, {"name": "lan1", "macaddr": "02:00:00:00:00:01"}),
        ("device", None, {"name": "lan2", "macaddr": "02:00:00:00:00:01"}),
        ("interface", "lan", LAN),
        ("device", None, {"name": "eth9", "macaddr": "02:00:00:00:00:02"}),
        ("interface", "wan", {"device": "eth9"} | pppoe),
        ("interface", "wan6", {"device": "@wan", "proto": "dhcpv6"}),
        ("interface", "a", static | {"device": "a0", "ipaddr": ["192.168.2.1/24"]}),
        ("interface", "b", static | {"device": "b0", "ipaddr": ["10.0.0.1/16"], "metric": "5"}),
        ("interface", "c", static | {"device": "c0", "ipaddr": ["192.168.3.1/24"]}),
        ("interface", "modem", {"device": "/dev/cdc-wdm0", "proto": "qmi", "pdptype": "ipv4"}),
        ("interface", "spare", {"device": "s0", "proto": "none"}),
    ]


def test_one_bridge_for_all_networks_and_dsl(sandbox):
    calls = """
        ucidef_add_atm_bridge 1 32 llc bridged dsl; ucidef_add_vdsl_modem b av ptm; ucidef_set_bridge_device
        ucidef_set_interface_lan 'p1 p2'; ucidef_set_interface tv device p3 vlan 7; ucidef_set_interface_wan p4 none
    """
    assert generate(sandbox, calls) == [
        ("atm-bridge", "atm", {"vpi": "1", "vci": "32", "encaps": "llc", "payload": "bridged", "nameprefix": "dsl"}),
        ("dsl", "dsl", {"annex": "b", "tone": "av", "xfer_mode": "ptm"}),
        ("device", "switch0", {"name": "switch0", "type": "bridge"}),
        ("bridge-vlan", "lan_vlan", {"device": "switch0", "vlan": "1", "ports": ["p1", "p2"]}),
        ("interface", "lan", LAN | {"device": "switch0.1"}),
        ("bridge-vlan", "tv_vlan", {"device": "switch0", "vlan": "7", "ports": ["p3"]}),
        ("interface", "tv", {"device": "switch0.7", "proto": "none"}),
        ("bridge-vlan", "wan_vlan", {"device": "switch0", "vlan": "2", "ports": ["p4"]}),
        ("interface", "wan", {"device": "switch0.2", "proto": "none"}),
    ]


def test_a_switch_with_two_cpu_ports(sandbox):
    calls = """
        ucidef_add_switch sw 0@eth0 1:lan:2 2:lan:1 4:wan 3:lan 6u@eth1
        ucidef_add_switch_attr sw blinkrate 2; ucidef_add_switch_port_attr sw 4 led true
    """
    network = generate(sandbox, calls)
    assert network[0] == bridge("br-lan", "eth0.1", "eth0.3")
    assert network[2] == ("interface", "wan", {"device": "eth1", "proto": "dhcp"})
    assert network[4:] == [
        ("switch", None, {"name": "sw", "reset": "1", "enable_vlan": "1", "blinkrate": "2"}),
        ("switch_vlan", None, {"device": "sw", "vlan": "1", "ports": "1 2 0t"}),
        ("switch_vlan", None, {"device": "sw", "vlan": "2", "ports": "4 6"}),
        ("switch_vlan", None, {"device": "sw", "vlan": "3", "ports": "3 0t"}),
        ("switch_port", None, {"device": "sw", "port": "4", "led": "1"}),
    ]


def test_the_system_package(sandbox):
    calls = """
        ucidef_set_hostname box; ucidef_set_ntpserver a.example; ucidef_set_ntpserver b.example
        ucidef_set_rssimon wlan0 200; ucidef_add_gpio_switch usb "Bob's USB" 17 1
        ucidef_set_led_netdev wan WAN green:wan eth1; ucidef_set_led_timer t T t 10 20
        ucidef_set_led_usbport u U u p1 p2; ucidef_set_led_rssi r R r wlan0 1 50; ucidef_set_led_gpio g G g 3 1
        ucidef_set_wireless 5g Home psk2 secret; ucidef_set_wireless 7g No; ucidef_add_wlan a; ucidef_add_wlan b n:int=2
        ucidef_set_poe 65 'lan1 lan2'; ucidef_set_compat_version 2.1
    """
    generate(sandbox, calls)
    system = {name: options for _, name, options in sections(sandbox, "system")}
    assert system[None] == system[None] | {"hostname": "box", "timezone": "GMT0", "compat_version": "2.1"}
    assert system["ntp"]["server"] == ["a.example", "b.example"]
    assert system["rssid_wlan0"] == {"dev": "wlan0", "refresh": "200"}
    assert system["usb"] == {"name": "Bob's USB", "gpio_pin": "17", "value": "1"}
    for key, options in {
        "wan": {"name": "WAN", "sysfs": "green:wan", "trigger": "netdev", "mode": "link tx rx", "dev": "eth1"},
        "t": {"trigger": "timer", "delayon": "10", "delayoff": "20"},
        "u": {"trigger": "usbport", "port": ["p1", "p2"]},
        "r": {"trigger": "rssi", "iface": "rssid_wlan0", "minq": "1", "maxq": "50", "offset": "0", "factor": "1"},
        "g": {"trigger": "gpio", "gpio": "3", "inverted": "1"},
    }.items():
        assert system[f"led_{key}"] == {"name": key.upper(), "sysfs": key} | options

    description = json.loads(sandbox.read("/etc/board.json"))
    assert description["poe"] == {"budget": "65", "ports": ["lan1", "lan2"]}
    assert description["wlan"] == {
        "defaults": {"ssids": {"5g": {"ssid": "Home", "encryption": "psk2", "key": "secret"}}},
        "wl0": {"path": "a"},
        "wl1": {"path": "b", "n": 2},
    }


def test_the_ten64_and_its_old_gpio_numbers(sandbox):
    sandbox.write("/tmp/sysinfo/board_name", "traverse,ten64\n")
    sandbox.run("echo 6.12.60+ >/tmp/release; mount --bind /tmp/release /proc/sys/kernel/osrelease")
    assert generate(sandbox)[0] == bridge("br-lan", "eth0", "eth1", "eth2", "eth3")
    sandbox.run("uci set system.lte_power.gpio_pin=377; sh /etc/uci-defaults/05-migrate-ten64-gpio")
    pins = sandbox.run("uci get system.lte_reset.gpio_pin; uci get system.lte_power.gpio_pin")
    assert pins.out.split() == ["648", "649"]


def test_without_a_description_nothing_is_written(sandbox):
    sandbox.run("rm /etc/board.d/*; ! config_generate && test ! -e /etc/config/network -a ! -e /etc/board.json")


def test_credentials_are_applied_and_the_plain_password_is_forgotten(sandbox):
    keys = ["ssh-ed25519 AAAA one", "ssh-rsa BBBB it's two"]
    calls = "".join(f'ucidef_set_ssh_authorized_key "{key}"\n' for key in keys)
    generate(sandbox, f"{calls}ucidef_set_root_password_plain 'in the clear'; ucidef_set_root_password_hash '$5$a/&'")
    sandbox.stub("passwd", "cat >/tmp/typed")
    sandbox.run("mkdir -p /etc/dropbear; cd /etc/uci-defaults; sh 50-root-passwd && sh 50-dropbear && sh 50-dropbear")

    assert sandbox.read("/tmp/typed") == "in the clear\n" * 2
    assert sandbox.read("/etc/shadow").startswith("root:$5$a/&::0:99999:7:::\n")
    credentials = json.loads(sandbox.read("/etc/board.json"))["credentials"]
    assert credentials == {"root_password_hash": "$5$a/&", "ssh_authorized_keys": keys}
    assert sandbox.read("/etc/dropbear/authorized_keys").splitlines() == keys
    assert sandbox.run("uci get dropbear.main.PasswordAuth").out == "off"


@pytest.mark.parametrize("shadow, moved", [("x", True), ("$6$new", False)])
def test_a_hash_in_passwd_moves_to_shadow(sandbox, shadow, moved):
    sandbox.write("/etc/passwd", "root:$1$old:0:0:root:/root:/bin/ash\n")
    sandbox.write("/etc/shadow", f"root:{shadow}::0:99999:7:::\n", 0o600)
    sandbox.run("sh /etc/uci-defaults/10_migrate-shadow")
    fields = sandbox.run("cut -d: -f2 /etc/passwd /etc/shadow; stat -c %a /etc/shadow").out.split()
    assert fields == (["x", "$1$old", "600"] if moved else ["$1$old", shadow, "600"])


def test_led_migrations(sandbox):
    configure(sandbox, "system", "led a\n sysfs=box:green:wan\nled b\n sysfs=phy:red:x\nled c\n sysfs=blue:usb")
    sandbox.run(". /lib/functions/migrations.sh; remove_devicename_leds phy; migrate_leds '^blue=white' 'usb=a/b'")
    sandbox.run(". /lib/functions/migrations.sh; migrations_apply system; test -z \"$(uci changes)\"")
    assert [led["sysfs"] for *_, led in sections(sandbox, "system")] == ["green:wan", "phy:red:x", "white:a/b"]
