// The sections `redirect`: port forwards (target "dnat"), and source translation towards a zone (target "snat").

import { is_non_contiguous, subnet_contains } from "../addresses.uc";
import { each_family, infer_family, report_conflict } from "../family.uc";
import { find } from "../lists.uc";
import { warn_section } from "../messages.uc";
import { DEPRECATED, FLATTEN_LIST, NO_INVERT, PARSE_LIST, UNSUPPORTED } from "../options.uc";
import {
    SCHEDULE_OPTIONS, accept_traffic_section, map_setmatch, ports_objection, protocol_fields, protocols_of,
    resolve_setmatch, rewrite_port, split_option, split_rewrite_option, warn_multiple_rewrites,
} from "../records.uc";
import { add_reflections } from "../reflection.uc";
import { state } from "../state.uc";
import { add_translations } from "../translation.uc";

const OPTIONS = {
    enabled: ["bool", "1"],
    name: ["string"],
    _name: ["string", null, DEPRECATED],
    family: ["family"],
    src: ["zone_ref"],
    dest: ["zone_ref"],
    ipset: ["setmatch"],
    helper: ["cthelper", null, NO_INVERT],
    proto: ["protocol", "tcpudp", PARSE_LIST | FLATTEN_LIST],
    src_ip: ["network"],
    src_mac: ["mac", null, PARSE_LIST],
    src_port: ["port"],
    src_dip: ["network"],
    src_dport: ["port"],
    dest_ip: ["network"],
    dest_port: ["port"],
    extra: ["string", null, UNSUPPORTED],
    ...SCHEDULE_OPTIONS,
    mark: ["mark"],
    reflection: ["bool", "1"],
    reflection_src: ["reflection_source", "internal"],
    reflection_zone: ["zone_ref", null, PARSE_LIST],
    counter: ["bool", "1"],
    log: ["string"],
    log_limit: ["limit"],
    target: ["target", "dnat"],
};

// What the options mean for each target.
const ROLES = {
    dnat: { zone: "src", match_ip: "src_dip", match_port: "src_dport", new_ip: "dest_ip", new_port: "dest_port" },
    snat: { zone: "dest", match_ip: "dest_ip", match_port: "dest_port", new_ip: "src_dip", new_port: "src_dport" },
};

function rewrite_objection(redirect, option) {
    if (redirect[option]?.invert)
        return `must not specify a negated '${option}' value`;
    if (find(redirect[option]?.addrs, is_non_contiguous))
        return `must not use non-contiguous masks in '${option}'`;
}

function dnat_objection(redirect) {
    if (!redirect.src)
        return "has no source specified";
    if (redirect.src.any)
        return "must not have source '*' for dnat target";
    return rewrite_objection(redirect, "dest_ip");
}

function snat_objection(redirect) {
    const misplaced = find(["src_mac", "helper"], option => redirect[option]);

    if (!redirect.dest)
        return "has no destination specified";
    if (redirect.dest.any)
        return "must not have destination '*' for snat target";
    if (!redirect.src_dip)
        return "has no 'src_dip' option specified";
    return rewrite_objection(redirect, "src_dip") ??
           (misplaced && `must not use '${misplaced}' option for snat target`);
}

function zone_containing(addresses) {
    const contains_any = subnet => find(addresses, address => subnet_contains(subnet, address));

    return find(state.zones, zone => find(zone.related_subnets, contains_any));
}

// Fills in what a port forward may leave out, and asks for the chains that it needs.
function complete_port_forward(section, redirect) {
    const source = redirect.src.zone;
    const assumed = !redirect.dest && zone_containing(redirect.dest_ip?.addrs);

    if (assumed) {
        warn_section(section, `does not specify a destination, assuming '${assumed.name}'`);
        redirect.dest = { any: false, zone: assumed };
    }
    redirect.dest_port ??= redirect.src_dport;

    if (redirect.reflection && redirect.dest?.zone && source.masq) {
        for (let _, flag in ["accept", "dnat", "snat"])
            redirect.dest.zone.dflags[flag] = true;
    }
    if (redirect.helper)
        source.dflags.helper = true;
}

function expand_protocol(section, redirect, protocol) {
    const role = ROLES[redirect.target];
    const sources = split_option(redirect.src_ip);
    const destinations = split_option(redirect[role.match_ip]);
    const rewrite = split_rewrite_option(redirect[role.new_ip]);
    const family = infer_family(protocol.name == "ipv6-icmp" ? 6 : redirect.family, [
        [redirect.ipset?.set, "set match"],
        [sources, "source IP"],
        [destinations, "destination IP"],
        [rewrite, "rewrite IP"],
        [redirect.src?.zone, "source zone"],
        [redirect.dest?.zone, "destination zone"],
        [redirect.helper, "helper match"],
    ]);

    if (report_conflict(section, family))
        return;

    const ipset = redirect.ipset && map_setmatch(section, redirect.ipset, protocol);

    if (redirect.ipset && !ipset)
        return;
    if (redirect.target == "dnat" && redirect.reflection && redirect.dest?.zone)
        add_reflections(section, redirect, protocol, family, rewrite);
    warn_multiple_rewrites(section, rewrite);

    const zone = redirect[role.zone].zone;
    const common = {
        ...redirect,
        ...protocol_fields(protocol, redirect.src_port, redirect[role.match_port], redirect.src_mac),
        ipset,
        rport: rewrite_port(protocol, redirect[role.new_port]),
    };

    if ((sources.family ?? destinations.family ?? rewrite.family) == null)
        return add_translations(common, zone, family ?? 4);

    for (let _, each in each_family(family))
        add_translations(common, zone, each, sources[each], destinations[each], rewrite[each][0]);
}

export function parse_redirect(section) {
    const redirect = accept_traffic_section(section, OPTIONS);

    if (!redirect)
        return;

    if (!ROLES[redirect.target]) {
        warn_section(section, "has invalid target specified, defaulting to dnat");
        redirect.target = "dnat";
    }

    const unmatchable = ports_objection(redirect, ["src_port", "src_dport", "dest_port"]);

    if (unmatchable)
        return warn_section(section, unmatchable);
    if (!resolve_setmatch(section, redirect))
        return;

    const complaint = redirect.target == "dnat" ? dnat_objection(redirect) : snat_objection(redirect);

    if (complaint)
        return warn_section(section, complaint);
    if (redirect.target == "dnat")
        complete_port_forward(section, redirect);
    redirect[ROLES[redirect.target].zone].zone.dflags[redirect.target] = true;

    for (let _, protocol in protocols_of(redirect))
        expand_protocol(section, redirect, protocol);
}
