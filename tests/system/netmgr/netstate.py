"""Looking at the router's interfaces, and changing their configuration."""

import json

from tests.support import wait_for

RESOLVER_FILE = "/tmp/resolv.conf.d/resolv.conf.auto"


def status(router, interface):
    return router.ubus("network.interface", "status", interface=interface)


def wait_for_status(router, interface, **expected):
    """Waits until the interface exists and its status has these members, and returns the status."""
    __tracebackhide__ = True

    def matching():
        reply = router.run("ubus", "call", f"network.interface.{interface}", "status", check=False)
        found = json.loads(reply.out) if reply.ok else {}
        return found if expected.items() <= found.items() else None

    return wait_for(matching, f"{interface} with {expected}", interval=0.3)


def routes(router, selector):
    """The gateways by destination; None for a route without one."""
    return {route["dst"]: route.get("gateway") for route in json.loads(router.run(f"ip -j route show {selector}").out)}


def pids(router, program):
    return router.run("pidof", program, check=False).out.split()


def reconfigure(router, *commands):
    """Runs `uci batch` commands and reloads."""
    router.run("uci batch && uci commit network && ubus call network reload", input="\n".join(commands) + "\n")


def record_events(router, interface):
    """Returns a function that gives the hotplug events of the interface from now on."""
    log = f"/tmp/events.{interface}"
    router.write(log, "")
    router.write(f"/etc/hotplug.d/iface/99-{interface}", f'[ "$INTERFACE" != {interface} ] || echo "$ACTION" >>{log}\n')
    return lambda: router.read(log).split()
