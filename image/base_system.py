"""What the base system needs done when the image is built: its release filled in, and its services enabled."""

import os
import re
import subprocess

from image.tree import SOURCE

RELEASE_FILES = [
    "etc/apk/repositories.d/distfeeds.list",
    "etc/banner",
    "etc/kestova_release",
    "etc/kestova_version",
    "usr/lib/os-release",
]


def source_revision():
    git = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short=10", "HEAD"], capture_output=True, text=True)
    return git.stdout.strip() if git.returncode == 0 else "unknown"


def fill_in_release(tree):
    version = (SOURCE / "image/version").read_text().strip()
    values = {
        "VERSION": version,
        "VERSION_ID": version.lower(),
        "REVISION": source_revision(),
        "TARGET": "generic/armv7",
        "ARCH": "armhf",
        "BUILD_DATE": os.environ["SOURCE_DATE_EPOCH"],
    }
    for path in RELEASE_FILES:
        file = tree / path
        file.write_text(re.sub(r"@(\w+)@", lambda match: values[match[1]], file.read_text()))


def enable_services(tree):
    """Makes the links that each script's `enable` would, without running the router's scripts on the build machine."""
    for script in (tree / "etc/init.d").iterdir():
        for variable, order in re.findall(r"^(START|STOP)=(\d\d)\b", script.read_text(), re.MULTILINE):
            kind = "S" if variable == "START" else "K"
            tree.link(f"etc/rc.d/{kind}{order}{script.name}", f"../init.d/{script.name}")
