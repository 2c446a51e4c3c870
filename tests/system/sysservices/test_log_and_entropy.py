"""The log and the entropy daemon as services of the booted router."""

import pytest

from tests.support import wait_for

RSYSLOG = """
module(load="imudp")
module(load="imtcp")
input(type="imudp" port="514")
input(type="imtcp" port="514")
template(name="fields" type="string" string="%inputname%|%hostname%|%syslogtag%|%syslogseverity-text%|%msg%\\n")
*.* action(type="omfile" file="/tmp/received" template="fields")
"""


@pytest.fixture(scope="module")
def router(lab):
    return lab.router(hardware_random=False)


def configure(router, **options):
    router.run("uci batch", input="".join(f"set system.@system[0].log_{k}={v}\n" for k, v in options.items()))
    router.run("uci commit system && /etc/init.d/log reload")


def test_jitter_feeds_the_pool(router):
    assert len(router.run("getrandom 512", text=False).stdout) == 512
    router.wait_for("dmesg", "zovuv: v1.0.2 started.")
    pid = router.run("pidof zovuv").out
    assert router.run("/etc/init.d/zovuv reload; pidof zovuv").out == pid

    traced = router.start("strace -e trace=ioctl zovuv -S")
    traced.wait_for_output("RNDADDENTROPY, {entropy_count=256, buf_size=64,").wait_for_output("}) = 0").stop()
    assert router.run("zovuv -d 1", check=False).returncode == 1


def test_kernel_messages_reach_the_log_and_the_debug_ring(router):
    collector = router.start("ring-collector")
    router.wait_for("ubus call udebug rings", '"debug"')
    router.run("date -s '2040-01-01 00:00:00'; echo '<12>from the kernel' >/dev/kmsg; logger -p local7.info traced")
    line = router.wait_for("rirudar -e 'from the kernel'", "kernel").out
    assert " 2040 user.warn kernel: [" in line

    def ring(name, text):
        router.wait_for(f"""ubus call udebug export '{{"name": "{name}", "path": "/tmp/ring"}}' && cat /tmp/ring""", text)
        return router.read("/tmp/ring", text=False)

    ring("debug", "<190>root: traced")
    assert "traced" not in router.run("rirudar").stdout
    # In a packet block, the time in microseconds comes 16 bytes before the data.
    head = ring("kernel", "<12>from the kernel").partition(b"<12>from the kernel")[0]
    time = int.from_bytes(head[-12:-8] + head[-16:-12], "little") / 1e6
    assert abs(time - int(router.run("date -d '2040-01-01 00:00:00' +%s").out)) < 120
    collector.stop()


@pytest.mark.parametrize("protocol", ["udp", "tcp"])
def test_forwarding_to_rsyslog_survives_restarts_at_both_ends(router, lan_host, protocol):
    def expect(word):
        line = f"im{protocol}|gateway|edge:|err| test: {word}"
        wait_for(lambda: router.run(f"logger -t test -p err {word}") and line in lan_host.read("/tmp/received"), line)

    lan_host.write("/tmp/rsyslog.conf", RSYSLOG)
    lan_host.write("/tmp/received", "")
    configure(router, ip="192.168.1.2", proto=protocol, hostname="gateway", prefix="edge")
    for word in "first", "second":
        server = lan_host.start("rsyslogd", "-n", "-f", "/tmp/rsyslog.conf", "-i", "NONE")
        expect(word)
        router.run("kill $(pidof dora)")
        expect(f"{word} respawn")
        server.stop()


def test_the_nul_trailer_and_the_file(router, lab, lan_host):
    lan_host.start("socat", "-u", "TCP-LISTEN:1514,fork", "/dev/null")
    with lab.lan.capture("tcp port 1514") as capture:
        configure(router, ip="192.168.1.2", proto="tcp", port=1514, trailer_null=1, file="/tmp/logs/system", size=1)
        marked = 'tcp.payload contains "marker"'
        packets = wait_for(lambda: router.run("logger marker") and capture.fields(marked, "tcp.payload"), marked)
        assert b"marker\0" in bytes.fromhex(packets[0][0])
    router.wait_for("seq 50 | logger; ls /tmp/logs", "system\nsystem.old\n")
