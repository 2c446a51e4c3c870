// Small operations on lists. Records leave out what is empty, so all of these take null for an empty list.

// The list, or null when it has no items.
export function non_empty(list) {
    return length(list) ? list : null;
}

export function find(list, test) {
    for (let _, item in list) {
        if (test(item))
            return item;
    }
}

// An option that takes one value, or a list of them, as a list.
export function to_list(value) {
    if (type(value) == "array")
        return value;
    return value == null ? [] : [value];
}

// The items that were not negated with "!".
export function positive(list) {
    return filter(list ?? [], item => !item.invert);
}

export function negative(list) {
    return filter(list ?? [], item => item.invert);
}

export function words(text) {
    return filter(split(text, /[[:blank:]]+/), word => word != "");
}
