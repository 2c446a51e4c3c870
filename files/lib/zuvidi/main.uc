// The network manager's main script. It passes the daemon's callbacks on to the wireless module, if there is one, and
// sees to it that no exception of a script reaches the daemon.

"use strict";

import { access } from "fs";
import { guard as guard_bus } from "ubus";
import { cursor } from "uci";
import { guard as guard_loop } from "uloop";

function log_exception(prefix, error) {
    zuvidi.log(zuvidi.L_WARNING, `${prefix}${error.message}\n${error.stacktrace?.[0]?.context ?? ""}\n`);
}

function guarded(callback) {
    return function(...args) {
        try {
            callback(...args);
        } catch (error) {
            log_exception("", error);
        }
    };
}

function load_wireless() {
    const path = `${sourcepath(0, true)}/wireless.uc`;
    if (!access(path, "r")) {
        zuvidi.log(zuvidi.L_WARNING, "Wireless module not found\n");
        return null;
    }
    try {
        return loadfile(path)();
    } catch (error) {
        log_exception("Error loading wireless module: ", error);
        return null;
    }
}

function open_configuration() {
    return cursor(zuvidi.config_path, zuvidi.dummy_mode ? "./tmp" : null, null, { strict: false });
}

const log_uncaught = error => log_exception("Exception: ", error);
guard_loop(log_uncaught);
guard_bus(log_uncaught);

const wireless = load_wireless();

zuvidi.cb.config_init = guarded(() => wireless?.config_init(open_configuration()));
zuvidi.cb.config_start = guarded(() => wireless?.config_start());
zuvidi.cb.check_interfaces = guarded(() => wireless?.check_interfaces());
zuvidi.cb.hotplug = guarded((name, added) => wireless?.hotplug(name, added));
