// The options that every interface has, whatever its protocol.
#pragma once

#include "config/schema.h"
#include "core/address.h"

#include <vector>

namespace vx::netmgr {

// The low half of the address that an interface takes in each of its assigned prefixes.
struct interface_id {
    enum class source : uint8_t { fixed, random, eui64 };

    source from = source::fixed;
    ip_address fixed{in6addr_loopback};

    bool operator==(const interface_id&) const = default;
};

// An empty string is an option that is not set.
struct interface_options {
    std::string proto = "none";
    std::string device;
    std::string parent; // the interface on whose layer-3 device this one runs
    bool autostart = true;
    bool renew = true;
    std::optional<bool> force_link;
    std::string zone;
    owned_blob tags;

    std::string jail;
    std::string jail_device;
    std::string host_device;

    bool defaultroute = true;
    uint32_t metric = 0;
    std::optional<uint32_t> ip4table;
    std::optional<uint32_t> ip6table;

    bool peerdns = true;
    std::vector<std::string> dns;
    std::vector<std::string> dns_search;
    int32_t dns_metric = 0;

    bool delegate = true;
    uint32_t ip6assign = 0;
    std::optional<uint64_t> ip6hint;
    std::vector<std::string> ip6class;
    int32_t ip6weight = 0;
    interface_id ip6ifaceid;
};

extern const uci_param_schema interface_schema;

// The name is for messages.
[[nodiscard]] interface_options parse_interface_options(const std::string& name, blob_attr table);

} // namespace vx::netmgr
