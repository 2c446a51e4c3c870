"""The hardware watchdog, as QEMU sees it."""

import time

import pytest

TIMEOUT = 10


@pytest.fixture(scope="module")
def router(lab):
    return lab.router(qemu_args=["-action", "watchdog=none"])


def control(router, **arguments):
    return router.ubus("system", "watchdog", **arguments)


def test_it_is_fed_while_a_slow_validation_runs(router):
    assert control(router) == {"status": "running", "timeout": 30, "frequency": 5, "magicclose": False}
    assert control(router, timeout=TIMEOUT, frequency=1)["timeout"] == TIMEOUT

    router.write("/usr/libexec/validate_firmware_image", f"#!/bin/sh\nsleep {TIMEOUT + 3}\necho '{{\"done\":1}}'\n", 0o755)
    assert router.run("ubus -S -t 100 call system validate_firmware_image '{\"path\":\"x\"}'").out == '{"done":1}'
    assert not router.qmp.take_event("WATCHDOG")


def test_a_magic_close_disarms_it(router):
    assert control(router, stop=True, magicclose=True)["status"] == "offline"
    time.sleep(TIMEOUT + 3)
    assert not router.qmp.take_event("WATCHDOG")


def test_any_other_close_lets_it_bite(router):
    assert control(router, stop=False, magicclose=False)["status"] == "running"
    control(router, stop=True)
    router.qmp.wait_for_event("WATCHDOG")
