"""Assembles file trees for the router: our files, files of Debian's packages, and the libraries that they need."""

import shutil
import struct
import subprocess
import sys
from contextlib import contextmanager
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
STRIP = "arm-linux-gnueabihf-strip"


def output_of(*command):
    """Runs a build step and returns what it printed. A step that fails has said why."""
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if done.returncode:
        sys.exit(done.returncode)
    return done.stdout.strip()


def read_lines(path):
    """The lines of a list, without comments."""
    return [line for raw in Path(path).read_text().splitlines() if (line := raw.partition("#")[0].strip())]


def needed_libraries(path):
    """The DT_NEEDED entries of a 32-bit little-endian ELF file; none for any other file."""
    sht_dynamic, dt_needed = 6, 1
    data = path.read_bytes()
    if not data.startswith(b"\x7fELF\x01\x01"):
        return []
    table, entry_size, count = struct.unpack_from("<I10xHH", data, 32)
    sections = [struct.unpack_from("<4xI8xIII", data, table + index * entry_size) for index in range(count)]
    names = []
    for kind, offset, size, link in sections:
        if kind == sht_dynamic:
            strings = sections[link][1]
            entries = struct.iter_unpack("<II", data[offset : offset + size])
            starts = [strings + value for tag, value in entries if tag == dt_needed]
            names += [data[start : data.index(0, start)].decode() for start in starts]
    return names


class Tree:
    """A directory that starts empty. What is added later replaces what was there."""

    def __init__(self, root):
        self.root = Path(root)
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.owners = {}  # the package of each file
        self._package = "base-files"

    def __truediv__(self, path):
        return self.root / str(path).lstrip("/")

    @contextmanager
    def package(self, name):
        """What is added meanwhile belongs to this package."""
        outer, self._package = self._package, name
        yield
        self._package = outer

    def _vacate(self, path):
        file = self / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.unlink(missing_ok=True)
        self.owners[file] = self._package
        return file

    def link(self, path, target):
        self._vacate(path).symlink_to(target)

    def write(self, path, data):
        self._vacate(path).write_bytes(data)

    def copy(self, source, path):
        """Copies a file, a link or a directory's contents. Of a mode, only the executable bit is kept."""
        source = Path(source)
        if source.is_symlink():
            self.link(path, source.readlink())
        elif source.is_dir():
            (self / path).mkdir(parents=True, exist_ok=True)
            for child in source.iterdir():
                self.copy(child, f"{path}/{child.name}")
        else:
            shutil.copyfile(source, self._vacate(path))
            (self / path).chmod(0o755 if source.stat().st_mode & 0o100 else 0o644)

    def install(self, listing):
        """Adds what CMake has listed, and returns the binaries among it, which are stripped."""
        binaries = []
        for line in Path(listing).read_text().splitlines():
            kind, path, source = line.split("\t")
            if kind == "link":
                self.link(path, source)
            else:
                self.copy(source, path)
            if kind == "binary":
                binaries.append(self / path)
        if binaries:
            output_of(STRIP, "--strip-unneeded", "--remove-section=.comment", *binaries)
        return binaries

    def files(self):
        return sorted(path for path in self.root.rglob("*") if path.is_file() and not path.is_symlink())


class Packages:
    """Debian's packages, as named by a manifest in the format of image/third-party.txt."""

    def __init__(self, manifest):
        self._entries = {}
        for line in read_lines(manifest):
            if line.startswith("["):
                entries = self._entries.setdefault(line.strip("[]"), [])
            else:
                entries.append(line.partition(" -> ")[::2])
        self.root = Path(output_of(SOURCE / "image/fetch", *self._entries))
        self._libraries = {path.name: path for path in self.root.glob("*/usr/lib/arm-linux-gnueabihf/*.so*")}
        self._used = set(self._entries)

    def install(self, tree):
        for package, entries in self._entries.items():
            for pattern, new_path in entries:
                matches = list((self.root / package).glob(pattern.lstrip("/")))
                if not matches:
                    sys.exit(f"the package {package} has no {pattern}")
                with tree.package(package):
                    for file in matches:
                        tree.copy(file.resolve(), new_path or file.relative_to(self.root / package))

    def add_libraries(self, tree, present=()):
        """Puts every library that the tree's ELF files need into its /lib, unless it is among `present`."""
        present = {*present, *(path.name for folder in ("lib", "usr/lib") for path in (tree / folder).glob("*.so*"))}
        pending = tree.files()
        while pending:
            file = pending.pop()
            for name in set(needed_libraries(file)) - present:
                if name not in self._libraries:
                    sys.exit(f"/{file.relative_to(tree.root)} needs {name}, which no listed package provides")
                package = self._libraries[name].relative_to(self.root).parts[0]
                self._used.add(package)
                with tree.package(package):
                    tree.copy(self._libraries[name].resolve(), f"lib/{name}")
                (tree / f"lib/{name}").chmod(0o755)
                present.add(name)
                pending.append(tree / f"lib/{name}")

    def add_licences(self, tree):
        for package in self._used:
            # A package may share its documents with another one of the same source.
            documents = self.root / package / "usr/share/doc" / package
            owner = documents.readlink().name if documents.is_symlink() else package
            tree.copy(self.root / owner / "usr/share/doc" / owner / "copyright", f"usr/share/licenses/{package}")
        tree.copy("/usr/share/common-licenses", "usr/share/common-licenses")
