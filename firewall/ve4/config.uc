// The two packages that the firewall reads from the configuration store: "firewall" and the catalogue "helpers".

import { cursor } from "uci";

const HELPER_CATALOGUE = "/usr/share/rudeduvo4/helpers";

const store = cursor();
const identities = {};

// The sections of one type, in file order.
export function sections(package, section_type) {
    const found = [];

    store.foreach(package, section_type, section => push(found, section));
    return found;
}

function name_sections(package) {
    const counts = {};

    for (let name, section in store.get_all(package)) {
        const index = counts[section[".type"]] ?? 0;

        counts[section[".type"]] = index + 1;
        identities[name] = section[".anonymous"] ? `@${section[".type"]}[${index}]` : name;
    }
}

export function open_config() {
    for (let _, package in ["firewall", HELPER_CATALOGUE]) {
        if (!store.load(package))
            warn(`Unable to load configuration '${package}': ${store.error()}\n`);
    }
    name_sections("helpers");
    name_sections("firewall");
}

// What the administrator calls a section: its name, or "@type[index]" when it has none.
export function section_id(name) {
    return identities[name] ?? name;
}

export function get(section, option) {
    return store.get("firewall", section, option);
}

export function get_all(section) {
    return store.get_all("firewall", section);
}
