"""A default boot of the installed image, as it stands before anyone configures it.

| what                | is checked                                                                             |
| ------------------- | -------------------------------------------------------------------------------------- |
| services            | every instance is running, or ran once and exited with 0; none has been respawned for   |
|                     | the last half minute, and none left a zombie                                            |
| system and kernel   | no line at warning level or above, except the few of `EXPECTED` below, each with its    |
| log                 | reason                                                                                  |
| bus objects         | the objects that the daemons, the hotplug directories and the interfaces call for       |
| files               | the sockets, state files and release files that the daemons write or read for others    |
| commands            | each command that administrators and scripts are told of, and each program that the     |
|                     | scripts call, is on the path; each second name leads to its program                    |
"""

import json
import re

import pytest

from tests.support import wait_for

# A respawned instance has a younger process than this.
SETTLED_SECONDS = 30
# The kernel counts a process's start in ticks of 1/100 s on every architecture that we build for.
TICKS_PER_SECOND = 100

URGENT = {"emerg", "alert", "crit", "err", "warn"}
EXPECTED = [
    # The lab's firmware and QEMU's device tree describe the emulated processor so; a real board's firmware does not.
    "Spectre v2: firmware did not set auxiliary control register IBE bit",
    "missing clock-frequency property",
    # The emulated processor runs on a host that may be busy: a timer interrupt then takes as long as the host's
    # scheduler keeps the processor's thread waiting, and the kernel says so once.
    "hrtimer: interrupt took",
    # Our full-cone NAT module is built outside the kernel's tree, and the kernel says so when it loads it.
    "nft_fullcone: loading out-of-tree module taints kernel.",
    # The network manager looks for a wireless module, and says once that there is none: this system has none.
    "zuvidi: Wireless module not found",
    # The DNS server starts before the uplink has given it a server to forward to, and the lab's uplink never does.
    "no servers found in /tmp/resolv.conf.d/resolv.conf.auto, will retry",
    # Without an uplink there is no default route, and the IPv6 server warns that it announces no default router.
    "No default route present, setting ra_lifetime to 0!",
    # The IPv6 server says at warning level that it has saved its file of announced prefixes, as it is specified to.
    "piofile updated",
]

KERNEL_LINE = re.compile(r"^<(?P<priority>\d+)>(?P<text>.*)$")
LOG_LINE = re.compile(r"^\w{3} \w{3} [ \d]\d [\d:]{8} \d{4} (?P<facility>\w+)\.(?P<level>\w+) (?P<text>.*)$")

FILES = {
    "-S /var/run/ubus/ubus.sock": "the bus",
    "-S /dev/log": "the system log",
    "-s /var/run/config.md5": "the checksums of the configuration, for reload_config",
    "-s /var/run/ve4.state": "the firewall's state",
    "-f /tmp/resolv.conf.d/resolv.conf.auto": "the resolver file, empty until an uplink has DNS servers",
    "-s /tmp/sysinfo/model": "the board's model",
    "-s /tmp/sysinfo/board_name": "the board's name",
    "-s /etc/board.json": "the board description",
    "-s /etc/kestova_release": "the release",
    "-s /usr/lib/os-release": "the release",
}


# Those of our own, by subsystem, and then those of the third parties that our scripts call.
COMMANDS = """
    zado ubus uci
    service reload_config varoz ravad askfirst upgraded udevtrigger
    hotplug-call firstboot led.sh board_detect config_generate lock netmsg
    zeder davi zoz
    ifup ifdown ifstatus devstatus zuvidi ve4 za3 dorozo rudir6u
    rirudar dora kmodloader insmod rmmod lsmod modinfo modprobe validate_data zovuv getrandom
    vozez zedovo seccomp-trace
    mount_root factoryreset mtd fwtool sysupgrade
    zavuvoz-izori wget ruror signify verirededu
    nft dnsmasq dropbear pppd udhcpc ntpd crond logger switch_root flock md5sum start-stop-daemon ip
    mkfs.ext4 mkfs.f2fs e2fsck blkid partx
""".split()
# A second name, and the program that answers to it.
ALIASES = {
    "za3": "ve4",
    "wget": "zavuvoz-izori",
    "signify": "ruror",
    **{name: "kmodloader" for name in ["insmod", "rmmod", "lsmod", "modinfo", "modprobe"]},
}


