// The section `defaults`: the policies of the base chains, and features that are not tied to a zone.

import { warn_section } from "../messages.uc";
import { nft_try_fullcone } from "../nft.uc";
import { UNSUPPORTED, accept_section } from "../options.uc";
import { state } from "../state.uc";

const OPTIONS = {
    fullcone: ["bool", "0"],
    fullcone6: ["bool", "0"],
    input: ["policy", "drop"],
    output: ["policy", "drop"],
    forward: ["policy", "drop"],
    drop_invalid: ["bool"],
    tcp_reject_code: ["reject_code", "tcp-reset"],
    any_reject_code: ["reject_code", "port-unreachable"],
    syn_flood: ["bool"],
    synflood_protect: ["bool"],
    synflood_rate: ["limit", "25/second"],
    synflood_burst: ["int", "50"],
    tcp_syncookies: ["bool", "1"],
    tcp_ecn: ["int"],
    tcp_window_scaling: ["bool", "1"],
    accept_redirects: ["bool"],
    accept_source_route: ["bool"],
    auto_helper: ["bool", "1"],
    custom_chains: ["bool", null, UNSUPPORTED],
    disable_ipv6: ["bool", null, UNSUPPORTED],
    flow_offloading: ["bool", "0"],
    flow_offloading_hw: ["bool", "0"],
    auto_includes: ["bool", "1"],
};

// Whether masquerading is full-cone NAT for a family.
export function uses_fullcone(family) {
    return family == 4 ? state.defaults.fullcone : state.defaults.fullcone6;
}

export function parse_defaults(section) {
    if (state.defaults)
        return warn_section(section, ": ignoring duplicate defaults section");

    const defaults = accept_section(section, OPTIONS);

    if (!defaults)
        return;

    defaults.synflood_protect ??= defaults.syn_flood;
    delete defaults.syn_flood;

    if (!nft_try_fullcone()) {
        delete defaults.fullcone;
        delete defaults.fullcone6;
        warn("nft_try_fullcone failed, disable fullcone globally\n");
    }
    state.defaults = defaults;
}
