"""A DHCPv6 client for the scenarios, which writes messages that other clients do not: many clients at once, broken
and deeply nested messages, unicast ones. Each command prints one JSON line."""

import json
import socket
import struct
import sys
import time

SERVERS = "ff02::1:2"


def option(code, data=b""):
    return struct.pack(">HH", code, len(data)) + data


def duid(client):
    return struct.pack(">HH", 3, 1) + client.to_bytes(6, "big")


def message(kind, client, *options, xid=1):
    return bytes([kind]) + xid.to_bytes(3, "big") + option(1, duid(client)) + b"".join(options)


def ia_pd(iaid, length=0):
    prefix = option(26, struct.pack(">IIB", 0, 0, length) + bytes(16)) if length else b""
    return option(25, struct.pack(">III", iaid, 0, 0) + prefix)


def ia_na(iaid):
    return option(3, struct.pack(">III", iaid, 0, 0))


def options_of(data):
    found, offset = [], 0
    while offset + 4 <= len(data):
        code, length = struct.unpack_from(">HH", data, offset)
        found.append((code, data[offset + 4 : offset + 4 + length]))
        offset += 4 + length
    return found


def summary(reply):
    """The type, the delegated prefixes and every status code."""
    if reply is None:
        return None
    prefixes, statuses = [], []
    for code, data in options_of(reply[4:]):
        if code == 13:
            statuses.append(struct.unpack_from(">H", data)[0])
        if code in (3, 25):
            for sub, value in options_of(data[12:]):
                if sub == 26:
                    prefixes.append(f"{socket.inet_ntop(socket.AF_INET6, value[9:25])}/{value[8]}")
                if sub == 13:
                    statuses.append(struct.unpack_from(">H", value)[0])
    return {"type": reply[0], "prefixes": prefixes, "statuses": statuses}


class Client:
    def __init__(self, device):
        self.device = device
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("::", 546))
        self.index = socket.if_nametoindex(device)

    def exchange(self, data, destination=SERVERS, timeout=2.0, attempts=3):
        """The answer, from the first of up to three transmissions that gets one."""
        for _ in range(attempts):
            self.sock.sendto(data, (destination, 547, 0, self.index))
            self.sock.settimeout(timeout)
            try:
                while True:
                    reply, _ = self.sock.recvfrom(4096)
                    if reply[1:4] == data[1:4]:
                        return reply
            except TimeoutError:
                continue
        return None


def main(device, command, *arguments):
    client = Client(device)
    if command == "rapid":
        # Addresses for many clients at once, each with one SOLICIT and Rapid Commit: how fast are they answered?
        count, first = int(arguments[0]), int(arguments[1])
        start = time.monotonic()
        answered = sum(
            client.exchange(message(1, first + number, option(14), ia_na(1), xid=number), timeout=1.0) is not None
            for number in range(count)
        )
        print(json.dumps({"answered": answered, "seconds": time.monotonic() - start}))
    elif command == "pool":
        # One REQUEST for a /62 by each of many clients.
        count = int(arguments[0])
        for number in range(count):
            print(json.dumps(summary(client.exchange(message(3, 0x1000 + number, ia_pd(1, 62), xid=number)))))
        # And gives it all back.
        for number in range(count):
            client.exchange(message(8, 0x1000 + number, ia_pd(1), xid=number))
    elif command == "unicast":
        server = arguments[0]
        for kind in 1, 5:
            print(json.dumps(summary(client.exchange(message(kind, 7, ia_na(1)), server, timeout=1.0, attempts=1))))
    elif command == "broken":
        whole = message(3, 8, ia_pd(1, 62), ia_na(2))
        for size in range(len(whole)):
            client.exchange(whole[:size], timeout=0.05, attempts=1)
        nested = message(11, 9)
        for hops in range(40):
            nested = bytes([12, hops]) + bytes(32) + option(9, nested) + option(18, b"x")
        client.exchange(nested, timeout=0.2, attempts=1)
        print(json.dumps(summary(client.exchange(message(11, 9)))))
    elif command == "reconfigure":
        # Asks with Reconfigure Accept, prints the key, and waits for the server's Reconfigure.
        reply = client.exchange(message(3, 10, option(20), ia_pd(1, 62)))
        [auth] = [data for code, data in options_of(reply[4:]) if code == 11]
        print(json.dumps({"key": auth[12:28].hex(), "prefixes": summary(reply)["prefixes"]}), flush=True)
        client.sock.settimeout(120)
        while True:
            data, _ = client.sock.recvfrom(4096)
            if data[0] == 10:
                print(json.dumps({"reconfigure": data.hex()}), flush=True)
                return


if __name__ == "__main__":
    main(*sys.argv[1:])
