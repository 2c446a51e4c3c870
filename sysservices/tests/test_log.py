"""dora and rirudar on a private bus, with a /dev of their own."""

import json
import re
import signal
import socket
import time

import pytest

from tests.native import bus_peer
from tests.support import wait_for

DATE = r"\w{3} [ \d]\d \d\d:\d\d:\d\d"


def isolate_dev(sandbox):
    """Sandboxes share /dev, and would take /dev/log from each other."""
    sandbox.run("""set -e
        mkdir /tmp/dev
        for node in null urandom; do touch /tmp/dev/$node; mount --bind /dev/$node /tmp/dev/$node; done
        mount --rbind /tmp/dev /dev
    """)


class Log:
    def __init__(self, sandbox, bus):
        self.sandbox, self.bus = sandbox, bus
        isolate_dev(sandbox)
        self.start()

    def start(self):
        self.daemon = self.sandbox.start("dora", "-S", 64).wait_for_output("log: connected to ubus")

    def send(self, *lines):
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as client:
            client.connect(str(self.sandbox.path("/dev/log")))
            for line in lines:
                client.send(line.encode())

    def entries(self, **arguments):
        return self.bus.call("log", "read", stream=False, **arguments)["log"]

    def store(self, *lines):
        self.send(*lines)
        self.sandbox.wait_for("rirudar -l 1", lines[-1][-4:])

    def streams(self):
        return self.sandbox.run(f"ls -l /proc/{self.daemon.pid}/fd").stdout.count("pipe:")

    def follow(self, *options):
        before = self.streams()
        reader = self.sandbox.start("rirudar", "-f", *options)
        wait_for(lambda: self.streams() > before, "the reader")
        return reader

    def repeat_until(self, line, condition):
        wait_for(lambda: self.send(line) or condition(), f"{line} to get through", interval=0.2)


@pytest.fixture
def log(sandbox, sandbox_bus):
    return Log(sandbox, sandbox_bus)


def test_the_bus_object(log):
    start = time.time()
    log.store("<30>Jan  5 12:34:56 first", "<190>only for the debug ring", "<14>last")
    first, last = log.entries()
    assert list(first.items())[:4] == [("msg", "first"), ("id", 0), ("priority", 30), ("source", 1)]
    assert start - 0.001 <= first["time"] / 1000 <= time.time()
    assert (log.entries(lines=1), log.entries(lines=0), log.entries(lines=9)) == ([last], [], [first, last])

    subscriber = log.bus.peer()
    assert subscriber.status(bus_peer.SUBSCRIBE, objid=subscriber.add(), target=subscriber.lookup("log")) == 0
    log.bus.call("log", "write", event="x" * 2000)
    notification = subscriber.next()
    assert (notification["method"], notification["data"]["msg"], notification["data"]["id"]) == ("message", "x" * 1023, 2)


def test_it_drops_its_privileges_and_still_returns_to_the_bus(log, sandbox):
    sandbox.wait_for(f"cat /proc/{log.daemon.pid}/status", "Uid:\t514\t514\t514\t514\nGid:\t514\t514\t514\t514")
    log.store("<14>kept")
    log.bus.daemon.stop()
    log.bus.start()
    assert "kept" in sandbox.run("rirudar").out


