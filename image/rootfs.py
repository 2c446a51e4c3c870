"""Assembles the router's root tree in build/image/rootfs. Usage: python3 -m image.rootfs KERNEL-DIRECTORY"""

import os
import stat
import sys
from pathlib import Path

from image.base_system import enable_services, fill_in_release
from image.package_records import write_package_records
from image.tree import SOURCE, Packages, Tree, needed_libraries, output_of, read_lines

IMAGE = SOURCE / "image"


def add_source_builds(tree):
    """Each image/*/build prints a directory whose root/ belongs in the tree. The kernel's is dealt with apart."""
    for script in sorted(IMAGE.glob("*/build")):
        if script.parent.name != "kernel":
            with tree.package(script.parent.name):
                tree.copy(Path(output_of(script)) / "root", "/")


def add_certificates(tree, packages):
    certificates = sorted(packages.root.glob("ca-certificates/usr/share/ca-certificates/mozilla/*.crt"))
    with tree.package("ca-certificates"):
        tree.write("etc/ssl/certs/ca-certificates.crt", b"".join(file.read_bytes() for file in certificates))


def apply_layout(tree):
    for kind, path, mode, *device in map(str.split, read_lines(IMAGE / "layout.txt")):
        if kind == "dir":
            (tree / path).mkdir(parents=True, exist_ok=True)
        elif kind == "char":
            os.mknod(tree / path, stat.S_IFCHR, os.makedev(*map(int, device)))
        if (tree / path).exists():
            (tree / path).chmod(int(mode, 8))


def set_times(tree):
    """Dates every file by the last commit, so that the same sources give the same image."""
    time = int(os.environ["SOURCE_DATE_EPOCH"])
    for path in [tree.root, *tree.root.rglob("*")]:
        os.utime(path, (time, time), follow_symlinks=False)


def main(kernel):
    os.umask(0o022)
    tree = Tree(SOURCE / "build/image/rootfs")
    packages = Packages(IMAGE / "third-party.txt")

    packages.install(tree)
    add_certificates(tree, packages)
    add_source_builds(tree)
    with tree.package("kernel"):
        tree.copy(kernel / "modules", "lib/modules")
        tree.copy(kernel / "source/COPYING", "usr/share/licenses/linux")
    tree.copy(SOURCE / "files", "/")
    for binary in tree.install(SOURCE / "build/armhf/shipped.txt"):
        if "libstdc++.so.6" in needed_libraries(binary):
            sys.exit(f"{binary} loads libstdc++.so, which nearly doubles the time it takes to start")

    fill_in_release(tree)
    enable_services(tree)
    packages.add_libraries(tree)
    packages.add_licences(tree)
    write_package_records(tree)
    apply_layout(tree)
    set_times(tree)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
