// The model that `load` builds and the templates print, and the part of it that is kept while the firewall runs.

import { error, readfile, writefile } from "fs";

const STATE_FILE = "/var/run/ve4.state";

export const state = {
    kernel: 0,      // the kernel's version, as `read_kernel_version` packs it
    networks: {},   // the bus's logical interfaces, by name
    ubus_rules: [], // sections that interfaces and services announce on the bus
    defaults: null,
    helpers: [],
    zones: [],
    ipsets: [],
    includes: [],
    rules: [],      // a record for each line of a filter, raw or mangle chain
    redirects: [],  // a record for each line of a NAT chain
};

// The state file's content, or null.
export function read_state() {
    const text = readfile(STATE_FILE);

    try {
        const stored = text == null ? null : json(text);

        return type(stored) == "object" ? stored : null;
    } catch (failure) {
        warn(`Unable to parse '${STATE_FILE}': ${failure.message}\n`);
    }
}

export function write_state() {
    const stored = {};

    for (let _, member in ["zones", "ipsets", "networks", "ubus_rules", "includes"])
        stored[member] = state[member];

    if (writefile(STATE_FILE, sprintf("%J\n", stored)) == null)
        warn(`Unable to write '${STATE_FILE}': ${error()}\n`);
}

export function default_option(name) {
    return state.defaults[name];
}

export function helpers() {
    return state.helpers;
}

export function zones() {
    return state.zones;
}

export function ipsets() {
    return state.ipsets;
}

export function rules(chain) {
    return filter(state.rules, record => record.chain == chain);
}

export function redirects(chain) {
    return filter(state.redirects, record => record.chain == chain);
}