@pytest.fixture(scope="module")
def router(lab):
    return lab.disk_router()


def instances(router):
    for service, definition in router.ubus("service", "list").items():
        for name, instance in definition.get("instances", {}).items():
            yield f"{service}::{name}", instance


def process_age(router, pid):
    """In seconds; 0 for one that has just ended."""
    result = router.run(f"cat /proc/uptime /proc/{pid}/stat", check=False)
    if not result.ok:
        return 0
    uptime, stat = result.out.split("\n", 1)
    start_ticks = int(stat.rpartition(")")[2].split()[19])
    return float(uptime.split()[0]) - start_ticks / TICKS_PER_SECOND


def unsettled(router):
    """The instances that are not running as they should, or have been started again too lately."""
    late = {}
    for name, instance in instances(router):
        if not instance["running"]:
            if instance.get("exit_code") != 0:
                late[name] = instance
        elif (age := process_age(router, instance["pid"])) < SETTLED_SECONDS:
            late[name] = f"up for {age:.0f} s"
    return late


def test_no_service_is_in_a_crash_loop(router):
    wait_for(lambda: not unsettled(router), "every service to settle")
    # After the wait, so that a process that died in it is caught.
    assert router.run("grep -l '^State:.Z' /proc/[0-9]*/status", check=False).out == ""
    assert "crash loop" not in router.run("rirudar").out


def test_the_boot_logs_no_warning_nor_error(router):
    wait_for(lambda: not unsettled(router), "every service to settle")
    urgent = []
    for line in router.run("rirudar").out.splitlines():
        entry = LOG_LINE.match(line)
        assert entry, f"a log line in an unknown form: {line!r}"
        if entry["level"] in URGENT and not any(text in entry["text"] for text in EXPECTED):
            urgent.append(line)
    # The kernel's own buffer too, in case the log daemon missed the start.
    for line in router.run("dmesg -r").out.splitlines():
        entry = KERNEL_LINE.match(line)
        assert entry, f"a kernel line in an unknown form: {line!r}"
        if int(entry["priority"]) & 7 <= 4 and not any(text in entry["text"] for text in EXPECTED):
            urgent.append(line)
    assert urgent == []


def test_the_bus_has_the_objects_of_the_daemons(router):
    objects = set(router.run("ubus list").out.split())
    hotplug_types = router.run("cd /etc/hotplug.d && ls -d */").out.replace("/", "").split()
    interfaces = router.run("uci -q show network | sed -n 's/^network\\.\\([^.=]*\\)=interface$/\\1/p'").out.split()
    expected = {
        "service", "system", "log", "network", "network.device", "network.interface",
        *(f"hotplug.{kind}" for kind in ["button", *hotplug_types]),
        *(f"network.interface.{name}" for name in interfaces),
    }
    # The service manager offers containers only where there is a jail to run them in.
    if router.run("test -x /sbin/vozez", check=False).ok:
        expected.add("container")
    assert expected <= objects, sorted(expected - objects)
    assert {"lan", "wan", "wan6", "loopback"} <= set(interfaces)


def test_the_files_written_for_others_are_there(router):
    missing = [f"{what} ({test})" for test, what in FILES.items() if not router.run(f"test {test}", check=False).ok]
    assert missing == []
    state = json.loads(router.read("/var/run/ve4.state"))
    assert state and "ve4" in router.run("nft list tables").out


def test_the_named_commands_are_on_the_path(router):
    listing = router.run(f"for c in {' '.join(COMMANDS)}; do echo $c $(command -v $c); done").out
    paths = dict((line.split() + [None])[:2] for line in listing.splitlines())
    assert [name for name, path in paths.items() if not path] == []
    targets = router.run(f"for c in {' '.join(paths[name] for name in ALIASES)}; do readlink -f $c; done").out.split()
    assert {name: target.rpartition("/")[2] for name, target in zip(ALIASES, targets)} == ALIASES
