// Sends arbitrary bytes through every reader of records; the sanitizers are the judge.
#pragma once

#include "core/blobmsg_json.h"

namespace vx {

inline void exercise_record_readers(byte_view input) {
    // The readers may answer anything for such input, so every result below is dropped.
    constexpr blob_attr_rule rules[] = {{BLOB_ATTR_STRING}, {BLOB_ATTR_NESTED, 8, 64}, {BLOB_ATTR_INT64}};
    constexpr blobmsg_policy_entry policy[] = {{"s", BLOBMSG_TYPE_STRING}, {"i", BLOBMSG_CAST_INT64}, {"t"}};

    // Both tables hold three entries, so one array of three slots serves all the parsers. A fourth
    // entry in either needs a fourth slot.
    std::array<blob_attr, 3> slots;
    blob_parse_untrusted(input, slots, rules);
    (void)blobmsg_check_array_len(input, BLOBMSG_TYPE_UNSPEC);

    const blob_attr root = blob_attr::from_bytes(input);
    blobmsg_parse(policy, slots, blobmsg_data(root));
    blobmsg_parse_array(policy, slots, blobmsg_data(root));
    (void)blobmsg_get_strings(root);
    (void)blobmsg_format_json(root, true, 0);

    blob_buf copy;
    for (const blob_attr child : blobmsg_children(root)) {
        (void)blobmsg_cast_s64(child);
        (void)blobmsg_get_double(child);
        (void)blobmsg_check_array(child, BLOBMSG_TYPE_STRING);
        // Each child is also written out again, so the last call formats a record that the library
        // built itself and not the raw input.
        blobmsg_add_blob(copy, child);
    }
    (void)blobmsg_format_json(copy.head());
}

} // namespace vx
