"""The flash writer, beside mtd-utils and the kernel's jffs2."""

import hashlib
import random

import pytest

from tests.system.lab.disks import write_files
from tests.system.storage.disk_tools import tool
from tests.system.storage.flash import END_MARKER, KIB, NAND_BLOCK, nand, padded

BLOCK = 64 * KIB
SIZE = 16 * BLOCK
ERASED = b"\xff" * SIZE

random_bytes = random.Random(1).randbytes


@pytest.fixture(scope="module")
def router(lab):
    """Has the flash partitions old_image, image and spare."""
    disk = lab.new_path("flash")
    disk.write_bytes(3 * ERASED)
    flash = "block2mtd.block2mtd=/dev/vda,64KiB,flash mtdparts=flash:1m(old_image),1m(image),1m(spare)"
    return lab.router(disks=[disk], append=flash)


def dump(router, device):
    return router.read(f"/dev/{device}", text=False)


def nanddump(router, device, blocks):
    return router.run(f"nanddump -q --bb=skipbad --length={blocks * NAND_BLOCK} /dev/{device}", text=False).stdout


def make_jffs2(directory, files, *options):
    write_files(directory / "tree", files)
    output = directory / "jffs2"
    tool("mkfs.jffs2", "-r", directory / "tree", "-o", output, "-e", str(BLOCK), "-m", "none", *options)
    return padded(output.read_bytes(), BLOCK)


def mounted_files(router, tmp_path):
    """What the kernel finds in the partition "image", once what follows the end marker is erased."""
    flash = dump(router, "mtd1")
    end = next(offset for offset in range(0, SIZE, BLOCK) if flash.startswith(END_MARKER, offset))
    (tmp_path / "dump").write_bytes(flash[:end])
    assert "Wrong" not in tool("jffs2dump", "-c", tmp_path / "dump")

    router.run("mtd -e spare write - spare", input=flash[:end])
    router.run("mount -t jffs2 /dev/mtdblock2 /mnt")
    listing = router.run("(cd /mnt; find * -type f | xargs md5sum); umount /mnt").out
    return {name: digest for digest, name in map(str.split, listing.splitlines())}


def digests(files):
    return {name: hashlib.md5(data).hexdigest() for name, data in files.items()}


def test_writing_across_a_list_of_partitions(router):
    image = random_bytes(SIZE + BLOCK + 5)
    assert "Writing from <stdin> to mtd2 ... " in router.run("mtd write - image:mtd2", input=image).stderr
    assert dump(router, "mtd0") == ERASED
    assert dump(router, "mtd1") + dump(router, "mtd2") == padded(image, SIZE)
    assert router.run("mtd -o 0x10001 -l 70000 dump image", text=False).stdout == image[0x10001:][:70000]

    router.run("mtd -f -p 65536 write - image", input="abc")
    assert dump(router, "mtd1") == image[:BLOCK] + padded(b"abc", BLOCK) + image[2 * BLOCK : SIZE]

    # The eighth of nine devices to erase first is the one that a table of eight would lose.
    assert router.run("mtd -q -q " + "-e old_image " * 7 + "-e spare -e old_image erase image").stderr == ""
    assert dump(router, "mtd1") == dump(router, "mtd2") == ERASED


@pytest.mark.parametrize(
    "arguments, size, message",
    [
        ("write - image", 3, "Could not get image magic\nImage check failed.\n"),
        ("write - image:nothing", 4, "Can't open device for writing!\n"),
        ("write /missing image", 0, "Couldn't open image file: /missing!\n"),
        ("-j /missing write - image", 4, "Couldn't open image file: /missing!\n"),
        ("-p 0xf0000 write - spare", BLOCK + 1, "Failed to erase block\n"),
        ("-n -p 0xf0000 write - spare", BLOCK + 1, "Insufficient space.\n"),
        ("verify /missing image", 0, "Failed to hash /missing\n"),
        ("verify - image", 4, "Failed\n"),
        ("erase mage", 0, "Could not open mtd device: mage\n"),
        ("-s 1k dump image", 0, "-s: illegal numeric string\nUsage: mtd"),
        ("erase image spare", 0, "Usage: mtd"),
    ],
)
def test_failures(router, arguments, size, message):
    router.run("mtd write - image", input="precious")
    result = router.run(f"mtd {arguments}", input=bytes(size), check=False)
    assert result.returncode == 1 and message in result.stderr, result.stderr
    assert router.run("mtd -l 8 dump image").out == "precious"


