// The sections `zone`: devices and subnets whose traffic shares chains and policies.
//
// A packet belongs to a zone when it passes one of the zone's `match_rules`. The words in `sflags` and `dflags` say
// which chains the zone needs, as a source and as a destination; the sections that jump to a chain add its word.

import {
    addresses_of, cidr, is_non_contiguous, is_unresolved, split_by_family, subnets_group_by_masking,
} from "../addresses.uc";
import { each_family, infer_family, masquerades, report_conflict } from "../family.uc";
import { find, negative, non_empty, positive } from "../lists.uc";
import { myinfo_section, warn_section } from "../messages.uc";
import { kernel_version } from "../nft.uc";
import { PARSE_LIST, REQUIRED, UNSUPPORTED, accept_section } from "../options.uc";
import { protocol_fields, split_option } from "../records.uc";
import { state } from "../state.uc";
import { uses_fullcone } from "./defaults.uc";

// The bits of the option `log`.
export const LOG_VERDICTS = 1;
export const LOG_MSS_FIXING = 2;

const NO_DEVICE = "/never/";

const OPTIONS = {
    enabled: ["bool", "1"],
    name: ["identifier", null, REQUIRED],
    family: ["family"],
    network: ["interface", null, PARSE_LIST],
    device: ["device", null, PARSE_LIST],
    subnet: ["network", null, PARSE_LIST],
    input: ["policy"],
    output: ["policy"],
    forward: ["policy"],
    masq: ["bool"],
    masq_allow_invalid: ["bool"],
    masq6: ["bool"],
    masq_src: ["network", null, PARSE_LIST],
    masq_dest: ["network", null, PARSE_LIST],
    extra: ["string", null, UNSUPPORTED],
    extra_src: ["string", null, UNSUPPORTED],
    extra_dest: ["string", null, UNSUPPORTED],
    mtu_fix: ["bool"],
    custom_chains: ["bool", null, UNSUPPORTED],
    log: ["int"],
    log_limit: ["limit"],
    auto_helper: ["bool", "1"],
    helper: ["cthelper", null, PARSE_LIST],
    counter: ["bool", "1"],
};

// Completes `network` from the bus, and notes what those networks have. Returns their devices.
function resolve_networks(zone) {
    const devices = [];

    zone.network ??= [];
    zone.related_subnets = [];
    zone.related_physdevs = [];

    for (let name, network in state.networks) {
        if (network.zone === zone.name)
            push(zone.network, { invert: false, device: name });
    }

    for (let _, entry in zone.network) {
        const network = entry.device && state.networks[entry.device];

        if (network?.device)
            push(devices, { invert: entry.invert, device: network.device });
        if (network?.physdev && !entry.invert)
            push(zone.related_physdevs, network.physdev);
        push(zone.related_subnets, ...addresses_of({ invert: entry.invert, addrs: network?.ipaddrs }));
    }
    return devices;
}

// A device entry as nftables spells it: { invert, name, wildcard }, or { any } for every device.
function device_pattern(section, entry) {
    const parts = match(entry.any ? "+" : entry.device, /^([^+]*)(\+)?$/);

    if (!parts)
        return warn_section(section, `skipping invalid wildcard pattern '${entry.device}'`);
    if (parts[1] == "")
        return entry.invert ? { name: NO_DEVICE, wildcard: true } : { any: true };
    return { invert: entry.invert, name: parts[2] ? `${parts[1]}*` : parts[1], wildcard: parts[2] != null };
}

function names(patterns, wildcard) {
    return map(filter(patterns, pattern => pattern.wildcard == wildcard), pattern => pattern.name);
}

// The device fields of match rules: one object for each wildcard, and one for all plain names.
function group_devices(wanted, excluded) {
    const groups = map(names(wanted, true), name => [name]);

    if (length(names(wanted, false)) || !length(groups))
        push(groups, non_empty(names(wanted, false)));

    return map(groups, devices_pos => ({
        devices_pos,
        devices_neg: non_empty(names(excluded, false)),
        devices_neg_wildcard: non_empty(names(excluded, true)),
    }));
}

