// The sections `rule`: filtering, marking, and what connection tracking does with a packet.

import { each_family, infer_family, report_conflict } from "../family.uc";
import { find, non_empty } from "../lists.uc";
import { warn_section } from "../messages.uc";
import { DEPRECATED, FLATTEN_LIST, NO_INVERT, PARSE_LIST, UNSUPPORTED } from "../options.uc";
import {
    SCHEDULE_OPTIONS, accept_traffic_section, address_fields, map_setmatch, ports_objection, protocol_fields,
    protocols_of, resolve_setmatch, split_option,
} from "../records.uc";
import { state } from "../state.uc";

const OPTIONS = {
    enabled: ["bool", "1"],
    name: ["string"],
    _name: ["string", null, DEPRECATED],
    family: ["family"],
    src: ["zone_ref"],
    dest: ["zone_ref"],
    device: ["device", null, NO_INVERT],
    direction: ["direction"],
    ipset: ["setmatch"],
    helper: ["cthelper"],
    set_helper: ["cthelper", null, NO_INVERT],
    proto: ["protocol", "tcpudp", PARSE_LIST | FLATTEN_LIST],
    src_ip: ["network", null, PARSE_LIST],
    dest_ip: ["network", null, PARSE_LIST],
    src_mac: ["mac", null, PARSE_LIST],
    src_port: ["port", null, PARSE_LIST],
    dest_port: ["port", null, PARSE_LIST],
    icmp_type: ["icmptype", null, PARSE_LIST],
    extra: ["string", null, UNSUPPORTED],
    ...SCHEDULE_OPTIONS,
    mark: ["mark"],
    set_mark: ["mark", null, NO_INVERT],
    set_xmark: ["mark", null, NO_INVERT],
    dscp: ["dscp"],
    set_dscp: ["dscp", null, NO_INVERT],
    counter: ["bool", "1"],
    log: ["string"],
    log_limit: ["limit"],
    target: ["target"],
};

function objection(rule) {
    if (rule.target in ["helper", "notrack"] && !rule.src?.zone)
        return `must specify a source zone for target '${rule.target}'`;
    if (rule.target == "dscp" && !rule.set_dscp)
        return "must specify option 'set_dscp' for target 'dscp'";
    if (rule.target == "mark" && !rule.set_mark && !rule.set_xmark)
        return "must specify option 'set_mark' or 'set_xmark' for target 'mark'";
    if (rule.target == "helper" && !rule.set_helper)
        return "must specify option 'set_helper' for target 'helper'";
    if (rule.device?.any)
        return "must not specify '*' as device";
    if (rule.target in ["dnat", "snat", "masquerade", "fullcone"])
        return `must not use target '${rule.target}' in a rule, ignoring section`;
    return ports_objection(rule, ["src_port", "dest_port"]);
}

// Choosing the chain

function mangle_chain(source, destination) {
    if (!source)
        return "mangle_output";
    if (!destination)
        return "mangle_input";
    if (source.any == destination.any)
        return "mangle_forward";
    return source.any ? "mangle_postrouting" : "mangle_prerouting";
}

// The mangle chains serve all zones, so the rule itself has to match their devices.
function place_mangling(record) {
    const zones = { iifnames: record.src?.zone, oifnames: record.dest?.zone };

    for (let field, zone in zones) {
        if (!zone)
            continue;
        if (!length(zone.match_rules))
            return; // the zone has no traffic

        zone.dflags[record.target] = true;
        record[field] = non_empty(zone.match_devices);
    }
    record.chain = mangle_chain(record.src, record.dest);
}

function filter_chain(source, destination) {
    const base = source ? (destination ? "forward" : "input") : "output";
    const zone = (source ?? destination)?.zone;

    return zone ? `${base}_${zone.name}` : base;
}

