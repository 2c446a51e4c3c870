"""Looking into a router's disk from the build machine, with Debian's tools."""

import json
import struct
import subprocess

from image.disk import ESP_START_MIB, MIB

SSH = "ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=error root@192.168.1.1"


def tool(*command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    assert done.returncode == 0, f"{command}: {done.stdout}{done.stderr}"
    return done.stdout


def partitions(disk):
    return json.loads(tool("sfdisk", "--json", disk))["partitiontable"]["partitions"]


def read_partition(disk, number):
    entry = partitions(disk)[number - 1]
    with open(disk, "rb") as file:
        file.seek(entry["start"] * 512)
        return file.read(entry["size"] * 512)


def esp(disk):
    """The arguments that lead mtools to the boot partition."""
    return "-i", f"{disk}@@{ESP_START_MIB * MIB}"


def check_file_systems(disk, *data_checker):
    piece = disk.with_suffix(".piece")
    piece.write_bytes(read_partition(disk, 1))
    tool("fsck.vfat", "-n", piece)

    root = read_partition(disk, 2)
    [squashfs_size] = struct.unpack_from("<Q", root, 40)
    piece.write_bytes(root[-(-squashfs_size // 65536) * 65536 :])
    assert tool("blkid", "-p", "-o", "value", "-s", "LABEL", piece) == "rootfs_data\n"
    assert "journal" not in tool(*data_checker, piece)
    piece.unlink()


def power_off(router):
    router.run("(sleep 1; poweroff) >/dev/console 2>&1 &")
    router.qemu.wait()
    router.close()
