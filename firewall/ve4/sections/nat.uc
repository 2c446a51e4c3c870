// The sections `nat`: source translation, or an exemption from it, for what leaves through a zone or a device.

import { is_non_contiguous } from "../addresses.uc";
import { each_family, infer_family, report_conflict } from "../family.uc";
import { find } from "../lists.uc";
import { warn_section } from "../messages.uc";
import { FLATTEN_LIST, NO_INVERT, PARSE_LIST, UNSUPPORTED } from "../options.uc";
import {
    SCHEDULE_OPTIONS, accept_traffic_section, ensure_tcpudp, protocol_fields, protocols_of, rewrite_port,
    split_option, split_rewrite_option, warn_multiple_rewrites,
} from "../records.uc";
import { add_translations } from "../translation.uc";

const OPTIONS = {
    enabled: ["bool", "1"],
    name: ["string"],
    family: ["family"],
    src: ["zone_ref"],
    device: ["device_name"],
    ipset: ["setmatch", null, UNSUPPORTED],
    proto: ["protocol", "all", PARSE_LIST | FLATTEN_LIST],
    src_ip: ["network"],
    src_port: ["port"],
    snat_ip: ["network", null, NO_INVERT],
    snat_port: ["port", null, NO_INVERT],
    dest_ip: ["network"],
    dest_port: ["port"],
    extra: ["string", null, UNSUPPORTED],
    ...SCHEDULE_OPTIONS,
    connlimit_ports: ["bool"],
    mark: ["mark"],
    counter: ["bool", "1"],
    log: ["string"],
    target: ["target", "masquerade"],
};

function objection(nat) {
    const rewrite_option = find(["snat_ip", "snat_port"], option => nat[option]);

    if (nat.target == "snat" && !rewrite_option)
        return "needs either 'snat_ip' or 'snat_port' for target snat";
    if (nat.target != "snat" && rewrite_option)
        return `must not use '${rewrite_option}' for non-snat target`;
    if ((nat.snat_port || nat.src_port || nat.dest_port) && !ensure_tcpudp(nat))
        return "specifies ports but no UDP/TCP protocol";
    if (find(nat.snat_ip?.addrs, is_non_contiguous))
        return "must not use inversion or non-contiguous masks in 'snat_ip'";
}

function expand_protocol(section, nat, protocol) {
    const zone = nat.src?.zone;
    const sources = split_option(nat.src_ip);
    const destinations = split_option(nat.dest_ip);
    const rewrite = split_rewrite_option(nat.snat_ip);
    const rport = rewrite_port(protocol, nat.snat_port);
    const common = { ...nat, ...protocol_fields(protocol, nat.src_port, nat.dest_port), rport };
    const family = infer_family(nat.family, [
        [sources, "source IP"],
        [destinations, "destination IP"],
        [rewrite, "rewrite IP"],
        [zone, "source zone"],
    ]) ?? 4;

    warn_multiple_rewrites(section, rewrite);
    if (report_conflict(section, family))
        return;
    if (nat.target == "snat" && !nat.snat_ip && !rport)
        return; // only a port was to be rewritten, and this protocol has none

    if ((sources.family ?? destinations.family ?? rewrite.family) == null)
        return add_translations(common, zone, family);

    for (let _, each in each_family(family))
        add_translations(common, zone, each, sources[each], destinations[each], rewrite[each][0]);
}

export function parse_nat(section) {
    const nat = accept_traffic_section(section, OPTIONS);

    if (!nat)
        return;

    if (!(nat.target in ["accept", "snat", "masquerade"])) {
        warn_section(section, "has invalid target specified, defaulting to masquerade");
        nat.target = "masquerade";
    }

    const complaint = objection(nat);

    if (complaint)
        return warn_section(section, `${complaint}, ignoring section`);

    for (let _, protocol in protocols_of(nat))
        expand_protocol(section, nat, protocol);
}
