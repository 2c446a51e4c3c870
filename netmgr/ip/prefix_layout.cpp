/*
 * Hands out aligned parts of an IPv6 prefix. divide_prefix first blocks the excluded part, then
 * places the requests with hints, then sorts the rest and gives each the first gap that fits. All
 * of them draw on one free_space, whose map of taken pieces grows with each success, so the order
 * of these steps decides the layout.
 */
#include "netmgr/ip/prefix_layout.h"

#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

// Positions and sizes count /64 subnets.
constexpr uint64_t size_of(uint8_t length) {
    // A /64 counts 1, a /60 counts 16 and a /48 counts 65536. The length must lie between 1 and
    // 64, or the shift is undefined.
    return uint64_t{1} << (subnet_length - length);
}

uint64_t upper_half(const ip_address& address) {
    return byte_reader{address.bytes()}.u64();
}

class free_space {
public:
    // For a /56 the end marker sits at 256 with size 0, so the last gap is measured like one
    // between two pieces.
    explicit free_space(const ip_prefix& prefix) : prefix_{prefix} { taken_[size_of(prefix.length)] = 0; }

    // The position is rounded down to a multiple of the size.
    std::optional<ip_prefix> take_at(uint64_t position, uint8_t length) {
        position &= ~(size_of(length) - 1);
        const auto next = taken_.lower_bound(position);
        // The next piece must not begin before this one ends. A position at or past the end marker
        // fails here too.
        if (next == taken_.end() || next->first - position < size_of(length))
            return std::nullopt;
        // The piece before may reach over the position, as a /60 taken at 16 does for position 20.
        if (next != taken_.begin() && std::prev(next)->first + std::prev(next)->second > position)
            return std::nullopt;
        return take(position, length);
    }

    std::optional<ip_prefix> take_first(uint8_t length) {
        const uint64_t size = size_of(length);
        uint64_t end = 0;
        for (const auto& [position, taken_size] : taken_) {
            // Rounds the end of the previous piece up to a multiple of the size. If only position
            // 0 of a /56 is taken, a /60 gets candidate 16, and positions 1 to 15 stay free for
            // smaller requests.
            const uint64_t candidate = (end + size - 1) & ~(size - 1);
            if (candidate + size <= position)
                return take(candidate, length);
            end = position + taken_size;
        }
        return std::nullopt;
    }

private:
    ip_prefix take(uint64_t position, uint8_t length) {
        taken_[position] = size_of(length);
        ip_address start = prefix_.address;
        // The OR gives the right subnet only if the prefix has no bits set below its length. The
        // bytes of an address are in network order, hence the conversion.
        const uint64_t subnet = to_endian(upper_half(start) | position, std::endian::big);
        std::ranges::copy(object_bytes(subnet), start.bytes().begin());
        return {start, length};
    }

    ip_prefix prefix_;
    std::map<uint64_t, uint64_t> taken_; // sizes by position; the last entry marks the end of the prefix
};

bool is_served_before(const prefix_request& a, const prefix_request& b) {
    // Weight is swapped between the two sides so that the larger one comes first, while length and
    // name ascend.
    return std::tie(a.length, b.weight, a.interface) < std::tie(b.length, a.weight, b.interface);
}

} // namespace

prefix_layout divide_prefix(const prefix_entry& entry, std::vector<prefix_request> requests) {
    free_space space{entry.prefix};
    if (entry.excluded) {
        // An excluded /72 is smaller than the unit counted here, so the clamp makes it block its
        // whole /64.
        space.take_at(upper_half(entry.excluded->address) & (size_of(entry.prefix.length) - 1),
                      std::clamp(entry.excluded->length, entry.prefix.length, subnet_length));
    }

    prefix_layout layout;
    for (const prefix_request& request : requests) {
        if (!request.hint)
            continue;
        if (const auto range = space.take_at(*request.hint, request.length))
            layout[request.interface] = *range;
        else
            zuvidi_log_message(L_WARNING, "Failed to assign requested subprefix of size %hhu for %s, trying other\n",
                               request.length, request.interface.c_str());
    }

    // Interfaces whose hint could not be met stay in the list and compete with the others.
    std::erase_if(requests, [&](const prefix_request& request) { return layout.contains(request.interface); });
    std::ranges::sort(requests, is_served_before);
    for (const prefix_request& request : requests) {
        std::optional<ip_prefix> range;
        // A /56 request in an unused /60 prefix fails at 56 to 59 and gets the whole prefix at 60.
        for (uint8_t length = request.length; !range && length <= subnet_length; ++length)
            range = space.take_first(length);
        if (range)
            layout[request.interface] = *range;
        else
            zuvidi_log_message(L_WARNING, "Failed to assign subprefix of size %hhu for %s\n", request.length,
                               request.interface.c_str());
    }

    if (layout.empty()) {
        zuvidi_log_message(L_WARNING, "You have delegated IPv6-prefixes but haven't assigned them to any interface. "
                                      "Did you forget to set option ip6assign on your lan-interfaces?\n");
    }
    return layout;
}

ip_address eui64_identifier(const mac_address& mac) {
    constexpr uint8_t universal_bit = 0x02;
    const auto& [a, b, c, d, e, f] = mac.bytes;
    // 00:11:22:33:44:55 becomes 0211:22ff:fe33:4455.
    const std::array<uint8_t, 8> identifier{static_cast<uint8_t>(a ^ universal_bit), b, c, 0xff, 0xfe, d, e, f};

    ip_address address = ip_address::any(AF_INET6);
    std::ranges::copy(identifier, address.bytes().last(identifier.size()).begin());
    return address;
}

} // namespace vx::netmgr
