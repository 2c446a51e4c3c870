"""The time client against chrony that DHCP announces, the time server for the LAN, cron, and the check of ext4
file systems."""

import json
import socket
import struct
import subprocess
import time

from tests.support import wait_for

SERVER = "198.51.100.1"
NTPD = "for pid in $(pidof ntpd); do tr '\\0' ' ' </proc/$pid/cmdline; echo; done"
NTP_EPOCH = 2_208_988_800  # seconds from 1900 to 1970

CHRONY = "allow all\nlocal stratum 8\nport 123\ncmdport 0\npidfile /tmp/chronyd.pid\n"

KEA = {
    "Dhcp4": {
        "interfaces-config": {"interfaces": ["eth0"]},
        "lease-database": {"type": "memfile", "persist": False},
        "subnet4": [
            {
                "id": 1,
                "subnet": "198.51.100.0/24",
                "pools": [{"pool": "198.51.100.50 - 198.51.100.50"}],
                "option-data": [{"name": "ntp-servers", "data": SERVER}, {"name": "routers", "data": SERVER}],
            }
        ],
    }
}


def ask_the_time(host, address):
    """One NTP client request; returns the server's transmit time in seconds since 1970."""
    with host.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(2)
        client.sendto(b"\x23" + bytes(47), (address, 123))  # version 4, mode 3 (client)
        reply = client.recv(512)
    assert reply[0] & 7 == 4, reply  # mode 4 (server)
    seconds, fraction = struct.unpack("!II", reply[40:48])
    return seconds - NTP_EPOCH + fraction / 2**32


def test_the_clock_follows_the_server_that_dhcp_names(router, wan_host):
    router.run("date -s '2001-01-01 00:00:00' && test ! -e /var/state/dnsmasqsec")
    wan_host.write("/tmp/chrony.conf", CHRONY)
    # -x: the peers share the build machine's clock, which is not theirs to set.
    wan_host.start("chronyd -d -x -f /tmp/chrony.conf").wait_for_output("chronyd version")
    wan_host.write("/etc/kea/lab.conf", json.dumps(KEA))
    wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp4 -c /etc/kea/lab.conf").wait_for_output("STARTED")

    router.run("ifup wan")
    router.wait_for(NTPD, f"-p {SERVER}")
    router.wait_for("date +%Y", time.strftime("%Y"), timeout=180)
    assert abs(int(router.run("date +%s").out) - time.time()) < 60
    router.wait_for("cat /var/state/dnsmasqsec", "ntpd says time is valid")


def test_the_lan_asks_the_router(router, lan_host):
    router.run("uci set system.ntp.enable_server=1 && uci set system.ntp.interface=lan && uci commit system")
    router.run("/etc/init.d/sysntpd reload")
    router.wait_for(NTPD, " -l -I ")
    served = wait_for(lambda: _try(lambda: ask_the_time(lan_host, "192.168.1.1")), "an answer from the router")
    assert abs(served - time.time()) < 60


def _try(call):
    try:
        return call()
    except OSError:
        return None


def test_a_job_runs_and_a_changed_table_restarts_cron(router):
    router.write("/etc/crontabs/root", "* * * * * date >/tmp/cron-ran\n")
    router.run("/etc/init.d/cron start")
    router.wait_for("cat /tmp/cron-ran", time.strftime("%Y"), timeout=90)

    before = router.run("pidof crond").out
    assert router.run("/etc/init.d/cron reload; pidof crond").out == before
    router.run("echo '0 0 * * * true' >>/etc/crontabs/root && /etc/init.d/cron reload")
    router.wait_for(f"pidof crond && ! pidof crond | grep -qx {before}")


# How the build machine's e2fsprogs damages a fresh file system; none of these tools is in the image.
DAMAGE = {
    "clean": [],
    "unclean": ["ssv state 0"],
    "rootless": ["clri <2>", "ssv state 0"],
}
# What the check hook makes of e2fsck's verdict on each: whether the caller may mount it, and what it logs.
VERDICT = {
    "clean": (True, "/tmp/clean.img: clean, "),
    "unclean": (True, "/tmp/unclean.img was not cleanly unmounted, check forced."),
    "rootless": (False, "e2fsck (/tmp/rootless.img): Warning! Uncorrected errors."),
}


def test_the_ext4_check_passes_what_it_can_repair_and_refuses_the_rest(router, tmp_path):
    for name, commands in DAMAGE.items():
        image = tmp_path / f"{name}.img"
        subprocess.run(["mkfs.ext4", "-q", image, "2M"], check=True, capture_output=True)
        for command in commands:
            subprocess.run(["debugfs", "-w", "-R", command, image], check=True, capture_output=True)
        router.put(image, f"/tmp/{name}.img")

    for name, (usable, logged) in VERDICT.items():
        check = f". /lib/functions.sh; include /lib/functions/fsck; device=/tmp/{name}.img; fsck_ext4"
        assert router.run(check, check=False).ok == usable, name
        router.wait_for("rirudar -e fstab", logged)
