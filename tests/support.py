"""What all pytest files share: paths, running commands, and waiting for conditions."""

import os
import subprocess
import tempfile
import time
from pathlib import Path
from signal import SIGKILL, SIGTERM

SOURCE = Path(__file__).resolve().parent.parent
BUILD = SOURCE / "build"

# Limits only bound a failure, so they are generous enough for a heavily loaded machine.
TIMEOUT = 120


class Result(subprocess.CompletedProcess):
    """A finished command: `stdout`, `stderr` and `returncode`."""

    @property
    def ok(self):
        return self.returncode == 0

    @property
    def out(self):
        """The standard output without surrounding white space."""
        return self.stdout.strip()

    def check(self):
        __tracebackhide__ = True
        assert self.ok, f"{self.args!r} ended with status {self.returncode}\n{self.stdout}{self.stderr}"
        return self

    def __bool__(self):
        return self.ok


def wait_for(condition, what=None, timeout=TIMEOUT, interval=0.05):
    """Calls `condition` until it returns something true, and returns that."""
    __tracebackhide__ = True
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        assert time.monotonic() < deadline, f"waited {timeout} s for {what or condition}; last result: {value!r}"
        time.sleep(interval)
    return value


class Process:
    """A command running in the background, with its output collected."""

    def __init__(self, command, argv, **options):
        self.command = command
        self._log = tempfile.NamedTemporaryFile()
        options = {"stdin": subprocess.DEVNULL, "stdout": self._log, "stderr": self._log} | options
        self.popen = subprocess.Popen(argv, start_new_session=True, **options)
        self.pid = self.popen.pid

    @property
    def output(self):
        """Everything that it has written so far, to either stream."""
        return Path(self._log.name).read_bytes().decode(errors="replace")

    @property
    def running(self):
        return self.popen.poll() is None

    def wait_for_output(self, text, timeout=TIMEOUT):
        __tracebackhide__ = True
        wait_for(lambda: text in self.output or not self.running, f"{text!r} from {self.command}", timeout)
        assert text in self.output, f"{self.command} ended without printing {text!r}:\n{self.output}"
        return self

    def assert_running(self):
        __tracebackhide__ = True
        assert self.running, f"{self.command} has ended:\n{self.output}"

    def signal(self, number):
        self.popen.send_signal(number)

    def wait(self, timeout=TIMEOUT):
        return self.popen.wait(timeout)

    def stop(self, number=SIGTERM):
        """Ends it and its process group, and returns its status."""
        if self.running:
            os.killpg(self.pid, number)
            try:
                self.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, SIGKILL)
        return self.wait()


class Runner:
    """A place where commands run. A command is one string for the shell, or separate arguments."""

    shell = ["sh", "-c"]

    def __init__(self):
        self.processes = []

    def wrap(self, argv):
        """The command line that runs `argv` in this place."""
        return argv

    def _prepare(self, command, env, cwd):
        if len(command) == 1 and isinstance(command[0], list):
            command = command[0]
        elif len(command) == 1 and isinstance(command[0], str):
            command = [*self.shell, command[0]]
        argv = [word if isinstance(word, bytes) else str(word) for word in command]
        if cwd:
            argv = ["/usr/bin/env", f"--chdir={cwd}", *argv]
        return self.wrap(argv), os.environ | {name: str(value) for name, value in (env or {}).items()}

    def run(self, *command, input=None, env=None, cwd=None, check=True, text=True, timeout=TIMEOUT, **options):
        """Runs a command to its end. Unless `check` is false, it must succeed."""
        __tracebackhide__ = True
        argv, env = self._prepare(command, env, cwd)
        data = input.encode(errors="surrogateescape") if isinstance(input, str) else input or b""
        done = subprocess.run(argv, input=data, env=env, capture_output=True, timeout=timeout, **options)
        streams = [s.decode(errors="surrogateescape") if text else s for s in (done.stdout, done.stderr)]
        result = Result(command, done.returncode, *streams)
        return result.check() if check else result

    def start(self, *command, env=None, cwd=None, **options):
        """Starts a command in the background. It is stopped when this place is closed."""
        argv, env = self._prepare(command, env, cwd)
        self.processes.append(Process(command, argv, env=env, **options))
        return self.processes[-1]

    def wait_for(self, command, text="", timeout=TIMEOUT):
        """Repeats a shell command until it succeeds with `text` in its output."""
        __tracebackhide__ = True
        return wait_for_command(self, command, text, timeout)

    def close(self):
        for process in reversed(self.processes):
            process.stop()


def wait_for_command(place, command, text, timeout, interval=0.1):
    __tracebackhide__ = True
    deadline = time.monotonic() + timeout
    while not ((result := place.run(command, check=False)).ok and text in result.stdout):
        assert time.monotonic() < deadline, f"waited {timeout} s for {text or 'success'!r} from {result}"
        time.sleep(interval)
    return result
