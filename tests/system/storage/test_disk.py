"""An installed router: its overlay, a factory reset, and a power cut during the first boot."""

import io
import re
import struct
import tarfile

import pytest

from image.disk import ESP_MIB, ESP_START_MIB, MIB
from tests.system.storage.disk_tools import check_file_systems, esp, power_off, tool
from tests.system.storage.flash import END_MARKER

# Holds the first boot before "done" once, for as long as the boot partition has the file "hold".
HOLD = """#!/bin/sh
mkdir -p /tmp/esp && mount -t vfat /dev/vda1 /tmp/esp || exit 0
if [ -e /tmp/esp/hold ]; then
    rm /tmp/esp/hold && umount /tmp/esp
    echo written >/etc/written && sync
    echo 'hold: waiting for the power cut' >/dev/console
    exec sleep 1000
fi
umount /tmp/esp
"""


@pytest.mark.parametrize(
    "root_mib, checker", [(96, ("e2fsck", "-fn")), (200, ("fsck.f2fs", "--dry-run"))], ids=["ext4", "f2fs"]
)
def test_changes_outlast_a_reboot_until_a_factory_reset(lab, root_mib, checker):
    disk = lab.disk(root_mib=root_mib)
    router = lab.disk_router(disk)
    mounts = router.read("/proc/mounts")
    assert re.search(r"^overlayfs:/overlay / overlay ", mounts, re.M), mounts
    assert re.search(r"^/dev/root /rom squashfs ro", mounts, re.M), mounts
    assert router.run("readlink /overlay/.fs_state").out == "2"
    router.run("echo kept >/etc/kept && mkdir -p /root/.config/deep && echo key >/root/.config/deep/file")

    router.reboot()
    assert router.read("/etc/kept") + router.read("/root/.config/deep/file") == "kept\nkey\n"

    router.reboot("factoryreset -y -r")
    assert router.run("ls -A /etc/kept /root/.config /overlay/upper/etc/kept", check=False).stdout == ""
    assert router.run("readlink /overlay/.fs_state").out == "2"
    power_off(router)

    check_file_systems(disk, *checker)
    assert "No problems found" in tool("sgdisk", "-v", disk)


def test_a_power_cut_before_the_first_boot_is_done_starts_clean(lab, tmp_path):
    disk = lab.disk(files={"/etc/rc.d/S94hold": HOLD})
    (tmp_path / "hold").write_text("")
    tool("mcopy", *esp(disk), tmp_path / "hold", "::/hold")
    router = lab.disk_router(disk, wait=False)
    router.console.expect("hold: waiting for the power cut", timeout=400)

    router.reset()
    assert router.run("test -e /etc/written", check=False).returncode == 1
    assert router.run("readlink /overlay/.fs_state").out == "2"


def test_a_marked_flash_volume_starts_in_ram_and_takes_over_when_the_boot_is_done(lab):
    flash = lab.new_path("flash")
    flash.write_bytes(END_MARKER + b"\xff" * (2 * MIB - len(END_MARKER)))
    disk = lab.disk(append="block2mtd.block2mtd=/dev/vdb,64KiB,flash mtdparts=flash:2m(rootfs_data)")
    router = lab.disk_router(disk, disks=[flash])
    log = router.run("{ dmesg; rirudar; } 2>/dev/null | grep -e mount_root -e jffs2").out
    assert "jffs2 not ready yet, using temporary tmpfs overlay" in log, log
    assert re.search(r"^/dev/mtdblock0 /overlay jffs2 ", router.read("/proc/mounts"), re.M)
    assert router.run("readlink /overlay/.fs_state").out == "2"
    router.run("echo kept >/etc/kept && test -s /etc/config/system")

    router.reboot()
    assert router.read("/etc/kept") == "kept\n"
    router.run("jffs2mark -y && test -e /etc/kept")

    router.reboot()
    assert router.run("test -e /etc/kept", check=False).returncode == 1
    assert re.search(r"^/dev/mtdblock0 /overlay jffs2 ", router.read("/proc/mounts"), re.M)


def test_an_archive_in_front_of_a_data_volume_is_restored_before_it_is_formatted(lab):
    disk = lab.disk()
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w:gz") as archive:
        member = tarfile.TarInfo("etc/rescued")
        member.size = len(b"rescued\n")
        archive.addfile(member, io.BytesIO(b"rescued\n"))
    with open(disk, "r+b") as file:
        root = (ESP_START_MIB + ESP_MIB) * MIB
        file.seek(root + 40)
        [used] = struct.unpack("<Q", file.read(8))
        file.seek(root + -(-used // 65536) * 65536)
        file.write(END_MARKER + bytes(508) + b"\xff" * 1024 + packed.getvalue())

    router = lab.disk_router(disk)
    assert router.read("/etc/rescued") == "rescued\n"
    [loop] = re.findall(r"^/dev/(loop\d) /overlay ext4 ", router.read("/proc/mounts"), re.M)
    # The data is not cached a second time below the loop device.
    assert router.read(f"/sys/block/{loop}/loop/dio").strip() == "1"


# Stands in for the block tool, which is not shipped: the second disk is the overlay.
BLOCK_TOOL = """#!/bin/sh
[ "$1" = extroot ] || exit 1
mkdir -p /tmp/extroot/overlay && mount -t ext4 /dev/vdb /tmp/extroot/overlay
"""


def test_the_block_tool_can_put_the_overlay_on_another_disk(lab):
    external = lab.new_path("external")
    with open(external, "wb") as file:
        file.truncate(32 * MIB)
    tool("mkfs.ext4", "-q", "-F", external)
    router = lab.disk_router(lab.disk(files={"/sbin/block": BLOCK_TOOL}), disks=[external])
    assert re.search(r"^/dev/vdb /overlay ext4 ", router.read("/proc/mounts"), re.M)
    assert "switched to extroot" in router.run("{ dmesg; rirudar; } 2>/dev/null").out
    router.run("echo outside >/etc/outside && sync")
    power_off(router)
    assert tool("debugfs", "-R", "cat /upper/etc/outside", external) == "outside\n"
