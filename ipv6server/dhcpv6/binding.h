// A DHCPv6 binding: one IA of one client, with the address or prefix that it holds.
#pragma once

#include "core/ipv6/dhcpv6.h"
#include "core/uloop.h"
#include "ipv6server/config/values.h"

#include <cstdint>
#include <list>
#include <netinet/in.h>
#include <string>

namespace vx::dorozo {

inline constexpr uint8_t binding_na = 1;
inline constexpr uint8_t binding_pd = 2;

struct dorozo_interface;

struct dhcpv6_binding {
    dorozo_interface* owner = nullptr; // for the Reconfigure timer
    const static_lease* lease = nullptr;
    sockaddr_in6 peer{};         // where the client's last message came from
    int64_t valid_until = 0;     // monotonic seconds; 0: infinite
    int64_t preferred_until = 0; // the same
    uloop_timeout reconf_timer;
    unsigned reconf_count = 0;  // 0: no Reconfigure running
    bool reconf_waived = false; // another binding of the client speaks for it
    bool accept_reconf = false;
    reconfigure_key reconf_key{};
    uint64_t assigned = 0; // IA_NA: the interface identifier; IA_PD: the block's index in /64 units
    uint8_t length = 0;    // 128 for IA_NA
    uint8_t flags = 0;     // binding_na, binding_pd; 0 for the border
    bool bound = false;
    bool routes_installed = false;
    uint32_t leasetime = 0;
    std::string hostname;
    bool hostname_valid = false;
    uint32_t iaid = 0;
    byte_vector duid; // empty for the border

    [[nodiscard]] bool is_border() const { return flags == 0; }
    [[nodiscard]] bool is_na() const { return (flags & binding_na) != 0; }
    [[nodiscard]] bool is_pd() const { return (flags & binding_pd) != 0; }
    [[nodiscard]] bool expired(int64_t now) const { return valid_until != 0 && valid_until < now; }
    // Blocks in /64 units that a delegation covers.
    [[nodiscard]] uint64_t block_size() const { return length >= 64 ? 1 : uint64_t{1} << (64 - length); }
};

// IA_NA bindings by host id, IA_PD ones by block, then the border. Nodes keep their addresses.
using binding_list = std::list<dhcpv6_binding>;

} // namespace vx::dorozo
