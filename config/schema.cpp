#include "config/schema.h"

#include <bitset>
#include <limits>

namespace vx {
namespace {

// C's notation, and the same on every machine: anything that fits the width as a signed or an unsigned number.
template <std::unsigned_integral T>
std::optional<T> parse_integer(std::string_view text) {
    if (text.empty())
        return 0;
    text.remove_prefix(std::min(text.find_first_not_of(whitespace), text.size()));
    if (text.starts_with('-'))
        return parse_number<std::make_signed_t<T>>(text, any_base);
    consume_prefix(text, "+");
    return parse_number<T>(text, any_base);
}

bool add_scalar(blob_buf& buf, std::string_view name, blobmsg_type type, std::string_view text) {
    switch (type) {
    case BLOBMSG_TYPE_STRING:
        return blobmsg_add_string(buf, name, text) == 0;
    case BLOBMSG_TYPE_BOOL: {
        const bool value = text == "true" || text == "1";
        return (value || text == "false" || text == "0") && blobmsg_add_bool(buf, name, value) == 0;
    }
    case BLOBMSG_TYPE_INT32: {
        const auto value = parse_integer<uint32_t>(text);
        return value && blobmsg_add_u32(buf, name, *value) == 0;
    }
    case BLOBMSG_TYPE_INT64: {
        const auto value = parse_integer<uint64_t>(text);
        return value && blobmsg_add_u64(buf, name, *value) == 0;
    }
    default:
        return false;
    }
}

void add_array(blob_buf& buf, const uci_config_option& option, blobmsg_type element_type) {
    if (element_type == BLOBMSG_TYPE_UNSPEC)
        element_type = BLOBMSG_TYPE_STRING;
    const auto array = blobmsg_array(buf, option.name);
    if (option.is_list()) {
        for (const auto& item : option.values)
            add_scalar(buf, {}, element_type, item);
    } else {
        for (const auto word : split_words(option.string(), " \t"))
            add_scalar(buf, {}, element_type, word);
    }
}

// An option feeds the first parameter of each type that has its name.
int add_option(blob_buf& buf, const uci_config_option& option, const uci_param_schema& schema) {
    int count = 0;
    std::bitset<BLOBMSG_TYPE_DOUBLE + 1> served;
    for (size_t i = 0; i < schema.params.size(); ++i) {
        const auto [name, type] = schema.params[i];
        if (name != option.name || type >= served.size() || served[type])
            continue;
        served[type] = true;
        if (type == BLOBMSG_TYPE_ARRAY) {
            add_array(buf, option, schema.element_types.empty() ? BLOBMSG_TYPE_STRING : schema.element_types[i]);
            ++count;
        } else if (!option.is_list() && add_scalar(buf, name, type, option.string())) {
            ++count;
        }
    }
    return count;
}

// MurmurHash2, continuing from `state` and without the length.
uint32_t murmur_mix(uint32_t state, byte_view data) {
    constexpr uint32_t multiplier = 0x5bd1e995;

    byte_reader input{data};
    while (input.remaining() >= sizeof(uint32_t)) {
        uint32_t word = input.number<uint32_t>(std::endian::little) * multiplier;
        word ^= word >> 24;
        state = (state * multiplier) ^ (word * multiplier);
    }
    if (!input.empty()) {
        for (unsigned shift = 0; !input.empty(); shift += 8)
            state ^= uint32_t{input.u8()} << shift;
        state *= multiplier;
    }
    state = (state ^ (state >> 13)) * multiplier;
    return state ^ (state >> 15);
}

byte_view with_terminator(const std::string& text) {
    return bytes_of({text.c_str(), text.size() + 1});
}

} // namespace

int uci_to_blob(blob_buf& buf, const uci_config_section& section, const uci_param_schema& schema) {
    int count = 0;
    for (const auto& option : section.options)
        count += add_option(buf, option, schema);
    for (const auto* next : schema.chained)
        count += uci_to_blob(buf, section, *next);
    return count;
}

bool uci_blob_diff(std::span<const blob_attr> a, std::span<const blob_attr> b, const uci_param_schema& schema,
                   std::span<uint32_t> changed) {
    constexpr size_t word_bits = std::numeric_limits<uint32_t>::digits;

    bool differs = false;
    for (size_t i = 0; i < schema.params.size(); ++i) {
        if (blob_attr_equal(a[i], b[i]))
            continue;
        if (changed.empty())
            return true;
        changed[i / word_bits] |= uint32_t{1} << (i % word_bits);
        differs = true;
    }
    return differs;
}

bool uci_blob_check_equal(blob_attr a, blob_attr b, const uci_param_schema& schema) {
    if (!a || !b)
        return !a && !b;

    const auto fields_of = [&](blob_attr table) {
        std::vector<blob_attr> slots(schema.params.size());
        blobmsg_parse(schema.params, slots, blobmsg_data(table));
        return slots;
    };
    return !uci_blob_diff(fields_of(a), fields_of(b), schema) &&
           std::ranges::all_of(schema.chained, [&](const auto* next) { return uci_blob_check_equal(a, b, *next); });
}

void uci_parse_section(const uci_config_section& section, std::span<const uci_option_pick> picks,
                       std::span<const uci_config_option*> slots) {
    std::ranges::fill(slots, nullptr);
    for (const auto& option : section.options) {
        const auto pick = std::ranges::find_if(picks, [&](const uci_option_pick& entry) {
            return entry.name == option.name && entry.kind == option.kind;
        });
        if (pick != picks.end())
            slots[static_cast<size_t>(pick - picks.begin())] = &option;
    }
}

uint32_t uci_hash_options(std::span<const uci_config_option* const> slots) {
    uint32_t state = 0xdeadc0de;
    for (const auto* option : slots) {
        if (!option)
            continue;
        state = murmur_mix(state, with_terminator(option->name));
        state = murmur_mix(state, object_bytes(option->kind));
        for (const auto& value : option->values)
            state = murmur_mix(state, with_terminator(value));
    }
    return state;
}

} // namespace vx
