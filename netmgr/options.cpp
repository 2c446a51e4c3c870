#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

bool has_type(blob_attr member, blobmsg_type wanted) {
    const blobmsg_type type = blobmsg_type_of(member);
    if (wanted == BLOBMSG_TYPE_INT32 && type == BLOBMSG_TYPE_INT64)
        return blobmsg_get_u64(member) <= UINT32_MAX;
    return wanted == BLOBMSG_TYPE_UNSPEC || wanted == type;
}

} // namespace

void find_options(blobmsg_policy policy, std::span<blob_attr> slots, blob_attr table) {
    for (const blob_attr member : blobmsg_children(table)) {
        if (!blobmsg_check_attr(member, true))
            continue;
        const std::string_view name = blobmsg_name(member);
        for (size_t i = 0; i < policy.size(); ++i) {
            if (!slots[i] && policy[i].name == name && has_type(member, policy[i].type))
                slots[i] = member;
        }
    }
}

uint64_t option_differences(blobmsg_policy policy, blob_attr a, blob_attr b) {
    constexpr size_t max_entries = 64;
    VX_CHECK(policy.size() <= max_entries);

    std::array<blob_attr, max_entries> in_a;
    std::array<blob_attr, max_entries> in_b;
    find_options(policy, in_a, a);
    find_options(policy, in_b, b);

    uint64_t differences = 0;
    for (size_t i = 0; i < policy.size(); ++i)
        differences |= uint64_t{!blob_attr_equal(in_a[i], in_b[i])} << i;
    return differences;
}

} // namespace vx::netmgr
