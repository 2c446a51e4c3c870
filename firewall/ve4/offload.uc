// Choosing the devices of the flowtable, through which established connections bypass the chains.

import { access, lsdir } from "fs";
import { call_bus } from "./bus.uc";
import { warn } from "./messages.uc";
import { nft_accepts } from "./nft.uc";
import { device_set } from "./printing.uc";
import { state } from "./state.uc";

const DEVICES = "/sys/class/net";
const LOWER_LINK = "lower_";

function zone_devices() {
    const devices = [];

    for (let _, zone in state.zones)
        push(devices, ...zone.related_physdevs);
    return filter(devices, device => access(`${DEVICES}/${device}`));
}

// Hardware sees only the ports beneath VLANs and bridges.
function lower_devices(devices, statuses) {
    const ports = [];

    for (let _, device in devices) {
        if (!(statuses[device]?.devtype in ["vlan", "bridge"])) {
            push(ports, device);
            continue;
        }

        const links = lsdir(`${DEVICES}/${device}`, `${LOWER_LINK}*`) ?? [];

        push(ports, ...lower_devices(map(links, link => substr(link, length(LOWER_LINK))), statuses));
    }
    return ports;
}

// Null when the hardware cannot do it.
export function resolve_hw_offload_devices() {
    const devices = sort(uniq(lower_devices(zone_devices(), call_bus("network.device", "status"))));
    const test = join("\n", [
        "add table inet ve4-hw-offload-test;",
        "add flowtable inet ve4-hw-offload-test ft {",
        "hook ingress priority 0;",
        `devices = ${device_set(devices, true)};`,
        "flags offload;",
        "}",
    ]);

    if (length(devices) && nft_accepts(test))
        return devices;

    warn("Hardware flow offloading unavailable, falling back to software offloading");
    state.defaults.flow_offloading_hw = false;
}

export function resolve_offload_devices() {
    if (!state.defaults.flow_offloading)
        return [];
    return (state.defaults.flow_offloading_hw && resolve_hw_offload_devices()) || sort(uniq(zone_devices()));
}
