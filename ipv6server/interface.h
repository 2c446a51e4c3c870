// One served logical interface: what the configuration says of it, what the kernel says of its device, and the
// state of the services that run on it.
#pragma once

#include "core/address.h"
#include "core/delegate.h"
#include "core/uloop.h"
#include "core/unique_fd.h"
#include "ipv6server/addresses.h"
#include "ipv6server/config/interface_settings.h"
#include "ipv6server/dhcpv6/binding.h"
#include "ipv6server/router/advertisement.h"

#include <optional>
#include <string>

namespace vx::dorozo {

class dorozo_daemon;

struct dorozo_interface : pinned {
    std::string name; // the logical interface
    std::string ifname;
    int ifindex = 0;
    unsigned if_flags = 0;
    uint32_t if_mtu = 0;
    mac_address hardware_address;

    bool inuse = false;
    bool ignore = true;
    bool section_disabled = false; // a "dhcp" section leaves every service off: its notifications and data are ignored
    bool is_new = true;
    bool have_link_local = false;
    interface_settings settings;

    address_list addresses;
    std::vector<ip_address> ipv4_addresses; // kept, though no service uses them
    std::optional<ip_address> link_local;   // cached until the next reload
    // The network manager's assignments that the addresses lie in: a LAN gets a /64 address out of a larger one.
    std::vector<ip_prefix> assignments;

    // Router advertisements.
    unique_fd ra_socket;
    uloop_fd ra_watcher;
    uloop_timeout ra_timer;
    bool ra_rearm = false;
    unsigned ra_sent = 0;
    pio_state pio;

    // DHCPv6.
    unique_fd dhcpv6_socket;
    int dhcpv6_socket_ifindex = 0;
    dorozo_mode dhcpv6_socket_mode = dorozo_mode::disabled;
    uloop_fd dhcpv6_watcher;
    binding_list bindings;

    // The NDP proxy.
    unique_fd ndp_packet_socket;
    uloop_fd ndp_watcher;
    unique_fd ndp_icmp_socket;

    [[nodiscard]] bool running() const;
    [[nodiscard]] bool master() const { return settings.master; }
};

// The address to announce as DNS server when none is configured: the best valid one, preferring unique-local ones,
// else the link-local one, which `link_local` looks up only then. Nothing when `dns_service` is off.
[[nodiscard]] std::optional<ip_address> dorozo_get_dns_address(const dorozo_interface& iface, int64_t now,
                                                               function_ref<std::optional<ip_address>()> link_local);

} // namespace vx::dorozo
