"""What each type of section makes of its options, and what it refuses."""

import re

import pytest

from firewall.tests.cases import CASES, ZONE_CASES, parts
from firewall.tests.generator import ZONES, interface


def messages(ruleset):
    return [re.sub(r"^\[!\] Section \S+ (\(.*?\) )?", "", warning) for warning in ruleset.warnings]


@pytest.fixture(scope="module")
def plain_lines(shared_generator):
    shared_generator.reset()
    return shared_generator.render(ZONES).lines()


@pytest.mark.parametrize("name", CASES)
def test_expansion(generator, plain_lines, name):
    sections, warnings, lines = parts(CASES[name])
    ruleset = generator.render(ZONES + sections)
    assert [line for line in ruleset.lines() if line not in plain_lines] == lines
    assert messages(ruleset) == warnings


@pytest.mark.parametrize("name", ZONE_CASES)
def test_zones(generator, name):
    sections, warnings, lines = parts(ZONE_CASES[name])
    ruleset = generator.render(sections)
    blocks = {line.split(":")[0] for line in lines}
    assert blocks <= ruleset.blocks.keys()
    assert [line for line in ruleset.lines() if line.split(":")[0] in blocks] == [x for x in lines if x[-1] != ":"]
    assert messages(ruleset) == warnings


INVALID_VALUES = {
    "rule": {
        "enabled": ["maybe"],
        "family": ["ip"],
        "src": ["nowhere"],
        "device": ["!", "sixteen-letters."],
        "direction": ["i"],
        "ipset": ["a up", "a src src src src"],
        "helper": ["http"],
        "proto": ["tcp;flush", "!all"],
        "src_ip": ["10.0.0.1/33", "::/129", "10.0.0.1/::ff", "10.0.0.1-::1", "10.0.0.9-10.0.0.1", "unknown"],
        "src_mac": ["1:2:3:4:5", "100:2:3:4:5:6"],
        "dest_port": ["65536", "9-1", "http"],
        "icmp_type": ["256", "3/256", "Ping"],
        "limit": ["0", "1/week", "1/Second"],
        "limit_burst": ["many"],
        "start_date": ["1969", "2039", "2030-0-1", "2030-13", "2030-1-0", "2030-1-1T24"],
        "stop_time": ["1:60"],
        "weekdays": ["Mon Funday"],
        "mark": ["0x100000000", "1/2/3", "ff", "1/"],
        "dscp": ["64", "AF44"],
        "target": ["accepted"],
    },
    "zone": {"name": ["2nd", "a;b"]},
    "ipset": {"name": ["time"]},
    "nat": {"device": ["*"]},
}

REFUSALS = {
    "rule enabled=0": "is disabled, ignoring section",
    "defaults": ": ignoring duplicate defaults section",
    "zone name=z family=6 subnet=10.0.0.0/8": "is restricted to IPv6 but referenced subnet list is IPv4 only, skipping",
    "rule proto=all src_ip=::1 dest_ip=10.0.0.1":
        "references IPv4 only destination IP but is restricted to IPv6 by source IP, skipping",
    "rule target=notrack src=*": "must specify a source zone for target 'notrack'",
    "rule target=dscp": "must specify option 'set_dscp' for target 'dscp'",
    "rule target=mark": "must specify option 'set_mark' or 'set_xmark' for target 'mark'",
    "rule target=helper src=lan": "must specify option 'set_helper' for target 'helper'",
    "rule target=mas": "must not use target 'masquerade' in a rule, ignoring section",
    "rule start_date=2031 stop_date=2030": "has its 'stop_date' before its 'start_date', ignoring section",
    "rule device=*": "must not specify '*' as device",
    "rule src=wan proto=all dest_port=22 target=accept": "specifies ports but no UDP/TCP protocol, ignoring section",
    "rule proto='icmp 58 GRE' src_port=53": "specifies ports but no UDP/TCP protocol, ignoring section",
    "rule ipset=missing": "references unknown set 'missing'",
    "ipset name=s": "has no datatypes assigned",
    "ipset name=s match=net family=any": "must not specify family 'any' when matching type 'ip' or 'net'",
    "ipset name=s match=set": "match type 'set' is not supported",
    "redirect": "has no source specified",
    "redirect src=*": "must not have source '*' for dnat target",
    "redirect src=wan dest_ip=!10.0.0.1": "must not specify a negated 'dest_ip' value",
    "redirect src=wan dest_ip=::1/-64": "must not use non-contiguous masks in 'dest_ip'",
    "redirect src=wan proto=all src_dport=22": "specifies ports but no UDP/TCP protocol, ignoring section",
    "redirect target=snat dest=wan src_dip=wan proto=!tcp src_dport=1":
        "specifies ports but no UDP/TCP protocol, ignoring section",
    "redirect target=snat": "has no destination specified",
    "redirect target=snat dest=*": "must not have destination '*' for snat target",
    "redirect target=snat dest=wan": "has no 'src_dip' option specified",
    "redirect target=snat dest=wan src_dip=wan helper=ftp": "must not use 'helper' option for snat target",
    "nat target=snat": "needs either 'snat_ip' or 'snat_port' for target snat, ignoring section",
    "nat snat_port=1": "must not use 'snat_port' for non-snat target, ignoring section",
    "nat proto=gre dest_port=1": "specifies ports but no UDP/TCP protocol, ignoring section",
    "nat target=snat snat_ip=::1/-64": "must not use inversion or non-contiguous masks in 'snat_ip', ignoring section",
    "include path=/etc/hosts chain=input": "must not specify 'chain' for non-nftables includes, ignoring section",
    "include path=/etc/hosts type=nft position=chain":
        "must specify 'chain' for position chain-prepend, ignoring section",
    "include path=/missing": "specifies unreachable path '/missing', ignoring section",
}


