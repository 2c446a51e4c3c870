// Relaying DHCPv6 between a master interface and the others (RFC 8415, section 19): wrapping what a client sends,
// and unwrapping what a server sends back.
#pragma once

#include "core/address.h"
#include "core/bytes.h"

#include <netinet/in.h>
#include <optional>
#include <span>

namespace vx::dorozo {

// A RELAY-FORW around a client's message, or nothing when it is not one to relay.
[[nodiscard]] std::optional<byte_vector> relay_forward(byte_view received, const ip_address& peer,
                                                       const ip_address& link_address, uint32_t ifindex);

struct relay_reply {
    uint32_t ifindex = 0; // from the Interface-ID option
    ip_address peer;
    byte_view inner;
};

[[nodiscard]] std::optional<relay_reply> parse_relay_reply(byte_view received);

// The DNS servers of a relayed reply replaced by the interface's own. Nothing when the reply must be dropped: it is
// authenticated, or there is no server to put in.
[[nodiscard]] std::optional<byte_vector> rewrite_relayed_dns(byte_view inner, std::span<const ip_address> servers);

} // namespace vx::dorozo
