// A protocol's update, whose values come from servers on the network, on its way to a plan for the kernel.

#include "core/blobmsg_json.h"
#include "netmgr/ip/addressing.h"
#include "netmgr/ip/plan.h"
#include "netmgr/ip/prefix_layout.h"
#include "netmgr/log.h"

#include <ranges>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::netmgr;

    zuvidi_log_open({.level = L_CRIT, .use_stderr = true, .to_ring = {}});
    blob_buf update;
    if (!blobmsg_add_json_from_string(update, std::string{text_of({data, size})}))
        return 0;

    ip_record record;
    const moment now{1000};
    std::ignore = parse_addressing(record, update.head(), {.interface = "wan", .now = now, .from_update = true});
    parse_route_list(record, blobmsg_find(update.head(), "routes6"), AF_INET6, now);
    parse_neighbor_list(record, blobmsg_find(update.head(), "neighbor"), AF_INET);

    ip_plan plan;
    for (const address_entry& address : record.addresses)
        plan.add(address, {.ifindex = 1, .metric = 5, .ip4table = 10});

    for (const prefix_entry& prefix : record.prefixes | std::views::values) {
        const prefix_layout layout = divide_prefix(prefix, {{"a", 48}, {"b", 60, size}, {"c", 64, 1}, {"d", 64}});
        for (const auto& [name, range] : layout) {
            VX_CHECK(prefix.prefix.contains(range));
            for (const auto& [other_name, other] : layout)
                VX_CHECK(name == other_name || !range.contains(other));
        }
    }
    return 0;
}
