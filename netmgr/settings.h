// What the command line decides.
#pragma once

#include "netmgr/log.h"

#include <string>

namespace vx::netmgr {

inline constexpr const char* default_main_directory = "/lib/zuvidi";

struct daemon_settings {
    log_settings log;
    std::string bus_socket;
    std::string main_directory = default_main_directory;
    std::string config_directory;
    std::string hotplug_command = "/sbin/hotplug-call";
    std::string resolver_file = "/tmp/resolv.conf.d/resolv.conf.auto";
};

} // namespace vx::netmgr
