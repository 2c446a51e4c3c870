// Warnings and information on standard error. $QUIET silences them, and $TTY colours them.

import { section_id } from "./config.uc";

const write_error = warn;

const YELLOW = 33;
const GREEN = 32;

function report(colour, marker, text) {
    if (!getenv("QUIET"))
        write_error(getenv("TTY") ? `\e[${colour}m${text}\e[m\n` : `[${marker}] ${text}\n`);
}

function describe(section) {
    const origin = section[".name"] ? `Section ${section_id(section[".name"])}` : `ubus ${section.type ?? "rule"}`;

    return section.name ? `${origin} (${section.name})` : origin;
}

// A failure that is told even when $QUIET is set.
export function complain(format, ...arguments) {
    write_error(sprintf(format, ...arguments), "\n");
}

export function warn(format, ...arguments) {
    report(YELLOW, "!", sprintf(format, ...arguments));
}

export function myinfo(format, ...arguments) {
    report(GREEN, "I", sprintf(format, ...arguments));
}

// Returns null, so that a parser can give up with `return warn_section(...)`.
export function warn_section(section, message) {
    warn("%s %s", describe(section), message);
}

export function myinfo_section(section, message) {
    myinfo("%s %s", describe(section), message);
}
