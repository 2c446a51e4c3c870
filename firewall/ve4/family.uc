// Address families: 4, 6, and 0 or null for both.

import { to_list } from "./lists.uc";
import { warn_section } from "./messages.uc";

// The family that is left by the configured one and by `pairs` of [objects that have a family, their description].
// When they conflict, the result is a text that says how.
export function infer_family(family, pairs) {
    let fixed_by = null;

    for (let _, pair in pairs) {
        const description = pair[1];

        for (let _, object in to_list(pair[0])) {
            if (!object.family || object.family == family)
                continue;
            if (fixed_by)
                return `references IPv${object.family} only ${description} ` +
                       `but is restricted to IPv${family} by ${fixed_by}`;
            if (family)
                return `is restricted to IPv${family} but referenced ${description} is IPv${object.family} only`;

            family = object.family;
            fixed_by = description;
        }
    }
    return family;
}

// Whether a result of `infer_family` is a conflict, which is then reported.
export function report_conflict(section, family) {
    if (type(family) == "string")
        warn_section(section, `${family}, skipping`);
    return type(family) == "string";
}

export function each_family(family) {
    return family ? [family] : [4, 6];
}

// Whether a zone masquerades a family.
export function masquerades(zone, family) {
    return family == 4 ? zone.masq : zone.masq6;
}
