"""The frame of the ruleset: policies, full-cone NAT, offloading and includes."""

import re

import pytest

from firewall.tests.generator import SHIPPED, ZONES, Ruleset

OFFLOADING = "defaults flow_offloading=1 flow_offloading_hw=1\n"


def render_text(generator, configuration):
    generator.sandbox.write("/etc/config/firewall", configuration)
    return Ruleset(generator.ve4("print"))


def test_the_shipped_configuration(generator):
    ruleset = render_text(generator, SHIPPED)
    assert ruleset.warnings == ["[I] Section @zone[1] (wan) IPv4 fullcone enabled for zone 'wan'"]
    assert ruleset.blocks["input"] == [
        "type filter hook input priority filter; policy drop;",
        'iif "lo" accept comment "!ve4: Accept traffic from loopback"',
        'ct state vmap { established : accept, related : accept } comment "!ve4: Handle inbound flows"',
        'tcp flags & (fin | syn | rst | ack) == syn jump syn_flood comment "!ve4: Rate limit TCP syn packets"',
        'iifname "br-lan" jump input_lan comment "!ve4: Handle lan IPv4/IPv6 input traffic"',
        'iifname "eth1" jump input_wan comment "!ve4: Handle wan IPv4/IPv6 input traffic"',
        "jump handle_reject",
    ]
    assert ruleset.blocks["forward_lan"][0] == 'jump accept_to_wan comment "!ve4: Accept lan to wan forwarding"'
    for direction in "dstnat", "srcnat":
        line = f'meta nfproto ipv4 fullcone comment "!ve4: Handle wan IPv4 fullcone NAT {direction} traffic"'
        assert ruleset.blocks[f"{direction}_wan"] == [line]
    assert "helper_lan" not in ruleset.blocks
    assert "\tdefine lan_subnets = { 192.168.1.0/24, 10.1.0.0/16, fd00::/64 }\n" in ruleset.text


def test_the_shipped_examples_are_valid(generator):
    examples = re.sub(r"^#(config|\t)", r"\1", SHIPPED, flags=re.MULTILINE)
    sets = "".join(f"config ipset\noption name {name}\noption match ip\n" for name in ("games", "blocked"))
    ruleset = render_text(generator, examples + sets)
    assert [warning for warning in ruleset.warnings if warning.startswith("[!]")] == []
    assert "Homework-Time" in ruleset.text and "Office-Access (reflection)" in ruleset.text


def test_without_the_full_cone_statement_zones_masquerade(generator):
    generator.refuse("fullcone")
    ruleset = render_text(generator, SHIPPED)
    assert ruleset.warnings[0].startswith("nft_try_fullcone: cmd /usr/sbin/nft -c 'add table inet ve4-fullcone-test; ")
    assert ruleset.warnings[1:] == ["nft_try_fullcone failed, disable fullcone globally"]
    assert ruleset.blocks["srcnat_wan"] == ['meta nfproto ipv4 masquerade comment "!ve4: Masquerade IPv4 wan traffic"']
    assert "dstnat_wan" not in ruleset.blocks and "helper_lan" in ruleset.blocks


def test_the_first_valid_defaults_count(generator):
    ruleset = generator.render("""
        defaults input=maybe
        defaults output=reject drop_invalid=1 tcp_reject_code=admin any_reject_code=no syn_flood=1 synflood_burst=0
        zone name=wan network=wan output=accept masq=1
    """)
    assert {
        "output: ct state vmap { established : accept, related : accept, invalid : drop }",
        "output: jump handle_reject",
        "handle_reject: meta l4proto tcp reject with icmpx type admin-prohibited",
        "handle_reject: reject with icmpx type no-route",
        "syn_flood: limit rate 25/second return",
    } <= set(ruleset.lines())
    assert "ct state invalid" not in ruleset.text


