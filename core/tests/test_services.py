"""Streams, sockets, digests and the log against independent peers: socat, nft, coreutils and rsyslog."""

import hashlib
import os
import pty
import random
import re
import socket
import subprocess
from syslog import LOG_DEBUG, LOG_ERR, LOG_INFO, LOG_LOCAL3

import pytest

from tests.support import TIMEOUT

AUTOMATIC, SYSLOG, STDERR, PID = -1, 2, 4, 8
IPV6_ONLY, IPV4_ONLY = 0x2000, 0x4000
TEXT = "text: No such file or directory\n"


def test_digests_agree_with_coreutils(run, tmp_path):
    file = tmp_path / "data"
    for size in 0, 1, 2, 3, 55, 56, 57, 63, 64, 65, 119, 120, 4095, 4096, 4097, 100_000:
        file.write_bytes(random.Random(size).randbytes(size))
        expected = [str(size), run("md5sum", file).out.split()[0], *run("base64", "-w0", file).out.split()]
        assert run("service-tool", "digest", file).out.split() == expected


@pytest.fixture
def echo(local, tmp_path):
    return local.start("service-tool", "echo", tmp_path / "socket").wait_for_output("listening")


def test_a_stream_carries_50_mb_both_ways_to_a_slow_peer(echo, run, tmp_path):
    data = os.urandom(50_000_000)
    returned = run("socat", "-b", 1000, "-t", TIMEOUT, "-", f"UNIX-CONNECT:{tmp_path}/socket", input=data, text=False)
    assert hashlib.sha256(returned.stdout).digest() == hashlib.sha256(data).digest()
    assert echo.wait() == 0


def test_a_peer_that_leaves_midway_ends_the_stream_without_spinning(echo, tmp_path):
    with socket.socket(socket.AF_UNIX) as peer:
        peer.connect(f"{tmp_path}/socket")
        peer.sendall(bytes(900_000))
    assert echo.wait() == 0
    ending, passes = echo.output.split()[1:]
    assert ending == "broken" and int(passes) < 10


class TestConnecting:
    @pytest.fixture(autouse=True)
    def host_with_two_addresses(self, sandbox):
        self.sandbox = sandbox
        sandbox.write("/etc/hosts", "::1 both\n127.0.0.1 both\n")
        sandbox.write("/etc/host.conf", "multi on\n")

    def listen(self, version):
        address = {4: "TCP4-LISTEN:80,fork", 6: "TCP6-LISTEN:80,fork,ipv6only"}[version]
        self.sandbox.start("socat", "-dd", address, "/dev/null").wait_for_output("listening")

    def drop_ipv6(self):
        rules = "table ip6 t { chain c { type filter hook input priority 0; policy drop; }; }\n"
        self.sandbox.run("nft -f -", input=rules)

    def connect(self, host="both", type=0, timeout=60_000):
        return self.sandbox.run("service-tool", "connect", type, host, 80, timeout, check=False).out

    def test_ipv6_is_preferred_and_a_refusal_falls_back(self):
        assert self.connect() == "Connection refused"
        self.listen(4)
        assert self.connect().startswith("IPv4")
        assert self.connect(timeout=0).startswith("IPv4")
        self.listen(6)
        assert self.connect().startswith("IPv6")
        assert self.connect(timeout=200).startswith("IPv6")

    def test_silent_ipv6_has_its_head_start_and_no_more(self):
        self.drop_ipv6()
        assert self.connect(timeout=400) == "Connection timed out"
        self.listen(4)
        family, milliseconds = self.connect().split()
        assert family == "IPv4" and 300 <= int(milliseconds) < 30_000
        assert self.connect(timeout=250).startswith("IPv4")

    def test_a_family_can_be_demanded_with_only_loopback_up(self):
        self.listen(4)
        self.listen(6)
        assert self.connect("127.0.0.1", IPV4_ONLY).startswith("IPv4")
        assert self.connect("both", IPV6_ONLY | IPV4_ONLY).startswith("IPv6")
        assert self.connect("127.0.0.1", IPV6_ONLY) == "No route to host"


def log_command(channels, *identities, facility=AUTOMATIC, threshold=LOG_DEBUG, priority=LOG_INFO):
    return ["service-tool", "log", *map(str, (channels, facility, threshold, priority)), "text", *identities]


def test_on_a_terminal_the_log_goes_to_standard_error_unprefixed():
    ends = pty.openpty()
    done = subprocess.run(log_command(AUTOMATIC), stdout=ends[1], stderr=subprocess.PIPE, text=True)
    for end in ends:
        os.close(end)
    assert done.stderr == TEXT


def test_syslog_gets_one_record_for_each_message_within_the_threshold(sandbox):
    # A /dev of its own, for the socket.
    sandbox.run("mkdir /tmp/dev && touch /tmp/dev/null && mount --bind /dev/null /tmp/dev/null")
    sandbox.run("mount -o rbind /tmp/dev /dev")
    sandbox.write("/tmp/rsyslog.conf", """
        module(load="imuxsock")
        template(name="plain" type="string" string="%syslogfacility-text%.%syslogseverity-text% %syslogtag%%msg%\\n")
        if $programname != "rsyslogd" then action(type="omfile" file="/tmp/messages" template="plain")
    """)  # fmt: skip
    sandbox.start("rsyslogd -n -f /tmp/rsyslog.conf -i NONE")
    sandbox.wait_for("test -S /dev/log")

    assert sandbox.run(log_command(AUTOMATIC)).stderr == ""
    assert sandbox.run(log_command(SYSLOG | STDERR, threshold=LOG_ERR)).stderr == ""
    assert sandbox.run(log_command(SYSLOG | STDERR, priority=LOG_ERR)).stderr == f"service-tool: {TEXT}"
    sandbox.run(log_command(SYSLOG, "a-name-that-needs-the-heap", "last", facility=LOG_LOCAL3))
    tags = ["daemon.info service-tool", "daemon.err service-tool", "local3.info a-name-that-needs-the-heap", "local3.info last"]
    assert sandbox.wait_for("cat /tmp/messages", "last").stdout == "".join(f"{tag}: {TEXT}" for tag in tags)

    sandbox.run(log_command(SYSLOG | PID, "with-pid"))
    last = sandbox.wait_for("cat /tmp/messages", "with-pid").stdout.splitlines()[-1]
    assert re.fullmatch(r"daemon\.info with-pid\[[1-9][0-9]*\]: " + re.escape(TEXT.rstrip("\n")), last), last
