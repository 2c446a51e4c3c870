// The firewall's generator, as the one object that `require("ve4")` gives to the dispatcher and the templates.
//
// `load` turns the configuration and the bus's data into the model of ve4/state.uc, in three layers: value types
// (values.uc, addresses.uc), option tables (options.uc), and a module for each type of section (sections/). The
// templates print that model with the helpers of printing.uc and statements.uc.

import * as addresses from "./ve4/addresses.uc";
import * as bus from "./ve4/bus.uc";
import * as config from "./ve4/config.uc";
import * as family from "./ve4/family.uc";
import * as loading from "./ve4/load.uc";
import * as loopback from "./ve4/loopback.uc";
import * as messages from "./ve4/messages.uc";
import * as nft from "./ve4/nft.uc";
import * as offload from "./ve4/offload.uc";
import * as options from "./ve4/options.uc";
import * as printing from "./ve4/printing.uc";
import * as state from "./ve4/state.uc";
import * as statements from "./ve4/statements.uc";
import * as values from "./ve4/values.uc";
import * as defaults from "./ve4/sections/defaults.uc";
import * as forwarding from "./ve4/sections/forwarding.uc";
import * as helper from "./ve4/sections/helper.uc";
import * as includes from "./ve4/sections/include.uc";
import * as ipset from "./ve4/sections/ipset.uc";
import * as nat from "./ve4/sections/nat.uc";
import * as redirect from "./ve4/sections/redirect.uc";
import * as rule from "./ve4/sections/rule.uc";
import * as zone from "./ve4/sections/zone.uc";

return {
    ...state, ...loading, ...config, ...bus, ...nft, ...messages,
    ...addresses, ...family, ...values, ...options,
    ...defaults, ...helper, ...zone, ...ipset, ...includes, ...forwarding, ...rule, ...redirect, ...nat,
    ...printing, ...statements, ...loopback, ...offload,
};
