// The statements that rules are made of. Each function gives null where there is nothing to match or to do.

import { comment, concat, hex, ipproto, log_prefix, nfproto, quote, rate, set } from "./printing.uc";
import { match_dates, match_hours } from "./schedule.uc";
import { FULL_MARK_MASK } from "./values.uc";

// Joins statements with blanks, leaving out the absent ones.
export function statements(...parts) {
    return join(" ", filter(parts, part => part));
}

// The same, for the start of a line that goes on.
export function leading_statements(...parts) {
    const text = statements(...parts);

    return text && `${text} `;
}

function compare(key, invert, value) {
    return `${key} ${invert ? "!= " : ""}${value}`;
}

// Matches

export function match_family(family) {
    return family ? `meta nfproto ${nfproto(family)}` : null;
}

function match_values(key, wanted, excluded) {
    if (wanted || excluded)
        return statements(wanted && compare(key, false, set(wanted)), excluded && compare(key, true, set(excluded)));
}

// `field` is "saddr" or "daddr". The first two lists hold texts, and `masked` holds address records.
export function match_addresses(family, field, wanted, excluded, masked) {
    const key = `${ipproto(family)} ${field}`;
    const test = address => `${key} & ${address.mask} ${address.invert ? "!=" : "=="} ${address.addr}`;

    return statements(match_values(key, wanted, excluded), ...map(masked ?? [], test));
}

// `name` is how the rule's family calls its protocol.
export function match_protocol(protocol, name) {
    if (!protocol.any)
        return compare("meta l4proto", protocol.invert, protocol.invert ? set(protocol.names) : name);
}

// A record's addresses, ports and MAC addresses.
export function match_endpoints(record) {
    return statements(
        record.has_addrs && statements(
            match_addresses(record.family, "saddr", record.saddrs_pos, record.saddrs_neg, record.saddrs_masked),
            match_addresses(record.family, "daddr", record.daddrs_pos, record.daddrs_neg, record.daddrs_masked)),
        record.has_ports && statements(
            match_values(`${record.proto.name} sport`, record.sports_pos, record.sports_neg),
            match_values(`${record.proto.name} dport`, record.dports_pos, record.dports_neg)),
        match_values("ether saddr", record.smacs_pos, record.smacs_neg));
}

export function match_limit(limit, burst) {
    return limit && statements(`limit ${rate(limit)}`, burst >= 1 && sprintf("burst %d packets", burst));
}

function match_mark(mark) {
    if (mark.mask == FULL_MARK_MASK)
        return compare("meta mark", mark.invert, hex(mark.mark));
    return `meta mark and ${hex(mark.mask)} ${mark.invert ? "!=" : "=="} ${hex(mark.mark)}`;
}

// The rest of what a record asks of a packet.
export function match_conditions(record) {
    return statements(
        record.helper && compare("ct helper", record.helper.invert, quote(record.helper.name, true)),
        match_limit(record.limit, record.limit_burst),
        match_dates(record.start_date, record.stop_date),
        match_hours(record.start_time, record.stop_time),
        record.weekdays && compare("meta day", record.weekdays.invert, set(record.weekdays.days)),
        record.mark && match_mark(record.mark),
        record.dscp && compare(`${ipproto(record.family)} dscp`, record.dscp.invert, hex(record.dscp.dscp)),
        record.ipset && compare(concat(record.ipset.fields), record.ipset.invert, `@${record.ipset.name}`));
}

// Actions

// Clears the bits of the mask, then flips those of the mark.
export function set_mark(xmark) {
    const kept = hex(xmark.mask ^ FULL_MARK_MASK);

    if (xmark.mask == FULL_MARK_MASK)
        return `meta mark set ${hex(xmark.mark)}`;
    if (xmark.mark == 0)
        return `meta mark set mark and ${kept}`;
    if (xmark.mark == xmark.mask)
        return `meta mark set mark or ${hex(xmark.mark)}`;
    if (xmark.mask == 0)
        return `meta mark set mark xor ${hex(xmark.mark)}`;
    return `meta mark set mark and ${kept} xor ${hex(xmark.mark)}`;
}

export function reject_with(code) {
    return code == "tcp-reset" ? "reject with tcp reset" : `reject with icmpx type ${code}`;
}

export function zone_log_limit(zone) {
    return zone?.log_limit && `limit name "${zone.name}.log_limit"`;
}

// How the lines of a rule end; its matches go before each. A limit ends a line for the packets above it, so limited
// logging needs a line of its own.
export function endings(record, zone, verdict) {
    const log = record.log && log_prefix(record.log);
    const limit = log && (match_limit(record.log_limit) ?? zone_log_limit(zone));
    const last = statements(record.counter && "counter", !limit && log, verdict, comment(record.name));

    return limit ? [`${limit} ${log}`, last] : [last];
}
