"""The log's kernel channel, which needs a kernel of its own."""


def records(router, marker):
    return [line for line in router.run("dmesg -r").out.splitlines() if marker in line]


def test_during_preinit_a_message_is_one_kernel_record(router):
    router.run("PREINIT=1 service-tool log -1 -1 7 3 early")
    [record] = records(router, "early: ")
    # The kernel adds the facility "user".
    assert record.startswith("<11>") and record.endswith("service-tool: early: No such file or directory")


def test_a_long_message_is_cut_and_not_lost(router):
    router.run("service-tool", "log", 1, -1, 7, 6, "x" * 3000, "talkative")
    [record] = records(router, "xxxx")
    assert "talkative: " + "x" * 900 in record
