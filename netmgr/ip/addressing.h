// The options with which a protocol gives addresses, gateways and prefixes: the static protocol in its configuration,
// any other in its updates.
#pragma once

#include "config/schema.h"
#include "netmgr/ip/record.h"

#include <expected>

namespace vx::netmgr {

extern const uci_param_schema addressing_schema;

struct addressing_source {
    std::string_view interface; // the class of prefixes that name none
    moment now;
    bool from_update = false; // addresses are tables, not strings
    bool external = false;
};

// Adds to the record. It stops at the first bad value, and gives the error code, such as "INVALID_ADDRESS".
[[nodiscard]] std::expected<void, std::string_view> parse_addressing(ip_record& record, blob_attr table,
                                                                     const addressing_source& source);

// "address/length[,preferred[,valid[,key=value...]]]", with the keys "excluded" and "class".
[[nodiscard]] std::optional<prefix_entry> parse_delegated_prefix(std::string_view text, moment now);

// Adds the tables of an update's list; those that do not parse are left out.
void parse_route_list(ip_record& record, blob_attr list, int family, moment now);
void parse_neighbor_list(ip_record& record, blob_attr list, int family);

} // namespace vx::netmgr
