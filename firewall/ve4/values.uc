// The types of option values. Each `parse_<type>` takes a text, and returns its value or null when it is invalid.
//
// Whatever passes here may be printed into an nftables script that is accepted or refused as a whole, and may come
// from any service on the bus.

import { parse_address, parse_subnet } from "./addresses.uc";
import { ICMP_NAMES, ICMPV6_NAMES } from "./icmp.uc";
import { is_keyword } from "./keywords.uc";
import { find, non_empty, words } from "./lists.uc";
import { state } from "./state.uc";

export const FULL_MARK_MASK = 0xffffffff;

const MAX_DEVICE_LENGTH = 15;
const MAX_PORT = 65535;
const MAX_DSCP = 63;
const MAX_SET_DIRECTIONS = 3;

const BOOLEANS = {
    "1": true, "on": true, "true": true, "yes": true,
    "0": false, "off": false, "false": false, "no": false,
};

const DIRECTIONS = { "in": false, "ingress": false, "out": true, "egress": true };
const SET_DIRECTIONS = { src: "src", dst: "dst", dest: "dst" };
const PROTOCOL_ALIASES = { "1": "icmp", "6": "tcp", "17": "udp", "58": "ipv6-icmp", "icmpv6": "ipv6-icmp" };
const WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];

const DSCP_CLASSES = {
    CS0: 0x00, CS1: 0x08, CS2: 0x10, CS3: 0x18, CS4: 0x20, CS5: 0x28, CS6: 0x30, CS7: 0x38,
    AF11: 0x0a, AF12: 0x0c, AF13: 0x0e, AF21: 0x12, AF22: 0x14, AF23: 0x16,
    AF31: 0x1a, AF32: 0x1c, AF33: 0x1e, AF41: 0x22, AF42: 0x24, AF43: 0x26,
    BE: 0x00, LE: 0x01, EF: 0x2e,
};

// Makes a parser take a leading "!", and add `invert` to the object that it returns.
function negatable(parse) {
    return text => {
        const invert = substr(ltrim(text, " \t"), 0, 1) == "!";
        const rest = trim(invert ? substr(ltrim(text, " \t"), 1) : text);
        const value = rest != "" && parse(rest);

        return value ? { ...value, invert } : null;
    };
}

// The first choice that begins with the text, in any case.
export function parse_enum(text, choices) {
    return find(choices, choice => index(lc(choice), lc(text)) == 0);
}

function enumeration(...choices) {
    return text => parse_enum(text, choices);
}

function within(number, lowest, highest) {
    return number >= lowest && number <= highest;
}

// Simple values

export function parse_bool(text) {
    return BOOLEANS[text];
}

export function parse_int(text) {
    const number = +text;

    return number == number ? number : null;
}

export function parse_string(text) {
    return text;
}

export function parse_identifier(text) {
    return match(text, /^[a-zA-Z_.][a-zA-Z0-9/_.-]*$/) ? text : null;
}

// nftables has no way to quote the name of a set.
export function parse_setname(text) {
    return is_keyword(text) ? null : parse_identifier(text);
}

export function parse_family(text) {
    if (text in ["any", "all", "*"])
        return 0;
    if (text == "inet" || index(text, "4") >= 0)
        return 4;
    if (index(text, "6") >= 0)
        return 6;
}

// True for outbound.
export function parse_direction(text) {
    return DIRECTIONS[text];
}

// Enumerations

export const parse_policy = enumeration("accept", "reject", "drop");
export const parse_reflection_source = enumeration("internal", "external");
export const parse_includetype = enumeration("script", "nftables");

export const parse_target = enumeration(
    "accept", "reject", "drop", "notrack", "helper", "mark", "dscp", "dnat", "snat", "masquerade", "fullcone");

export const parse_reject_code = enumeration(
    "tcp-reset", "port-unreachable", "admin-prohibited", "host-unreachable", "no-route");

export function parse_includeposition(text) {
    const position = parse_enum(text, [
        "ruleset-prepend", "ruleset-postpend", "ruleset-append",
        "table-prepend", "table-postpend", "table-append",
        "chain-prepend", "chain-postpend", "chain-append",
    ]);

    return position && replace(position, "postpend", "append");
}

// [direction, type]
export function parse_ipsettype(text) {
    const parts = match(text, /^(src|dst|dest)_(.*)$/) ?? [text, "src", text];
    const kind = parse_enum(parts[2], ["ip", "port", "mac", "net", "set"]);

    return kind && [SET_DIRECTIONS[parts[1]], kind];
}

// References

export function parse_zone_ref(text) {
    if (text == "*")
        return { any: true };

    const zone = find(state.zones, zone => zone.name == text);

    return zone && { any: false, zone };
}

export const parse_cthelper = negatable(text => find(state.helpers, helper => helper.name == text));

export const parse_setmatch = negatable(text => {
    const parts = words(replace(text, ",", " "));
    const dir = map(slice(parts, 1), word => SET_DIRECTIONS[word]);

    if (length(parts) && length(dir) <= MAX_SET_DIRECTIONS && !(null in dir))
        return { name: parts[0], dir };
});