def test_printing_and_filtering(log, sandbox):
    log.store("<3>one", "<28>two", "<103>three", "<1022>four")
    lines = ["kern.err one", "daemon.warn two", "<unknown>.debug three", "<unknown>.info four"]
    for options, expected in {
        "": lines,
        "-l 2": lines[2:],
        "-z 3 -z 0 -Z 3": lines[:2],
        "-Z 0 -Z 12": [lines[1], lines[3]],
        r"-e '^t.\{2\}$'": [lines[1]],
        "-e '['": lines,
    }.items():
        assert re.findall(rf"^\w{{3}} {DATE} \d{{4}} (.*)", sandbox.run(f"rirudar {options}").stdout, re.M) == expected

    stored = log.entries()[-1]["time"]
    date = time.asctime(time.gmtime(stored // 1000))
    assert sandbox.run("TZ=UTC0 rirudar -t -l 1").out == f"{date} [{stored // 1000}.{stored % 1000:03}] {lines[3]}"

    for options, status, message in [
        ("-c", 1, "Usage: "),
        ("-r server", 1, "Usage: "),
        ("-s /absent", 255, "Failed to connect to ubus\n"),
        ("-F /absent/log", 255, "failed to open /absent/log: No such file or directory\n"),
    ]:
        result = sandbox.run(f"rirudar {options}", check=False)
        assert result.returncode == status and result.stderr.startswith(message)


def test_following_across_a_restart(log, sandbox):
    log.store("<14>old news")
    idle = log.streams()
    reader = log.follow("-p", "/tmp/pid")
    log.send("<14>before")
    reader.wait_for_output("before")
    assert sandbox.read("/tmp/pid") == str(reader.pid) and "old news" not in reader.output

    log.daemon.stop()
    log.start()
    log.repeat_until("<14>after", lambda: "after" in reader.output)
    assert reader.stop() == 0 and not sandbox.path("/tmp/pid").exists()
    wait_for(lambda: log.streams() == idle, "the reader's pipe to be closed")


def test_a_stopped_reader_holds_up_nobody_and_is_not_buffered_for_without_end(log, sandbox):
    stopped, lively = log.follow(), log.follow()
    stopped.signal(signal.SIGSTOP)
    numbers = range(6000)
    for batch in range(0, len(numbers), 500):
        log.send(*(f"<14>{'x' * 400} {number}." for number in numbers[batch : batch + 500]))
        lively.wait_for_output(f" {batch + 499}.")
    assert [int(number) for number in re.findall(r" (\d+)\.\n", lively.output)] == list(numbers)

    # More than a pipe holds, so the backlog has to be queued.
    # The command-line client's text, as another program reads it.
    ids = json.loads(sandbox.run("""ubus call log read '{"stream": false}' | jq -c '[.log[].id]'""").out)
    assert ids == list(numbers[-len(ids) :]) and sandbox.run("rirudar | wc -l").out == str(len(ids))

    stopped.signal(signal.SIGCONT)
    log.repeat_until("<14>caught up", lambda: "caught up" in stopped.output)
    assert 2000 < stopped.output.count("x" * 400) < 3000


def test_a_file_is_rotated_once_it_exceeds_its_size(log, sandbox):
    log.store(*(f"<14>{'x' * 470} {number:04}" for number in range(7)))
    sandbox.run("mkdir /tmp/logs && rirudar -F /tmp/logs/log -S 1")
    assert sandbox.run("cd /tmp/logs; stat -c '%n %a' *; cat log.old log | grep -o '000.$'").out.split() == (
        "log 600 log.old 600 0003 0004 0005 0006".split()
    )


@pytest.mark.parametrize("option, trailer", [("-u", ""), ("-0", "\0"), ("-f", "\n")])
def test_forwarding(log, sandbox, option, trailer):
    listen = "UDP-RECV:514" if option == "-u" else "TCP-LISTEN:514,reuseaddr"
    log.follow("-h", "h" * 120, "-r", "127.0.0.1", "514", "-P", "edge", "-z", "1", option)
    head = rf"<14>{DATE} h{{120}} edge: "

    def start_server(word):
        server = sandbox.start("socat", "-u", listen, "-")
        log.repeat_until(f"<14>{word}", lambda: word in server.output)
        return server

    server = start_server("first")
    log.send("<14>" + "x" * 1019, "<14>end")
    server.wait_for_output(f"end{trailer}")
    assert re.fullmatch(f"({head}first{trailer})+{head}x{{1004}}{trailer}{head}end{trailer}", server.output)

    server.stop()
    log.repeat_until("<14>lost", lambda: "Failed to send log data to 127.0.0.1:514" in str(log.entries()))
    start_server("again")
