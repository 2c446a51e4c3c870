"""A router under test: the image, booted through UEFI in QEMU."""

import json
import re
import shlex
import struct
import subprocess
from pathlib import Path

from image.machine import INITRAMFS_IMAGE, disk_device, network_device, qemu_command
from tests.support import BUILD, TIMEOUT, Result, wait_for, wait_for_command
from tests.system.lab.channels import Agent, Console, Monitor, connect

BOOT_TIMEOUT = 400
TOOLS_DISK = BUILD / "lab/tools.squashfs"
SSH_HOST_KEY = BUILD / "lab/dropbear_rsa_host_key"
TOOLS = "/tmp/lab"
KERNEL_START = "Booting Linux on physical CPU"
CONSOLE_GATE = "Please press Enter to activate this console."
SHELL_PROMPT = r"[~/] ?# "

# Typed on the console. The nodes are made by hand, so that the lab does not depend on the hotplug rules under test.
START_AGENT = [
    "disk=$(grep -lx lab-tools /sys/block/vd*/serial); port=$(grep -lx lab /sys/class/virtio-ports/*/name)",
    "mknod /dev/lab-tools b $(tr : ' ' <${disk%/*}/dev); mknod /dev/lab-port c $(tr : ' ' <${port%/*}/dev)",
    f"mkdir -p {TOOLS}; mount -t squashfs -o ro /dev/lab-tools {TOOLS}; {TOOLS}/bin/lab-agent /dev/lab-port",
]

# A scenario's own `ip` is iproute2's. The router's scripts do not inherit the function, and keep busybox's.
PRELUDE = f'PATH=/usr/sbin:/usr/bin:/sbin:/bin:{TOOLS}/bin; ip() {{ {TOOLS}/bin/ip "$@"; }}\n'

# The end of the boot is told to the system log. Without a log, it shows in that no boot script runs any more.
WAIT_FOR_INIT = """
idle=0
until [ $idle = 8 ]; do
    if pgrep -P 1 -f /etc/rc.d/S >/dev/null; then
        idle=0
    else
        rirudar 2>/dev/null | grep -q -e '- init complete -' && break
        idle=$((idle + 1))
    fi
    sleep 0.5
done
"""


class GuestProcess:
    """A command running in the background in the guest."""

    def __init__(self, router, script, log):
        self._router = router
        self._log = log
        self.pid = int(router.run(f"setsid sh -c {shlex.quote(PRELUDE + script)} >{log} 2>&1 & echo $!").out)

    @property
    def output(self):
        return self._router.read(self._log)

    @property
    def running(self):
        return self._router.run(f"grep -q '^State:.[^Z]' /proc/{self.pid}/status", check=False).ok

    def wait_for_output(self, text, timeout=TIMEOUT):
        __tracebackhide__ = True
        self._router.wait_for(f"cat {self._log}", text, timeout)
        return self

    def wait(self, timeout=TIMEOUT):
        wait_for(lambda: not self.running, f"the end of process {self.pid}", timeout, 0.2)

    def stop(self, signal="TERM"):
        self._router.run(f"kill -{signal} -{self.pid} || kill -{signal} {self.pid}", check=False)
        self.wait()


