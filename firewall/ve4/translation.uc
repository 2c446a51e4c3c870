// The records of the NAT chains, which redirects, their reflections and nat sections all end as.

import { address_fields } from "./records.uc";
import { state } from "./state.uc";

// Adds the records of one family. `common` has the target and all that does not depend on addresses, and `zone` is
// the one whose NAT chain they go to; without it they go to the base chain.
export function add_translations(common, zone, family, sources, destinations, raddr) {
    const is_destination = common.target == "dnat";
    const base = is_destination ? "dstnat" : "srcnat";
    const chain = zone ? `${base}_${zone.name}` : base;
    // Without another address to go to, a packet goes to the router itself.
    const target = is_destination && !raddr ? "redirect" : common.target;

    if (zone)
        zone.dflags[is_destination ? "dnat" : "snat"] = true;

    for (let _, addresses in address_fields(sources, destinations))
        push(state.redirects, { ...common, ...addresses, chain, family, target, raddr });
}