// The subnet fields of match rules.
function group_subnets(zone_family, subnets) {
    const groups = [];

    if (!zone_family && subnets.family == null)
        return [{ family: 0 }];

    for (let _, family in each_family(zone_family)) {
        push(groups, ...map(subnets_group_by_masking(subnets[family]), group => ({
            family,
            subnets_pos: map(group[0], cidr),
            subnets_neg: map(group[1], cidr),
            subnets_masked: group[2],
        })));
    }
    return groups;
}

// The zone itself stays: without it, its traffic would meet the global policy, and its interfaces cause no reload.
function report_unresolved(section, zone, option) {
    if (is_unresolved(zone[option]))
        warn_section(section, `option '${option}' resolves to no address and matches nothing`);
    return is_unresolved(zone[option]);
}

function add_match_rules(section, zone, devices, subnets) {
    const patterns = filter(map(devices, entry => device_pattern(section, entry)), pattern => pattern);
    // "Any device" beside named ones adds nothing to them; alone, it leaves them unrestricted.
    const wanted = positive(filter(patterns, pattern => !pattern.any));
    const related = filter(positive(zone.related_subnets), subnet => !is_non_contiguous(subnet));

    zone.match_devices = map(wanted, pattern => pattern.name);
    zone.match_subnets = map(related, cidr);
    zone.match_rules = [];

    if (report_unresolved(section, zone, "subnet") || (!length(patterns) && subnets.family == null))
        return;

    for (let _, device_fields in group_devices(wanted, negative(patterns))) {
        for (let _, subnet_fields in group_subnets(zone.family, subnets))
            push(zone.match_rules, { ...device_fields, ...subnet_fields });
    }
}

function add_masquerading(section, zone) {
    for (let _, side in ["src", "dest"]) {
        const subnets = split_option(zone[`masq_${side}`]);
        const unresolved = report_unresolved(section, zone, `masq_${side}`);

        zone[`masq4_${side}_subnets`] = unresolved ? [] : subnets_group_by_masking(subnets[4]);
        zone[`masq6_${side}_subnets`] = unresolved ? [] : subnets_group_by_masking(subnets[6]);
    }

    for (let _, family in filter([4, 6], family => masquerades(zone, family))) {
        zone.dflags.snat = true;
        if (uses_fullcone(family)) {
            zone.dflags.dnat = true;
            myinfo_section(section, `IPv${family} fullcone enabled for zone '${zone.name}'`);
        }
    }
}

// Adds the rules that give the zone's connections their helpers: those that it lists, or else all of them.
export function assign_helpers(zone) {
    const translates = zone.masq || zone.masq6 || uses_fullcone(4) || uses_fullcone(6);

    if (!zone.helper && (!zone.auto_helper || translates))
        return;

    zone.dflags.helper = true;
    for (let _, helper in filter(positive(zone.helper ?? state.helpers), helper => helper.available)) {
        push(state.rules, {
            ...protocol_fields(helper.proto[0], null, helper.port),
            chain: `helper_${zone.name}`,
            family: helper.family,
            name: helper.description ?? helper.name,
            src: { any: false, zone },
            target: "helper",
            set_helper: helper,
        });
    }
}

export function parse_zone(section) {
    const zone = accept_section(section, OPTIONS);

    if (!zone)
        return;

    for (let _, helper in filter(zone.helper, helper => !helper.available))
        warn_section(section, `uses unavailable ct helper '${helper.name}'`);
    if (zone.mtu_fix && state.kernel < kernel_version(4, 10, 0))
        return warn_section(section, "option 'mtu_fix' requires kernel 4.10 or later");

    const devices = [...resolve_networks(zone), ...(zone.device ?? [])];
    const subnets = split_by_family(addresses_of(zone.subnet));

    zone.family = infer_family(zone.family, [[subnets, "subnet list"]]);
    if (report_conflict(section, zone.family))
        return;

    for (let _, policy in ["input", "output", "forward"])
        zone[policy] ??= state.defaults[policy];
    zone.auto_helper &&= state.defaults.auto_helper;
    zone.sflags = { [zone.input]: true };
    zone.dflags = { [zone.output]: true, [zone.forward]: true };
    push(zone.related_subnets, ...subnets[4], ...subnets[6]);

    add_match_rules(section, zone, devices, subnets);
    add_masquerading(section, zone);
    assign_helpers(zone);
    push(state.zones, zone);
}
