/*
 * Checks how a section's options become typed blob fields, how such blobs are compared, and how
 * picked options are hashed. Options are written as config text, imported into a session and
 * converted by the device schema, which chains to a second schema for "up". Results are flattened
 * to text, so that one string shows the order, type and content of the fields.
 */
#include "config/schema.h"
#include "config/syntax.h"
#include "config/uci.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr blobmsg_policy_entry common_params[] = {{"up", BLOBMSG_TYPE_BOOL}};
constexpr uci_param_schema common{.params = common_params};

// "ports" is listed three times on purpose: one option can fill an array and a string field, and
// the second string entry must not produce a duplicate.
constexpr blobmsg_policy_entry device_params[] = {
    {"mtu", BLOBMSG_TYPE_INT32},   {"big", BLOBMSG_TYPE_INT64},    {"ids", BLOBMSG_TYPE_ARRAY},
    {"ports", BLOBMSG_TYPE_ARRAY}, {"ports", BLOBMSG_TYPE_STRING}, {"ports", BLOBMSG_TYPE_STRING},
};
// Only "ids" asks for integer elements; the entries left out are zero-initialized.
constexpr blobmsg_type device_elements[std::size(device_params)] = {{}, {}, BLOBMSG_TYPE_INT32};
constexpr const uci_param_schema* device_chain[] = {&common};
constexpr uci_param_schema device{.params = device_params, .element_types = device_elements, .chained = device_chain};

// The section lives in the session, so the caller must keep the session alive while using the
// result.
const uci_config_section& section_with(uci_session& session, std::string_view options) {
    const auto text = concat("package p; config t; ", options);
    uci_tokenizer input(text);
    return uci_import(session, input).value()->sections().front();
}

owned_blob convert(std::string_view options) {
    uci_session session;
    blob_buf buf;
    const int count = uci_to_blob(buf, section_with(session, options), device);
    // The returned count must match the fields actually written.
    EXPECT_EQ(count, std::ranges::distance(buf.head().children()));
    return owned_blob{buf.head()};
}

// Nested arrays recurse, strings appear as they are, and other types as the hex of their data, so
// an mtu of 1500 reads 000005dc.
std::string describe(blob_attr container) {
    std::string text;
    for (const auto field : blobmsg_children(container)) {
        text += concat(blobmsg_name(field), "<");
        if (blobmsg_type_of(field) == BLOBMSG_TYPE_ARRAY)
            text += describe(field);
        else if (blobmsg_type_of(field) == BLOBMSG_TYPE_STRING)
            text += blobmsg_get_string(field);
        else
            text += to_hex(blobmsg_data(field));
        text += ">";
    }
    return text;
}

// Fields come in schema order, chained ones last. Values that do not fit their type are left out
// without failing the rest: in "ids", x, 4294967296 and -2147483649 vanish, while +010 is read as
// octal 8. A string is split at blanks to fill an array, but list items stay whole.
TEST(schema, conversion) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"o up true; o mtu 1500; o other 1", "mtu<000005dc>up<01>"},
        {"o up 0; o big -2", "big<fffffffffffffffe>up<00>"},
        {"o up yes; o mtu 1500abc; l big 1", ""},
        {"o mtu", "mtu<00000000>"},
        {"o ids '0xffffffff -1 +010 x 4294967296 -2147483649'", "ids<<ffffffff><ffffffff><00000008>>"},
        {"o ports 'a  b\tc'", "ports<<a><b><c>>ports<a  b\tc>"},
        {"l ports 'a b'; l ports c", "ports<<a b><c>>"},
    };
    for (const auto& [options, fields] : cases)
        EXPECT_EQ(describe(convert(options)), fields) << options;
}

TEST(schema, comparison) {
    const auto base = convert("o mtu 1; o up 1; l ports a");
    // Equality concerns converted values, so 0x1 matches 1 and the order of the options does not
    // matter.
    EXPECT_TRUE(uci_blob_check_equal(base, convert("l ports a; o up true; o mtu 0x1"), device));
    EXPECT_FALSE(uci_blob_check_equal(base, convert("o mtu 1; o up 0; l ports a"), device));
    EXPECT_FALSE(uci_blob_check_equal(convert(""), {}, device));
    EXPECT_TRUE(uci_blob_check_equal({}, {}, device));

    const auto other = convert("o up 1; l ports b");
    // Seen through the common schema only "up" counts, and it is 1 in both.
    EXPECT_TRUE(uci_blob_check_equal(base, other, common));
    uint32_t changed[1] = {};
    EXPECT_TRUE(
        uci_blob_diff(blobmsg_fields(device_params, base), blobmsg_fields(device_params, other), device, changed));
    // Bits follow the positions in device_params: bit 0 is mtu, absent from the second blob, and
    // bit 3 is the ports array.
    EXPECT_EQ(changed[0], 0b1001U);
}

TEST(schema, picked_options_hash_alike_on_every_machine) {
    uci_session session;
    // The bytes above 0x7f matter because plain char is signed on some platforms and unsigned on
    // others.
    const auto& section = section_with(session, "o proto static; l dns ''; l dns \xc3\xa9; o ignored 1");
    constexpr uci_option_pick picks[] = {{"dns"}, {"dns", uci_option_kind::list}, {"proto"}};
    const uci_config_option* slots[] = {&section.options.back(), nullptr, nullptr};
    uci_parse_section(section, picks, slots);
    EXPECT_EQ(uci_hash_options(slots), 0x104d1082U);
}

} // namespace
} // namespace vx
