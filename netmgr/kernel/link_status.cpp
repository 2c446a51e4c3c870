// The parts of a device's status that the kernel supplies.

#include "core/blobmsg.h"
#include "core/files.h"
#include "netmgr/kernel/ethtool.h"
#include "netmgr/kernel/link.h"
#include "netmgr/kernel/sysfs.h"

#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

namespace vx::netmgr {
namespace {

struct hardware_type {
    uint16_t number;
    const char* name;
};

constexpr hardware_type hardware_types[] = {
    {ARPHRD_NETROM, "netrom"},
    {ARPHRD_ETHER, "ethernet"},
    {ARPHRD_EETHER, "eethernet"},
    {ARPHRD_AX25, "ax25"},
    {ARPHRD_PRONET, "pronet"},
    {ARPHRD_CHAOS, "chaos"},
    {ARPHRD_IEEE802, "ieee802"},
    {ARPHRD_ARCNET, "arcnet"},
    {ARPHRD_APPLETLK, "appletlk"},
    {ARPHRD_DLCI, "dlci"},
    {ARPHRD_ATM, "atm"},
    {ARPHRD_METRICOM, "metricom"},
    {ARPHRD_IEEE1394, "ieee1394"},
    {ARPHRD_EUI64, "eui64"},
    {ARPHRD_INFINIBAND, "infiniband"},
    {ARPHRD_SLIP, "slip"},
    {ARPHRD_CSLIP, "cslip"},
    {ARPHRD_SLIP6, "slip6"},
    {ARPHRD_CSLIP6, "cslip6"},
    {ARPHRD_RSRVD, "rsrvd"},
    {ARPHRD_ADAPT, "adapt"},
    {ARPHRD_ROSE, "rose"},
    {ARPHRD_X25, "x25"},
    {ARPHRD_HWX25, "hwx25"},
    {ARPHRD_CAN, "can"},
    {ARPHRD_PPP, "ppp"},
    {ARPHRD_HDLC, "hdlc"},
    {ARPHRD_LAPB, "lapb"},
    {ARPHRD_DDCMP, "ddcmp"},
    {ARPHRD_RAWHDLC, "rawhdlc"},
    {ARPHRD_RAWIP, "rawip"},
    {ARPHRD_TUNNEL, "tunnel"},
    {ARPHRD_TUNNEL6, "tunnel6"},
    {ARPHRD_FRAD, "frad"},
    {ARPHRD_SKIP, "skip"},
    {ARPHRD_LOOPBACK, "loopback"},
    {ARPHRD_LOCALTLK, "localtlk"},
    {ARPHRD_FDDI, "fddi"},
    {ARPHRD_BIF, "bif"},
    {ARPHRD_SIT, "sit"},
    {ARPHRD_IPDDP, "ipddp"},
    {ARPHRD_IPGRE, "ipgre"},
    {ARPHRD_PIMREG, "pimreg"},
    {ARPHRD_HIPPI, "hippi"},
    {ARPHRD_ASH, "ash"},
    {ARPHRD_ECONET, "econet"},
    {ARPHRD_IRDA, "irda"},
    {ARPHRD_IEEE802_TR, "ieee802-tr"},
    {ARPHRD_IEEE80211, "ieee80211"},
    {ARPHRD_IEEE80211_PRISM, "ieee80211-prism"},
    {ARPHRD_IEEE80211_RADIOTAP, "ieee80211-radiotap"},
    {ARPHRD_IEEE802154, "ieee802154"},
    {ARPHRD_PHONET, "phonet"},
    {ARPHRD_PHONET_PIPE, "phonet-pipe"},
    {ARPHRD_IP6GRE, "ip6gre"},
    {ARPHRD_NONE, "none"},
    {ARPHRD_VOID, "void"},
};

struct counter {
    const char* name;
    __u64 rtnl_link_stats64::* field;
};

// Named as in sysfs, where each is a file; the kernel reports all of them at once, which costs one request.
constexpr counter counters[] = {
    {"collisions", &rtnl_link_stats64::collisions},
    {"rx_frame_errors", &rtnl_link_stats64::rx_frame_errors},
    {"tx_compressed", &rtnl_link_stats64::tx_compressed},
    {"rx_length_errors", &rtnl_link_stats64::rx_length_errors},
    {"tx_dropped", &rtnl_link_stats64::tx_dropped},
    {"rx_bytes", &rtnl_link_stats64::rx_bytes},
    {"rx_missed_errors", &rtnl_link_stats64::rx_missed_errors},
    {"tx_errors", &rtnl_link_stats64::tx_errors},
    {"rx_compressed", &rtnl_link_stats64::rx_compressed},
    {"rx_over_errors", &rtnl_link_stats64::rx_over_errors},
    {"tx_fifo_errors", &rtnl_link_stats64::tx_fifo_errors},
    {"rx_crc_errors", &rtnl_link_stats64::rx_crc_errors},
    {"rx_packets", &rtnl_link_stats64::rx_packets},
    {"tx_heartbeat_errors", &rtnl_link_stats64::tx_heartbeat_errors},
    {"rx_dropped", &rtnl_link_stats64::rx_dropped},
    {"tx_aborted_errors", &rtnl_link_stats64::tx_aborted_errors},
    {"tx_packets", &rtnl_link_stats64::tx_packets},
    {"rx_errors", &rtnl_link_stats64::rx_errors},
    {"tx_bytes", &rtnl_link_stats64::tx_bytes},
    {"tx_window_errors", &rtnl_link_stats64::tx_window_errors},
    {"rx_fifo_errors", &rtnl_link_stats64::rx_fifo_errors},
    {"tx_carrier_errors", &rtnl_link_stats64::tx_carrier_errors},
};

std::string devtype_of(std::string_view ifname) {
    const std::string variables = read_file(sysfs_path(ifname, "uevent")).value_or("");
    for (std::string_view line : split(variables, '\n')) {
        if (consume_prefix(line, "DEVTYPE="))
            return std::string{line};
    }

    const int64_t number = read_number_setting(sysfs_path(ifname, "type")).value_or(-1);
    const auto* known = std::ranges::find(hardware_types, number, &hardware_type::number);
    return known != std::end(hardware_types) ? known->name : "unknown";
}

} // namespace

void system_if_dump_info(system_control& kernel, zstring_view ifname, blob_buf& buf) {
    ethtool_dump(kernel, ifname, buf);
    blobmsg_add_string(buf, "devtype", devtype_of(ifname));
}

void system_if_dump_stats(system_control& kernel, zstring_view ifname, blob_buf& buf) {
    netlink_message request{RTM_GETLINK, 0, ifinfomsg{}};
    request.put_string(IFLA_IFNAME, ifname);
    std::optional<rtnl_link_stats64> stats;
    (void)kernel.request(std::move(request), [&](netlink_view reply) {
        stats = reply.attributes<ifinfomsg>().get<rtnl_link_stats64>(IFLA_STATS64);
    });
    if (!stats)
        return;
    for (const auto& [name, field] : counters)
        blobmsg_add_u64(buf, name, (*stats).*field);
}

} // namespace vx::netmgr
