"""A private root and network, with files/ and the native builds at their installed paths."""

import os
import shutil
from pathlib import Path

from tests.namespace import Namespace
from tests.support import SOURCE

COMMANDS = "/usr/local/sandbox"
PATH = f"{COMMANDS}:/usr/sbin:/usr/bin:/sbin:/bin"

# There is no process namespace, so the commands that find processes by name would reach the build machine's.
SET_UP_BUSYBOX = f"""
mkdir {COMMANDS} && busybox --install -s {COMMANDS} && ln -sf busybox /bin/sh
for directory in {COMMANDS} /usr/bin; do
    cd $directory && rm -f killall killall5 pkill reboot poweroff halt
done
"""


class Sandbox(Namespace):
    def __init__(self, build):
        super().__init__()
        self.run(SET_UP_BUSYBOX)
        self._install(build)

    def stub(self, name, script):
        """Replaces a command, given by its name or its absolute path, with a shell script."""
        self.write(Path(COMMANDS) / name, f"#!/bin/sh\n{script}\n", 0o755)

    def wrap(self, argv):
        return super().wrap(["env", f"PATH={PATH}", *argv])

    def _vacate(self, path):
        file = super()._vacate(path)
        # The router's own version of a command comes before busybox's.
        if file.parent.name in ("bin", "sbin"):
            self.path(f"{COMMANDS}/{file.name}").unlink(missing_ok=True)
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
