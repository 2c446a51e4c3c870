"""A place to run commands that has a network and a writable root of its own, both gone afterwards."""

import os
import socket
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from tests.support import SOURCE, TIMEOUT, Runner

DANGEROUS_CAPABILITIES = "-sys_time,-sys_module,-sys_boot,-sys_rawio,-mknod,-syslog"
NAMESPACES = ["--mount", "--net", "--uts", "--ipc"]


class Namespace(Runner):
    shell = ["/bin/sh", "-c"]

    def __init__(self):
        super().__init__()
        command = ["unshare", *NAMESPACES, Path(__file__).with_suffix(".sh"), SOURCE, self.shared_directory()]
        self._keeper = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self._keeper.stdout.readline() == b"ready\n", "could not make the namespaces"
        self.pid = self._keeper.pid
        self.root = Path(f"/proc/{self.pid}/root")

    @staticmethod
    def shared_directory():
        """Like the checkout, this is the same inside and outside. It holds pytest's `tmp_path`."""
        directory = Path("/tmp/pytest-of-root")
        directory.mkdir(mode=0o700, exist_ok=True)
        return directory

    def path(self, path):
        """Where the test itself finds a file of this root. Absolute links do not lead back into it."""
        return self.root / str(path).lstrip("/")

    def write(self, path, content, mode=0o644):
        """Creates or replaces a file, and the directories that lead to it."""
        file = self._vacate(path)
        file.write_bytes(content.encode() if isinstance(content, str) else content)
        file.chmod(mode)

    def read(self, path):
        return self.path(path).read_text()

    def wrap(self, argv):
        enter = ["nsenter", f"--target={self.pid}", *NAMESPACES]
        return [*enter, "setpriv", f"--bounding-set={DANGEROUS_CAPABILITIES}", *argv]

    def close(self):
        super().close()
        if self._keeper.returncode is None:
            self._keeper.communicate()

    def _vacate(self, path):
        file = self.path(path)
        file.parent.mkdir(parents=True, exist_ok=True)
        file.unlink(missing_ok=True)
        return file


def socket_in(pid, family=socket.AF_INET, kind=socket.SOCK_DGRAM, protocol=0):
    """A socket in the network of that process."""

    def create():
        with open(f"/proc/{pid}/ns/net") as network:
            os.setns(network, os.CLONE_NEWNET)
        return socket.socket(family, kind, protocol)

    with ThreadPoolExecutor(1) as thread:  # only that thread enters the namespace
        created = thread.submit(create).result()
    created.settimeout(TIMEOUT)
    return created
