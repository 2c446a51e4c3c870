// What rule, redirect and nat sections share on their way to becoming records.
//
// A section may list several protocols, families and non-contiguous masks. A record has one of each, and is printed as
// one rule of the chain that it names.

import { addresses_of, cidr, is_unresolved, split_by_family, subnets_group_by_masking, to_host } from "./addresses.uc";
import { section_id } from "./config.uc";
import { find, negative, non_empty, positive, to_list } from "./lists.uc";
import { warn_section } from "./messages.uc";
import { UNSUPPORTED, accept_section } from "./options.uc";
import { datetime } from "./printing.uc";
import { state } from "./state.uc";
import { parse_bool, port } from "./values.uc";

// The options that restrict any of these sections in rate and in time.
export const SCHEDULE_OPTIONS = {
    limit: ["limit"],
    limit_burst: ["int"],
    utc_time: ["bool"],
    start_date: ["date"],
    stop_date: ["date"],
    start_time: ["time"],
    stop_time: ["time"],
    weekdays: ["weekdays"],
    monthdays: ["monthdays", null, UNSUPPORTED],
};

// Sections

// Like `accept_section`; also gives the section its name, and turns `log` into a prefix.
export function accept_traffic_section(section, table) {
    const options = accept_section(section, table);

    if (!options)
        return null;

    const unresolved = find(["src_ip", "src_dip", "snat_ip", "dest_ip"], name => is_unresolved(options[name]));

    if (unresolved)
        return warn_section(section, `option '${unresolved}' resolves to no address, ignoring section`);
    if (options.start_date && options.stop_date && datetime(options.start_date) > datetime(options.stop_date))
        return warn_section(section, "has its 'stop_date' before its 'start_date', ignoring section");

    options.name ??= section_id(section[".name"]);
    if (options.log) {
        const switched = parse_bool(options.log);

        if (switched != null)
            options.log = switched ? `${options.name}: ` : null;
    }
    return options;
}

export function has_ports(protocol) {
    return !protocol.invert && protocol.name in ["tcp", "udp"];
}

// Why a section that names ports must be refused: without a protocol that has them, its records would match every
// port, and "any" would even stand for every protocol.
export function ports_objection(options, names) {
    if (find(names, name => options[name]) && !find(options.proto, has_ports))
        return "specifies ports but no UDP/TCP protocol, ignoring section";
}

// Whether ports can be matched with a section's protocols. "Any" is narrowed to those that have ports.
export function ensure_tcpudp(options) {
    if (length(options.proto) && !find(options.proto, protocol => !protocol.any))
        options.proto = [{ name: "tcp" }, { name: "udp" }];
    return find(options.proto, has_ports) != null;
}

// The protocols to make records for. Negated ones share a record, as one for each would let every protocol through.
export function protocols_of(options) {
    const names = map(negative(options.proto), protocol => protocol.name);
    const wanted = positive(options.proto);

    if (!length(names))
        return wanted;
    if (!length(wanted) || find(wanted, protocol => protocol.any))
        return [{ invert: true, names }];
    return filter(wanted, protocol => !(protocol.name in names));
}

// Sets

// Adds the set that the option `ipset` names to that option. False when the section must be dropped.
export function resolve_setmatch(section, options) {
    if (!options.ipset)
        return true;

    const set = find(state.ipsets, set => set.name == options.ipset.name);

    if (!set)
        return warn_section(section, `references unknown set '${options.ipset.name}'`);
    if ("inet_service" in set.types && !ensure_tcpudp(options))
        return warn_section(section, "references named set with port match but no UDP/TCP protocol, ignoring section");

    options.ipset.set = set;
    return true;
}

// The set match with the packet fields that it looks up, or null when this protocol's packets cannot be matched.
export function map_setmatch(section, setmatch, protocol) {
    const set = setmatch.set;
    const fields = [];

    if ("inet_service" in set.types && !has_ports(protocol))
        return null;

    for (let i, field_type in set.types) {
        const side = (setmatch.dir[i] ?? set.directions[i]) == "dst" ? "d" : "s";

        if (field_type == "ether_addr" && side == "d")
            return warn_section(section, "destination MAC address matching not supported");

        push(fields, {
            ipv4_addr: `ip ${side}addr`,
            ipv6_addr: `ip6 ${side}addr`,
            ether_addr: "ether saddr",
            inet_service: `${protocol.name} ${side}port`,
        }[field_type]);
    }
    return { invert: setmatch.invert, name: setmatch.name, dir: setmatch.dir, fields };
}

// Addresses

export function split_option(option) {
    return split_by_family(addresses_of(option));
}

// As the target of a translation, an interface stands for its own addresses and not for its subnets.
export function split_rewrite_option(option) {
    return option?.interface ? split_by_family(map(option.addrs ?? [], to_host)) : split_option(option);
}

export function warn_multiple_rewrites(section, rewrite) {
    if (length(rewrite[4]) > 1 || length(rewrite[6]) > 1)
        warn_section(section, "specifies multiple rewrite addresses, using only first one");
}

// The address fields of records: one object for each pair of masking groups of two lists.
export function address_fields(sources, destinations) {
    const has_addrs = length(sources) > 0 || length(destinations) > 0;
    const pairs = [];

    if (!has_addrs)
        return [{ has_addrs }];

    for (let _, source in subnets_group_by_masking(sources)) {
        for (let _, destination in subnets_group_by_masking(destinations)) {
            push(pairs, {
                has_addrs,
                saddrs_pos: map(source[0], cidr),
                saddrs_neg: map(source[1], cidr),
                saddrs_masked: source[2],
                daddrs_pos: map(destination[0], cidr),
                daddrs_neg: map(destination[1], cidr),
                daddrs_masked: destination[2],
            });
        }
    }
    return pairs;
}

// Ports and MAC addresses

function add_texts(fields, name, option, format) {
    if (option) {
        fields[`${name}_pos`] = non_empty(map(positive(to_list(option)), format));
        fields[`${name}_neg`] = non_empty(map(negative(to_list(option)), format));
    }
}

// The fields of a record that follow from its protocol, the ports that it may have, and source MAC addresses.
export function protocol_fields(protocol, source_ports, destination_ports, macs) {
    const fields = { proto: protocol, has_ports: has_ports(protocol) && (source_ports ?? destination_ports) != null };

    if (fields.has_ports) {
        add_texts(fields, "sports", source_ports, port);
        add_texts(fields, "dports", destination_ports, port);
    }
    add_texts(fields, "smacs", macs, value => value.mac);
    return fields;
}

// The port that a protocol's packets are rewritten to. "Any port but this one" leaves them as they are.
export function rewrite_port(protocol, option) {
    return has_ports(protocol) && !option?.invert ? option : null;
}
