// The DHCPv6 options that the client knows by number or name, and how a user writes the value of an option to send.
#pragma once

#include "dhcpv6client/state.h"

#include <expected>
#include <optional>
#include <string_view>

namespace vx::dhcpv6c {

enum class value_type : uint8_t { hex = 0, address = 1, text = 2, dns_name = 3, user_class = 4 };

inline constexpr uint16_t option_list_allowed = 0x10;
inline constexpr uint16_t option_internal = 0x20;
inline constexpr uint16_t option_no_passthru = 0x40;
inline constexpr uint16_t option_requestable = 0x80;
inline constexpr uint16_t option_not_in_inforeq = 0x100;
inline constexpr uint16_t option_only_in_inforeq = 0x200;
inline constexpr uint16_t option_only_in_solicit = 0x400;

struct option_row {
    uint16_t code;
    uint16_t flags;
    std::string_view name; // empty for most

    [[nodiscard]] value_type type() const { return static_cast<value_type>(flags & 0xf); }
};

[[nodiscard]] const option_row* find_option(uint16_t code);
[[nodiscard]] const option_row* find_option(std::string_view name);

// The bytes of a value: nothing when it is malformed, yields no byte, or is a list where one value is allowed.
[[nodiscard]] std::optional<byte_vector> encode_value(value_type type, bool list_allowed, std::string_view value);

// "option:value", with the option by name or number.
[[nodiscard]] std::optional<raw_option> parse_send_option(std::string_view text);

// Adds an option to send; refuses a code that is there already, and one that would pass the slot's budget.
enum class add_result : uint8_t { added, duplicate, full };
[[nodiscard]] add_result add_send_option(std::vector<raw_option>& options, raw_option option);

} // namespace vx::dhcpv6c
