"""The client as a process, beside the bus daemon."""

from signal import SIGKILL


def test_the_object_comes_back_with_a_bus_daemon_that_was_not_there_at_once(sandbox, sandbox_bus):
    sandbox.run("/usr/bin/ip link add far0 up type veth peer name eth0 && /usr/bin/ip link set eth0 up")
    client = sandbox.start("rudir6u", "-e", "-v", "-E", "eth0")
    sandbox_bus.ubus("-t", "60", "wait_for", "rudir6u.eth0")

    sandbox_bus.daemon.stop(SIGKILL)
    client.wait_for_output("Cannot reconnect to ubus")
    sandbox_bus.start()
    sandbox_bus.ubus("-t", "60", "wait_for", "rudir6u.eth0")
    assert "DHCPV6_STATE" in sandbox_bus.call("rudir6u.eth0", "get_state")
    assert client.running