// A logical interface, whose name may be longer than a device's.
export const parse_interface = negatable(text => text == "*" ? { any: true } : { device: text });

export function parse_device_name(text) {
    return within(length(text), 1, MAX_DEVICE_LENGTH) && text != "*" ? text : null;
}

export function parse_device(text) {
    const value = parse_interface(text);

    return value && (value.any || parse_device_name(value.device)) ? value : null;
}

// Packet fields

const parse_single_protocol = negatable(text => {
    const name = lc(text);

    if (name in ["all", "any", "*"])
        return { any: true };
    if (match(name, /^[a-z0-9._-]+$/))
        return { name: PROTOCOL_ALIASES[name] ?? name };
});

// "tcpudp" gives a list.
export function parse_protocol(text) {
    const protocol = parse_single_protocol(text);

    if (protocol?.name == "tcpudp")
        return map(["tcp", "udp"], name => ({ ...protocol, name }));
    return protocol?.any && protocol.invert ? null : protocol;
}

export const parse_mac = negatable(text => {
    if (match(text, /^[[:xdigit:]]{1,2}([:-][[:xdigit:]]{1,2}){5}$/))
        return { mac: join(":", map(split(text, /[:-]/), group => sprintf("%02x", int(group, 16)))) };
});

export const parse_port = negatable(text => {
    const parts = match(text, /^(\d{1,5})([-:](\d{1,5}))?$/);
    const range = parts && { min: +parts[1], max: +(parts[3] ?? parts[1]) };

    return range && within(range.max, range.min, MAX_PORT) && range;
});

// The text of a parsed port range.
export function port(range) {
    return range.min == range.max ? `${range.min}` : `${range.min}-${range.max}`;
}

export const parse_network = negatable(text => {
    const address = parse_address(text);

    if (address)
        return { addrs: [address] };

    const addresses = parse_subnet(text);

    return addresses && { addrs: non_empty(addresses), interface: text };
});

function parse_icmp_numbers(text) {
    const parts = match(text, /^(\d{1,3})(\/(\d{1,3}))?$/);

    if (parts && +parts[1] <= 255 && +parts[3] <= 255)
        return [+parts[1], parts[3] && +parts[3]];
}

export function parse_icmptype(text) {
    if (text == "any")
        return { family: 4, any: true };

    const numbers = parse_icmp_numbers(text);
    const ipv4 = numbers ?? ICMP_NAMES[text];
    const ipv6 = numbers ?? ICMPV6_NAMES[text];

    if (!ipv4 && !ipv6)
        return null;

    return {
        family: ipv4 && ipv6 ? 0 : (ipv4 ? 4 : 6),
        ...(ipv4 ? { type: ipv4[0], code_min: ipv4[1] ?? 0, code_max: ipv4[1] ?? 255 } : {}),
        ...(ipv6 ? { type6: ipv6[0], code6_min: ipv6[1] ?? 0, code6_max: ipv6[1] ?? 255 } : {}),
    };
}

function parse_unsigned(text, highest) {
    return match(text, /^(0x[[:xdigit:]]+|\d+)$/i) && +text <= highest ? +text : null;
}

export const parse_mark = negatable(text => {
    const parts = map(split(text, "/", 2), part => parse_unsigned(part, FULL_MARK_MASK));

    return !(null in parts) && { mark: parts[0], mask: parts[1] ?? FULL_MARK_MASK };
});

export const parse_dscp = negatable(text => {
    const dscp = DSCP_CLASSES[uc(text)] ?? parse_unsigned(text, MAX_DSCP);

    return dscp != null && { dscp };
});

// Rates and times

export const parse_limit = negatable(text => {
    const parts = match(text, /^(\d+)(\/([a-z]+))?$/);
    const unit = parts && parse_enum(parts[3] ?? "second", ["second", "minute", "hour", "day"]);

    return unit && +parts[1] > 0 && { rate: +parts[1], unit };
});

export function parse_time(text) {
    const parts = match(text, /^(\d{1,2})(:(\d{1,2})(:(\d{1,2}))?)?$/);
    const stamp = parts && { hour: +parts[1], min: +parts[3], sec: +parts[5] };

    return stamp && stamp.hour <= 23 && stamp.min <= 59 && stamp.sec <= 59 ? stamp : null;
}

export function parse_date(text) {
    const parts = match(text, /^(\d{4})(-(\d{1,2})(-(\d{1,2})(T(.+))?)?)?$/);
    const time_of_day = parts && parse_time(parts[7] ?? "0");
    const stamp = time_of_day && { year: +parts[1], month: +(parts[3] ?? 1), day: +(parts[5] ?? 1), ...time_of_day };

    if (stamp && within(stamp.year, 1970, 2038) && within(stamp.month, 1, 12) && within(stamp.day, 1, 31))
        return stamp;
}

export const parse_weekdays = negatable(text => {
    const days = map(words(text), word => parse_enum(word, WEEKDAYS));

    return !(null in days) && { days: uniq(days) };
});

export const parse_monthdays = negatable(text => {
    const days = map(words(text), word => parse_unsigned(word, 31) || null);

    return !(null in days) && { days };
});
