"""Disks for routers that boot as an installed one does."""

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


def make_disk(path, files=None, **options):
    if not files and not options:
        subprocess.run(["cp", "--sparse=always", disk.RAW_IMAGE, path], check=True)
        return
    if files:
        tree, options["root"] = path.with_suffix(".tree"), path.with_suffix(".squashfs")
        subprocess.run(["cp", "-a", disk.ROOT_TREE, tree], check=True)
        write_files(tree, files)
        disk.make_squashfs(tree, options["root"])
        shutil.rmtree(tree)
    disk.make_disk(path, seed=path.name, **options)
