"""A private root and network, with files/ and the native builds at their installed paths."""

import os
import shutil
import subprocess
from pathlib import Path

from tests.support import SOURCE, Runner

PATH = "/usr/local/sandbox:/usr/sbin:/usr/bin:/sbin:/bin"
DANGEROUS_CAPABILITIES = "-sys_time,-sys_module,-sys_boot,-sys_rawio,-mknod,-syslog"


class Sandbox(Runner):
    shell = ["/bin/sh", "-c"]

    def __init__(self, build):
        super().__init__()
        self._keeper = subprocess.Popen(
            ["unshare", "--mount", "--net", "--uts", "--ipc", Path(__file__).with_name("sandbox.sh"), SOURCE],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )
        assert self._keeper.stdout.readline() == b"ready\n", "could not make the sandbox"
        self.root = Path(f"/proc/{self._keeper.pid}/root")
        self._install(build)

    def path(self, path):
        """Where the test itself finds a file of the sandbox. Absolute links do not lead back into it."""
        return self.root / str(path).lstrip("/")

    def write(self, path, content, mode=0o644):
        """Creates or replaces a file, and the directories that lead to it."""
        file = self._vacate(path)
        file.write_bytes(content.encode() if isinstance(content, str) else content)
        file.chmod(mode)

    def read(self, path):
        return self.path(path).read_text()

    def stub(self, name, script):
        """Replaces a command, given by its name or its absolute path, with a shell script."""
        self.write(Path("/usr/local/sandbox") / name, f"#!/bin/sh\n{script}\n", 0o755)

    def wrap(self, argv):
        enter = ["nsenter", f"--target={self._keeper.pid}", "--mount", "--net", "--uts", "--ipc"]
        return [*enter, "setpriv", f"--bounding-set={DANGEROUS_CAPABILITIES}", "env", f"PATH={PATH}", *argv]

    def close(self):
        super().close()
        self._keeper.communicate()

    def _vacate(self, path):
        file = self.path(path)
        file.parent.mkdir(parents=True, exist_ok=True)
        file.unlink(missing_ok=True)
        # The router's own version of a command comes before busybox's.
        if file.parent.name in ("bin", "sbin"):
            self.path(f"/usr/local/sandbox/{file.name}").unlink(missing_ok=True)
        return file

    def _copy(self, source, path):
        if source.is_dir() and not source.is_symlink():
            for child in source.iterdir():
                self._copy(child, f"{path}/{child.name}")
        elif source.exists(follow_symlinks=False) and not self.path(path).is_dir():
            shutil.copy(source, self._vacate(path), follow_symlinks=False)

    def _install(self, build):
        self._copy(SOURCE / "files", "")
        for listing, prefix in ("shipped.txt", ""), ("test-programs.txt", "/usr"):
            for line in (build / listing).read_text().splitlines():
                kind, path, source = line.split("\t")
                if kind == "file":
                    self._copy(Path(source), path)
                elif kind == "link" or os.path.exists(source):
                    self._link(f"{prefix}/{path}", source)

    def _link(self, path, target):
        # The build root merges /bin into /usr/bin, where a link from one to the other would point at itself.
        if os.path.realpath(os.path.dirname(path)) + "/" + os.path.basename(path) != os.path.realpath(target):
            self._vacate(path).symlink_to(target)
