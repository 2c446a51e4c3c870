// The sections `ipset`: named sets, whose entries come from the configuration and from a file.

import { error, open } from "fs";
import { cidr, is_host, is_non_contiguous, parse_address, parse_subnet } from "../addresses.uc";
import { words } from "../lists.uc";
import { complain, warn, warn_section } from "../messages.uc";
import { kernel_version } from "../nft.uc";
import { PARSE_LIST, REQUIRED, UNSUPPORTED, accept_section } from "../options.uc";
import { state } from "../state.uc";
import { parse_mac, parse_port } from "../values.uc";

const OPTIONS = {
    enabled: ["bool", "1"],
    reload_set: ["bool"],
    counters: ["bool"],
    comment: ["string"],
    name: ["setname", null, REQUIRED],
    family: ["family", "4"],
    storage: ["string", null, UNSUPPORTED],
    iprange: ["string", null, UNSUPPORTED],
    portrange: ["string", null, UNSUPPORTED],
    external: ["string", null, UNSUPPORTED],
    match: ["ipsettype", null, PARSE_LIST],
    netmask: ["int", null, UNSUPPORTED],
    hashsize: ["int", null, UNSUPPORTED],
    maxelem: ["int"],
    timeout: ["int", "-1"],
    entry: ["string", null, PARSE_LIST],
    loadfile: ["string"],
};

function address_field(text, set) {
    const addresses = filter(parse_subnet(text) ?? [], address => address.family == set.family);
    const address = addresses[0];

    if (!address || is_non_contiguous(address))
        return null;
    if (length(addresses) > 1)
        warn("Set entry '%s' resolves to multiple addresses, using first one", text);

    if (set.interval)
        return address.range ? cidr(address) : `${address.addr}/${address.bits}`;
    // An interface stands for its own address. A prefix or a range has no place in a set of hosts.
    return is_host(address) || !parse_address(text) ? address.addr : null;
}

function mac_field(text) {
    const value = parse_mac(text);

    return value && !value.invert ? value.mac : null;
}

function port_field(text) {
    const range = parse_port(text);

    return range && !range.invert && range.min == range.max ? `${range.min}` : null;
}

const FIELD_PARSERS = {
    ipv4_addr: address_field,
    ipv6_addr: address_field,
    ether_addr: mac_field,
    inet_service: port_field,
};

// The texts of an entry's fields, or null.
export function parse_ipsetentry(text, set) {
    const fields = words(text);

    if (length(fields) != length(set.types))
        return null;

    const entry = map(fields, (field, i) => FIELD_PARSERS[set.types[i]](field, set));

    return null in entry ? null : entry;
}

// Hands each valid entry of the set's `loadfile` to the callback, and returns how many there were.
export function parse_setfile(set, callback) {
    const file = open(set.loadfile);
    let count = 0;

    if (!file) {
        complain("Unable to load file '%s' for set '%s': %s", set.loadfile, set.name, error());
        return count;
    }

    for (let line = file.read("line"); line != null; line = file.read("line")) {
        const text = trim(line);

        if (text == "" || substr(text, 0, 1) == "#")
            continue;

        const entry = parse_ipsetentry(text, set);

        if (entry) {
            callback(entry);
            count++;
        } else {
            warn("Skipping invalid entry '%s' in file '%s' for set '%s'", text, set.loadfile, set.name);
        }
    }
    file.close();
    return count;
}

// The configured entries, then those of the file.
export function set_entries(set) {
    const entries = [...set.entries];

    if (set.loadfile)
        parse_setfile(set, entry => push(entries, entry));
    return entries;
}

function objection(family, kinds) {
    if (!length(kinds))
        return "has no datatypes assigned";
    if (family == 0 && ("ip" in kinds || "net" in kinds))
        return "must not specify family 'any' when matching type 'ip' or 'net'";
    if ("set" in kinds)
        return "match type 'set' is not supported";
    if ("net" in kinds && state.kernel < kernel_version(5, 6, 0))
        return "match type 'net' requires kernel 5.6 or later";
}

export function parse_ipset(section) {
    const set = accept_section(section, OPTIONS);

    if (!set)
        return;

    const kinds = map(set.match, field => field[1]);
    const complaint = objection(set.family, kinds);

    if (complaint)
        return warn_section(section, complaint);

    set.ve4types = kinds;
    set.types = map(kinds, kind => ({ mac: "ether_addr", port: "inet_service" }[kind] ?? `ipv${set.family}_addr`));
    set.directions = map(set.match, field => field[0]);
    set.interval = "net" in kinds;
    set.flags = filter([set.interval && "interval", set.timeout >= 0 && "timeout"], flag => flag);
    set.entries = [];

    for (let _, text in set.entry) {
        const entry = parse_ipsetentry(text, set);

        if (entry)
            push(set.entries, entry);
        else
            warn_section(section, `ignoring invalid ipset entry '${text}'`);
    }
    push(state.ipsets, set);
}
