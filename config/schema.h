// Sections as typed tables. A daemon describes the options that it understands, keeps each section as a blobmsg
// table, and on reload compares tables to learn whether anything that matters to it has changed.
#pragma once

#include "config/tree.h"
#include "core/blobmsg.h"
#include "core/export.h"

#include <span>

namespace vx {

struct uci_param_schema {
    blobmsg_policy params{};
    // If not empty, one entry for each parameter: the type of an array's elements (UNSPEC means string).
    std::span<const blobmsg_type> element_types{};
    // If not empty, one type expression for each parameter. Only carried here, for the schema's users.
    std::span<const std::string_view> validate{};
    std::span<const uci_param_schema* const> chained{};
};

// Adds the options that the schema and its chained schemas know to the open table, leaving out values that do not
// convert. Returns the number of fields added. An integer may be written signed or unsigned: "-1" or "0xffffffff".
VX_EXPORT int uci_to_blob(blob_buf& buf, const uci_config_section& section, const uci_param_schema& schema);

// Whether two results of blobmsg_parse differ in the schema's own parameters. If `changed` is given, bit i of it
// (word i / 32) is set for each parameter i that differs; no bit is cleared.
VX_EXPORT bool uci_blob_diff(std::span<const blob_attr> a, std::span<const blob_attr> b, const uci_param_schema& schema,
                             std::span<uint32_t> changed = {});

// Whether two tables, either of which may be absent, agree in the schema and its chained schemas.
VX_EXPORT bool uci_blob_check_equal(blob_attr a, blob_attr b, const uci_param_schema& schema);

struct uci_option_pick {
    std::string_view name;
    uci_option_kind kind = uci_option_kind::string;
};

// Fills each slot with the option that has the name and kind of its pick, or with null.
VX_EXPORT void uci_parse_section(const uci_config_section& section, std::span<const uci_option_pick> picks,
                                 std::span<const uci_config_option*> slots);

VX_EXPORT uint32_t uci_hash_options(std::span<const uci_config_option* const> slots);

} // namespace vx
