// The sections `forwarding`: one zone may open connections to another.

import { infer_family, report_conflict } from "../family.uc";
import { REQUIRED, accept_section } from "../options.uc";
import { state } from "../state.uc";

const OPTIONS = {
    enabled: ["bool", "1"],
    name: ["string"],
    family: ["family"],
    src: ["zone_ref", null, REQUIRED],
    dest: ["zone_ref", null, REQUIRED],
};

function describe(source, destination, family) {
    const kind = family ? `IPv${family} forwarding` : "forwarding";

    return `Accept ${source?.name ?? "any"} to ${destination?.name ?? "any"} ${kind}`;
}

export function parse_forwarding(section) {
    const record = accept_section(section, OPTIONS);

    if (!record)
        return;

    const source = record.src.zone;
    const destination = record.dest.zone;

    record.family = infer_family(record.family, [[source, "source zone"], [destination, "destination zone"]]);
    if (report_conflict(section, record.family))
        return;

    record.proto = { any: true };
    record.name ??= describe(source, destination, record.family);
    record.chain = source ? `forward_${source.name}` : "forward";

    if (destination) {
        record.jump_chain = `accept_to_${destination.name}`;
        destination.dflags.accept = true;
    } else {
        record.target = "accept";
    }
    push(state.rules, record);
}
