"""The watchdog with its shipped timing."""

import time


def test_an_idle_router_is_not_reset(router):
    time.sleep(90)
    assert router.ubus("system", "watchdog")["status"] == "running"
    assert not router.qmp.take_event("WATCHDOG")
