"""The daemon's answers on the wire, as the Python peer sees them."""

import os
import signal

import pytest

from tests.native import bus_peer as wire
from tests.native.bus_peer import (
    ADD_OBJECT, DATA, INVOKE, LOOKUP, MAX_LENGTH, MONITOR_OBJECT, NOTIFY, NUMBER, PING, REMOVE_OBJECT, STATUS, SUBSCRIBE,
    UNSUBSCRIBE, records, signed,
)  # fmt: skip
from tests.support import wait_for

UNKNOWN = 5000


def events(peer):
    return [(message["method"], message["data"]) for message in peer.drain() if message.kind == INVOKE]


def test_ping_other_types_and_other_versions(bus):
    peer = bus.peer()
    peer.send(PING, 7, 99, version=1, objpath="x")
    echo, status = peer.receive(), peer.receive()
    assert (echo.version, echo.kind, echo.seq, echo.peer, echo.attributes) == (0, DATA, 7, 99, {"objpath": "x"})
    assert (status.version, status.kind, status.seq, status.peer, status["status"]) == (0, STATUS, 7, 99, 0)
    assert [peer.status(kind) for kind in (0, 11, 12, 255)] == [1] * 4


def test_refusals(bus):
    peer, other = bus.peer(), bus.peer()
    own, foreign = peer.add("own"), other.add("foreign")

    for kind, attributes, status in [
        (ADD_OBJECT, dict(objpath="foreign", signature={}), 2),
        (ADD_OBJECT, dict(objpath="nameless", signature={"": {}}), 2),
        (REMOVE_OBJECT, {}, 2),
        (REMOVE_OBJECT, dict(objid=b"\1"), 2),
        (REMOVE_OBJECT, dict(objid=UNKNOWN), 4),
        (REMOVE_OBJECT, dict(objid=foreign), 6),
        (REMOVE_OBJECT, dict(objid=1), 6),
        (INVOKE, dict(objid=foreign), 2),
        (INVOKE, dict(objid=foreign, method=b"unterminated"), 2),
        (INVOKE, dict(objid=UNKNOWN, method="m"), 4),
        (INVOKE, dict(objid=1, method="m"), 1),
        (INVOKE, dict(objid=1, method="register"), 2),
        (INVOKE, dict(objid=1, method="register", data={"object": UNKNOWN, "pattern": "a"}), 4),
        (INVOKE, dict(objid=1, method="register", data={"object": signed(foreign), "pattern": "a"}), 6),
        (INVOKE, dict(objid=1, method="register", data={"object": 2, "pattern": "a"}), 6),
        (INVOKE, dict(objid=1, method="send", data={"id": "a"}), 2),
        (INVOKE, dict(objid=2, method="m"), 1),
        (INVOKE, dict(objid=3, method="m"), 3),
        (SUBSCRIBE, dict(objid=own, target=b""), 2),
        (SUBSCRIBE, dict(objid=own, target=own), 2),
        (SUBSCRIBE, dict(objid=foreign, target=own), 2),
        (SUBSCRIBE, dict(objid=UNKNOWN, target=foreign), 4),
        (SUBSCRIBE, dict(objid=own, target=1), 4),
        (UNSUBSCRIBE, dict(objid=own, target=foreign), 4),
        (NOTIFY, dict(objid=own), 2),
        (NOTIFY, dict(objid=UNKNOWN, method="m"), 4),
        (NOTIFY, dict(objid=foreign, method="m"), 6),
        (NOTIFY, dict(objid=own, method="m", no_reply=b"\1\1"), 0),
    ]:
        assert peer.request(kind, **attributes) == (status, []), (kind, attributes)
    assert peer.lookup("foreign") == foreign and other.drain() == []


