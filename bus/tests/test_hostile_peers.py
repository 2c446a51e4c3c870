"""Peers that break the rules or stop reading must cost the others nothing, and leave nothing behind."""

import os
import socket
import struct
from pathlib import Path

import pytest

from tests.native.bus_peer import (
    ADD_OBJECT, DATA, INVOKE, LOOKUP, MAX_LENGTH, PING, REMOVE_OBJECT, STATUS, SUBSCRIBE, pack_message,
)  # fmt: skip
from tests.support import wait_for

MEGABYTE = 1 << 20


@pytest.fixture(autouse=True)
def without_quarantine(monkeypatch):
    """The sanitizer would otherwise sit on freed memory. It still looks for leaks when the daemon ends."""
    monkeypatch.setenv("ASAN_OPTIONS", os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=1")


def descriptors(bus):
    return len(os.listdir(f"/proc/{bus.daemon.pid}/fd"))


def memory(bus):
    return int(Path(f"/proc/{bus.daemon.pid}/statm").read_text().split()[1]) * os.sysconf("SC_PAGESIZE")


def settled(bus):
    """A well-behaved peer, and the number of the daemon's descriptors with it."""
    peer = bus.peer()
    peer.drain()
    return peer, descriptors(bus)


def test_a_message_may_come_a_byte_at_a_time(bus):
    slow, other = bus.peer(), bus.peer()
    for byte in pack_message(PING, 1, objpath="slow"):
        slow.socket.send(bytes([byte]))
        other.drain()
    assert slow.finish(1)[1][0]["objpath"] == "slow"


@pytest.mark.parametrize("length", [0, 3, MAX_LENGTH + 1, MAX_LENGTH + 4])
def test_an_impossible_length_ends_the_connection(bus, length):
    other, baseline = settled(bus)
    hostile = bus.peer()
    hostile.add("hostile")
    socket.send_fds(hostile.socket, [struct.pack(">BBHII", 0, INVOKE, 1, 0, length)], [0])
    assert hostile.receive() is None
    assert other.status(LOOKUP, objpath="hostile") == 4
    assert descriptors(bus) == baseline


def test_stray_descriptors_are_closed(bus):
    peer, baseline = settled(bus)
    for kind in LOOKUP, PING, INVOKE, STATUS, DATA, 200:
        peer.send(kind, fds=[0, 1, 2])
    for byte in pack_message(INVOKE, objpath="with every byte"):
        socket.send_fds(peer.socket, [bytes([byte])], [0])
    assert all(message.fd is None for message in peer.drain())
    assert descriptors(bus) == baseline


def test_calls_to_a_stalled_owner_cannot_use_up_descriptors(bus):
    caller, baseline = settled(bus)
    stalled = bus.peer()
    number = stalled.add("stalled")
    for _ in range(2000):
        caller.start(INVOKE, number, objid=number, method="m", fds=[0])
    caller.drain()
    assert descriptors(bus) < baseline + 100
    stalled.close()
    wait_for(lambda: descriptors(bus) == baseline)


def test_a_flood_of_unread_lookups_is_bounded(bus):
    other, baseline = settled(bus)
    other.add("o")
    flood = bus.peer()
    before = memory(bus)
    flood.socket.sendall(pack_message(LOOKUP) * 2000 + pack_message(LOOKUP, objpath="x" * 10_000) * 10_000)
    assert other.lookup("o")
    assert memory(bus) - before < 30 * MEGABYTE
    flood.close()
    wait_for(lambda: descriptors(bus) == baseline)


def test_a_long_listing_survives_removals(bus):
    owner, reader = bus.peer(), bus.peer()
    paths = [f"object.{index:04}.{'x' * 300}" for index in range(5000)]
    numbers = [owner.add(path) for path in paths]

    listing, behind = reader.start(LOOKUP), reader.start(LOOKUP, objpath="object.4*")
    listed = [reader.receive()["objpath"]]
    # The listing is parked somewhere in here: no socket holds that much of it.
    for number in numbers[:4000]:
        owner.request(REMOVE_OBJECT, objid=number)

    status, replies = reader.finish(listing)
    listed += [reply["objpath"] for reply in replies]
    sent_before = len(listed) - 1000
    assert status["status"] == 0 and 0 < sent_before < 4000
    assert listed == paths[:sent_before] + paths[4000:]
    assert [reply["objpath"] for reply in reader.finish(behind)[1]] == paths[4000:]


def test_a_stalled_listener_loses_only_whole_messages(bus):
    stalled, sender = bus.peer(), bus.peer()
    stalled.listen("e")
    filler = "x" * 300_001
    for index in range(20):
        assert sender.send_event("e", {"index": index, "filler": filler}) == 0

    # After its end of file it still gets what was queued.
    stalled.socket.shutdown(socket.SHUT_WR)
    received = [message["data"] for message in iter(stalled.receive, None)]
    assert 3 <= len(received) < 20
    assert received == [{"index": index, "filler": filler} for index in range(len(received))]


def test_a_client_that_has_left_is_still_heard_out(bus):
    listener, hasty = bus.peer(), bus.peer()
    listener.listen("bye")
    farewell = pack_message(INVOKE, objid=1, method="send", data={"id": "bye", "data": {}})
    hasty.socket.sendall(pack_message(ADD_OBJECT) * 100 + farewell)
    hasty.close()
    assert listener.next()["method"] == "bye"


def test_stalled_subscribers_share_one_copy(bus):
    owner = bus.peer()
    source = owner.add("o")
    subscribers = [bus.peer() for _ in range(100)]
    for subscriber in subscribers:
        subscriber.request(SUBSCRIBE, objid=subscriber.add(), target=source)

    before = memory(bus)
    data = {"filler": "x" * (MEGABYTE // 2)}
    owner.notify(source, "big", data)
    owner.drain()
    assert memory(bus) - before < 10 * MEGABYTE
    assert all(subscriber.next()["data"] == data for subscriber in subscribers)
