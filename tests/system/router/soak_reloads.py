"""Hundreds of configuration changes, each applied with reload_config: each one takes effect, and in the end our
daemons hold the memory, open files and processes that they held before, and no process is left unreaped."""

from tests.support import wait_for
from tests.system.router.household import growth, measured_rounds, zombies

RELOADS = 500

# Each round changes one package, in turn, to the first value and then back to the shipped one; a command's output
# shows when the change has taken effect.
CHANGES = [
    ("dhcp.lan.leasetime", ("11h", "12h"), "cat /var/etc/dnsmasq.conf.cfg??????", ",{}\n"),
    ("network.lan.metric", ("5", "0"), "ubus call network.interface.lan status", '"metric": {},'),
    ("firewall.@defaults[0].syn_flood", ("0", "1"), "echo jumps=$(nft list ruleset | grep -c 'jump syn_flood')",
     "jumps={}\n"),
    ("system.@system[0].hostname", ("guest", "Velmorandix"), "cat /proc/sys/kernel/hostname", "{}\n"),
]


def reload(router, number):
    option, values, command, text = CHANGES[number % len(CHANGES)]
    value = values[number // len(CHANGES) % 2]
    router.run(f"uci set {option}={value} && uci commit && reload_config")
    router.wait_for(command, text.format(value))


def test_hundreds_of_reloads_leave_the_daemons_as_they_were(router):
    footprints = measured_rounds(router, RELOADS, lambda number: reload(router, number))
    print("\n".join(f"after {number} reloads: {footprint}" for number, footprint in footprints.items()))

    # A child that has just ended may wait a moment to be reaped; one that stays is a fault.
    wait_for(lambda: not zombies(router), "every process that ended to be reaped")
    first, *_, last = footprints.values()
    assert growth(first, last) == {}
