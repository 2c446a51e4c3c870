"""The emulated machine that runs the image, for `make run` and for the lab."""

from image.tree import SOURCE

INITRAMFS_IMAGE = SOURCE / "build/image/velmorandix-initramfs.efi"
FIRMWARE = "/usr/share/AAVMF/AAVMF32_CODE.fd"


def qemu_command(memory=256, hardware_random=True):
    """QEMU's command line without what to boot, the console or the network. The memory is in MiB."""
    return [
        *("qemu-system-arm", "-nodefaults", "-display", "none"),
        *("-machine", "virt,highmem=off", "-cpu", "cortex-a15", "-smp", "2", "-m", str(memory)),
        *("-drive", f"if=pflash,format=raw,readonly=on,file={FIRMWARE}"),
        *("-device", "i6300esb"),
        *(("-device", "virtio-rng-pci") if hardware_random else ("-machine", "dtb-randomness=off")),
    ]


def disk_device(name, file):
    """The arguments for one disk. They become vda, vdb, ... in the order in which they are given."""
    return ["-drive", f"if=none,id={name},format=raw,file={file}", "-device", f"virtio-blk-pci,drive={name}"]


def network_device(name, backend, mac):
    """The arguments for one network device. The router numbers them in the order in which they are given."""
    device = f"virtio-net-pci,id={name},netdev={name},mac={mac},romfile="
    return ["-netdev", f"{backend},id={name}", "-device", device]
