{%
// The actions of /sbin/ve4, chosen by $ACTION. Only those that print nftables commands load the generator: the
// lookups run at every interface event, and need nothing but the state file.

import { positive } from "ve4.lists";
import { shell_quote } from "ve4.shell";
import { read_state } from "ve4.state";

const TEMPLATES = `${sourcepath(0, true)}/templates`;
const INCLUDE_TIMEOUT_MS = 30000;

// An include must not pass the lock on to what it starts, nor be a configuration file.
const INCLUDE_PRELUDE = 'exec 1000>&-; config() { echo "You cannot use UCI in firewall includes!" >&2; exit 1; };';

const compiled_templates = {};

// Like `include`, but compiles a template once instead of once for each rule.
function include_template(name, variables) {
    compiled_templates[name] ??= loadfile(`${TEMPLATES}/${name}`);
    call(compiled_templates[name], null, variables);
}

function print_ruleset(use_statefile) {
    const ve4 = require("ve4");

    ve4.load(use_statefile);
    // All or nothing: the first lines alone would be a valid script that empties the table.
    print(render(include_template, "ruleset.uc", { ve4, type, exists, length, include: include_template }));
}

function running_state() {
    const state = read_state();

    if (!state) {
        warn("Unable to read firewall state - do you need to start the firewall?\n");
        exit(1);
    }
    return state;
}

function print_set_contents(ve4, set) {
    const entries = ve4.set_entries(set);

    print(`flush set inet ve4 ${set.name}\n`);
    if (!length(entries))
        return;

    print(`add element inet ve4 ${set.name} {\n`);
    for (let _, entry in entries)
        print(`\t${ve4.concat(entry)},\n`);
    print("}\n\n");
}

function reload_sets() {
    const state = running_state();
    const ve4 = require("ve4");
    const running_types = ve4.check_set_types();
    const advice = "do you need to restart the firewall?";

    ve4.state.networks = state.networks; // entries may name interfaces
    for (let _, set in filter(state.ipsets, set => length(set.entries) || set.loadfile)) {
        const wanted = ve4.concat(set.types);
        const running = running_types[set.name] && ve4.concat(running_types[set.name]);

        if (!running)
            warn(`Named set '${set.name}' does not exist - ${advice}\n`);
        else if (running != wanted)
            warn(`Named set '${set.name}' has a different type - want '${wanted}' but is '${running}' - ${advice}\n`);
        else
            print_set_contents(ve4, set);
    }
}

function run_includes() {
    for (let _, script in filter(running_state().includes, entry => entry.type == "script")) {
        const status = system(["sh", "-c", `${INCLUDE_PRELUDE} . ${shell_quote(script.path)}`], INCLUDE_TIMEOUT_MS);

        if (status != 0)
            warn(`Include '${script.path}' failed with exit code ${status}\n`);
    }
}

function devices_of(zone) {
    const devices = [];

    for (let _, rule in zone.match_rules)
        push(devices, ...(rule.devices_pos ?? []));
    return uniq(devices);
}

// The first zone that passes the test. Without one, the lookup has failed.
function find_zone(test) {
    return filter(running_state().zones, test)[0] ?? exit(1);
}

function look_up_network(name) {
    print(find_zone(zone => name in map(positive(zone.network), entry => entry.device)).name, "\n");
}

function look_up_device(name) {
    print(find_zone(zone => name in devices_of(zone)).name, "\n");
}

function look_up_zone(name, only_device) {
    const devices = devices_of(find_zone(zone => zone.name == name));

    if (only_device && !(only_device in devices))
        exit(1);
    for (let _, device in only_device ? [only_device] : devices)
        print(device, "\n");
}

const ACTIONS = {
    "start": () => print_ruleset(true),
    "print": () => print_ruleset(false),
    "reload-sets": reload_sets,
    "includes": run_includes,
    "network": look_up_network,
    "device": look_up_device,
    "zone": look_up_zone,
};

const action = ACTIONS[getenv("ACTION")] ?? die(`ACTION must be one of: ${join(", ", keys(ACTIONS))}`);

action(getenv("OBJECT"), getenv("DEVICE"));
