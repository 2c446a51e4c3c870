"""The standard library beside independent programs that do the same."""

import ipaddress
import json
import random

import pytest

DOCUMENT = r"""{"escapes": "\"\\\/\b\f\n\r\t\u0000\u001f\u00e4\ud83d\ude00", "gr\u00fcn": "ü€😀",
                "nested": [[], {}, [{"a": [null, true, false]}]], "numbers": [0, -1, 0.25, -1.5e-7, 4294967296]}"""


@pytest.mark.parametrize("conversion", ["%J", "%.J", "%.3J"])
def test_json_agrees_with_jq(run, conversion):
    ours = run("zeder", "-e", "printf(ARGV[0], json(ARGV[1]))", conversion, DOCUMENT).stdout
    assert run("jq -S .", input=ours).stdout == run("jq -S .", input=DOCUMENT).stdout


def test_json_keeps_64_bit_integers(run):
    numbers = [2**53 + 1, 2**63 - 1, 2**63, 2**64 - 1, -2**63]
    assert json.loads(run("zeder", "-p", "json(ARGV[0])", json.dumps(numbers)).stdout) == numbers


@pytest.mark.parametrize("length", [1, 2, 3, 257])
def test_encodings_agree_with_coreutils(run, length):
    data = random.Random(length).randbytes(length)
    base64 = run("base64 -w0", input=data, text=False).stdout.decode()
    dump = run("od -An -v -tx1", input=data, text=False).stdout.decode()
    ours = run("zeder", "-p", "[b64enc(hexdec(ARGV[0])), hexenc(b64dec(ARGV[1]))]", dump, base64).stdout
    assert json.loads(ours) == [base64, "".join(dump.split())]


@pytest.mark.parametrize("zone, split, combine", [("UTC", "gmtime", "timegm"),
                                                  ("CET-1CEST,M3.5.0,M10.5.0/3", "localtime", "timelocal")])
@pytest.mark.parametrize("moment", [0, 951782400, 1720310400, 2**31, 2**33])
def test_calendars_agree_with_date(run, zone, split, combine, moment):
    script = f"""let t = {split}({moment});
                 printf("%d %d %d %d %d %d %d %d %d", t.year, t.mon, t.mday, t.hour, t.min, t.sec, t.wday, t.yday,
                        {combine}({{ ...t, isdst: null }}));"""
    expected = run("date", "-d", f"@{moment}", "+%Y %m %d %H %M %S %u %j %s", env={"TZ": zone}).stdout
    ours = run("zeder", "-e", script, env={"TZ": zone}).stdout
    assert list(map(int, ours.split())) == list(map(int, expected.split()))


@pytest.mark.parametrize("text", ["0.0.0.0", "192.168.1.255", "::", "2001:DB8:0:0:1::1", "fe80::1:0:0:0"])
def test_addresses_agree_with_python(run, text):
    address = ipaddress.ip_address(text)
    ours = run("zeder", "-p", "[iptoarr(ARGV[0]), arrtoip(iptoarr(ARGV[0]))]", text).stdout
    assert json.loads(ours) == [list(address.packed), str(address)]
