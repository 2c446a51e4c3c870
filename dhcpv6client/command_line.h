// The command line of rudir6u, and the settings that the bus may change later with the same rules.
#pragma once

#include "dhcpv6client/router_advertisements.h"
#include "dhcpv6client/state.h"

#include <expected>
#include <string>

namespace vx::dhcpv6c {

enum class identifier_mode : uint8_t { eui64 = 0, given = 1, random = 2, kernel = 3 };

struct program_settings {
    client_config config;
    byte_vector client_id; // the whole option, when given
    std::string interface;
    std::string script = "/lib/zuvidi/dhcpv6.script"; // empty: none
    router_settings routers;
    identifier_mode id_mode = identifier_mode::kernel;
    ip_address identifier = ip_address::any(AF_INET6);
    int verbosity = 0;
    bool log_to_stderr = false;
    bool daemonize = false;
    std::string pid_file;
};

// Prints what is wrong; the error is the exit status.
[[nodiscard]] std::expected<program_settings, int> parse_command_line(int argc, const char* const* argv);

void print_usage(const char* program);

// The request modes by name: "try", "force", "none".
[[nodiscard]] std::optional<request_mode> parse_request_mode(std::string_view text);

} // namespace vx::dhcpv6c
