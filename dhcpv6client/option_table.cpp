/*
 * Turns a user's "option:value" text into the code and bytes of a DHCPv6 option to send, and keeps
 * the list of such options within a size limit. The option is looked up in a sorted table, built
 * on first use from named rows and ranges of unnamed codes, and its flags then decide how the
 * value is read and whether the user may send it at all. Codes outside the table are accepted by
 * number, with hex or quoted text as the value. Parsing touches no list, so a caller parses first
 * and then hands the result to add_send_option.
 */
#include "dhcpv6client/option_table.h"

#include "core/ipv6/dns_name.h"
#include "core/text.h"

#include <algorithm>

namespace vx::dhcpv6c {
namespace {

// The low four bits of the flags are the value_type and the rest are option_ bits: 0x91 for "dns"
// is address (1), list allowed (0x10) and requestable (0x80). No row here carries option_internal,
// so each of these can be sent.
constexpr option_row named_rows[] = {
    {11, 0x40, "authentication"}, {15, 0x14, "userclass"}, {16, 0x00, "vendorclass"}, {21, 0x83, "sipserver_d"},
    {22, 0x91, "sipserver_a"},    {23, 0x91, "dns"},       {24, 0x83, "search"},      {31, 0x91, "sntpservers"},
    {56, 0x80, "ntpserver"},      {68, 0x00, "vss"},       {112, 0x42, "mud_url_v6"},
};

// Both ends are included, so {12, 13} gives two rows and {7, 7} gives one.
struct code_range {
    uint16_t first;
    uint16_t last;
    uint16_t flags;
};

// Each of these has option_internal (0x20) set, which makes parse_send_option refuse them by
// number. The ranges must not overlap each other or the named rows, since a lookup expects one row
// per code.
constexpr code_range unnamed_rows[] = {
    {1, 5, 0x60},    {7, 7, 0x60},     {12, 13, 0x60},   {20, 20, 0x60},   {25, 25, 0x60}, {37, 38, 0x60},
    {43, 48, 0x60},  {53, 53, 0x60},   {61, 61, 0x60},   {66, 66, 0x60},   {79, 81, 0x60}, {87, 87, 0x60},
    {89, 93, 0x60},  {100, 102, 0x60}, {105, 110, 0x60}, {114, 135, 0x60}, {6, 6, 0x20},   {8, 9, 0x20},
    {14, 14, 0x20},  {18, 19, 0x20},   {26, 26, 0x20},   {39, 39, 0xe0},   {64, 64, 0xe0}, {94, 96, 0xe0},
    {67, 67, 0x1a0}, {32, 32, 0x2e0},  {83, 83, 0x2e0},  {82, 82, 0x4e0},
};

// One row per code, made once.
const std::vector<option_row>& all_rows() {
    // The table is never changed after this, so the row pointers that find_option hands out stay
    // valid until the program ends.
    static const std::vector<option_row> rows = [] {
        std::vector<option_row> table(std::begin(named_rows), std::end(named_rows));
        for (const code_range& range : unnamed_rows)
            for (unsigned code = range.first; code <= range.last; ++code)
                table.push_back({static_cast<uint16_t>(code), range.flags, {}});
        // The binary search in find_option needs this order, because the two source tables are not
        // merged by code.
        std::ranges::sort(table, {}, &option_row::code);
        return table;
    }();
    return rows;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that passed is_hex_digit. Setting bit 0x20 turns 'A' to 'F' into lower case,
// so 'B' gives 11.
uint8_t hex_value(char c) {
    if (c <= '9')
        return static_cast<uint8_t>(c - '0');
    return static_cast<uint8_t>((c | 0x20) - 'a' + 10);
}

// Pairs of digits; whatever separates one pair from the next is skipped, and an odd last digit is ignored.
std::optional<byte_vector> decode_hex(std::string_view text) {
    byte_vector bytes;
    size_t i = 0;
    if (!text.empty() && !is_hex_digit(text[0]))
        return std::nullopt;
    // Here text[i] is a hex digit on each pass: the check above covers the first, and the skip at
    // the end of the loop covers the later ones. "0a:1b" gives 0a 1b, while "a:1b" fails because a
    // pair may not be split.
    while (i < text.size()) {
        if (i + 1 >= text.size())
            break;
        if (!is_hex_digit(text[i + 1]))
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
        i += 2;
        while (i < text.size() && !is_hex_digit(text[i]))
            ++i;
    }
    return bytes;
}

} // namespace

const option_row* find_option(uint16_t code) {
    const auto& rows = all_rows();
    const auto found = std::ranges::lower_bound(rows, code, {}, &option_row::code);
    return found != rows.end() && found->code == code ? &*found : nullptr;
}

// Only named rows are searched, so an empty name cannot match the unnamed ones. The second lookup
// by code makes both overloads return pointers into the same table.
const option_row* find_option(std::string_view name) {
    const auto found = std::ranges::find(named_rows, name, &option_row::name);
    return found == std::end(named_rows) ? nullptr : find_option(found->code);
}

std::optional<byte_vector> encode_value(value_type type, bool list_allowed, std::string_view value) {
    byte_vector encoded;
    // Hex is decoded as a whole before any splitting, so blanks and commas between pairs do not
    // make it a list.
    if (type == value_type::hex) {
        auto bytes = decode_hex(value);
        if (!bytes || bytes->empty())
            return std::nullopt;
        return bytes;
    }
    const auto values = split_words(value, " ,\t");
    if (values.size() > 1 && !list_allowed)
        return std::nullopt;
    for (const std::string_view one : values) {
        switch (type) {
        case value_type::address: {
            const auto address = ip_address::parse(one, AF_INET6);
            if (!address)
                return std::nullopt;
            std::ranges::copy(address->bytes(), std::back_inserter(encoded));
            break;
        }
        case value_type::text:
            std::ranges::copy(bytes_of(one), std::back_inserter(encoded));
            break;
        case value_type::dns_name: {
            const auto name = encode_dns_name(one);
            if (!name)
                return std::nullopt;
            std::ranges::copy(*name, std::back_inserter(encoded));
            break;
        }
        // Each class is preceded by its length in two bytes, so "ab cd" becomes two items of 2 + 2
        // bytes, 8 in all.
        case value_type::user_class: {
            if (one.size() > UINT16_MAX)
                return std::nullopt;
            byte_writer out;
            out.u16(static_cast<uint16_t>(one.size())).text(one);
            std::ranges::copy(out.view(), std::back_inserter(encoded));
            break;
        }
        case value_type::hex:
            break;
        }
    }
    // A value made up of separators alone ends here, since it adds no bytes.
    if (encoded.empty())
        return std::nullopt;
    return encoded;
}

std::optional<raw_option> parse_send_option(std::string_view text) {
    const auto [name, value] = split_once(text, ':');
    if (name.empty() || !value || value->empty())
        return std::nullopt;

    const option_row* row = find_option(name);
    uint16_t code = 0;
    if (row) {
        code = row->code;
    } else {
        // The number may still belong to a known row, so 23 follows the same value rules as "dns".
        const auto number = parse_number<uint32_t>(name, any_base);
        if (!number || *number > UINT16_MAX)
            return std::nullopt;
        code = static_cast<uint16_t>(*number);
        row = find_option(code);
    }
    if (row && (row->flags & option_internal) != 0)
        return std::nullopt;

    const std::string_view content = *value;
    std::optional<byte_vector> data;
    // Quotes count only for codes without a row. The length test keeps a lone quote from being
    // both ends, and rfind demands that the last such quote closes the text.
    if (!row && content.size() >= 2 && (content[0] == '"' || content[0] == '\'') &&
        content.rfind(content[0]) == content.size() - 1) {
        // Quoted text is one value, blanks and all.
        const std::string_view text = content.substr(1, content.size() - 2);
        if (!text.empty())
            data = byte_vector(text.begin(), text.end());
    } else {
        data =
            encode_value(row ? row->type() : value_type::hex, row && (row->flags & option_list_allowed) != 0, content);
    }
    // An option's length field in DHCPv6 has 16 bits, so longer data could not be described.
    if (!data || data->size() > UINT16_MAX)
        return std::nullopt;
    return raw_option{code, std::move(*data)};
}

add_result add_send_option(std::vector<raw_option>& options, raw_option option) {
    if (std::ranges::contains(options, option.code, &raw_option::code))
        return add_result::duplicate;
    // The 4 is the option header, a two-byte code and a two-byte length. Options of 16 and 10
    // bytes use 20 + 14 = 34 of the budget.
    size_t used = option.data.size() + 4;
    for (const raw_option& o : options)
        used += o.data.size() + 4;
    if (used > slot_budget)
        return add_result::full;
    options.push_back(std::move(option));
    return add_result::added;
}

} // namespace vx::dhcpv6c
