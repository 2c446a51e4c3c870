"""Simulated flash in a guest."""

from contextlib import contextmanager

KIB = 1024
END_MARKER = bytes.fromhex("deadc0de")

# 8 MiB of NAND in blocks of 128 KiB.
NAND_BLOCK = 128 * KIB
NAND_CHIP = "id_bytes=0x20,0xa2,0x00,0x15 overridesize=6"


@contextmanager
def simulated(router, module, parameters, label):
    """Loads a simulator, and gives the name of the device with that label, such as mtd1."""
    router.run(f"modprobe nand; insmod {module} {parameters}")
    device = router.run(f"grep '\"{label}' /proc/mtd").out.partition(":")[0]
    router.wait_for(f"test -c /dev/{device} -a -b /dev/mtdblock{device[3:]}")
    yield device
    router.wait_for(f"rmmod {module}")
    router.wait_for(f"test ! -e /dev/{device}")


def nand(router, parameters=""):
    return simulated(router, "nandsim", f"{NAND_CHIP} {parameters}", "NAND simulator")


def padded(data, block):
    return data + b"\xff" * (-len(data) % block)
