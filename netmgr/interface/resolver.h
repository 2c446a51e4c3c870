// The resolver file: the name servers and search domains of the interfaces that are up.
#pragma once

#include <string_view>

namespace vx::netmgr {

class interface_registry;

// Writes the jail's file, or for an empty name the main one. A file that would stay the same is not touched.
void interface_write_resolv_conf(const interface_registry& registry, std::string_view jail);

} // namespace vx::netmgr
