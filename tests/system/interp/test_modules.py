"""The host modules inside the network manager, whose event loop they share."""

SCRIPT = """
import { readfile } from "fs";
import { cursor } from "uci";
import { publish } from "ubus";
import { task, timer } from "uloop";

function report(request) {
    timer(1, () => task(() => readfile("/proc/self/comm"), program => request.reply({
        program,
        proto: cursor().get("network", "lan", "proto"),
    })));
}

publish("script", {report: {call: report}});
"""


def test_the_modules_work_inside_the_network_manager(lab):
    router = lab.router(files={"/lib/zuvidi/main.uc": SCRIPT})
    router.wait_for("ubus list script")
    assert router.ubus("script", "report") == {"program": "zuvidi\n", "proto": "static"}
    router.wait_for("ifstatus lan", '"up": true')
