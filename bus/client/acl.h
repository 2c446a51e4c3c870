// The free-form "acl" tables that the access lists hold for this program's objects, for finer rules of its own.
#pragma once

#include "bus/client/connection.h"

#include <span>
#include <string>

namespace vx {

struct ubus_acl_object {
    std::string user; // one of these two is empty
    std::string group;
    std::string path;
    owned_blob acl;
};

// The daemon's latest answer, ordered by user, then group, each where both entries have one, then path.
[[nodiscard]] VX_EXPORT std::span<const ubus_acl_object> acl_objects();

// Asks for the tables without waiting, now and whenever the daemon has reloaded its lists. Add the objects first.
VX_EXPORT ubus_status_code ubus_register_acl(ubus_connection& bus);

} // namespace vx