@pytest.mark.parametrize(
    ("refused", "expected"),
    [
        ("nothing", ['devices = { "eth0", "eth1", "eth2" };', "counter;", "flags offload;"]),
        ("flags offload", ['devices = { "br-lan", "eth1" };', "counter;"]),
    ],
)
def test_offloading_uses_ports_in_hardware_and_zone_devices_in_software(generator, refused, expected):
    generator.refuse(refused)
    generator.sandbox.write("/tmp/listing.json", '{"nftables": [{"flowtable": {"table": "ve4", "name": "ft"}}]}')
    ruleset = generator.render(OFFLOADING + "zone name=z network='wan lan wan6 dial'")
    assert ruleset.blocks["flowtable ft"][1:] == expected
    assert ruleset.text.splitlines()[:3] == ["table inet ve4", "flush table inet ve4", "delete flowtable inet ve4 ft"]
    fallback = "[!] Hardware flow offloading unavailable, falling back to software offloading"
    assert ruleset.warnings == ([] if refused == "nothing" else [fallback])


def test_a_device_name_cannot_run_commands(generator):
    name = "';>pwned;'"
    generator.sandbox.run("mkdir", f"/sys/class/net/{name}")
    generator.interfaces[0]["device"] = name
    generator.configure(OFFLOADING + "zone name=z network=lan")
    assert "flags offload" in generator.ve4("print", cwd="/tmp").stdout
    assert not generator.sandbox.path("/tmp/pwned").exists()


def test_includes_take_their_places(generator):
    automatic = "/usr/share/nftables.d"
    for path in "/etc/a", "/etc/b", f"{automatic}/ruleset-post/c.nft", f"{automatic}/chain-pre/input_lan/d.nft":
        generator.sandbox.write(path, "")
    generator.sandbox.run("ln -s a /etc/link")
    includes = """
        include type=nftables path=/etc/link
        include type=nftables path=/etc/b position=ruleset-pre chain=input
        include type=nftables path=/etc/b position=table-pre
        include type=nftables path=/etc/b position=chain-postpend chain=srcnat
        include path=/etc/b
    """
    ruleset = generator.render(ZONES + includes)
    without_automatic = generator.render("defaults auto_includes=0")
    generator.sandbox.run("rm", "-r", automatic)

    landmarks = r"^\t*include .*|^table .* \{|^\}|^\tchain (?:input_lan|srcnat|raw_output) "
    assert re.findall(landmarks, ruleset.text, re.MULTILINE) == [
        'include "/etc/b"',
        "table inet ve4 {",
        '\tinclude "/etc/nftables.d/*.nft"',
        '\tinclude "/etc/b"',
        "\tchain input_lan ",
        f'\t\tinclude "{automatic}/chain-pre/input_lan/d.nft"',
        "\tchain srcnat ",
        '\t\tinclude "/etc/b"',
        "\tchain raw_output ",
        '\tinclude "/etc/a"',
        "}",
        f'include "{automatic}/ruleset-post/c.nft"',
    ]
    assert ruleset.warnings == [
        "[!] Section @include[1] specifies 'chain' which has no effect for position ruleset-prepend",
        f"[!] Automatically including '{automatic}/ruleset-post/c.nft'",
        f"[!] Automatically including '{automatic}/chain-pre/input_lan/d.nft'",
    ]
    assert automatic not in without_automatic.text


def test_without_bus_or_configuration_everything_is_dropped(sandbox):
    sandbox.stub("/usr/sbin/nft", """echo '{"nftables": []}'""")
    sandbox.write("/etc/config/firewall", "config 'unfinished\n")
    ruleset = Ruleset(sandbox.run("ve4 -q print"))
    assert [warning.split(":")[0] for warning in ruleset.warnings] == [
        "Unable to connect to ubus",
        "Unable to load configuration 'firewall'",
    ]
    assert all(ruleset.blocks[chain][0].endswith("policy drop;") for chain in ("input", "forward", "output"))
