// Values and small blocks, as nftables reads them.

import { set_entries } from "./sections/ipset.uc";
import { state } from "./state.uc";

const MAX_COMMENT_LENGTH = 128;
const MAX_LOG_PREFIX_LENGTH = 127;

// Texts

// Addresses, numbers and ranges stay bare, unless `force` is given. Nothing can be escaped inside quotes.
export function quote(value, force) {
    if (!force && match(value, /^([0-9A-Fa-f:./-]+)( \. [0-9A-Fa-f:./-]+)*$/))
        return `${value}`;
    return `"${replace(value, '"', "'")}"`;
}

// Free text on one line, cut between two UTF-8 characters where it is too long.
function quote_text(text, longest) {
    let end = longest;

    while (end > 0 && (ord(text, end) & 0xc0) == 0x80)
        end--;
    return quote(replace(substr(text, 0, end), "\n", " "), true);
}

export function quote_comment(text) {
    return quote_text(text, MAX_COMMENT_LENGTH);
}

// The statement that marks a rule as generated.
export function comment(text) {
    return `comment ${quote_comment(`!ve4: ${text}`)}`;
}

// A "$" would be taken for a variable.
export function log_prefix(text) {
    return `log prefix ${quote_text(replace(text, "$", "_"), MAX_LOG_PREFIX_LENGTH)}`;
}

// Sets

function enclose(texts, force) {
    return force || length(texts) != 1 ? `{ ${join(", ", texts)} }` : texts[0];
}

// A single value stands without braces, unless `force` is given.
export function set(values, force) {
    return enclose(map(uniq(values), value => quote(value)), force);
}

// A device's name may look like a number, or be a keyword.
export function device_set(names, force) {
    return enclose(map(uniq(names), name => quote(name, true)), force);
}

export function concat(values) {
    return join(" . ", values);
}

// Families and protocols

export function ipproto(family) {
    return family == 4 ? "ip" : "ip6";
}

export function nfproto(family, human) {
    if (human)
        return family ? `IPv${family}` : "IPv4/IPv6";
    return family ? `ipv${family}` : null;
}

export function l4proto(family, protocol) {
    if (protocol.name != "icmp" || family == 4)
        return protocol.name;
    return family == 6 ? "ipv6-icmp" : set(["icmp", "ipv6-icmp"]);
}

// Numbers and times

export function hex(number) {
    return sprintf("0x%x", number);
}

export function rate(limit) {
    return `rate ${limit.invert ? "over " : ""}${limit.rate}/${limit.unit}`;
}

export function date(stamp) {
    return sprintf('"%04d-%02d-%02d"', stamp.year, stamp.month, stamp.day);
}

export function time(stamp) {
    return sprintf('"%02d:%02d:%02d"', stamp.hour, stamp.min, stamp.sec);
}

export function datetime(stamp) {
    return `${rtrim(date(stamp), '"')} ${ltrim(time(stamp), '"')}`;
}

export function datestamp(stamp) {
    return stamp.hour == null ? date(stamp) : datetime(stamp);
}

// Policies. A base chain cannot have the policy "reject": it drops, and its last rule rejects.

function default_policy(chain) {
    return reject_as_drop => reject_as_drop && state.defaults[chain] == "reject" ? "drop" : state.defaults[chain];
}

export const input_policy = default_policy("input");
export const output_policy = default_policy("output");
export const forward_policy = default_policy("forward");

// Blocks, which these print themselves

export function includes(position, chain) {
    const entries = filter(state.includes,
                           entry => entry.type == "nftables" && entry.position == position && entry.chain == chain);
    const indent = { ruleset: "", table: "\t", chain: "\t\t" }[split(position, "-")[0]];

    if (length(entries) && !chain)
        print("\n");
    for (let _, entry in entries)
        print(`${indent}include ${quote(entry.path, true)}\n`);
}

export function print_setentries(ipset) {
    const entries = set_entries(ipset);

    if (!length(entries))
        return;

    print("\t\telements = {\n");
    for (let _, entry in entries)
        print(`\t\t\t${concat(entry)},\n`);
    print("\t\t}\n");
}
