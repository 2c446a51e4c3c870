// Validating a section against its table of options.
//
// A table maps each option's name to [type, default, flags]. The type names a parser of values.uc, and the default is
// a text that is parsed like a configured one.

import { non_empty, to_list, words } from "./lists.uc";
import { warn_section } from "./messages.uc";
import * as parsers from "./values.uc";

export const PARSE_LIST = 0x01;   // a list, or one value whose words are the items
export const FLATTEN_LIST = 0x02; // an item may stand for several values
export const NO_INVERT = 0x04;    // a single value that must not be negated
export const UNSUPPORTED = 0x08;  // reported and dropped
export const REQUIRED = 0x10;
export const DEPRECATED = 0x20;   // reported and dropped

// What the parsers below return for an option that makes its section invalid. False and null are good results.
const INVALID = {};

function invalid(section, name, complaint) {
    warn_section(section, `option '${name}' ${complaint}`);
    return INVALID;
}

// Data from the bus may hold numbers and booleans in place of texts.
function parse_value(section, name, value_type, value) {
    return parsers[`parse_${value_type}`](`${value}`) ?? invalid(section, name, `specifies invalid value '${value}'`);
}

export function parse_opt(section, name, value_type, value, flags) {
    if (type(value) == "array")
        return invalid(section, name, "must not be a list");

    const result = parse_value(section, name, value_type, value);

    return flags & NO_INVERT && result?.invert ? invalid(section, name, "must not be negated") : result;
}

export function parse_list(section, name, value_type, value, flags) {
    const results = [];

    for (let _, item in type(value) == "array" ? value : words(`${value}`)) {
        const result = parse_value(section, name, value_type, item);

        if (result === INVALID)
            return INVALID;
        push(results, ...(flags & FLATTEN_LIST ? to_list(result) : [result]));
    }
    return non_empty(results);
}

function warn_unknown_options(section, table) {
    for (let name, value in section) {
        if (!table[name] && value != null && name != "type" && substr(name, 0, 1) != ".")
            warn_section(section, `specifies unknown option '${name}'`);
    }
}

// The values of a section's options, or null when one of them is invalid.
export function parse_options(section, table) {
    const options = {};

    for (let name, row in table) {
        const value = section[name] ?? row[1];
        const flags = row[2] ?? 0;

        if (value == null && flags & REQUIRED)
            return warn_section(section, `option '${name}' is mandatory but not set`);
        if (value == null)
            continue;

        const parse = flags & PARSE_LIST ? parse_list : parse_opt;
        const result = parse(section, name, row[0], value, flags);

        if (result === INVALID)
            return null;
        if (flags & (DEPRECATED | UNSUPPORTED))
            warn_section(section, `option '${name}' is ${flags & DEPRECATED ? "deprecated" : "not supported"} by ve4`);
        else if (result != null)
            options[name] = result;
    }
    warn_unknown_options(section, table);
    return options;
}

// The options of a section that is valid and enabled. For any other, says why not and returns null.
export function accept_section(section, table) {
    const options = parse_options(section, table);

    if (!options)
        return warn_section(section, "skipped due to invalid options");
    if (options.enabled === false)
        return warn_section(section, "is disabled, ignoring section");
    return options;
}
