// Reflection: making a port forward work from the inside too, through the router's external address.
//
// The destination is rewritten as it is for outside hosts. The source is rewritten as well, or the server would answer
// its neighbour directly, from an address that the neighbour never spoke to.

import { split_by_family, subnet_contains, to_host } from "./addresses.uc";
import { each_family, masquerades } from "./family.uc";
import { find, positive } from "./lists.uc";
import { warn_section } from "./messages.uc";
import { protocol_fields, rewrite_port, split_option } from "./records.uc";
import { add_translations } from "./translation.uc";

const INHERITED_OPTIONS = [
    "helper", "limit", "limit_burst", "start_date", "stop_date", "start_time", "stop_time", "weekdays", "mark",
];

function external_addresses(redirect) {
    if (redirect.src_dip)
        return split_option(redirect.src_dip);
    return split_by_family(map(positive(redirect.src.zone.related_subnets), to_host));
}

// The address that the server sees reflected connections come from.
function source_address(redirect, internal, external, server) {
    if (redirect.reflection_src == "external")
        return positive(external)[0];
    return find(internal, subnet => subnet_contains(subnet, server)) ?? positive(internal)[0];
}

function undetermined(redirect, source, internal, external) {
    if (!source)
        return `${redirect.reflection_src} rewrite IP`;
    if (!length(positive(internal)))
        return "internal address range";
    if (!length(positive(external)))
        return "external address range";
}

function reflect(section, redirect, protocol, zone, family, servers) {
    const internal = split_by_family(zone?.related_subnets ?? [])[family];
    const external = external_addresses(redirect)[family];
    const source = source_address(redirect, internal, external, servers[0]);
    const missing = undetermined(redirect, source, internal, external);
    const common = { name: `${redirect.name} (reflection)` };

    if (missing)
        return warn_section(section, `${missing} cannot be determined, disabling reflection`);

    for (let _, option in INHERITED_OPTIONS)
        common[option] = redirect[option];

    const to_server = {
        ...common,
        ...protocol_fields(protocol, redirect.src_port, redirect.src_dport),
        target: "dnat",
        rport: rewrite_port(protocol, redirect.dest_port),
    };
    const from_router = { ...common, ...protocol_fields(protocol, null, redirect.dest_port), target: "snat" };

    add_translations(to_server, zone, family, internal, external, servers[0]);
    add_translations(from_router, zone, family, internal, servers, to_host(source));
}

// `servers` holds the redirect's rewrite addresses, split by family.
export function add_reflections(section, redirect, protocol, redirect_family, servers) {
    const families = filter(each_family(redirect_family),
                            family => length(servers[family]) && masquerades(redirect.src.zone, family));

    for (let _, reference in redirect.reflection_zone ?? [redirect.dest]) {
        const zone = reference.zone;

        for (let _, family in families) {
            if (zone?.family && zone.family != family)
                warn_section(section, `is restricted to IPv${family} ` +
                                      `but referenced reflection zone is IPv${zone.family} only, skipping`);
            else
                reflect(section, redirect, protocol, zone, family, servers[family]);
        }
    }
}