def test_an_invalid_value_costs_its_section_and_no_more(generator, plain_lines):
    cases = {
        f"{kind} {option}[]='{value}'" if option == "proto" else f"{kind} {option}='{value}'":
            f"option '{option}' specifies invalid value '{value}'"
        for kind, options in INVALID_VALUES.items()
        for option, values in options.items()
        for value in values
    } | {
        "forwarding src=lan": "option 'dest' is mandatory but not set",
        "rule set_mark=!1": "option 'set_mark' must not be negated",
        "redirect src_ip=::1 src_ip=::2": "option 'src_ip' must not be a list",
    }
    ruleset = generator.render(ZONES + "\n".join(cases))
    assert sorted(messages(ruleset)) == sorted([*cases.values(), *["skipped due to invalid options"] * len(cases)])
    assert ruleset.lines() == plain_lines


def test_sections_that_make_no_sense_are_refused(generator, plain_lines):
    ruleset = generator.render(ZONES + "\n".join(REFUSALS))
    assert sorted(messages(ruleset)) == sorted(REFUSALS.values())
    assert ruleset.lines() == plain_lines


def test_warnings_name_their_section_and_heed_the_environment(generator):
    generator.sandbox.write("/etc/config/firewall", """
        config rule first
            option _name old
        config defaults
            option fullcone 1
        config zone
            option name out
            option masq 1
        config rule
            option name second
            option extra -x
            option colour red
    """)
    info, *warnings = [
        "Section @zone[0] (out) IPv4 fullcone enabled for zone 'out'",
        "Section first option '_name' is deprecated by ve4",
        "Section @rule[1] (second) option 'extra' is not supported by ve4",
        "Section @rule[1] (second) specifies unknown option 'colour'",
    ]
    plain = generator.ve4("print")
    assert plain.stderr.splitlines() == [f"[I] {info}", *(f"[!] {warning}" for warning in warnings)]
    assert 'comment "!ve4: first"' in plain.stdout
    coloured = generator.ve4("print", env={"TTY": 1}).stderr
    assert coloured.splitlines() == [f"\033[32m{info}\033[m", *(f"\033[33m{warning}\033[m" for warning in warnings)]
    assert generator.ve4("-q", "print").stderr == ""


def test_long_texts_are_cut_between_characters(generator):
    line, = generator.render(f"rule proto=all log=1 name=x{'é' * 100}").blocks["output"][3:]
    assert line == f'counter log prefix "x{"é" * 63}" comment "!ve4: x{"é" * 60}"'


def test_interfaces_and_services_announce_sections(generator):
    announced = [{"proto": "tcp", "dest_port": 1, "src": "wan", "counter": False}, {"type": "nat"}]
    announced += ["junk", {"src": "x"}]
    generator.interfaces += [interface("vpn", "eth7", l3_device="tun0", data={"zone": "wan", "firewall": announced})]
    generator.services = {
        "proxy": {
            "*": {"firewall": [{"type": "ipset", "name": "clients", "match": ["src_ip"]}, {"proto": "ah"}]},
            "main": {"firewall": [{"type": "redirect", "src": "lan", "proto": ["tcp"], "ipset": "clients"}]},
        },
        "other": {"firewall": [{"proto": "esp"}]},
    }
    ruleset = generator.render(ZONES + "rule proto=gre")

    assert ruleset.warnings == [
        "[!] ubus rule (ubus:vpn[static] rule 3) option 'src' specifies invalid value 'x'",
        "[!] ubus rule (ubus:vpn[static] rule 3) skipped due to invalid options",
    ]
    assert ruleset.blocks["input_wan"][0] == 'iifname "tun0" tcp dport 1 comment "!ve4: ubus:vpn[static] rule 0"'
    assert ruleset.blocks["output"][3:6] == [
        'meta l4proto ah counter comment "!ve4: ubus:proxy rule 1"',
        'meta l4proto esp counter comment "!ve4: ubus:other rule 0"',
        'meta l4proto gre counter comment "!ve4: @rule[0]"',
    ]
    assert ruleset.blocks["dstnat_lan"][0].endswith(
        '@clients counter redirect comment "!ve4: ubus:proxy[main] redirect 0"')
    assert ruleset.blocks["srcnat"][1:] == [
        'meta nfproto ipv4 oifname "tun0" counter masquerade comment "!ve4: ubus:vpn[static] nat 1"',
        'oifname { "eth1", "tun0" } jump srcnat_wan comment "!ve4: Handle wan IPv4/IPv6 srcnat traffic"',
    ]


def test_times_of_day_across_midnight_in_utc(generator):
    # Two hours east of UTC, the first three hours of the day span midnight in UTC, where the kernel compares.
    generator.configure(ZONES + "rule proto=all stop_time=3 name=early")
    line, = [line for line in generator.ve4("print", env={"TZ": "UTC-2"}).stdout.splitlines() if "early" in line]
    assert line.strip() == 'meta hour != "03:00:01"-"23:59:59" counter comment "!ve4: early"'
