// For the modules of the network manager's scripts: reading options, and asking handler scripts about theirs.

import { basename, glob, mkstemp } from "fs";

// The types by which a handler describes its options.
export const TYPE_ARRAY = 1;
export const TYPE_STRING = 3;
export const TYPE_INT = 5;
export const TYPE_BOOL = 7;

const truth_values = { "1": true, "true": true, "0": false, "false": false };

// Null for anything that is not a truth value.
export function parse_bool(value) {
    return truth_values[`${value}`];
}

export function parse_array(value) {
    return type(value) == "array" ? value : filter(split(`${value}`, /\s+/), word => word != "");
}

export const type_parser = [];
type_parser[TYPE_ARRAY] = parse_array;
type_parser[TYPE_STRING] = value => value;
type_parser[TYPE_INT] = value => +value;
type_parser[TYPE_BOOL] = parse_bool;

// Takes the directory, the script, and the descriptor of ours that is to get its output.
const dump_command = 'cd "$1" && exec "./$2" "" dump >"/proc/$PPID/fd/$3"';

function parse_object(line) {
    try {
        const value = json(line);
        return type(value) == "object" ? value : null;
    } catch (error) {
        return null;
    }
}

// Calls back with the script's name and each description that it prints.
export function handler_load(path, callback) {
    for (let i, file in glob(`${path}/*.sh`)) {
        const script = basename(file);
        const output = mkstemp();
        system(["/bin/sh", "-c", dump_command, "sh", path, script, output.fileno()]);

        for (let j, line in split(output.read("all"), "\n")) {
            const description = parse_object(line);
            if (description)
                callback(script, description);
        }
        output.close();
    }
}

// The types of a handler's options by name, after those of `extra`. Their validation types go into `validate`.
export function handler_attributes(data, extra, validate) {
    const types = { ...(extra ?? {}) };
    for (let i, option in data) {
        const parts = split(option[0], ":", 2);
        types[parts[0]] = option[1];
        if (validate && length(parts) > 1)
            validate[parts[0]] = parts[1];
    }
    return types;
}

// The options of `data` that `types` names, each converted to its type.
export function parse_attribute_list(data, types) {
    const parsed = {};
    for (let name, code in types) {
        if (data[name] != null && type_parser[code])
            parsed[name] = type_parser[code](data[name]);
    }
    return parsed;
}

export function is_equal(a, b) {
    if (type(a) != type(b))
        return false;
    if (type(a) != "array" && type(a) != "object")
        return a == b;
    if (length(a) != length(b))
        return false;

    for (let key, value in a) {
        if ((type(a) == "object" && !exists(b, key)) || !is_equal(value, b[key]))
            return false;
    }
    return true;
}
