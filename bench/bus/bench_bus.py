"""A small call beside a bare socket, a bare relay and dbus-broker, and the `ubus` command beside an empty program."""

import statistics
import time

import pytest

from tests.native.fixtures import NATIVE

DBUS_CONFIGURATION = """<busconfig><policy context="default">
<allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
</policy></busconfig>"""

# Its launcher insists on a journal to log to and on being handed its socket.
DBUS_LAUNCHER = """
import os, socket
os.makedirs("/run/systemd/journal")
journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
journal.bind("/run/systemd/journal/socket")
journal.set_inheritable(True)
listener = socket.create_server("/tmp/bus", family=socket.AF_UNIX)
os.dup2(journal.fileno(), 9)
os.dup2(listener.fileno(), 3)
os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
os.execlp("dbus-broker-launch", "dbus-broker-launch", "--scope=user", "--config-file=/tmp/dbus.conf")
"""


@pytest.fixture
def dbus(sandbox, run, tmp_path):
    """The environment of a session bus. The package is only unpacked: installing it would bring an init system along."""
    run("apt-get", "download", "dbus-broker", "libapparmor1", cwd=tmp_path)
    sandbox.run(f"for package in {tmp_path}/*.deb; do PATH=/usr/bin dpkg-deb --extract $package /; done")
    sandbox.write("/tmp/dbus.conf", DBUS_CONFIGURATION)
    sandbox.write("/etc/machine-id", "1" * 32 + "\n")
    environment = {"XDG_RUNTIME_DIR": "/tmp"}
    sandbox.start("python3", "-c", DBUS_LAUNCHER, env=environment)
    sandbox.wait_for("test -S /tmp/bus")
    return environment


def medians(rounds, **measurements):
    """Takes the measurements in turn, so that a change in the machine's load falls on all of them."""
    taken = [{name: measure() for name, measure in measurements.items()} for _ in range(rounds)]
    return {name: statistics.median(each[name] for each in taken) for name in measurements}


def report(title, figures, unit):
    print(f"\n{title}")
    for name, figure in figures.items():
        print(f"  {name:24} {figure:8.1f} {unit}  {figure / next(iter(figures.values())):5.2f}x")


def round_trip(place, *command, **options):
    return lambda: 1e6 / int(place.run(*command, **options).out)


def test_a_call_on_the_build_machine(sandbox, bus, local, dbus):
    client = NATIVE / "bin/dbus-round-trips"
    sandbox.start(client, "serve", env=dbus).wait_for_output("serving")
    local.start("bus-sample-server", bus.socket)
    bus.ubus("wait_for", "sample")
    figures = medians(
        5,
        bare_socket=round_trip(local, "bus-round-trips"),
        bare_relay=round_trip(local, "bus-round-trips", "relay"),
        ravad=round_trip(local, "bus-round-trips", bus.socket, 0),
        ravad_with_5000_objects=round_trip(local, "bus-round-trips", bus.socket, 5000),
        dbus_broker=round_trip(sandbox, [client], env=dbus),
    )
    report("round trip on the build machine", figures, "us")


def test_a_call_on_the_router(router):
    runs = 50
    router.start("bus-sample-server")
    router.wait_for("ubus list sample")

    def start_to_exit(command):
        def measure():
            began = time.monotonic()
            router.run(f"for i in $(seq {runs}); do {command} >/dev/null; done")
            return (time.monotonic() - began) * 1000 / runs

        return measure

    calls = medians(
        3,
        bare_socket=round_trip(router, "bus-round-trips"),
        bare_relay=round_trip(router, "bus-round-trips relay"),
        ravad=round_trip(router, "bus-round-trips '' 0"),
    )
    report("round trip on the router", calls, "us")
    router.run("cp $(which empty-program) /tmp/empty")
    starts = medians(5, empty_program=start_to_exit("/tmp/empty"), ubus_call=start_to_exit("ubus call sample echo {}"))
    report("start to exit on the router", starts, "ms")
