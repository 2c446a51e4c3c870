"""What the tests of the base system's scripts share."""

import json
import shlex
import textwrap


def fake_sys(sandbox, files):
    """Replaces /sys with the given files."""
    sandbox.run("mount -t tmpfs sys /sys")
    for path, content in files.items():
        sandbox.write(f"/sys/{path}", content)


def fake_proc(sandbox, files):
    """Replaces /proc with the given files, and with /proc/self, which the sanitizers need."""
    sandbox.run("mkdir /real && mount --rbind /proc /real && mount -t tmpfs proc /proc && ln -s /real/self /proc")
    for path, content in files.items():
        sandbox.write(f"/proc/{path}", content)


def record_calls(sandbox, *commands):
    """Replaces the commands. Returns a function that gives the command lines run since it was last called."""
    for command in commands:
        sandbox.stub(command, 'echo "${0##*/} $*" >>/tmp/calls')
    sandbox.write("/tmp/calls", "")
    return lambda: sandbox.run("cat /tmp/calls && : >/tmp/calls").stdout.splitlines()


def configure(sandbox, package, text):
    """Writes a package in short form: a type and perhaps a name, then indented `option=value` and `list+=item`."""
    lines = []
    for line in textwrap.dedent(text).strip().splitlines():
        words = shlex.split(line)
        if not line.startswith(" "):
            lines.append(shlex.join(["config", *words]))
            continue
        for name, _, value in (word.partition("=") for word in words):
            lines.append(shlex.join(["list" if name.endswith("+") else "option", name.rstrip("+"), value]))
    sandbox.write(f"/etc/config/{package}", "\n".join(lines) + "\n")


def sections(sandbox, package):
    """A package as (type, name or None, options), with lists as lists."""
    found = []
    for kind, *words in filter(None, map(shlex.split, sandbox.run("uci", "export", package).stdout.splitlines())):
        if kind == "config":
            found.append((words[0], words[1] if words[1:] else None, {}))
        elif kind == "option":
            found[-1][2][words[0]] = words[1]
        elif kind == "list":
            found[-1][2].setdefault(words[0], []).append(words[1])
    return found


def interface(name, device, *subnets, **members):
    """An entry of the network manager's dump."""
    addresses = [{"address": address, "mask": int(mask)} for address, mask in (s.split("/") for s in subnets)]
    return {
        "interface": name,
        "up": True,
        "proto": "static",
        "l3_device": device,
        "ipv4-address": [entry for entry in addresses if "." in entry["address"]],
        "ipv6-address": [entry for entry in addresses if ":" in entry["address"]],
    } | members


class Bus:
    """Stands in for `ubus`: answers for the network manager, and keeps what is sent to anybody else."""

    def __init__(self, sandbox, *interfaces):
        self._sandbox = sandbox
        self.set_interfaces(*interfaces)
        sandbox.stub("ubus", '[ "$3" != dump ] || exec cat /tmp/dump\nprintf "%s %s %s\\n" "$2" "$3" "$4" >>/tmp/sent')
        sandbox.write("/tmp/sent", "")

    def set_interfaces(self, *interfaces):
        self._sandbox.write("/tmp/dump", json.dumps({"interface": interfaces}))

    def take_calls(self):
        lines = self._sandbox.run("cat /tmp/sent && : >/tmp/sent").stdout.splitlines()
        return [(path, method, json.loads(data)) for path, method, data in (line.split(" ", 2) for line in lines)]

    def take_service(self):
        """The one service definition that has been sent."""
        [definition] = [message for _, method, message in self.take_calls() if method in ("set", "add")]
        return definition
