// The sections `include`: nftables fragments that are placed in the ruleset, and scripts that run after it is loaded.

import { access, dirname, glob, lsdir, readlink } from "fs";
import { find } from "../lists.uc";
import { warn, warn_section } from "../messages.uc";
import { REQUIRED, UNSUPPORTED, accept_section } from "../options.uc";
import { state } from "../state.uc";

const AUTOMATIC_INCLUDES = "/usr/share/nftables.d";

// A script at this path may have been written for another firewall, so it has to say that it suits this one.
const LEGACY_SCRIPT = "/etc/firewall.user";

const OPTIONS = {
    enabled: ["bool", "1"],
    path: ["string", null, REQUIRED],
    type: ["includetype", "script"],
    ve4_compatible: ["bool"],
    family: ["family", null, UNSUPPORTED],
    reload: ["bool", null, UNSUPPORTED],
    position: ["includeposition"],
    chain: ["identifier"],
};

function accept_script(section, entry) {
    const misplaced = find(["table", "chain", "position"], option => section[option] != null);

    if (!entry.ve4_compatible) {
        warn_section(section, "is not marked as compatible with ve4, ignoring section");
        return warn_section(section, "requires 'option ve4_compatible 1' to be considered compatible");
    }
    if (misplaced)
        return warn_section(section, `must not specify '${misplaced}' for non-nftables includes, ignoring section`);
    return true;
}

function accept_fragment(section, entry) {
    const in_chain = index(entry.position, "chain-") == 0;

    if (in_chain && !entry.chain)
        return warn_section(section, `must specify 'chain' for position ${entry.position}, ignoring section`);
    if (!in_chain && entry.chain) {
        warn_section(section, `specifies 'chain' which has no effect for position ${entry.position}`);
        delete entry.chain;
    }
    return true;
}

function follow_link(path) {
    const target = readlink(path);

    if (!target)
        return path;
    return substr(target, 0, 1) == "/" ? target : `${dirname(path)}/${target}`;
}

export function parse_include(section) {
    const entry = accept_section(section, OPTIONS);

    if (!entry)
        return;

    entry.ve4_compatible ??= entry.path != LEGACY_SCRIPT;
    entry.position ??= "table-append";
    entry.path = follow_link(entry.path);

    if (!(entry.type == "script" ? accept_script(section, entry) : accept_fragment(section, entry)))
        return;
    if (!access(entry.path))
        return warn_section(section, `specifies unreachable path '${entry.path}', ignoring section`);
    if (!section[".name"])
        warn("Automatically including '%s'", entry.path);
    push(state.includes, entry);
}

function add_directory(directory, position, chain) {
    for (let _, path in filter(glob(`${directory}/*.nft`), path => access(path)))
        parse_include({ type: "nftables", position, chain, path });
}

// The fragments that other software has installed. Their directory says where they go.
export function add_automatic_includes() {
    for (let _, position in ["ruleset-pre", "ruleset-post", "table-pre", "table-post"])
        add_directory(`${AUTOMATIC_INCLUDES}/${position}`, position);

    for (let _, position in ["chain-pre", "chain-post"]) {
        for (let _, chain in lsdir(`${AUTOMATIC_INCLUDES}/${position}`))
            add_directory(`${AUTOMATIC_INCLUDES}/${position}/${chain}`, position, chain);
    }
}
