"""validate_data, with Python's ipaddress and two shells as its peers."""

import ipaddress
import random

import pytest

CONFIG = """
config t s
    option enabled Off
    option port 0x16
    option name "it's"
    option empty ''
    list ports 22
    list ports x
    list ports 80
config other o
"""


@pytest.fixture
def validate(sandbox):
    sandbox.write("/etc/config/p", CONFIG)
    return lambda *arguments: sandbox.run("validate_data", *arguments, check=False)


def test_one_value(validate):
    result = validate('or("tcp", "udp")', "udp")
    assert (result.returncode, result.stderr) == (0, 'or("tcp", "udp") - udp = true\n')
    result = validate("ports", "1")
    assert (result.returncode, result.stdout) == (1, "Syntax error, unrecognized function\n")
    assert validate("a", "b", "c").returncode == validate("absent", "t", "s", "a:port").returncode == 255

    for arguments, valid, invalid in ("'@t'", "s", "o"), ("'s', 'ports'", "80", "8"), ("'@t', 'name'", "it's", "s"):
        assert [validate(f"uci('p', {arguments})", value).returncode for value in (valid, invalid)] == [0, 1]


def test_a_section(validate):
    for rule, status, assignment, log in [
        ("enabled:bool:1", 0, "enabled=0; ", "p.s.enabled=Off validates as bool with true"),
        ("port:uinteger", 0, "port=0x16; ", ""),
        ("port:port:22", 255, "unset -v port; ", "p.s.port=0x16 validates as port with false"),
        ("name:string", 0, """name='it'"'"'s'; """, ""),
        ("empty:port:514", 0, "empty=514; ", "p.s.empty is unset and defaults to port 514"),
        ("absent:port:a:b", 0, "absent='a:b'; ", ""),
        ("absent:port", 0, "unset -v absent; ", ""),
        ("ports:port", 0, r"ports=22\ \ 80; ", "p.s.ports[1]=x validates as port with false"),
        (r"ports:or(22, 'a\:b')", 255, r"ports=22\ \ ; ", ""),
        ("name:strin", 255, "unset -v name; ", "Syntax error, unrecognized function"),
        ("name", 255, "", "name is not a valid option"),
    ]:
        result = validate("p", "t", "s", rule)
        assert (result.returncode, result.stdout) == (status, assignment), rule
        assert log in result.stderr


@pytest.mark.parametrize("shell", ["dash", "sh"])
def test_output_is_only_data_to_the_shell(sandbox, validate, shell):
    def evaluated(text):
        script = f'json_add_object() {{ :; }}; json_close_object() {{ :; }}; json_add_string() {{ v=$2; }}\n{text}'
        return sandbox.run(shell, "-ec", script + 'printf %s "$v"').stdout

    for value in "22 80", "a;reboot 22", "$(id) `id` '\"\\ yes", "a\nb 1", "on off":
        sandbox.run("uci", "set", f"p.s.v={value}")
        assert evaluated(validate("p", "t", "s", "v:list(or(port, bool, string))").stdout) == value

    expression = r'''or("tcp", regex('$HOME\\`id`'))'''
    assert evaluated(validate("p", "t", "", f"v:{expression}:tcp", "untyped").stdout) == expression
    assert validate("p", "t", "", "v:port").stdout == (
        'json_add_object; json_add_string "package" "p"; json_add_string "type" "t"; json_add_object "data"; '
        'json_add_string "v" "port"; json_close_object; json_close_object; '
    )


def test_addresses_agree_with_python(sandbox):
    chance = random.Random(1)
    corpus = set()
    while len(corpus) < 1500:
        kind, bits = chance.choice([(ipaddress.IPv4Address, 32), (ipaddress.IPv6Address, 128)])
        mask = 2**bits - 2 ** chance.randint(0, bits)
        text = str(kind(chance.choice([mask, mask ^ 1 << chance.randrange(bits), chance.getrandbits(bits)])))
        text += chance.choice(["", f"/{chance.randrange(bits + 9)}"])
        at = chance.randrange(len(text))
        corpus.add(chance.choice([text, text[:at] + chance.choice(["", ".", ":", "0", "9", "g"]) + text[at + 1 :]]))

    def parses(parse, text):
        try:
            return parse(text) is not False
        except ValueError:
            return False

    def netmask(kind):
        return lambda text: "01" not in format(kind(text), "b")

    def cidr(kind):
        return lambda text: "." not in text.partition("/")[2] and kind(text)

    sandbox.write("/etc/config/p", "config t s\n" + "".join(f"list v '{text}'\n" for text in corpus))
    for name, parse in {
        "ip4addr": ipaddress.IPv4Address,
        "ip6addr": ipaddress.IPv6Address,
        "ipaddr": ipaddress.ip_address,
        "cidr4": cidr(ipaddress.IPv4Interface),
        "cidr6": cidr(ipaddress.IPv6Interface),
        "cidr": cidr(ipaddress.ip_interface),
        "netmask4": netmask(ipaddress.IPv4Address),
        "netmask6": netmask(ipaddress.IPv6Address),
    }.items():
        accepted = sandbox.run(f'eval "$(validate_data p t s v:{name})"; echo "$v"').out.split()
        assert accepted and set(accepted) == {text for text in corpus if parses(parse, text)}, name