// A zone's verdict chains test its devices and subnets, count and log.
function place_filtering(record) {
    const verdict = record.target;
    const source = record.src?.zone;
    const destination = record.dest?.zone;

    record.chain = filter_chain(record.src, record.dest);

    if (verdict && destination) {
        record.jump_chain = `${verdict}_to_${destination.name}`;
        destination.dflags[verdict] = true;
    } else if (verdict && verdict != "accept" && source?.log) {
        record.jump_chain = `${verdict}_from_${source.name}`;
        source.sflags[verdict] = true;
    } else if (verdict == "reject") {
        record.jump_chain = "handle_reject";
    }
}

function add_record(record) {
    if (record.target in ["notrack", "helper"]) {
        record.chain = `${record.target}_${record.src.zone.name}`;
        record.src.zone.dflags[record.target] = true;
    } else if (record.target in ["mark", "dscp"]) {
        place_mangling(record);
    } else {
        place_filtering(record);
    }

    if (record.device)
        record[record.direction ? "oifnames" : "iifnames"] = [record.device.device];
    if (record.chain)
        push(state.rules, record);
}

// Expansion

// The ICMP fields of one family's records: one object for whole types, and one for types with a code. A family that
// has none of the listed types gets no record.
function icmp_fields(listed, family) {
    if (!listed)
        return [{}];

    const own = filter(listed, icmp => icmp.family in [0, family]);
    const types = [];
    const codes = [];

    if (find(own, icmp => icmp.any))
        return [{}];

    for (let _, icmp in own) {
        const number = family == 4 ? icmp.type : icmp.type6;
        const lowest = family == 4 ? icmp.code_min : icmp.code6_min;
        const highest = family == 4 ? icmp.code_max : icmp.code6_max;

        if (lowest == highest)
            push(codes, `${number} . ${lowest}`);
        else
            push(types, number);
    }
    return filter([length(types) && { icmp_types: types }, length(codes) && { icmp_codes: codes }], fields => fields);
}

function expand_protocol(section, rule, protocol, sources, destinations) {
    const family = infer_family(protocol.name == "ipv6-icmp" ? 6 : rule.family, [
        [rule.ipset?.set, "set match"],
        [sources, "source IP"],
        [destinations, "destination IP"],
        [rule.src?.zone, "source zone"],
        [rule.dest?.zone, "destination zone"],
        [rule.helper, "helper match"],
        [rule.set_helper, "helper to set"],
    ]);

    if (report_conflict(section, family))
        return;

    const ipset = rule.ipset && map_setmatch(section, rule.ipset, protocol);

    if (rule.ipset && !ipset)
        return;

    const common = { ...rule, ...protocol_fields(protocol, rule.src_port, rule.dest_port, rule.src_mac), ipset };
    const icmp_types = protocol.name in ["icmp", "ipv6-icmp"] ? rule.icmp_type : null;
    const has_addresses = (sources.family ?? destinations.family) != null;

    if (!family && !has_addresses && !icmp_types && !rule.dscp && rule.target != "dscp")
        return add_record({ ...common, family: 0, has_addrs: false });
    if (icmp_types && !find(each_family(family), one_family => length(icmp_fields(icmp_types, one_family))))
        return warn_section(section, `specifies no ICMP type for IPv${family}, skipping`);

    for (let _, one_family in each_family(family)) {
        for (let _, addresses in address_fields(sources[one_family], destinations[one_family])) {
            for (let _, icmp in icmp_fields(icmp_types, one_family))
                add_record({ ...common, ...addresses, ...icmp, family: one_family });
        }
    }
}

export function parse_rule(section) {
    const rule = accept_traffic_section(section, OPTIONS);

    if (!rule)
        return;

    const complaint = objection(rule);

    if (complaint)
        return warn_section(section, complaint);
    if (!resolve_setmatch(section, rule))
        return;

    if (rule.set_mark) {
        rule.set_xmark = { ...rule.set_mark, mask: rule.set_mark.mark | rule.set_mark.mask };
        delete rule.set_mark;
    }

    const sources = split_option(rule.src_ip);
    const destinations = split_option(rule.dest_ip);

    for (let _, protocol in protocols_of(rule))
        expand_protocol(section, rule, protocol, sources, destinations);
}
