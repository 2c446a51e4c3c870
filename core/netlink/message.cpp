#include "core/netlink/message.h"

#include <netlink/attr.h>
#include <netlink/msg.h>

namespace vx {

std::optional<byte_view> netlink_attributes::find(uint16_t type) const {
    const auto* first = reinterpret_cast<const nlattr*>(bytes_.data());
    const nlattr* found = nla_find(first, static_cast<int>(bytes_.size()), type);
    if (!found)
        return std::nullopt;
    return byte_view{static_cast<const uint8_t*>(nla_data(found)), static_cast<size_t>(nla_len(found))};
}

std::optional<std::string_view> netlink_attributes::string(uint16_t type) const {
    return find(type).transform([](byte_view value) { return split_once(text_of(value), '\0').head; });
}

std::optional<ip_address> netlink_attributes::address(uint16_t type) const {
    return find(type).and_then(ip_address::from_bytes);
}

netlink_attributes netlink_attributes::nested(uint16_t type) const {
    return netlink_attributes{find(type).value_or(byte_view{})};
}

netlink_message::nesting::nesting(netlink_message& message, uint16_t type)
    : message_{message}, start_{nla_nest_start(message.get(), type)} {
    message_.overflowed_ |= start_ == nullptr;
}

netlink_message::nesting::~nesting() {
    if (start_)
        nla_nest_end(message_.get(), start_);
}

netlink_message::netlink_message(uint16_t type, uint16_t flags, byte_view payload)
    : message_{nlmsg_alloc_simple(type, flags)} {
    VX_CHECK(message_);
    append(payload);
}

void netlink_message::release(nl_msg* message) {
    nlmsg_free(message);
}

void netlink_message::append(byte_view bytes) {
    auto* room = static_cast<uint8_t*>(nlmsg_reserve(get(), bytes.size(), NLMSG_ALIGNTO));
    if (room)
        std::ranges::copy(bytes, room);
    overflowed_ |= room == nullptr;
}

void netlink_message::put_bytes(uint16_t type, byte_view value) {
    overflowed_ |= nla_put(get(), type, static_cast<int>(value.size()), value.data()) < 0;
}

netlink_view netlink_message::view() const {
    const nlmsghdr* envelope = nlmsg_hdr(get());
    return netlink_view{{reinterpret_cast<const uint8_t*>(envelope), envelope->nlmsg_len}};
}

} // namespace vx
