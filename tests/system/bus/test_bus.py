"""The router's own bus, with its users and its access lists."""

import pytest


@pytest.fixture(scope="module", autouse=True)
def sample(router):
    router.start("bus-sample-server")
    router.wait_for("ubus list sample")


def test_a_call_comes_back_whole(router):
    message = {"wide": -(2**40), "text": "x" * 50_000, "list": [1, True, 0.5]}
    assert router.ubus("sample", "echo", **message) == message


def test_the_access_lists_hold(router):
    for user, command, status in [
        ("ntp", "ubus -S call sample echo", 4),
        ("ntp", "ubus -S send event", 6),
        ("ntp", "bus-publish dnsmasq", 2),
        ("dnsmasq", "bus-publish dnsmasq", 0),
        ("dnsmasq", "bus-publish dnsmasq.more", 2),
    ]:
        result = router.run(f"capsh --user={user} --shell=/bin/sh -- -c '{command}'", check=False)
        assert result.returncode == status, (user, command, result.stderr)


def test_servers_come_back_after_the_daemon_is_killed(router):
    before = router.run("pidof ravad").out
    router.run(f"kill -9 {before}")
    router.wait_for("ubus call sample echo && ubus call system board")
    assert router.run("pidof ravad").out != before
