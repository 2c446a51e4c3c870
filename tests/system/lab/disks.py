"""Disks for routers that boot as an installed one does."""

import os
import shutil
import subprocess

from image import disk


def write_files(tree, files):
    """Adds {path: text or bytes} to a directory. Scripts are made executable."""
    for name, content in files.items():
        content = content.encode() if isinstance(content, str) else content
        file = tree / name.lstrip("/")
        file.parent.mkdir(parents=True, exist_ok=True)
        file.unlink(missing_ok=True)
        file.write_bytes(content)
        file.chmod(0o755 if content.startswith(b"#!") else 0o644)


def make_root(path, files):
    """The image's read-only root file system, with further files."""
    tree = path.with_suffix(".tree")
    subprocess.run(["cp", "-a", disk.ROOT_TREE, tree], check=True)
    # The added files are dated as the image's own are, by its build: a router without a good clock starts from there.
    built = tree.stat().st_mtime
    write_files(tree, files)
    for name in files:
        os.utime(tree / name.lstrip("/"), (built, built))
    disk.make_squashfs(tree, path)
    shutil.rmtree(tree)
    return path