class Router:
    """See `Lab.router` for the arguments."""

    def __init__(self, lab, nics, kernel=INITRAMFS_IMAGE, append="", disks=(), memory=256, qemu_args=(),
                 hardware_random=True):
        self._lab = lab
        self.name = lab.new_name("router")
        self.disks = list(disks)
        self.macs = [lab.new_mac() for _ in nics]
        monitor, agent = lab.new_path("qmp"), lab.new_path("agent")

        command = [*qemu_command(memory, hardware_random), "-serial", "stdio", "-qmp", f"unix:{monitor},server=on,wait=off"]
        if kernel:
            command += ["-kernel", kernel, "-append", f"console=ttyAMA0 {append}".strip()]
        for index, segment in enumerate(nics):
            backend = f"tap,ifname={self._new_tap(segment)},script=no,downscript=no,vnet_hdr=off"
            command += network_device(f"eth{index}", backend, self.macs[index])
        for index, disk in enumerate(disks):
            command += disk_device(f"disk{index}", disk)
        command += [
            *("-drive", f"if=none,id=tools,format=raw,readonly=on,file={TOOLS_DISK}"),
            *("-device", "virtio-blk-pci,drive=tools,serial=lab-tools"),
            *("-chardev", f"socket,id=agent,path={agent},server=on,wait=off"),
            *("-device", "virtio-serial-pci", "-device", "virtserialport,chardev=agent,name=lab"),
            *("-device", "pcie-root-port,id=card-slot,chassis=1"),
            *qemu_args,
        ]

        self.qemu = lab.switch.start(command, stdin=subprocess.PIPE)
        self.console = Console(self.qemu)
        try:
            self.qmp = Monitor(connect(monitor, self.qemu))
            self._agent = Agent(connect(agent, self.qemu))
        except (OSError, ValueError) as error:
            self.qemu.stop()
            raise AssertionError(f"QEMU did not start:\n{self.qemu.output}") from error

    def _new_tap(self, segment):
        tap = self._lab.new_name("tap")
        self._lab.switch.run(f"ip tuntap add dev {tap} mode tap")
        segment.plug(tap)
        return tap

    # Booting

    def wait_for_boot(self, password=None):
        """Logs in on the console, starts the agent, and waits until the boot scripts are done."""
        self._agent.attached = False
        gate = self.console.expect(f"{CONSOLE_GATE}|Kernel panic.*", BOOT_TIMEOUT)[0]
        assert gate == CONSOLE_GATE, gate
        self.console.send("\n")
        while (prompt := self.console.expect(f"login: |Password: |{SHELL_PROMPT}")[0]).endswith(": "):
            assert prompt == "login: " or password is not None, "the console asks for a password"
            self.console.send("root\n" if prompt == "login: " else f"{password}\n")
        self.attach()
        if "- init complete -" not in self.console.text.rpartition(KERNEL_START)[2]:
            self.run(WAIT_FOR_INIT, timeout=BOOT_TIMEOUT)

    def attach(self):
        """Starts the agent from a root shell on the console, such as that of failsafe mode."""
        for line in START_AGENT:
            self.console.send(f"{line}\n")
        self._agent.attach()

    def reboot(self, command="reboot", password=None):
        """Runs a command that restarts the machine, and waits until it is up again."""
        self.console.skip()
        self.run(f"(sleep 1; {command}) >/dev/console 2>&1 &")
        self.wait_for_restart(password)

    def reset(self, password=None):
        """Pulls the plug, and waits until the machine is up again."""
        self.console.skip()
        self.qmp("system_reset")
        self.wait_for_restart(password)

    def wait_for_restart(self, password=None):
        self._agent.attached = False
        self.console.expect(KERNEL_START, BOOT_TIMEOUT)
        self.wait_for_boot(password)

    def close(self):
        """Switches the machine off without a shutdown."""
        self._agent.attached = False
        self.qemu.stop()

    # Commands and files

    def run(self, *command, input=b"", check=True, text=True, timeout=TIMEOUT):
        """Runs a shell script, or separate arguments, to the end. Unless `check` is false, it must succeed."""
        __tracebackhide__ = True
        script = self._script(command)
        data = input.encode() if isinstance(input, str) else input
        status, *streams = self._agent.run((PRELUDE + script).encode(), data, timeout)
        result = Result(script, status, *(s.decode(errors="surrogateescape") if text else s for s in streams))
        return result.check() if check else result

    def start(self, *command):
        return GuestProcess(self, self._script(command), f"/tmp/{self._lab.new_name('lab-process')}.log")

    def wait_for(self, command, text="", timeout=TIMEOUT):
        """Repeats a shell command until it succeeds with `text` in its output."""
        __tracebackhide__ = True
        return wait_for_command(self, command, text, timeout, interval=0.3)

    def write(self, path, content, mode=0o644):
        """Creates or overwrites a file, and the directories that lead to it."""
        file, directory = shlex.quote(str(path)), shlex.quote(str(Path(path).parent))
        self.run(f"mkdir -p {directory} && cat >{file} && chmod {mode:o} {file}", input=content)

    def put(self, source, path):
        """Copies a file from the build machine."""
        self.write(path, Path(source).read_bytes(), Path(source).stat().st_mode & 0o777)

    def read(self, path, text=True):
        return self.run("cat", path, text=text).stdout

    def ubus(self, path, method, **arguments):
        """Calls a method on the bus, and returns its reply, if there is one."""
        __tracebackhide__ = True
        reply = self.run("ubus", "call", path, method, json.dumps(arguments)).out
        return json.loads(reply) if reply else None

    @staticmethod
    def _script(command):
        return str(command[0]) if len(command) == 1 else shlex.join(map(str, command))

    # Hardware

    def set_link(self, device, up):
        """Plugs or pulls the cable of eth0, eth1, ..."""
        self.qmp("set_link", name=device, up=up)

    def send_button_event(self, action, seconds):
        """Of the reset button, as a driver would: the kernel passes on a uevent that root sends it."""
        fields = f"{action}@/button ACTION={action} SUBSYSTEM=button BUTTON=reset SEEN={seconds} "
        event = fields.replace(" ", "\0").encode()
        first_user_type, request = 16, 1
        message = struct.pack("<IHHII", 16 + len(event), first_user_type, request, 0, 0) + event
        self.run(f"socat -u - SOCKET-SENDTO:16:3:15:x{'00' * 10}", input=message)

    def plug_nic(self, segment):
        """Puts a network card into the machine's one hot-plug slot."""
        self.qmp("netdev_add", type="tap", id="card", ifname=self._new_tap(segment), script="no", downscript="no")
        card = {"id": "card", "netdev": "card", "bus": "card-slot", "mac": self._lab.new_mac(), "romfile": ""}
        self.qmp("device_add", driver="virtio-net-pci", **card)

    def unplug_nic(self):
        self.qmp("device_del", id="card")
        self.qmp.wait_for_event("DEVICE_DELETED")
        self.qmp("netdev_del", id="card")

    def report(self):
        kernel_start_up = re.compile(f"{KERNEL_START}.*?Freeing unused kernel image", re.DOTALL)
        yield f"{self.name}: console", kernel_start_up.sub("...", self.console.text).replace("\r", "")
        if self._agent.attached and self.qemu.running:
            try:
                yield f"{self.name}: system log", self.run("rirudar", check=False, timeout=15).stdout
            except (AssertionError, OSError) as error:
                yield f"{self.name}: system log", f"not available: {error}"
