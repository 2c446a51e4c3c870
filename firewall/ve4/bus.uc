// What the firewall learns from the bus: logical interfaces, and the sections that interfaces and services announce.

import { connect, error } from "ubus";
import { parse_address } from "./addresses.uc";

let connection = null; // false once connecting has failed

// The reply, or an empty one: the firewall starts before the network manager does.
export function call_bus(object, method, data) {
    if (connection === null) {
        connection = connect() ?? false;
        if (!connection)
            warn(`Unable to connect to ubus: ${error()}\n`);
    }
    return (connection && connection.call(object, method, data)) || {};
}

function interface_addresses(status) {
    const entries = [
        ...(status["ipv4-address"] ?? []),
        ...(status["ipv6-address"] ?? []),
        ...map(status["ipv6-prefix-assignment"] ?? [], assignment => assignment["local-address"]),
    ];

    return filter(map(entries, entry => parse_address(`${entry?.address}/${entry?.mask}`)), address => address);
}

// Names the sections of one announcement after their origin. Anything but an array of objects is no announcement.
function announced_sections(announcement, origin, device) {
    const sections = map(announcement, (section, position) => {
        if (type(section) != "object")
            return null;

        const kind = section.type ?? "rule";
        const name = kind == "ipset" ? section.name : `ubus:${origin} ${kind} ${position}`;

        return { ...section, name, device: section.device ?? device };
    });

    return filter(sections ?? [], section => section);
}

function service_sections(service, data) {
    const sections = announced_sections(data.firewall, service);

    // The service manager lists a service's own data as the instance "*".
    for (let instance, members in data) {
        const origin = instance == "*" ? service : `${service}[${instance}]`;

        push(sections, ...announced_sections(members?.firewall, origin));
    }
    return sections;
}

export function read_ubus() {
    const networks = {};
    const ubus_rules = [];

    for (let _, status in call_bus("network.interface", "dump").interface) {
        const device = status.l3_device ?? status.device;

        networks[status.interface] = {
            up: status.up,
            device,
            physdev: status.device,
            zone: status.data?.zone,
            ipaddrs: interface_addresses(status),
        };
        push(ubus_rules, ...announced_sections(status.data?.firewall, `${status.interface}[${status.proto}]`, device));
    }

    for (let service, data in call_bus("service", "get_data", { type: "firewall" }))
        push(ubus_rules, ...service_sections(service, data));

    return { networks, ubus_rules };
}
