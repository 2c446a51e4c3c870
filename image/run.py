"""`make run`: boots a lasting copy of the disk image, with its console on this terminal. See README.md."""

import os
import shutil

from image.disk import RAW_IMAGE
from image.machine import disk_device, network_device, qemu_command
from image.tree import SOURCE

DISK = SOURCE / "build/router-disk.img"
LAN_NETWORK = "192.168.1.0/24"
LAN_ADDRESS = "192.168.1.1"


def tap(name):
    return f"tap,ifname={name},script=no,downscript=no"


def prepare_disk():
    if os.environ.get("FRESH") or not DISK.exists():
        shutil.copyfile(RAW_IMAGE, DISK)
    else:
        print(f"{DISK.relative_to(SOURCE)} keeps its settings and its firmware; FRESH=1 replaces it with this build.")


def main():
    lan_tap, wan_tap = os.environ.get("LAN_TAP"), os.environ.get("WAN_TAP")
    ssh_port = os.environ.get("SSH_PORT") or "2222"

    # "restrict" keeps the guest from reaching anything through QEMU's own network.
    closed = "user,restrict=on"
    lan = tap(lan_tap) if lan_tap else f"{closed},net={LAN_NETWORK},hostfwd=tcp:127.0.0.1:{ssh_port}-{LAN_ADDRESS}:22"
    wan = tap(wan_tap) if wan_tap else closed

    prepare_disk()
    print("Booting the router. To leave, press Ctrl-A and then X.", flush=True)
    if not lan_tap:
        print(f"SSH: ssh -p {ssh_port} root@127.0.0.1", flush=True)
    command = [
        *qemu_command(),
        *("-serial", "mon:stdio"),
        *disk_device("disk", DISK),
        *network_device("lan", lan, "52:54:00:00:01:01"),
        *network_device("wan", wan, "52:54:00:00:01:02"),
    ]
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
