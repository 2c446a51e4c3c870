// What the device layer reads from other programs: uevents, handlers' descriptions, and tables of options.

#include "netmgr/device/bridge_vlans.h"
#include "netmgr/device/settings.h"
#include "netmgr/handler_description.h"
#include "netmgr/kernel/tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::netmgr;

    const std::string_view text = text_of({data, size});
    std::ignore = parse_net_uevent(text);

    std::vector<owned_blob> tables = parse_handler_descriptions(text);
    tables.emplace_back(blob_attr::from_bytes({data, size}));
    for (const owned_blob& table : tables) {
        std::ignore = handler_schema::parse(blobmsg_find(table, "config"));
        std::ignore = parse_bridge_vlan(table);
        for (const char* mode : {"ipip6", "greip", "gretapip6", "vtiip", "xfrm", "vxlan6"})
            std::ignore = tunnel_message("t", {.mode = mode, .data = table}, 0);

        vlan_membership vlans;
        vlans.add_ranges(parse_device_settings(table).auth_vlan);
        VX_CHECK(vlans.changes_to(vlans).empty());
    }
    return 0;
}
