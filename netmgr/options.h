// Option tables. An option is a field of a plain record, whose initialiser is its default, and one row of a table;
// the schema for the configuration store, parsing, comparing and the status output all come from that row.
//
//     struct greeting { std::string text = "hello"; std::optional<uint32_t> count; };
//
//     constexpr option_table greeting_options{std::array{
//         option<&greeting::text>("text"),
//         option<&greeting::count, at_least<1>>("count").hidden(),
//     }};
//     constexpr uci_param_schema greeting_schema{greeting_options.policy};
//
//     const greeting parsed = greeting_options.parse(table);
//
// A field is a bool, an integer of 32 bits, a string, a MAC address, a list of strings or an owned_blob (an array that
// is kept as it is), or an optional of one of these. Any other needs a reader.
#pragma once

#include "config/schema.h"
#include "core/address.h"
#include "core/blobmsg.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vx::netmgr {

// --- Values ---

// The record type that carries a T, and the way from one to the other.
template <typename T>
struct option_value;

template <>
struct option_value<bool> {
    static constexpr blobmsg_type type = BLOBMSG_TYPE_BOOL;
    static std::optional<bool> read(blob_attr value) { return blobmsg_get_bool(value); }
    static void write(blob_buf& buf, std::string_view name, bool value) { blobmsg_add_bool(buf, name, value); }
};

template <std::integral T>
    requires(sizeof(T) == sizeof(uint32_t))
struct option_value<T> {
    static constexpr blobmsg_type type = BLOBMSG_TYPE_INT32;
    static std::optional<T> read(blob_attr value) { return static_cast<T>(blobmsg_cast_u64(value)); }
    static void write(blob_buf& buf, std::string_view name, T value) {
        blobmsg_add_u32(buf, name, static_cast<uint32_t>(value));
    }
};

template <>
struct option_value<std::string> {
    static constexpr blobmsg_type type = BLOBMSG_TYPE_STRING;
    static std::optional<std::string> read(blob_attr value) { return std::string{blobmsg_get_string(value)}; }
    static void write(blob_buf& buf, std::string_view name, const std::string& value) {
        blobmsg_add_string(buf, name, value);
    }
};

template <>
struct option_value<mac_address> {
    static constexpr blobmsg_type type = BLOBMSG_TYPE_STRING;
    static std::optional<mac_address> read(blob_attr value) { return mac_address::parse(blobmsg_get_string(value)); }
    static void write(blob_buf& buf, std::string_view name, const mac_address& value) {
        blobmsg_add_string(buf, name, value.to_string());
    }
};

template <>
struct option_value<std::vector<std::string>> {
    static constexpr blobmsg_type type = BLOBMSG_TYPE_ARRAY;
    static std::optional<std::vector<std::string>> read(blob_attr value) { return blobmsg_get_strings(value); }
    static void write(blob_buf& buf, std::string_view name, const std::vector<std::string>& value) {
        blobmsg_add_strings(buf, name, value);
    }
};

template <>
struct option_value<owned_blob> {
    static constexpr blobmsg_type type = BLOBMSG_TYPE_ARRAY;
    static std::optional<owned_blob> read(blob_attr value) { return owned_blob{value}; }
    static void write(blob_buf& buf, std::string_view name, const owned_blob& value) {
        if (value)
            blobmsg_add_blob(buf, name, value);
    }
};

// A reader turns a record into a value, or refuses it; the field then stays as it was.
template <uint32_t Minimum>
std::optional<uint32_t> at_least(blob_attr value) {
    const auto number = option_value<uint32_t>::read(value);
    return number >= Minimum ? number : std::nullopt;
}

// --- Rows ---

template <typename Record>
struct option_row {
    blobmsg_policy_entry key;
    std::string_view status_name; // empty: not shown
    void (*parse)(Record& record, blob_attr value);
    void (*dump)(const Record& record, blob_buf& buf, std::string_view name);

    [[nodiscard]] constexpr option_row shown_as(std::string_view name) const { return {key, name, parse, dump}; }
    [[nodiscard]] constexpr option_row hidden() const { return {key, {}, parse, nullptr}; }
};

template <typename Pointer>
struct option_field;

template <typename Record, typename Value>
struct option_field<Value Record::*> {
    using record = Record;
    using value = Value;
    static const Value* get(const Value& field) { return &field; }
};

template <typename Record, typename Value>
struct option_field<std::optional<Value> Record::*> {
    using record = Record;
    using value = Value;
    static const Value* get(const std::optional<Value>& field) { return field ? &*field : nullptr; }
};

template <auto Field>
using option_value_of = option_value<typename option_field<decltype(Field)>::value>;

// `type` is for a reader that takes another type of record than the field's, such as a name for a number.
template <auto Field, auto Reader = &option_value_of<Field>::read>
constexpr auto option(std::string_view name, blobmsg_type type = option_value_of<Field>::type) {
    using field = option_field<decltype(Field)>;
    using record_type = typename field::record;

    option_row<record_type> row{.key = {name, type}, .status_name = {}, .parse = nullptr, .dump = nullptr};
    row.parse = [](record_type& record, blob_attr value) {
        if (auto parsed = Reader(value))
            record.*Field = std::move(*parsed);
    };
    if constexpr (requires { option_value_of<Field>::type; }) {
        row.status_name = name;
        row.dump = [](const record_type& record, blob_buf& buf, std::string_view shown_name) {
            if (const auto* value = field::get(record.*Field))
                option_value_of<Field>::write(buf, shown_name, *value);
        };
    }
    return row;
}

// --- Tables ---

// blobmsg_parse, except that an int32 entry also takes an int64 that fits 32 bits without a sign: that is how JSON
// delivers numbers from 2^31 on. Entries with the same name all get the member.
void find_options(blobmsg_policy policy, std::span<blob_attr> slots, blob_attr table);

template <typename Record, size_t Count>
struct option_table {
    constexpr explicit option_table(const std::array<option_row<Record>, Count>& table) : rows{table} {
        std::ranges::transform(rows, policy.begin(), &option_row<Record>::key);
    }

    // The options that the table has, laid over `record`.
    [[nodiscard]] Record parse(blob_attr table, Record record = {}) const {
        std::array<blob_attr, Count> slots;
        find_options(policy, slots, table);
        for (size_t i = 0; i < Count; ++i) {
            if (slots[i])
                rows[i].parse(record, slots[i]);
        }
        return record;
    }

    // Adds the options that are shown and have a value, in the order of the rows.
    void dump(const Record& record, blob_buf& buf) const {
        for (const auto& row : rows) {
            if (!row.status_name.empty())
                row.dump(record, buf, row.status_name);
        }
    }

    std::array<option_row<Record>, Count> rows;
    std::array<blobmsg_policy_entry, Count> policy{};
};

// Bit i is set when the two tables differ in entry i of a policy, which has at most 64.
[[nodiscard]] uint64_t option_differences(blobmsg_policy policy, blob_attr a, blob_attr b);

} // namespace vx::netmgr
