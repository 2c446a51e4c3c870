// The sections `helper` of the catalogue: the kernel's connection tracking helpers.

import { stat } from "fs";
import { find } from "../lists.uc";
import { warn } from "../messages.uc";
import { FLATTEN_LIST, NO_INVERT, PARSE_LIST, REQUIRED, parse_options } from "../options.uc";
import { state } from "../state.uc";

const OPTIONS = {
    name: ["string", null, REQUIRED],
    description: ["string"],
    module: ["string"],
    family: ["family"],
    proto: ["protocol", null, PARSE_LIST | FLATTEN_LIST | NO_INVERT | REQUIRED],
    port: ["port", null, NO_INVERT],
};

function objection(helper) {
    if (!helper?.proto)
        return "skipped due to invalid options";
    if (find(helper.proto, protocol => protocol.any || protocol.invert))
        return "must not specify wildcard protocol";
    if (length(helper.proto) > 1)
        return "must not specify multiple protocols";
}

export function parse_helper(section) {
    const helper = parse_options(section, OPTIONS);
    const complaint = objection(helper);

    if (complaint)
        return warn("Helper definition '%s' %s", section.name ?? section[".name"], complaint);

    helper.available = stat(`/sys/module/${helper.module}`)?.type == "directory";
    push(state.helpers, helper);
}
