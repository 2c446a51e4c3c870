"""Builds the disk image, which is both what is installed and what sysupgrade takes.

    partition 1   FAT: GRUB, its configuration and the kernel, all below efi/
    partition 2   the root file system, then zeros, which the first boot makes into the data volume

Upgrades keep a disk's other partitions only as long as these two stay where they are.

Usage: python3 -m image.disk KERNEL
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from image.tree import SOURCE, output_of

OUT = SOURCE / "build/image"
ROOT_TREE = OUT / "rootfs"
ROOT_FILE_SYSTEM = OUT / "rootfs.squashfs"
KERNEL = OUT / "vmlinuz"
RAW_IMAGE = OUT / "velmorandix-disk.img"
DISK_IMAGE = OUT / "velmorandix-disk.img.gz"

MIB = 1024 * 1024
ESP_START_MIB = 1
ESP_MIB = 32
ROOT_MIB = 96
GRUB_MODULES = ["part_gpt", "fat", "normal", "linux", "configfile"]
METADATA = {"compat_version": "1.0", "supported_devices": ["linux,dummy-virt"]}


def make_squashfs(tree, output):
    options = ["-noappend", "-quiet", "-no-progress", "-all-root", "-no-xattrs"]
    output_of("mksquashfs", tree, output, *options, "-comp", "zstd", "-Xcompression-level", "3")


def guid(seed, number):
    """The disk's GUID (number 0) and those of its partitions differ only in their last digits. That is how the
    running system finds its disk."""
    digits = hashlib.sha256(seed.encode()).hexdigest()
    return f"{digits[:8]}-{digits[8:12]}-4{digits[13:16]}-8{digits[17:20]}-{digits[20:30]}{number:02x}"


def make_esp(output, kernel_arguments):
    efi = output.with_name("efi")
    (efi / "boot").mkdir(parents=True)
    (efi / "kestova").mkdir()
    grub = Path(output_of(SOURCE / "image/fetch", "grub-efi-arm-bin")) / "grub-efi-arm-bin/usr/lib/grub/arm-efi"
    loader = efi / "boot/bootarm.efi"
    output_of("grub-mkimage", "-d", grub, "-O", "arm-efi", "-p", "/efi/kestova", "-o", loader, *GRUB_MODULES)
    shutil.copyfile(KERNEL, efi / "kestova/vmlinuz")
    (efi / "kestova/grub.cfg").write_text(f"linux /efi/kestova/vmlinuz {kernel_arguments}\nboot\n")

    output_of("mkfs.vfat", "-C", "--invariant", "-F", "16", "-n", "BOOT", output, str(ESP_MIB * 1024))
    output_of("mcopy", "-s", "-i", output, efi, "::")


def write_at(disk, mib, source):
    with open(disk, "r+b") as file, open(source, "rb") as contents:
        file.seek(mib * MIB)
        while piece := contents.read(MIB):
            if piece.count(0) == len(piece):  # leaving a hole makes copies of the disk quick
                file.seek(len(piece), os.SEEK_CUR)
            else:
                file.write(piece)


def make_disk(output, seed, root=ROOT_FILE_SYSTEM, root_mib=ROOT_MIB, append=""):
    """`seed` is any text, from which the GUIDs are made; `append` has further kernel arguments."""
    root_start_mib = ESP_START_MIB + ESP_MIB
    if root.stat().st_size > root_mib * MIB:
        sys.exit(f"{root} does not fit into {root_mib} MiB")
    with open(output, "wb") as file:
        file.truncate((root_start_mib + root_mib + 1) * MIB)  # the second copy of the table is at the end

    table = f"""
        label: gpt
        label-id: {guid(seed, 0)}
        start={ESP_START_MIB}MiB, size={ESP_MIB}MiB, type=uefi, uuid={guid(seed, 1)}
        start={root_start_mib}MiB, size={root_mib}MiB, type=linux, uuid={guid(seed, 2)}
    """
    subprocess.run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", output], input=table, text=True, check=True)

    with tempfile.TemporaryDirectory() as directory:
        esp = Path(directory, "esp")
        make_esp(esp, f"root=PARTUUID={guid(seed, 2)} rootwait console=ttyAMA0 {append}".strip())
        write_at(output, ESP_START_MIB, esp)
    write_at(output, root_start_mib, root)


def pack(disk, output, metadata=METADATA):
    """Compresses a disk, and appends the metadata with the router's own fwtool."""
    with open(output, "wb") as file:
        subprocess.run(["pigz", "--fast", "--no-name", "--stdout", disk], stdout=file, check=True)
    build = SOURCE / "build/armhf"
    fwtool = ["qemu-arm", "-E", f"LD_LIBRARY_PATH={build}/lib", build / "bin/fwtool"]
    subprocess.run([*fwtool, "-I", "-", output], input=json.dumps(metadata), text=True, check=True)


def main(kernel):
    shutil.copyfile(kernel, KERNEL)
    make_squashfs(ROOT_TREE, ROOT_FILE_SYSTEM)
    make_disk(RAW_IMAGE, seed=hashlib.sha256(KERNEL.read_bytes() + ROOT_FILE_SYSTEM.read_bytes()).hexdigest())
    pack(RAW_IMAGE, DISK_IMAGE)


if __name__ == "__main__":
    main(sys.argv[1])
