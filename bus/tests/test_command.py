"""The `ubus` command, with the Python peer on the other side."""

import json
import os
import pty
import re
import signal

import pytest

from tests.native.bus_peer import ARRAY, BOOL, INT32, INT64, INVOKE, NOTIFY, PING, STRING, TABLE
from tests.support import wait_for


def test_listing(bus):
    owner = bus.peer()
    arguments = {"a": ARRAY, "t": TABLE, "s": STRING, "i": INT32, "b": BOOL, "wide": INT64}
    number = owner.add("net", {"set": arguments, "get": {}})
    for path in "other", "net.b", "net.a", "nes":
        owner.add(path)

    assert bus.ubus("list").stdout == "nes\nnet\nnet.a\nnet.b\nother\n"
    assert bus.ubus("list", "net*").stdout == "net\nnet.a\nnet.b\n"
    assert bus.ubus("-S", "-v", "list", "net").stdout == "net\n"
    assert bus.ubus("list", "-v", "net").stdout == (
        f"'net' @{number:08x}\n"
        '\t"set":{"a":"Array","t":"Table","s":"String","i":"Integer","b":"Boolean","wide":"(unknown)"}\n'
        '\t"get":{}\n'
    )


def test_a_call_carries_json_both_ways(bus, run):
    message = {"text": 'a "b"\n', "list": [1, -(2**40), True, None], "table": {"x": 0.5}}
    calls = bus.peer().serve("mirror", echo=lambda data: data)

    printed = bus.ubus("call", "mirror", "echo", json.dumps(message)).stdout
    assert run("jq", "-e", "--argjson", "sent", json.dumps(message), ". == $sent", input=printed)
    assert bus.ubus("call", "mirror", "echo", '{"a":1}').stdout == '{\n\t"a": 1\n}\n'
    assert bus.ubus("-S", "call", "mirror", "echo").stdout == "{}\n"
    assert calls == [("echo", message), ("echo", {"a": 1}), ("echo", {})]


def test_failures(bus):
    bus.peer().serve("o", deny=lambda _: 6, odd=lambda _: 256)
    mute = bus.peer()
    mute.add("mute")
    registering = "Error while registering for event"

    for arguments, status, message in [
        (["call", "none", "m"], 4, "Command failed: Not found\n"),
        (["call", "o", "deny", "{}"], 250, "Command failed: ubus call o deny {} (Permission denied)\n"),
        (["call", "o", "deny", "[]"], 244, "Command failed: ubus call o deny [] (Parsing message data failed)\n"),
        (["call", "o", "odd"], 247, "Command failed: ubus call o odd (Unknown error: 256)\n"),
        (["-t1", "call", "mute", "m"], 249, "Command failed: ubus call mute m (Request timed out)\n"),
        (["-S", "call", "o", "deny"], 6, ""),
        (["-S", "call", "none", "m"], 4, ""),
        (["list", "none*"], 4, "Command failed: Not found\n"),
        (["list", ""], 2, "Command failed: Invalid argument\n"),
        (["send", "ubus.forged"], 6, "Command failed: Permission denied\n"),
        (["send", "event", "{"], 12, "Command failed: Parsing message data failed\n"),
        (["-t1", "wait_for", "o", "none"], 7, "Command failed: Request timed out\n"),
        (["-t1", "listen"], 0, ""),
        (["listen", "a", ""], 255, f"{registering} '': Permission denied\n"),
        (["subscribe", "mute", "none"], 255, f"{registering} 'none': Not found\n"),
        (["subscribe"], 255, "You need to specify an object to subscribe to\n"),
        (["-S", "subscribe"], 255, ""),
        (["-s", "/nowhere", "list"], 255, "Failed to connect to ubus\n"),
        (["-S", "-s", "/nowhere", "list"], 255, ""),
    ]:
        result = bus.ubus(*arguments, check=False)
        assert (result.returncode, result.stdout, result.stderr) == (status, "", message), arguments


def test_on_a_terminal_a_failed_call_is_reported_briefly(bus):
    bus.peer().serve("o", deny=lambda _: 6)
    screen, terminal = pty.openpty()
    assert bus.start_ubus("call", "o", "deny", stderr=terminal).wait() == 6
    assert os.read(screen, 100).rstrip() == b"Command failed: Permission denied"


