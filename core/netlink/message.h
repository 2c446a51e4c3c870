// Netlink messages, over libnl (link `netlink`): a fixed header of the protocol's, then attributes.
//
// Building:                                                  Reading:
//
//     netlink_message message{RTM_NEWLINK, flags, header};       const auto link = reply.header<ifinfomsg>();
//     message.put_string(IFLA_IFNAME, name);                     const auto attributes = reply.attributes<ifinfomsg>();
//     {                                                          if (const auto mtu =
//     attributes.get<uint32_t>(IFLA_MTU))
//         const auto info = message.nest(IFLA_LINKINFO);             ...
//         message.put_string(IFLA_INFO_KIND, "veth");
//     }
//
// Numbers are in the machine's byte order unless the call says otherwise.
#pragma once

#include "core/address.h"
#include "core/bytes.h"
#include "core/owner.h"
#include "core/text.h"

#include <linux/netlink.h>
#include <memory>
#include <optional>

struct nl_msg;

namespace vx {

// A run of attributes. Where a type occurs twice the first counts; one that is too short for its reader is absent.
class netlink_attributes {
public:
    netlink_attributes() = default;
    explicit netlink_attributes(byte_view bytes) : bytes_{bytes} {}

    [[nodiscard]] std::optional<byte_view> find(uint16_t type) const;
    [[nodiscard]] bool has(uint16_t type) const { return find(type).has_value(); }

    // A number, or a structure of the kernel's.
    template <typename T>
    [[nodiscard]] std::optional<T> get(uint16_t type) const {
        const auto value = find(type);
        return value && value->size() >= sizeof(T) ? std::optional{byte_reader{*value}.object<T>()} : std::nullopt;
    }

    [[nodiscard]] std::optional<std::string_view> string(uint16_t type) const;
    [[nodiscard]] std::optional<ip_address> address(uint16_t type) const;
    // Empty when there is no such attribute.
    [[nodiscard]] netlink_attributes nested(uint16_t type) const;

private:
    byte_view bytes_;
};

// One whole message in someone else's memory, which is aligned to 4 bytes.
class netlink_view {
public:
    explicit netlink_view(byte_view bytes) : bytes_{bytes} {}

    [[nodiscard]] uint16_t type() const { return envelope().nlmsg_type; }
    [[nodiscard]] uint16_t flags() const { return envelope().nlmsg_flags; }
    [[nodiscard]] uint32_t sequence() const { return envelope().nlmsg_seq; }
    [[nodiscard]] byte_view bytes() const { return bytes_; }
    [[nodiscard]] byte_view payload() const { return after(sizeof(nlmsghdr)); }

    // Nothing when the message is too short.
    template <typename Header>
    [[nodiscard]] std::optional<Header> header() const {
        byte_reader input{payload()};
        const auto fixed = input.object<Header>();
        return input.ok() ? std::optional{fixed} : std::nullopt;
    }

    // What follows a header of that type.
    template <typename Header>
    [[nodiscard]] netlink_attributes attributes() const {
        return netlink_attributes{after(sizeof(nlmsghdr) + align_up(sizeof(Header), NLMSG_ALIGNTO))};
    }

private:
    [[nodiscard]] nlmsghdr envelope() const { return byte_reader{bytes_}.object<nlmsghdr>(); }
    [[nodiscard]] byte_view after(size_t offset) const { return bytes_.subspan(std::min(offset, bytes_.size())); }

    byte_view bytes_;
};

// A message of up to a page. What does not fit is refused and remembered, and such a message is never sent; so a
// builder adds its attributes without asking.
class netlink_message {
public:
    // Keeps a nested attribute open for a scope.
    class [[nodiscard]] nesting : pinned {
    public:
        nesting(netlink_message& message, uint16_t type);
        ~nesting();

    private:
        netlink_message& message_;
        nlattr* start_;
    };

    // `flags` are those beyond NLM_F_REQUEST and NLM_F_ACK, which the socket adds.
    netlink_message(uint16_t type, uint16_t flags, byte_view payload);

    template <typename Header>
        requires(!std::convertible_to<Header, byte_view>)
    netlink_message(uint16_t type, uint16_t flags, const Header& header)
        : netlink_message{type, flags, object_bytes(header)} {}

    // Bytes without an attribute's header, such as the fixed header of a nested message.
    void append(byte_view bytes);

    void put_bytes(uint16_t type, byte_view value);
    void put_flag(uint16_t type) { put_bytes(type, {}); }
    void put_u8(uint16_t type, uint8_t value) { put_bytes(type, object_bytes(value)); }
    void put_u16(uint16_t type, uint16_t value) { put_bytes(type, object_bytes(value)); }
    void put_u32(uint16_t type, uint32_t value) { put_bytes(type, object_bytes(value)); }
    void put_u64(uint16_t type, uint64_t value) { put_bytes(type, object_bytes(value)); }
    void put_be16(uint16_t type, uint16_t value) { put_u16(type, to_endian(value, std::endian::big)); }
    void put_be32(uint16_t type, uint32_t value) { put_u32(type, to_endian(value, std::endian::big)); }
    void put_string(uint16_t type, zstring_view text) { put_bytes(type, bytes_of({text.c_str(), text.size() + 1})); }
    void put_address(uint16_t type, const ip_address& address) { put_bytes(type, address.bytes()); }
    nesting nest(uint16_t type) { return {*this, type}; }

    [[nodiscard]] bool overflowed() const { return overflowed_; }
    [[nodiscard]] netlink_view view() const;
    [[nodiscard]] nl_msg* get() const { return message_.get(); }

private:
    static void release(nl_msg* message);

    c_ptr<nl_msg, release> message_;
    bool overflowed_ = false;
};

} // namespace vx
