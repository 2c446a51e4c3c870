// Asking the kernel and nftables what they can do, and what is loaded.

import { error, popen, readfile } from "fs";
import { to_list } from "./lists.uc";
import { shell_quote } from "./shell.uc";

const NFT = "/usr/sbin/nft";

const FULLCONE_TEST =
    "add table inet ve4-fullcone-test; " +
    "add chain inet ve4-fullcone-test dstnat { type nat hook prerouting priority -100; policy accept; fullcone; }; " +
    "add chain inet ve4-fullcone-test srcnat { type nat hook postrouting priority -100; policy accept; fullcone; }; ";

// A number that orders versions.
export function kernel_version(major, minor, patch) {
    return major << 24 | minor << 16 | patch;
}

export function read_kernel_version() {
    const parts = match(readfile("/proc/version") ?? "", /^Linux version (\d+)\.(\d+)(\.(\d+))?/);

    return parts ? kernel_version(+parts[1], +parts[2], +parts[4]) : 0;
}

function check_command(script) {
    return `${NFT} -c ${shell_quote(script)} 2>/dev/null`;
}

export function nft_accepts(script) {
    return system(check_command(script)) == 0;
}

export function nft_try_fullcone() {
    const accepted = nft_accepts(FULLCONE_TEST);

    if (!accepted)
        warn(`nft_try_fullcone: cmd ${check_command(FULLCONE_TEST)}\n`);
    return accepted;
}

// The objects that a listing command shows.
export function nft_json_command(...arguments) {
    const command = `${NFT} --terse --json ${join(" ", arguments)}`;
    const pipe = popen(command);

    if (!pipe) {
        warn(`Unable to popen() ${command}: ${error()}\n`);
        return [];
    }

    const output = pipe.read("all");

    pipe.close();
    try {
        return filter(json(output).nftables, object => !object.metainfo) ?? [];
    } catch (failure) {
        warn(`Unable to parse nftables JSON output: ${failure.message}\n`);
        return [];
    }
}

// The flowtables or sets of the running table.
function running(kind) {
    const objects = map(nft_json_command("list", `${kind}s`, "inet"), object => object[kind]);

    return filter(objects, object => object?.table == "ve4");
}

export function check_flowtable() {
    return "ft" in map(running("flowtable"), flowtable => flowtable.name);
}

// The types of each running set, by its name.
export function check_set_types() {
    const types = {};

    for (let _, set in running("set"))
        types[set.name] = to_list(set.type);
    return types;
}