def test_usage(bus):
    for status, cases in [
        (1, ["-v", "-x list", "-m monitor monitor", "-M x monitor", "-t soon list"]),
        (254, ["lis", "list a b", "call a", "call a b {} d", "send", "wait_for", "monitor a"]),
    ]:
        for arguments in cases:
            result = bus.ubus(*arguments.split(), check=False)
            assert result.returncode == status and "Usage: ubus [<options>] <command>" in result.stderr, arguments


def test_a_call_can_be_interrupted(bus):
    owner = bus.peer()
    owner.add("mute")
    call = bus.start_ubus("-t0", "call", "mute", "m")
    owner.next()
    assert call.stop() == -signal.SIGTERM


@pytest.mark.parametrize("ending", ["signal", "daemon"])
def test_listening(bus, ending):
    sender = bus.peer()
    listener = bus.start_ubus("listen", "a*", "ready")
    wait_for(lambda: sender.send_event("ready") or listener.output)

    bus.ubus("send", "b")
    bus.ubus("send", 'a": 1 }\n{ "forged', '{"n": 1}')
    listener.wait_for_output("forged")
    assert set(listener.output.splitlines()) == {'{ "ready": {} }', r'{ "a\": 1 }\n{ \"forged": {"n":1} }'}

    (listener if ending == "signal" else bus.daemon).stop()
    assert listener.wait() == (0 if ending == "signal" else 10)


def test_subscribing(bus):
    owner = bus.peer()
    first, second = owner.add("first"), owner.add("second")
    subscriber = bus.start_ubus("subscribe", "first", "second")
    assert [owner.next().attributes for _ in range(2)] == [{"objid": each, "active": 1} for each in (first, second)]

    owner.notify(first, "up", {"n": 1})
    owner.notify(second, 'do"wn')
    subscriber.wait_for_output("wn")
    assert subscriber.output == '{ "up": {"n":1} }\n{ "do\\"wn": {} }\n'

    subscriber.stop(signal.SIGKILL)
    assert [(m.kind, m["active"]) for m in (owner.next(), owner.next())] == [(NOTIFY, 0)] * 2


def test_wait_for_listens_before_it_looks(bus):
    owner = bus.peer()
    owner.add("early")
    monitor = start_monitor(bus, owner)
    waiting = bus.start_ubus("-t0", "wait_for", "early", "late")
    monitor.wait_for_output('"objpath":"early"')
    assert monitor.output.index('"pattern":"ubus.object.add"') < monitor.output.index("lookup:")

    assert waiting.running
    owner.add("late")
    assert waiting.wait() == 0
    bus.ubus("wait_for", "late", "early")


def start_monitor(bus, peer, *options):
    monitor = bus.start_ubus(*options, "monitor")
    wait_for(lambda: peer.status(PING) or monitor.output)
    return monitor


def test_monitoring(bus):
    owner, caller = bus.peer(), bus.peer()
    number = owner.add("o")
    everything = start_monitor(bus, caller)
    narrowed = start_monitor(bus, caller, "-m", "invoke", "-m", "ping", "-M", "r")

    caller.start(INVOKE, number, objid=number, method="m", data={"a": 1})
    owner.next()
    caller.request(200)
    caller.request(PING, objpath="last")
    call = f'<- {caller.id:08x} #{number:08x}         invoke: {{"objid":N,"method":"m","data":{{"a":1}}}}'
    forwarded = f'-> {owner.id:08x} #{caller.id:08x}         invoke: {{"objid":N,"method":"m","data":{{"a":1}},'

    def lines(monitor):
        return re.sub(r'"objid":-?\d+', '"objid":N', monitor.wait_for_output("last").output).splitlines()

    assert {call, forwarded + '"user":"root","group":"root"}'} <= set(lines(everything))
    assert f"<- {caller.id:08x} #00000000            200: {{}}" in lines(everything)
    assert [line for line in lines(narrowed) if " ping: " not in line] == [call]
    assert everything.stop() == 0


def test_the_daemon_at_its_default_path(sandbox, sandbox_bus):
    sandbox_bus.peer().serve("o", get=lambda _: {"a": 1})
    assert sandbox.run("ubus -S call o get").out == '{"a":1}'
    assert sandbox_bus.daemon.stop() == 0
    assert not sandbox.run("test -e /var/run/ubus/ubus.sock", check=False)
