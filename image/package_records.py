"""The records of what is installed, as a package manager would leave them. Backups are made from them."""

import hashlib
from collections import defaultdict
from fnmatch import fnmatchcase

from image.tree import SOURCE, read_lines

RECORDS = "lib/apk/packages"


def write_package_records(tree):
    patterns = read_lines(SOURCE / "image/conffiles.txt")
    packages = defaultdict(list)
    for file, package in sorted(tree.owners.items()):
        packages[package].append(f"/{file.relative_to(tree.root)}")

    for package, paths in packages.items():
        tree.write(f"{RECORDS}/{package}.list", "".join(f"{path}\n" for path in paths).encode())
        conffiles = [path for path in paths if any(fnmatchcase(path, pattern) for pattern in patterns)]
        lines = [f"{path} {hashlib.sha256((tree / path).read_bytes()).hexdigest()}\n" for path in conffiles]
        if lines:
            tree.write(f"{RECORDS}/{package}.conffiles_static", "".join(lines).encode())
