"""netmsg, in a network of its own."""

import pytest


@pytest.mark.parametrize("text", ["hello", "x" * 2000], ids=["short", "long"])
def test_the_datagram(sandbox, text):
    receiver = sandbox.start("socat -u UDP4-RECVFROM:4919 CREATE:/tmp/received")
    sandbox.wait_for("ss -Hlun", ":4919")
    sandbox.run("netmsg", "127.255.255.255", text)
    assert receiver.wait() == 0
    assert sandbox.path("/tmp/received").read_bytes() == (b"\xde\xad" + text[:998].encode()).ljust(1001, b"\0")


@pytest.mark.parametrize(
    "arguments, message",
    [("127.0.0.1", "usage: netmsg <ip>"), ("lan hi", "invalid address 'lan'"), ("192.0.2.255 hi", "sendto(): ")],
)
def test_errors(sandbox, arguments, message):
    result = sandbox.run(f"netmsg {arguments}", check=False)
    assert result.returncode == 1 and message in result.stderr
