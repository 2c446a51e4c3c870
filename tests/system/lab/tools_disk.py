"""Builds the tools disk: the agent, our test programs, and the programs of tools.txt with their libraries."""

from pathlib import Path

from image.tree import Packages, Tree, needed_libraries, output_of
from tests.support import BUILD
from tests.system.lab.router import SSH_HOST_KEY, TOOLS_DISK


def make_ssh_host_key():
    """An emulated router takes longer over its RSA key than over the rest of its boot, so the lab's share this one."""
    if not SSH_HOST_KEY.exists():
        root = BUILD / "image/rootfs"
        output_of("qemu-arm", "-L", root, root / "usr/bin/dropbearkey", "-t", "rsa", "-f", SSH_HOST_KEY)


def main():
    tree = Tree(BUILD / "lab/tools")
    packages = Packages(Path(__file__).with_name("tools.txt"))
    packages.install(tree)
    tree.install(BUILD / "armhf/test-programs.txt")
    in_image = [path.name for folder in ("lib", "usr/lib") for path in (BUILD / "image/rootfs" / folder).glob("*.so*")]
    packages.add_libraries(tree, present=in_image)

    # The tools find their own libraries, so that the router's programs run with an untouched environment.
    for file in tree.files():
        if any((tree / "lib" / name).exists() for name in needed_libraries(file)):
            output_of("patchelf", "--set-rpath", "$ORIGIN/../lib", file)
    output_of("mksquashfs", tree.root, TOOLS_DISK, "-noappend", "-quiet", "-no-progress", "-no-compression")
    make_ssh_host_key()


if __name__ == "__main__":
    main()
