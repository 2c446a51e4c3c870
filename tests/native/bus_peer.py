"""A bus client that shares nothing with ours: the independent peer of the bus tests, and a stand-in for any daemon."""

import socket
import struct
import threading
from dataclasses import dataclass

from tests.support import TIMEOUT

HELLO, STATUS, DATA, PING, LOOKUP, INVOKE, ADD_OBJECT, REMOVE_OBJECT, SUBSCRIBE, UNSUBSCRIBE, NOTIFY, MONITOR = range(12)
EVENT_OBJECT, ACL_OBJECT, MONITOR_OBJECT = 1, 2, 3
NULL, ARRAY, TABLE, STRING, INT64, INT32, INT16, BOOL, DOUBLE = range(9)
MAX_LENGTH = 1 << 20

NAMED = 0x80
NUMBER_FORMATS = {INT64: ">q", INT32: ">i", INT16: ">h", BOOL: ">?", DOUBLE: ">d"}


def padded(data):
    return data + bytes(-len(data) % 4)


def record(kind, payload):
    return padded(struct.pack(">I", kind << 24 | 4 + len(payload)) + payload)


def records(data):
    while data:
        (header,) = struct.unpack_from(">I", data)
        length = header & 0xFFFFFF
        assert 4 <= length <= len(data)
        yield header >> 24, data[4:length]
        data = data[length + -length % 4 :]


def pack_member(name, value):
    if isinstance(value, dict):
        kind, payload = TABLE, pack_table(value)
    elif isinstance(value, list):
        kind, payload = ARRAY, b"".join(pack_member("", element) for element in value)
    elif isinstance(value, str):
        kind, payload = STRING, value.encode() + b"\0"
    elif value is None:
        kind, payload = NULL, b""
    else:
        kind = {bool: BOOL, float: DOUBLE}.get(type(value)) or (INT32 if -(2**31) <= value < 2**31 else INT64)
        payload = struct.pack(NUMBER_FORMATS[kind], value)
    return record(NAMED | kind, padded(struct.pack(">H", len(name.encode())) + name.encode() + b"\0") + payload)


def pack_table(table):
    return b"".join(pack_member(name, value) for name, value in table.items())


def unpack_members(data):
    for kind, payload in records(data):
        (length,) = struct.unpack_from(">H", payload)
        name, value = payload[2 : 2 + length].decode(), payload[(length + 6) & ~3 :]
        kind &= ~NAMED
        if kind == TABLE:
            yield name, unpack_table(value)
        elif kind == ARRAY:
            yield name, [element for _, element in unpack_members(value)]
        elif kind == STRING:
            yield name, value[:-1].decode()
        else:
            yield name, None if kind == NULL else struct.unpack(NUMBER_FORMATS[kind], value)[0]


def unpack_table(data):
    return dict(unpack_members(data))


def signed(object_id):
    """An id as it reads inside a table."""
    return object_id - (object_id >> 31 << 32)


NUMBER = (lambda value: struct.pack(">I", value), lambda data: struct.unpack(">I", data)[0])
FLAG = (lambda value: bytes([value]), lambda data: struct.unpack("B", data)[0])
TEXT = (lambda value: value.encode() + b"\0", lambda data: data[:-1].decode())
MEMBERS = (pack_table, unpack_table)
IDS = (None, lambda data: [NUMBER[1](payload) for _, payload in records(data)])

# In the order of their ids, from 1; each with the functions that pack and unpack it.
ATTRIBUTES = {
    "status": NUMBER, "objpath": TEXT, "objid": NUMBER, "method": TEXT, "objtype": NUMBER, "signature": MEMBERS,
    "data": MEMBERS, "target": NUMBER, "active": FLAG, "no_reply": FLAG, "subscribers": IDS, "user": TEXT, "group": TEXT,
}
ATTRIBUTE_NAMES = [None, *ATTRIBUTES]


def pack_message(kind, seq=0, peer=0, version=0, **attributes):
    """An attribute that is given as bytes goes out as it is, and one that is None is left out."""
    payload = b"".join(
        record(ATTRIBUTE_NAMES.index(name), value if isinstance(value, bytes) else ATTRIBUTES[name][0](value))
        for name, value in attributes.items()
        if value is not None
    )
    return struct.pack(">BBHI", version, kind, seq, peer) + record(0, payload)


@dataclass
class Message:
    version: int
    kind: int
    seq: int
    peer: int
    payload: bytes
    fd: int | None

    @property
    def attributes(self):
        named = ((ATTRIBUTE_NAMES[number], data) for number, data in records(self.payload))
        return {name: ATTRIBUTES[name][1](data) for name, data in named}

    def __getitem__(self, name):
        return self.attributes[name]