def test_bad_blocks_are_stepped_over(router):
    image = random_bytes(3 * NAND_BLOCK + 1000)
    with nand(router, "badblocks=1,2") as device:
        assert "Skipping bad block at 0x00040000" in router.run(f"mtd write - {device}", input=image).stderr
        flash = nanddump(router, device, 6)
        assert flash[: 4 * NAND_BLOCK] == padded(image, NAND_BLOCK)
        assert router.run(f"mtd -l {len(image)} dump {device}", text=False).stdout == image
        digest = hashlib.md5(image).hexdigest()
        verdict = router.run(f"mtd verify - {device}", input=image).stderr
        assert verdict.endswith(f"{digest} - {device}\n{digest} - <stdin>\nSuccess\n")

        router.run(f"mtd erase {device}")
        assert set(nanddump(router, device, 6)) == {0xFF}


def test_an_upgrade_of_raw_flash_appends_the_archive(router, tmp_path):
    shipped, archive = {"one": b"1", "dir/two": b"2"}, random_bytes(100000)
    file_system = make_jffs2(tmp_path, shipped)
    end, tail = padded(END_MARKER, BLOCK), random_bytes(BLOCK)
    router.run("mtd write - image", input=random_bytes(SIZE))
    router.write("/tmp/image", file_system + 3 * end + tail)
    router.write("/tmp/sysupgrade.tgz", archive)

    router.run("gzip /tmp/image")
    router.run(". /lib/upgrade/common.sh; UPGRADE_BACKUP=/tmp/sysupgrade.tgz default_do_upgrade /tmp/image.gz")
    assert mounted_files(router, tmp_path) == digests(shipped | {"sysupgrade.tgz": archive})
    assert dump(router, "mtd1")[len(file_system) + 3 * BLOCK :][:BLOCK] == tail

    router.run(f"mtd -s {BLOCK} -j /etc/hosts write - image", input=2 * end)
    assert dump(router, "mtd1")[: BLOCK + 2] == end + b"\x85\x19"
    assert "was left out" in router.run("mtd -j /etc/hosts write - image", input=tail).stderr


def test_files_are_added_to_an_existing_file_system(router, tmp_path):
    files = {"replaced": b"old", "dir/two": b"2"}
    router.run("mtd -e image write - image", input=make_jffs2(tmp_path, files))
    for path, data in {"replaced": random_bytes(70000), "dir/added": b"3", "new/empty": b""}.items():
        directory, _, name = path.rpartition("/")
        router.write(f"/tmp/{name}", data)
        router.run("mtd", "-d", directory, "jffs2write", f"/tmp/{name}", "image")
        files[path] = data
    router.write("/tmp/large", bytes(SIZE - 4 * BLOCK))
    assert "No room for additional data" in router.run("! mtd jffs2write /tmp/large image").stderr
    assert mounted_files(router, tmp_path) == digests(files)

    router.run("mtd write - image", input=make_jffs2(tmp_path, files, "--big-endian"))
    assert "wrong endianness" in router.run("! mtd jffs2write /etc/hosts image").stderr


def test_a_factory_reset_empties_an_unmounted_ubi_data_volume(router):
    with nand(router) as device:
        router.run(f"ubiattach -m {device[3:]} -d 0 && ubimkvol /dev/ubi0 -N rootfs_data -s 2MiB")
        router.run("mkdir -p /tmp/ubi && mount -t ubifs ubi0:rootfs_data /tmp/ubi && echo data >/tmp/ubi/file")
        router.run("umount /tmp/ubi && factoryreset -y")
        router.run("mount -t ubifs ubi0:rootfs_data /tmp/ubi")
        assert router.run("ls -A /tmp/ubi").out == ""
        router.run("umount /tmp/ubi && ubidetach -d 0")


def test_rebooting_afterwards(router):
    router.start("mtd -r unlock image")
    router.console.expect("- shutdown -")