def test_a_type_is_shared_and_dies_with_its_last_object(bus):
    peer = bus.peer()
    methods = {"m": {"a": wire.STRING}}
    _, [first] = peer.request(ADD_OBJECT, objpath="a", signature=methods)
    _, [second] = peer.request(ADD_OBJECT, objpath="b", objtype=first["objtype"])
    assert list(second) == ["objid"]
    assert peer.request(LOOKUP, objpath="b") == (0, [{**first, **second, "objpath": "b", "signature": methods}])

    assert peer.request(REMOVE_OBJECT, objid=first["objid"]) == (0, [{"objid": first["objid"]}])
    assert peer.request(REMOVE_OBJECT, objid=second["objid"]) == (0, [first | second])
    assert peer.status(ADD_OBJECT, objpath="c", objtype=first["objtype"]) == 0
    assert peer.request(LOOKUP) == peer.request(LOOKUP, objpath="c") == (0, [])


def test_calls_are_routed_and_cannot_be_forged(bus):
    owner, caller, forger = bus.peer(), bus.peer(), bus.peer()
    number = owner.add("o")
    seq = caller.start(INVOKE, number, objid=number, method="m", data={"a": 1}, user="admin", no_reply=1, version=1)
    call = owner.next()
    assert (call.version, call.kind, call.seq, call.peer) == (0, INVOKE, seq, caller.id)
    assert call.attributes == {"objid": number, "method": "m", "user": "root", "group": "root", "data": {"a": 1}}

    forger.answer(call, {"forged": True}, status=9)
    assert forger.drain() == []
    owner.send(STATUS, seq, caller.id, objid=number)
    owner.answer(call, {"n": 1}, {"n": 2}, status=8)
    status, replies = caller.finish(seq)
    assert (status.peer, status["status"], [reply["data"] for reply in replies]) == (number, 8, [{"n": 1}, {"n": 2}])


def test_descriptors_pass_both_ways_to_a_library_server(bus, local):
    local.start("bus-sample-server", bus.socket)
    bus.ubus("-t0", "wait_for", "sample")
    peer = bus.peer()
    number = peer.lookup("sample")
    read_end, write_end = os.pipe()
    os.write(write_end, b"hello")
    os.close(write_end)

    seq = peer.start(INVOKE, number, objid=number, method="shout", data={"suffix": "!"}, fds=[read_end])
    assert os.read(peer.finish(seq)[0].fd, 100) == b"hello!"
    assert peer.call(number, "report")[1][0]["caller"] == "root:root@sample"
    assert peer.call(number, "other")[0] == 3
    assert peer.status(INVOKE, number, objid=number, method="echo") == 2


def test_the_longest_messages(bus):
    owner, caller = bus.peer(), bus.peer()
    number = owner.add("o")
    longest = "x" * (MAX_LENGTH - 9)
    assert caller.request(PING, objpath=longest) == (0, [{"objpath": longest}])

    # These fit as they are sent, and no longer with the sender's names.
    data = bytes(MAX_LENGTH - 24)
    assert caller.status(INVOKE, number, objid=number, method="m", data=data) == 2
    assert owner.status(NOTIFY, objid=number, method="m", data=data) == 2
    caller.start(INVOKE, number, objid=number, method="m", data=data[24:])
    assert len(owner.next().payload) == MAX_LENGTH - 4


def test_events(bus):
    listener, sender = bus.peer(), bus.peer()
    both = listener.add()
    assert [listener.listen(pattern, both) for pattern in ("a*", "ab", "c")] == [0] * 3
    assert sender.listen("*") == 0
    for name in "a", "ab", "b", "c", "cd":
        assert sender.send_event(name, {"name": name}) == 0

    assert events(listener) == [(name, {"name": name}) for name in ("a", "ab", "c")]
    assert events(sender) == []
    listener.request(REMOVE_OBJECT, objid=both)
    sender.send_event("a")
    assert events(listener) == []


