// Dividing a zone's match rules between the two hooks where connection tracking first sees a packet: "output" for
// what the router sends to itself, and "prerouting" for the rest.

import { readfile } from "fs";
import { non_empty } from "./lists.uc";

const IFF_LOOPBACK = 0x8;

export function is_loopback_dev(device) {
    return (+readfile(`/sys/class/net/${device}/flags`) & IFF_LOOPBACK) != 0;
}

export function is_loopback_addr(address) {
    return index(address, "127.") == 0 || address in ["::1", "::1/128"];
}

export function filter_loopback_devs(devices, keep) {
    return non_empty(filter(devices, device => is_loopback_dev(device) == keep));
}

export function filter_loopback_addrs(addresses, keep) {
    return non_empty(filter(addresses, address => is_loopback_addr(address) == keep));
}

function restrict(rule, looped) {
    return {
        ...rule,
        looped,
        devices_pos: filter_loopback_devs(rule.devices_pos, looped),
        subnets_pos: filter_loopback_addrs(rule.subnets_pos, looped),
    };
}

function names_traffic(rule) {
    return rule.devices_pos || rule.subnets_pos;
}

function excludes_traffic(rule) {
    return rule.devices_neg || rule.devices_neg_wildcard || rule.subnets_neg || rule.subnets_masked;
}

// The part of a match rule that is about loopback, or null.
export function loopback_part(rule) {
    const part = restrict(rule, true);

    return names_traffic(part) ? part : null;
}

// The part of a match rule that is about anything else, or null.
export function external_part(rule) {
    const part = restrict(rule, false);

    return names_traffic(part) || excludes_traffic(part) || !names_traffic(rule) ? part : null;
}
