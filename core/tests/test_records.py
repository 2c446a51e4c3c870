"""Records and the JSON bridge against independent peers: an encoder made of `struct`, and jq."""

import json
import struct

import pytest

DOCUMENTS = [
    {},
    {"a": 1, "bb": None, "ccccc": True, "dddddd": False, "e": 1.5, "": "nameless"},
    {"edges": [-(2**31), 2**31 - 1, 2**31, -(2**31) - 1, 2**63 - 1, -(2**63)]},
    {"text": ["", "x", "abc", "abcd", "\x01\b\t\n\f\r\x1f\x7f", '"\\/', "é€😀"], 'na"me\n': {"t": {}, "a": [[], [{}]]}},
]


def padded(data):
    return data + bytes(-len(data) % 4)


def members(table):
    return b"".join(record(name, value) for name, value in table.items())


def typed(value):
    match value:
        case None:
            return 0, b""
        case list():
            return 1, b"".join(record("", element) for element in value)
        case dict():
            return 2, members(value)
        case str():
            return 3, value.encode() + b"\0"
        case bool():
            return 7, bytes([value])
        case float():
            return 8, struct.pack(">d", value)
    return (5, struct.pack(">i", value)) if -(2**31) <= value < 2**31 else (4, struct.pack(">q", value))


def record(name, value):
    kind, data = typed(value)
    payload = padded(struct.pack(">H", len(name.encode())) + name.encode() + b"\0") + data
    return padded(struct.pack(">I", 1 << 31 | kind << 24 | 4 + len(payload)) + payload)


@pytest.mark.parametrize("document", DOCUMENTS)
def test_the_builder_writes_the_documented_bytes(run, document):
    expected = struct.pack(">I", 4 + len(members(document))) + members(document)
    assert run("record-tool", "bytes", input=json.dumps(document), text=False).stdout == expected


@pytest.mark.parametrize("document", DOCUMENTS)
def test_a_document_survives_the_round_trip(run, document):
    printed = run("record-tool", "json", input=json.dumps(document)).stdout
    assert json.loads(printed) == document
    assert run("jq", "-n", "--argjson", "a", printed, "--argjson", "b", json.dumps(document), "$a == $b").out == "true"