def test_an_added_object_is_announced_after_its_reply_and_an_event_is_sent_before_its_status(bus):
    adder, listener, monitor = bus.peer(), bus.peer(), bus.peer()
    assert listener.listen("*") == adder.listen("ubus.object.add") == 0
    assert monitor.call(MONITOR_OBJECT, "add")[0] == 0
    names = {adder.id: "adder", listener.id: "listener"}

    def sent_for(action):
        """(receiver, type) of what the daemon sends for the action, in the order that it sends it."""
        action()
        seq = adder.start(PING)
        adder.finish(seq)
        sent = []
        while True:
            copy = dict(records(monitor.next().payload))
            receiver, copied_seq, kind = (NUMBER[1](copy[field]) for field in (0, 3, 4))
            if copy[2] != b"\1" or receiver not in names:
                continue
            if receiver == adder.id and copied_seq == seq:
                if kind == STATUS:
                    return sent
                continue
            sent.append((names[receiver], kind))

    added = sent_for(lambda: adder.add("x"))
    assert added[:2] == [("adder", DATA), ("adder", STATUS)]
    assert sorted(added[2:]) == [("adder", INVOKE), ("listener", INVOKE)]
    assert sent_for(lambda: adder.send_event("e")) == [("listener", INVOKE), ("adder", STATUS)]


def test_notifications(bus):
    owner, first, second = bus.peer(), bus.peer(), bus.peer()
    source, one, two = owner.add("o"), first.add(), second.add()
    first.request(SUBSCRIBE, objid=one, target=source)
    second.request(SUBSCRIBE, objid=two, target=source)
    assert [(m.kind, m.attributes) for m in owner.drain()] == [(NOTIFY, {"objid": source, "active": 1})]

    seq = owner.start(NOTIFY, objid=source, method="up", data={"a": 1})
    assert owner.finish(seq)[0].attributes == {"objid": source, "subscribers": [one, two], "status": 0}
    assert first.next().attributes == {"objid": one, "method": "up", "user": "root", "group": "root", "data": {"a": 1}}
    second.answer(second.next(), status=8)
    status, _ = owner.finish(seq)
    assert (status.peer, status["status"]) == (two, 8)

    assert second.status(UNSUBSCRIBE, objid=two, target=source) == 0
    owner.notify(source, "quiet")
    assert first.next()["no_reply"] == 1 and owner.drain() == second.drain() == []
    first.request(UNSUBSCRIBE, objid=one, target=source)
    assert owner.next()["active"] == 0


def test_a_killed_owner_is_announced(bus, local):
    peer = bus.peer()
    peer.listen("ubus.object.*")
    server = local.start("bus-sample-server", bus.socket)
    added = peer.next()
    number, subscriber = peer.lookup("sample"), peer.add()
    assert (added["method"], added["data"]) == ("ubus.object.add", {"id": signed(number), "path": "sample"})
    assert peer.status(ADD_OBJECT, objpath="sample") == 2
    peer.request(SUBSCRIBE, objid=subscriber, target=number)

    server.stop(signal.SIGKILL)
    lost, removed = peer.next(), peer.next()
    assert (lost.kind, lost.attributes) == (UNSUBSCRIBE, {"objid": subscriber, "target": number})
    assert (removed["method"], removed["data"]) == ("ubus.object.remove", added["data"])


def test_a_server_waits_for_the_daemon_and_outlives_it(bus, local):
    bus.daemon.stop()
    local.start("bus-sample-server", bus.socket).wait_for_output("failed to connect to ubus\n")
    for _ in range(2):
        bus.start()
        wait_for(lambda: "sample" in bus.ubus("list").out)
        assert bus.call("sample", "report")["connections"] == 1
        bus.daemon.stop(signal.SIGKILL)


@pytest.mark.parametrize("arguments, status, text", [("-x", 1, "Usage: ravad [<options>]"), ("-s /a/b/c", 255, "usock: ")])
def test_failing_to_start(run, arguments, status, text):
    result = run(f"ravad {arguments}", check=False)
    assert result.returncode == status and text in result.stderr
