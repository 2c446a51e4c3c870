"""How the upgrade's functions find the boot disk from root= and read its partition table, on disks made by sfdisk."""

import pytest

from tests.system.storage.disk_tools import tool

GUID = "0123abcd-4567-4def-89ab-0123456789"
SIZE_MIB = 8

FUNCTIONS = ". /lib/functions.sh; . /lib/upgrade/common.sh; "


def make_disk(path, table):
    with open(path, "wb") as file:
        file.truncate(SIZE_MIB * 1024 * 1024)
    tool("sfdisk", "--quiet", path, input=table)
    return path


@pytest.fixture(scope="module")
def disks(router, lab):
    """Loop devices in the guest: one with an MBR, one with a GPT whose second entry is empty."""
    mbr = make_disk(lab.new_path("mbr"), "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=2048\nstart=4096\n")
    gpt = make_disk(
        lab.new_path("gpt"),
        f"label: gpt\nlabel-id: {GUID}00\n"
        f"1: start=2048, size=2048, uuid={GUID}01\n3: start=6144, size=4096, uuid={GUID}03\n",
    )
    found = {}
    for name, path in ("mbr", mbr), ("gpt", gpt):
        router.put(path, f"/tmp/{name}.img")
        found[name] = router.run(f"d=$(losetup -f) && losetup $d /tmp/{name}.img && echo $d").out.removeprefix("/dev/")
    yield found
    router.run("losetup -d " + " ".join(f"/dev/{device}" for device in found.values()))


@pytest.mark.parametrize(
    "root, disk",
    [
        ("PARTUUID=1234abcd-02", "mbr"),
        ("PARTUUID=1234ABCD-01", "mbr"),
        (f"PARTUUID={GUID}02", "gpt"),
        (f"PARTUUID={GUID.upper()}02", "gpt"),
        (f"PARTUUID={GUID}01/PARTNROFF=1", "gpt"),
        ("PARTUUID=99999999-02", None),
        (f"PARTUUID={GUID}03", None),
        ("LABEL=rootfs", None),
    ],
)
def test_the_boot_disk_follows_root(router, disks, root, disk):
    router.write("/tmp/cmdline", f"console=ttyAMA0 root={root} rootwait\n")
    router.run("mount -o bind /tmp/cmdline /proc/cmdline")
    try:
        found = router.run(FUNCTIONS + 'export_bootdevice && echo "$DEVNAME $BOOTDEV_MAJOR:$BOOTDEV_MINOR"', check=False)
    finally:
        router.run("umount /proc/cmdline")
    if disk is None:
        assert found.returncode == 1
    else:
        numbers = router.read(f"/sys/block/{disks[disk]}/dev").strip()
        assert found.out == f"{disks[disk]} {numbers}"


def test_partition_maps_leave_out_empty_entries(router, disks):
    for name, expected in [
        ("mbr", [" 1  2048    2048", " 2  4096   12288"]),
        ("gpt", [" 1  2048    2048", " 3  6144    4096"]),
    ]:
        router.run(FUNCTIONS + f"get_partitions /dev/{disks[name]} {name}")
        assert router.read(f"/tmp/partmap.{name}").splitlines() == expected, name
    router.write("/tmp/blank.img", bytes(4096))
    result = router.run(FUNCTIONS + "VERBOSE=1 get_partitions /tmp/blank.img blank", check=False)
    assert result.returncode == 1 and "Invalid partition table on /tmp/blank.img" in result.stderr
