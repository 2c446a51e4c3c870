"""The image boots on its real platform, and the lab can drive it."""

import os

# Where the lab machine's memory begins. The kernel cannot use what lies below the place where it was unpacked.
RAM_START = "40000000"


def test_boots_through_uefi(router):
    router.run("test -d /sys/firmware/efi")
    release, machine = router.run("uname -rm").out.split()
    assert release.startswith("6.12.") and machine == "armv7l"


def test_both_images_boot_in_128_mib_and_the_kernel_has_all_of_it(lab):
    """The disk image boots through GRUB, whose heap leaves no larger block free low in such a memory."""
    routers = [lab.router(memory=128, wait=False), lab.disk_router(memory=128, wait=False)]
    for router in routers:
        router.wait_for_boot()
        first = router.run("grep -m 1 'System RAM' /proc/iomem").out
        assert first.startswith(f"{RAM_START}-"), first
        router.close()


def test_loads_a_module(router):
    router.run("insmod /lib/modules/$(uname -r)/macvlan.ko")
    assert "macvlan" in router.read("/proc/modules")


def test_exchanges_pings_with_the_lan(router, lab, lan_host):
    with lab.lan.capture("icmp") as capture:
        lan_host.wait_for("ping -c 1 -W 2 192.168.1.1")
        router.wait_for("ping -c 1 -W 2 192.168.1.2")
        capture.wait_for("icmp.type == 0 && ip.src == 192.168.1.1")


def test_third_party_programs_start(router):
    for command in ["dnsmasq --version", "dropbear -V", "pppd --version", "nft list ruleset", "mkfs.ext4 -V",
                    "mkfs.f2fs -V", "blkid -V", "partx -V", "strace -V"]:  # fmt: skip
        router.run(command)


def test_commands_carry_bytes_and_status(router):
    data = os.urandom(1 << 20)
    result = router.run("cat; echo oops >&2; exit 3", input=data, text=False, check=False)
    assert (result.stdout, result.stderr, result.returncode) == (data, b"oops\n", 3)

    process = router.start("echo started; sleep 1000").wait_for_output("started")
    assert process.running
    process.stop()


def test_sees_cables_and_cards_come_and_go(router, lab):
    router.run("ip link set eth1 up")
    for up in False, True:
        router.set_link("eth1", up)
        router.wait_for("cat /sys/class/net/eth1/carrier", str(int(up)))

    router.plug_nic(lab.segment())
    router.wait_for("test -e /sys/class/net/eth2")
    router.unplug_nic()
    router.wait_for("test ! -e /sys/class/net/eth2")


def test_starts_afresh_after_a_reset(router):
    router.write("/etc/marker", "")
    router.reset()
    router.run("test ! -e /etc/marker")