class Wire:
    """Messages on a connected socket."""

    def __init__(self, connected):
        self.socket = connected
        self.socket.settimeout(TIMEOUT)

    def close(self):
        self.socket.close()

    def send(self, kind, seq=0, peer=0, fds=(), **attributes):
        data = pack_message(kind, seq, peer, **attributes)
        sent = socket.send_fds(self.socket, [data], fds) if fds else 0
        if sent < len(data):
            self.socket.sendall(data[sent:])

    def receive(self):
        """The next message; None at the end of the file."""
        prefix, fds, _, _ = socket.recv_fds(self.socket, 12, 1)
        if not prefix:
            return None
        version, kind, seq, peer, container = struct.unpack(">BBHII", self._complete(prefix, 12))
        assert 4 <= container <= MAX_LENGTH
        return Message(version, kind, seq, peer, self._complete(b"", container - 4), fds[0] if fds else None)

    def _complete(self, data, length):
        while len(data) < length:
            more = self.socket.recv(length - len(data))
            assert more, "the stream ended inside a message"
            data += more
        return data

    def answer(self, call, *replies, status=0, fds=()):
        for reply in replies:
            self.send(DATA, call.seq, call.peer, objid=call["objid"], data=reply)
        self.send(STATUS, call.seq, call.peer, fds, objid=call["objid"], status=status)


class Peer(Wire):
    """A client of the daemon. What arrives unasked while it waits for a reply is kept for `next()`."""

    def __init__(self, path):
        super().__init__(socket.socket(socket.AF_UNIX))
        self.socket.connect(str(path))
        hello = self.receive()
        if hello is None:
            raise ConnectionRefusedError("the daemon hung up")
        assert (hello.version, hello.kind, hello.seq, hello.payload) == (0, HELLO, 0, b"")
        self.id = hello.peer
        self._seq = 0
        self._unasked = []

    def start(self, kind, peer=0, **attributes):
        self._seq = (self._seq + 1) & 0xFFFF
        self.send(kind, self._seq, peer, **attributes)
        return self._seq

    def finish(self, seq):
        """The replies to a request: its STATUS, and a list of its DATA."""
        replies = []
        while True:
            message = self.receive()
            if message.kind not in (DATA, STATUS) or message.seq != seq:
                self._unasked.append(message)
            elif message.kind == STATUS:
                return message, replies
            else:
                replies.append(message)

    def request(self, kind, peer=0, **attributes):
        """The status, and the attributes of each DATA."""
        status, replies = self.finish(self.start(kind, peer, **attributes))
        return status["status"], [reply.attributes for reply in replies]

    def status(self, kind, peer=0, **attributes):
        return self.request(kind, peer, **attributes)[0]

    def next(self):
        return self._unasked.pop(0) if self._unasked else self.receive()

    def drain(self):
        """Everything unasked that the daemon has sent so far."""
        self.request(PING)
        unasked, self._unasked = self._unasked, []
        return unasked

    def add(self, path=None, methods=None):
        """Publishes an object and returns its id. `methods` is like {"name": {"argument": STRING}}."""
        status, replies = self.request(ADD_OBJECT, objpath=path, signature=methods or ({} if path else None))
        assert status == 0
        return replies[0]["objid"]

    def lookup(self, path):
        return self.request(LOOKUP, objpath=path)[1][0]["objid"]

    def call(self, object_id, method, data=None, **options):
        """The status, and the data of each reply."""
        status, replies = self.request(INVOKE, object_id, objid=object_id, method=method, data=data or {}, **options)
        return status, [reply["data"] for reply in replies]

    def listen(self, pattern, listener=None):
        return self.call(EVENT_OBJECT, "register", {"object": signed(listener or self.add()), "pattern": pattern})[0]

    def send_event(self, name, data=None):
        return self.call(EVENT_OBJECT, "send", {"id": name, "data": data or {}})[0]

    def notify(self, object_id, kind, data=None):
        self.start(NOTIFY, objid=object_id, method=kind, data=data or {}, no_reply=1)

    def serve(self, path, **handlers):
        """Publishes an object that a thread serves from now on, and returns the growing list of (method, data) called.
        A handler takes the call's data and returns a reply, a status or None."""
        self.add(path, dict.fromkeys(handlers, {}))
        calls = []

        def answer_calls():
            while message := self.next():
                if message.kind == INVOKE:
                    calls.append((message["method"], message["data"]))
                    result = handlers.get(message["method"], lambda _: 3)(message["data"])
                    self.answer(message, result) if isinstance(result, dict) else self.answer(message, status=result or 0)

        self.socket.settimeout(None)
        threading.Thread(target=answer_calls, daemon=True).start()
        return calls
