"""The test lab: routers, segments and hosts, wired together in namespaces that lead nowhere else."""

import itertools
import subprocess
import tempfile
from collections import defaultdict
from contextlib import ExitStack
from pathlib import Path

from image.disk import make_disk
from tests.namespace import Namespace
from tests.system.lab.disks import make_root, write_files
from tests.system.lab.network import Segment
from tests.system.lab.router import SSH_HOST_KEY, Router


def with_host_key(files):
    return {"/etc/dropbear/dropbear_rsa_host_key": SSH_HOST_KEY.read_bytes(), **(files or {})}


class Lab:
    """Owns everything made through it, until it is closed. It starts with the segments `lan` and `wan`."""

    def __init__(self):
        self._stack = ExitStack()
        self._members = []
        self._counters = defaultdict(lambda: itertools.count(1))
        self.directory = Path(self._stack.enter_context(tempfile.TemporaryDirectory(dir=Namespace.shared_directory())))

        # The segments' bridges and QEMU live here. It must not speak on the segments, nor filter them.
        self.switch = Namespace()
        self._stack.callback(self.switch.close)
        self.switch.run(
            "sysctl -e -w net.ipv6.conf.default.disable_ipv6=1"
            " net.bridge.bridge-nf-call-iptables=0 net.bridge.bridge-nf-call-ip6tables=0"
        )
        self.lan = self.segment("lan")
        self.wan = self.segment("wan")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._stack.close()

    def segment(self, name=None):
        return Segment(self, name or self.new_name("net"))

    def router(self, nics=None, wait=True, files=None, **options):
        """Boots the image.

        nics       the segments of eth0, eth1, ...; by default the LAN and the WAN
        wait       false: return at once, leaving the console to the caller
        files      {path: text} to add to the root of an initramfs boot; scripts are made executable
        append     more kernel arguments
        disks      raw image files, which become vda, vdb, ...
        kernel     another EFI image, or None to let the firmware boot from the disks
        memory     in MiB
        qemu_args  anything else
        hardware_random  false: the machine has no source of random numbers
        """
        if "kernel" not in options:
            files = with_host_key(files)
        if files:
            options["qemu_args"] = ["-initrd", self._make_initrd(files), *options.get("qemu_args", ())]
        router = self.adopt(Router(self, [self.lan, self.wan] if nics is None else nics, **options))
        if wait:
            router.wait_for_boot()
        return router

    def disk(self, files=None, **options):
        """A raw file with a build of the disk image that has GUIDs of its own.

        files      {path: text} to add to the read-only root
        append     more kernel arguments
        root_mib   the size of the root partition
        """
        path = self.new_path("disk")
        root = make_root(self.new_path("root"), with_host_key(files))
        make_disk(path, seed=path.name, root=root, **options)
        return path

    def disk_router(self, disk=None, **options):
        """Boots as an installed router does, through GRUB and with a lasting overlay. `disks` come after `disk`."""
        return self.router(kernel=None, disks=[disk or self.disk(), *options.pop("disks", ())], **options)

    def _make_initrd(self, files):
        """The kernel unpacks it over its built-in root, whose directories the files must be in."""
        tree, archive = self.new_path("tree"), self.new_path("initrd")
        names = [path.lstrip("/") for path in files]
        write_files(tree, files)
        cpio = ["cpio", "--quiet", "-o", "-H", "newc", "-O", archive]
        subprocess.run(cpio, cwd=tree, input="\n".join(names), text=True, check=True)
        return archive

    def adopt(self, member):
        self._members.append(member)
        self._stack.callback(member.close)
        return member

    def new_name(self, kind):
        return f"{kind}{next(self._counters[kind])}"

    def new_path(self, name):
        return self.directory / f"{self.new_name('file')}-{name}"

    def new_mac(self):
        return "52:54:00:00:{:02x}:{:02x}".format(*divmod(next(self._counters["mac"]), 256))

    def report(self):
        """Titles and texts that help to understand a failure."""
        for member in self._members:
            yield from member.report()
