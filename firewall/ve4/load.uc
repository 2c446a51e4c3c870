// Building the model. A section can refer only to what was parsed before it, and rules keep their order.

import { read_ubus } from "./bus.uc";
import { open_config, sections } from "./config.uc";
import { read_kernel_version } from "./nft.uc";
import { parse_defaults } from "./sections/defaults.uc";
import { parse_forwarding } from "./sections/forwarding.uc";
import { parse_helper } from "./sections/helper.uc";
import { add_automatic_includes, parse_include } from "./sections/include.uc";
import { parse_ipset } from "./sections/ipset.uc";
import { parse_nat } from "./sections/nat.uc";
import { parse_redirect } from "./sections/redirect.uc";
import { parse_rule } from "./sections/rule.uc";
import { assign_helpers, parse_zone } from "./sections/zone.uc";
import { read_state, state, write_state } from "./state.uc";

function each(list, parse) {
    for (let _, section in list)
        parse(section);
}

function configured(kind) {
    return sections("firewall", kind);
}

function announced_and_configured(kind) {
    return [...filter(state.ubus_rules, section => (section.type ?? "rule") == kind), ...configured(kind)];
}

// With `use_statefile`, what the state file holds is not read anew, and the file is written at the end.
export function load(use_statefile) {
    const known = (use_statefile && read_state()) || read_ubus();

    open_config();
    state.kernel = read_kernel_version();
    state.networks = known.networks;
    state.ubus_rules = known.ubus_rules;
    state.ipsets = known.ipsets ?? [];
    state.zones = known.zones ?? [];

    each(sections("helpers", "helper"), parse_helper);
    each(configured("defaults"), parse_defaults);
    if (!state.defaults)
        parse_defaults({});

    if (!known.ipsets)
        each(announced_and_configured("ipset"), parse_ipset);
    if (known.zones)
        each(state.zones, assign_helpers); // the state file holds no rules
    else
        each(configured("zone"), parse_zone);

    each(announced_and_configured("rule"), parse_rule);
    each(configured("forwarding"), parse_forwarding);
    each(announced_and_configured("redirect"), parse_redirect);
    each(announced_and_configured("nat"), parse_nat);
    each(configured("include"), parse_include);
    if (state.defaults.auto_includes)
        add_automatic_includes();

    if (use_statefile)
        write_state();
}
