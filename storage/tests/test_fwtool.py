"""fwtool on plain files, against trailers made with zlib."""

import random
import struct
import zlib

import pytest

SIGNATURE, METADATA = 0, 1
HEADER = bytes(8)


def chunk(image, kind, data, size=None):
    crc = zlib.crc32(image + data) ^ 0xFFFFFFFF
    return image + data + b"FWx0" + struct.pack(">IB3xI", crc, kind, len(data) + 16 if size is None else size)


@pytest.fixture
def fwtool(run, tmp_path):
    return lambda arguments, **options: run(f"fwtool {arguments}", cwd=tmp_path, text=False, **options)


# Around the sizes at which the chunks straddle the tool's buffers.
@pytest.mark.parametrize("size", [0, 1000, 65536, 131072 - 31784, 131072 - 20, 131072, 300001])
def test_chunks_go_on_and_come_off(fwtool, tmp_path, size):
    random_bytes = random.Random(size).randbytes
    body, metadata, signature = random_bytes(size), random_bytes(30720), random_bytes(1024)
    described = chunk(body, METADATA, HEADER + metadata)
    signed = chunk(described, SIGNATURE, signature)
    for name, data in ("image", body), ("metadata", metadata), ("signature", signature):
        (tmp_path / name).write_bytes(data)

    fwtool("-I metadata image && fwtool -S signature image")
    assert (tmp_path / "image").read_bytes() == signed
    assert fwtool("-i - image").stdout == metadata
    assert fwtool("-s - -", input=signed).stdout == signature
    assert fwtool("-T -s /dev/null -", input=signed).stdout == described
    assert fwtool("-T -i /dev/null image").stdout == body

    fwtool("-t -s found image")
    assert [(tmp_path / name).read_bytes() for name in ("image", "found")] == [described, signature]
    unsigned = fwtool("-t -T -s found image", check=False)
    assert (unsigned.returncode, unsigned.stdout, (tmp_path / "image").read_bytes()) == (1, described, described)


def test_chunks_of_unknown_kinds_and_versions_are_passed_over(fwtool):
    image = chunk(chunk(chunk(b"image", METADATA, HEADER + b"known"), METADATA, b"\1" + bytes(7) + b"new"), 7, b"other")
    assert fwtool("-i - -", input=image).stdout == b"known"


GOOD = chunk(b"image" * 40000, METADATA, HEADER + b"{}")


@pytest.mark.parametrize(
    "arguments, image, message",
    [
        ("-i out image", b"short", "unable to extract trailer header"),
        ("-i out image", GOOD + b"\0", "Data not found"),
        ("-i out image", b"I" + GOOD[1:], "CRC error"),
        ("-i out image", chunk(b"", METADATA, bytes(32769)), "Size error"),
        ("-i out image", chunk(b"image", METADATA, HEADER, size=15), "Size error"),
        ("-i out image", chunk(b"image", METADATA, bytes(7)), "Size error"),
        ("-i out image", chunk(b"image", METADATA, HEADER, size=30), "unable to extract trailer data"),
        ("-s out image", chunk(chunk(b"image", SIGNATURE, b"too early"), METADATA, HEADER), "Data not found"),
        ("-i /dev/full image", GOOD, "Write error: No space left on device"),
        ("-I image image", bytes(30721), "Failed to read image: File too large"),
        ("-S image image", bytes(1025), "Failed to read image: File too large"),
        ("-t -i out -", GOOD, "Cannot truncate file when reading from stdin"),
        ("-i out missing", GOOD, "Failed to open firmware file"),
        ("-i out -S out image", GOOD, "Error: mixing appending and extracting data is not supported"),
        ("-i out -i out image", GOOD, "Error: the same append/extract option cannot be used multiple times"),
        ("-i out -s out image", GOOD, "Cannot append/extract metadata and signature in one run"),
    ],
    ids=lambda value: "" if isinstance(value, bytes) else value,
)
def test_failures_leave_the_image_alone(fwtool, tmp_path, arguments, image, message):
    (tmp_path / "image").write_bytes(image)
    loud, quiet = fwtool(arguments, check=False), fwtool(f"-q {arguments}", check=False)
    assert (loud.returncode, loud.stderr.decode(), quiet.returncode, quiet.stderr) == (1, f"{message}\n", 1, b"")
    assert (tmp_path / "image").read_bytes() == image
