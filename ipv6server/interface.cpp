/*
 * Answers two questions about a served interface: whether its device is running, and which of its
 * addresses to announce as DNS server.
 */
#include "ipv6server/interface.h"

#include <net/if.h>

namespace vx::dorozo {

bool dorozo_interface::running() const {
    return (if_flags & IFF_RUNNING) != 0;
}

std::optional<ip_address> dorozo_get_dns_address(const dorozo_interface& iface, int64_t now,
                                                 function_ref<std::optional<ip_address>()> link_local) {
    if (!iface.settings.dns_service)
        return std::nullopt;
    const dorozo_address* chosen = nullptr;
    for (const dorozo_address& address : iface.addresses) {
        if (remaining(address.valid_end, now) == 0)
            continue;
        if (!chosen) {
            chosen = &address;
            continue;
        }
        const bool chosen_preferred = remaining(chosen->preferred_end, now) != 0;
        const bool preferred = remaining(address.preferred_end, now) != 0;
        // A deprecated address cannot displace a preferred one, even if it is unique-local.
        if (chosen_preferred && !preferred)
            continue;
        const bool chosen_ula = chosen->address.is_unique_local();
        const bool ula = address.address.is_unique_local();
        if (ula != chosen_ula) {
            if (ula)
                chosen = &address;
            continue;
        }
        // Within the same kind, the longer preferred lifetime wins: with ends of 300 and 800, the
        // second is taken. A tie keeps the earlier address.
        if (address.preferred_end > chosen->preferred_end)
            chosen = &address;
    }
    if (chosen)
        return chosen->address;
    return link_local();
}

} // namespace vx::dorozo
