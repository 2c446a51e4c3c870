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


def test_the_methods_show_their_arguments(sandbox, sandbox_bus):
    sandbox.run("/usr/bin/ip link add far0 up type veth peer name eth0 && /usr/bin/ip link set eth0 up")
    sandbox.start("rudir6u", "-e", "-E", "eth0")
    sandbox_bus.ubus("-t", "60", "wait_for", "rudir6u.eth0")
    methods = dict(line.strip().split(":", 1) for line in sandbox_bus.ubus("-v", "list", "rudir6u.eth0").out.splitlines()[1:])
    timing = ",".join(f'"msg_{name}":"Table"' for name in
                      ["solicit", "request", "renew", "rebind", "release", "decline", "inforeq"])
    assert methods['"reconfigure_dhcp"'] == (
        '{"dscp":"Integer","release":"Boolean","sol_timeout":"Integer","sk_prio":"Integer","opt_requested":"Array",'
        '"opt_strict":"Boolean","opt_reconfigure":"Boolean","opt_fqdn":"Boolean","opt_unicast":"Boolean",'
        '"opt_send":"Array","req_addresses":"String","req_prefixes":"Integer","stateful_only":"Boolean",'
        f'{timing},"irt_default":"Integer","irt_min":"Integer","rand_factor":"Integer","auth_protocol":"String",'
        '"auth_token":"String"}'
    )
    assert methods['"renew"'] == methods['"get_state"'] == "{}"
