/*
 * Opens the daemon's kernel and bus connections, loads the configuration and keeps one record for
 * each served interface. A reload marks the old state as stale, reads the UCI packages, lays the
 * network manager's dump over the result, settles the relay and hybrid modes, then starts or stops
 * services and drops what nothing claimed. Each of these steps relies on the ones before it. The
 * records are owned by records_, while event callbacks hold plain pointers to them, so a record
 * must be closed before it is erased.
 */
#include "ipv6server/daemon.h"

#include "config/schema.h"
#include "config/uci.h"
#include "core/files.h"
#include "core/text.h"
#include "core/ulog.h"
#include "ipv6server/kernel/packets.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

namespace vx::dorozo {
namespace {

constexpr milliseconds dhcpv6_sweep_period{1000};
// Counted in hexadecimal digits: 20 to 260 of them make 10 to 130 bytes. These limits are for the
// server's own DUID; parse_duid accepts shorter ones for static leases.
constexpr size_t min_duid_digits = 20;
constexpr size_t max_duid_digits = 260;
constexpr size_t min_server_duid = 10;

constexpr uci_param_schema interface_schema{interface_policy};

constexpr blobmsg_policy_entry dorozo_policy[] = {
    {"maindhcp", BLOBMSG_TYPE_BOOL},  {"leasefile", BLOBMSG_TYPE_STRING}, {"leasetrigger", BLOBMSG_TYPE_STRING},
    {"loglevel", BLOBMSG_TYPE_INT32}, {"hostsdir", BLOBMSG_TYPE_STRING},  {"piodir", BLOBMSG_TYPE_STRING},
    {"enable_tz", BLOBMSG_TYPE_BOOL},
};
constexpr uci_param_schema dorozo_schema{dorozo_policy};
constexpr uci_param_schema lease_schema{static_lease_policy};
constexpr blobmsg_policy_entry boot6_policy[] = {{"url", BLOBMSG_TYPE_STRING}, {"arch", BLOBMSG_TYPE_INT32}};
constexpr uci_param_schema boot6_schema{boot6_policy};

// parse_interface, apply_network_dump and resolve_modes unpack this policy by position, so a
// change of its order has to be made in all three.
constexpr blobmsg_policy_entry dump_entry_policy[] = {
    {"interface", BLOBMSG_TYPE_STRING},
    {"l3_device", BLOBMSG_TYPE_STRING},
    {"up", BLOBMSG_TYPE_BOOL},
    {"data", BLOBMSG_TYPE_TABLE},
    {"ipv6-prefix", BLOBMSG_TYPE_ARRAY},
    {"ipv6-address", BLOBMSG_TYPE_ARRAY},
    {"ipv6-prefix-assignment", BLOBMSG_TYPE_ARRAY},
};

// The buffer owns the storage that the attributes point into, so it has to outlive their use.
blob_buf section_table(const uci_config_section& section, const uci_param_schema& schema) {
    blob_buf table;
    uci_to_blob(table, section, schema);
    return table;
}

// The directory of a state file, made if need be and opened for the *at calls.
unique_fd open_directory(std::string_view path) {
    if (path.empty())
        return {};
    // The result of mkdir_p can be ignored because the open that follows shows whether the
    // directory exists. An O_PATH descriptor serves as a base for the *at calls but cannot itself
    // be read.
    std::ignore = mkdir_p(path, 0755);
    const std::string name{path};
    unique_fd fd{open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!fd)
        ulog(LOG_ERR, "Unable to open directory '%s': %m\n", name.c_str());
    return fd;
}

// A missing file and text that is no number both give 0, which stands for an unknown MTU.
uint32_t read_number_file(const std::string& path) {
    const auto text = read_file(path, 64);
    if (!text)
        return 0;
    return parse_number<uint32_t>(trim(*text)).value_or(0);
}

// The server's own DUID, when the network's globals name a sound one.
byte_vector read_server_duid(const uci_config_package& network) {
    byte_vector server_duid;
    for (const uci_config_section& section : network.sections()) {
        if (section.type != "globals")
            continue;
        const std::string_view text = section.find_string("dhcp_default_duid").value_or("");
        // A value that fails these checks does not clear an earlier good one; among several sound
        // ones the last wins.
        if (text.size() >= min_duid_digits && text.size() <= max_duid_digits)
            if (auto duid = from_hex(text); duid && duid->size() >= min_server_duid)
                server_duid = std::move(*duid);
    }
    return server_duid;
}

void read_static_leases(const uci_config_package& dhcp, static_lease_tree& leases) {
    for (const uci_config_section& section : dhcp.sections()) {
        if (section.type != "host")
            continue;
        // A host section that does not parse is left out alone, and the others still count. Adding
        // an entry again is what saves a configured lease from the flush in reload().
        if (auto lease = parse_static_lease(section_table(section, lease_schema).head()))
            vlist_add(leases, std::make_unique<static_lease_entry>(std::move(*lease)));
    }
}

// The boot file URL options, one for each architecture, and one for any other.
std::vector<boot_url> read_boot_urls(const uci_config_package& dhcp) {
    std::vector<boot_url> urls;
    for (const uci_config_section& section : dhcp.sections()) {
        if (section.type != "boot6")
            continue;
        const blob_buf table = section_table(section, boot6_schema);
        const auto [url, arch] = blobmsg_fields(boot6_policy, table.head());
        if (!url)
            continue;
        boot_url entry;
        // Without an architecture the entry is the default. As `arch` is optional, the comparison
        // below treats two defaults as duplicates too.
        if (arch)
            entry.arch = static_cast<uint16_t>(blobmsg_get_i32(arch));
        byte_writer option;
        put_option(option, dhcpv6_code::boot_file_url, bytes_of(blobmsg_get_string(url)));
        entry.option = option.take();
        // A second entry for an architecture takes the place of the first.
        std::erase_if(urls, [&](const boot_url& known) { return known.arch == entry.arch; });
        urls.push_back(std::move(entry));
    }
    if (!urls.empty()) {
        std::string listing = "IPv6 PxE URLs:\n";
        for (const boot_url& url : urls) {
            // The option starts with its code and length, 16 bits each, so the URL begins at the
            // fifth byte.
            const std::string_view text = text_of(byte_view{url.option}.subspan(4));
            if (url.arch)
                append_printf(listing, "\tarch %04d = %.*s\n", *url.arch, static_cast<int>(text.size()), text.data());
            else
                append_printf(listing, "\tDefault   = %.*s\n", static_cast<int>(text.size()), text.data());
        }
        ulog(LOG_INFO, "%s", listing.c_str());
    }
    return urls;
}

// The system's time zone, with blanks made underscores, for the DHCPv6 options.
time_zone read_time_zone(uci_session& session) {
    time_zone tz;
    // Both strings stay empty when the package does not load. With several `system` sections the
    // last one decides, even by leaving an option out.
    if (const auto system = uci_load(session, "system")) {
        for (const uci_config_section& section : (*system)->sections()) {
            if (section.type != "system")
                continue;
            const auto blanks = [](std::string text) {
                std::ranges::replace_if(text, [](char c) { return std::string_view{whitespace}.contains(c); }, '_');
                return text;
            };
            tz.posix = blanks(std::string{section.find_string("timezone").value_or("")});
            tz.name = blanks(std::string{section.find_string("zonename").value_or("")});
        }
    }
    return tz;
}

} // namespace

// The handlers are bound to `this`, so the daemon must not move while they are in use. add_lease
// shares its policy with the host sections and so takes the same fields.
dorozo_daemon::dorozo_daemon(dorozo_config config) : config_{std::move(config)} {
    object_.name = "dhcp";
    object_.methods = {
        {"ipv6leases", bind<&dorozo_daemon::handle_ipv6leases>(this)},
        {"ipv6ra", bind<&dorozo_daemon::handle_ipv6ra>(this)},
        {"add_lease", bind<&dorozo_daemon::handle_add_lease>(this), static_lease_policy},
    };
}

// Leaving, the daemon says no goodbye: it is back in a moment, and hosts would drop their prefixes meanwhile.
dorozo_daemon::~dorozo_daemon() {
    for (dorozo_interface* iface : interfaces())
        router_close(*iface);
}

// The list is a snapshot, so records can be added or erased while a caller walks it. Its pointers
// are borrowed, and each one ends with its record.
std::vector<dorozo_interface*> dorozo_daemon::interfaces() {
    std::vector<dorozo_interface*> list;
    for (const auto& [name, record] : records_)
        list.push_back(record.get());
    return list;
}

dorozo_interface* dorozo_daemon::find(std::string_view name) {
    const auto found = records_.find(name);
    return found == records_.end() ? nullptr : found->second.get();
}

// An empty result means that the daemon is up. Otherwise the number tells the kind of failure: 4
// for a kernel facility, 1 for a cancelled wait or a signal that could not be registered.
std::optional<int> dorozo_daemon::start() {
    ioctl_socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!netlink_.open_request_socket()) {
        ulog(LOG_ERR, "Unable to open nl socket: %m\n");
        return 4;
    }
    if (!netlink_.open_event_socket()) {
        ulog(LOG_ERR, "Unable to open nl event socket: %m\n");
        return 4;
    }
    // Only a probe: the socket closes again at the end of the statement, and a failure shows early
    // that IPv6 sockets are not to be had.
    if (const unique_fd probe{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)}; !probe) {
        ulog(LOG_ERR, "socket(AF_INET6): %m\n");
        return 4;
    }
    route_table_.reset(open("/proc/net/ipv6_route", O_RDONLY | O_CLOEXEC));
    if (!route_table_) {
        ulog(LOG_ERR, "fopen(/proc/net/ipv6_route): %m\n");
        return 4;
    }
    // Registered in this order, so that dispatch runs NDP, then DHCPv6, then router advertisements.
    if (!netlink_.netevent_handler_register(bind<&dorozo_daemon::router_netevent>(this))) {
        ulog(LOG_ERR, "Failed to add netevent handler\n");
        return 4;
    }
    uloop_timeout_set(dhcpv6_timer_, dhcpv6_sweep_period);
    if (!netlink_.netevent_handler_register(bind<&dorozo_daemon::dhcpv6_netevent>(this))) {
        ulog(LOG_ERR, "Failed to add netevent handler\n");
        return 4;
    }
    if (!netlink_.netevent_handler_register(bind<&dorozo_daemon::ndp_netevent>(this))) {
        ulog(LOG_ERR, "Failed to add ndp netevent handler\n");
        return 4;
    }

    if (config_.enable_ubus) {
        // Tries again every second until the bus answers. Waiting inside the event loop instead of
        // sleeping lets events be handled meanwhile, and uloop_cancelled ends the wait.
        while (!(bus_ = ubus_connect())) {
            ulog(LOG_ERR, "Unable to connect to ubus: %m\n");
            uloop_run_timeout(1000ms);
            if (uloop_cancelled)
                return 1;
        }
        bus_connected();
    }

    reload();
    if (uloop_signal_add(hangup_, SIGHUP) < 0)
        return 1;
    return std::nullopt;
}

void dorozo_daemon::apply_log_level(int level) {
    // Syslog levels run from 0 to 7, and the mask folds other numbers into that range, so 9 counts
    // as 1. An unchanged level returns early and is not logged again on every reload.
    level &= 7;
    if (level == config_.log_level)
        return;
    config_.log_level = level;
    ulog_threshold(level);
    ulog(LOG_NOTICE, "Log level set to %d\n", level);
}

// Creates or updates one record, from a section or from the dump's `data`. `overwrite` looks up
// the device anew and lets `upstream` and `ntp` be replaced. False means that no usable device was
// found and the record is erased, so pointers to it are dead.
bool dorozo_daemon::parse_interface(blob_attr table, std::string_view name, bool overwrite, bool from_section) {
    std::array<blob_attr, IFACE_ATTR_MAX> slots;
    blobmsg_parse(interface_policy, slots, blobmsg_data(table));
    // The table's own "interface" option wins over `name`. The key is a copy because `name` may
    // refer to the record's own name, which goes away with the record in drop().
    const std::string key{
        slots[IFACE_ATTR_INTERFACE] ? std::string_view{blobmsg_get_string(slots[IFACE_ATTR_INTERFACE])} : name};
    auto found = records_.find(key);
    bool created = false;
    if (found == records_.end()) {
        auto record = std::make_unique<dorozo_interface>();
        record->name = key;
        // The callbacks capture the address of the record, which lies on the heap and stays the
        // same when the unique_ptr moves into the map.
        record->ra_watcher.cb = [this, iface = record.get()](unsigned) { router_receive(*iface); };
        record->ra_timer.cb = [this, iface = record.get()] { router_timer(*iface); };
        record->dhcpv6_watcher.cb = [this, iface = record.get()](unsigned) { dhcpv6_receive(*iface); };
        record->ndp_watcher.cb = [this, iface = record.get()](unsigned) { ndp_receive(*iface); };
        found = records_.emplace(key, std::move(record)).first;
        created = true;
        // A new record has no device yet, so it is filled in full even when the dump is its
        // source.
        overwrite = true;
    }
    dorozo_interface& iface = *found->second;
    // After the erase `iface` refers to freed memory, so every use of this has to return at once.
    const auto drop = [&] {
        close_interface(iface);
        records_.erase(key);
        return false;
    };

    if (overwrite || iface.ifname.empty()) {
        std::optional<std::string> candidate;
        if (const blob_attr value = slots[IFACE_ATTR_IFNAME] ? slots[IFACE_ATTR_IFNAME] : slots[IFACE_ATTR_NETWORKID])
            candidate = std::string{blobmsg_get_string(value)};
        // With the bus, the device comes solely from the dump's l3_device, and a configured name
        // is thrown away. If the dump lacks the interface, a known record keeps its former device
        // and a new one is dropped.
        if (config_.enable_ubus) {
            candidate.reset();
            for (const blob_attr entry : blobmsg_children(dump_)) {
                const auto [interface, l3_device, up, data, prefix, address, assignment] =
                    blobmsg_fields(dump_entry_policy, entry);
                if (interface && blobmsg_get_string(interface) == key && l3_device)
                    candidate = std::string{blobmsg_get_string(l3_device)};
            }
        }
        // Another device makes the old index useless; 0 forces the lookup below.
        if (candidate && !candidate->empty() && *candidate != iface.ifname) {
            iface.ifname = *candidate;
            iface.ifindex = 0;
        }
        if (iface.ifname.empty())
            return drop();
        if (iface.ifindex == 0) {
            iface.ifindex = static_cast<int>(if_nametoindex(iface.ifname.c_str()));
            if (iface.ifindex == 0)
                return drop();
        }
        // The zeroed request keeps a terminator behind the at most IFNAMSIZ - 1 characters copied.
        // The first ioctl writes its answer beside the name, not over it, so the second can reuse
        // the request.
        ifreq request{};
        std::strncpy(request.ifr_name, iface.ifname.c_str(), IFNAMSIZ - 1);
        if (ioctl(ioctl_socket_.get(), SIOCGIFFLAGS, &request) < 0)
            return drop();
        iface.if_flags = static_cast<uint16_t>(request.ifr_flags);
        if (ioctl(ioctl_socket_.get(), SIOCGIFHWADDR, &request) == 0)
            std::memcpy(iface.hardware_address.bytes.data(), request.ifr_hwaddr.sa_data, 6);
        iface.if_mtu = read_number_file(concat("/proc/sys/net/ipv6/conf/", iface.ifname, "/mtu"));
    }

    // Only a new record asks the kernel for its addresses; a known one keeps the lists it has.
    if (created) {
        if (const auto addresses = netlink_.get_interface_addrs(iface.ifindex))
            iface.addresses = *addresses;
        iface.ipv4_addresses = netlink_.get_interface_addrs4(iface.ifindex);
        // A tentative address is still in duplicate address detection and cannot be used yet, so
        // it does not count.
        for (const link_address& local : netlink_.get_interface_linklocal(iface.ifindex))
            if (!local.tentative)
                iface.have_link_local = true;
    }

    // Saves the record from settle_interfaces, which erases those that neither a section nor the
    // dump claimed.
    iface.inuse = true;
    // Only options present in the table are applied, so the dump's data changes single values on
    // top of what the section set.
    apply_interface_options(
        iface.settings, slots,
        {.interface = key, .maindhcp = config_.maindhcp, .full = overwrite || created, .if_mtu = iface.if_mtu});
    // Judged before the dump's data can switch anything on. apply_network_dump passes over such an
    // interface, which makes a section with all four modes off final.
    if (from_section)
        iface.section_disabled =
            iface.settings.ra == dorozo_mode::disabled && iface.settings.dhcpv6 == dorozo_mode::disabled &&
            iface.settings.ndp == dorozo_mode::disabled && iface.settings.dhcpv4 == dorozo_mode::disabled;
    files_.pio_load(iface);
    return true;
}

void dorozo_daemon::apply_network_dump() {
    for (const blob_attr entry : blobmsg_children(dump_)) {
        const auto [interface, l3_device, up, data, prefix, address, assignment] =
            blobmsg_fields(dump_entry_policy, entry);
        if (!interface)
            continue;
        const std::string_view name = blobmsg_get_string(interface);
        if (dorozo_interface* iface = find(name)) {
            // The list is rebuilt from each dump, so assignments that are gone do not linger. An
            // item counts only with a readable IPv6 address and a mask.
            iface->assignments.clear();
            for (const blob_attr item : blobmsg_children(assignment)) {
                const blob_attr text = blobmsg_find(item, "address", BLOBMSG_TYPE_STRING);
                const blob_attr mask = blobmsg_find(item, "mask");
                const auto parsed = ip_address::parse(blobmsg_get_string(text), AF_INET6);
                if (parsed && mask)
                    iface->assignments.push_back({*parsed, static_cast<uint8_t>(blobmsg_cast_u64(mask))});
            }
        }
        if (!data)
            continue;
        bool exact = false;
        for (dorozo_interface* iface : interfaces()) {
            // An entry's data goes to the interface of that name and to those listing it as
            // upstream: if lan has wan in `upstream`, wan's data is applied to lan too.
            const bool named = iface->name == name || std::ranges::contains(iface->settings.upstream, name);
            // Noted before the parse, which may erase the record. A switched-off section counts as
            // a match as well, so the call after the loop does not apply the data to it after all.
            exact = exact || iface->name == name;
            if (named && !iface->section_disabled)
                parse_interface(data, iface->name, false, false);
        }
        if (!exact)
            parse_interface(data, name, false, false);
    }
}

// Three passes in a fixed order: what the other interfaces want, then what the masters do, then
// how the others follow the masters.
void dorozo_daemon::resolve_modes() {
    bool slave_dhcpv6 = false;
    bool slave_ra = false;
    bool slave_ndp = false;
    // Hybrid counts as relaying here because it may still become that. The link state plays no
    // part, so a slave that is down still keeps its master relaying.
    const auto relaying = [](dorozo_mode mode) { return mode == dorozo_mode::relay || mode == dorozo_mode::hybrid; };
    for (dorozo_interface* iface : interfaces()) {
        if (iface->master())
            continue;
        slave_dhcpv6 = slave_dhcpv6 || relaying(iface->settings.dhcpv6);
        slave_ra = slave_ra || relaying(iface->settings.ra);
        slave_ndp = slave_ndp || relaying(iface->settings.ndp);
    }

    dorozo_interface* master = nullptr;
    for (dorozo_interface* iface : interfaces()) {
        if (!iface->master())
            continue;
        // A prefix counts as delegated only if a dump entry matches the master in name and device
        // and lists at least one prefix.
        bool delegated = false;
        for (const blob_attr entry : blobmsg_children(dump_)) {
            const auto [interface, l3_device, up, data, prefix, address, assignment] =
                blobmsg_fields(dump_entry_policy, entry);
            if (interface && l3_device && blobmsg_get_string(interface) == iface->name &&
                blobmsg_get_string(l3_device) == iface->ifname && blobmsg_check_array(prefix, BLOBMSG_TYPE_UNSPEC) > 0)
                delegated = true;
        }
        // Take `ra` as hybrid on both lan and the master wan. If wan has a delegated prefix, wan
        // is disabled and a running lan becomes a server; if it has none, both relay. Without the
        // bus, a hybrid master is always disabled.
        const dorozo_mode target = config_.enable_ubus && !delegated ? dorozo_mode::relay : dorozo_mode::disabled;
        const auto resolve = [&](dorozo_mode& mode, bool slave) {
            if (mode == dorozo_mode::hybrid)
                mode = target;
            // This also catches a relay that was configured outright: with no slave for the
            // protocol, the master has nothing to relay to.
            if (mode == dorozo_mode::relay && !slave)
                mode = dorozo_mode::disabled;
        };
        resolve(iface->settings.dhcpv6, slave_dhcpv6);
        resolve(iface->settings.ra, slave_ra);
        resolve(iface->settings.ndp, slave_ndp);
        // If several masters relay, the others follow the last one in the list.
        if (iface->settings.dhcpv6 == dorozo_mode::relay || iface->settings.ra == dorozo_mode::relay ||
            iface->settings.ndp == dorozo_mode::relay)
            master = iface;
    }

    for (dorozo_interface* iface : interfaces()) {
        // An interface that is not running may keep hybrid, as restart_services turns its services
        // off whatever the mode.
        if (!iface->inuse || !iface->running())
            continue;
        interface_settings& settings = iface->settings;
        // Holds only when a master relays this very protocol, so an interface can relay `ra` and
        // still serve `dhcpv6`.
        const auto relayed = [&](dorozo_mode master_mode) { return master && master_mode == dorozo_mode::relay; };
        if (settings.dhcpv6 == dorozo_mode::hybrid)
            settings.dhcpv6 = relayed(master ? master->settings.dhcpv6 : dorozo_mode::disabled) ? dorozo_mode::relay
                                                                                                : dorozo_mode::server;
        if (settings.ra == dorozo_mode::hybrid)
            settings.ra = relayed(master ? master->settings.ra : dorozo_mode::disabled) ? dorozo_mode::relay
                                                                                        : dorozo_mode::server;
        // NDP has no server mode to fall back on here, so without a relaying master it is
        // disabled.
        if (settings.ndp == dorozo_mode::hybrid)
            settings.ndp = relayed(master ? master->settings.ndp : dorozo_mode::disabled) ? dorozo_mode::relay
                                                                                          : dorozo_mode::disabled;
    }
}

void dorozo_daemon::restart_services(dorozo_interface& iface) {
    if (!iface.inuse)
        return;
    if (iface.running()) {
        ulog(LOG_DEBUG, "Enabling services with %s running\n", iface.ifname.c_str());
        router_setup_interface(iface, iface.settings.ra != dorozo_mode::disabled);
        dhcpv6_setup_interface(iface, iface.settings.dhcpv6 != dorozo_mode::disabled);
        ndp_setup_interface(iface, iface.settings.ndp != dorozo_mode::disabled);
    } else {
        ulog(LOG_DEBUG, "Disabling services with %s not running\n", iface.ifname.c_str());
        router_setup_interface(iface, false);
        dhcpv6_setup_interface(iface, false);
        ndp_setup_interface(iface, false);
    }
}

// Has to run before the record is erased: the timer's callback holds the record's address and
// would otherwise fire on freed memory.
void dorozo_daemon::close_interface(dorozo_interface& iface) {
    router_setup_interface(iface, false);
    dhcpv6_setup_interface(iface, false);
    ndp_setup_interface(iface, false);
    uloop_timeout_cancel(iface.ra_timer);
}

// An option that is left out keeps the value config_ already has, be it from the start or from an
// earlier reload.
void dorozo_daemon::read_daemon_settings(const uci_config_package& dhcp) {
    for (const uci_config_section& section : dhcp.sections()) {
        if (section.type != "dorozo")
            continue;
        const blob_buf table = section_table(section, dorozo_schema);
        const auto [maindhcp, leasefile, leasetrigger, loglevel, hostsdir, piodir, enable_tz] =
            blobmsg_fields(dorozo_policy, table.head());
        if (maindhcp)
            config_.maindhcp = blobmsg_get_bool(maindhcp);
        if (leasefile)
            config_.leasefile = blobmsg_get_string(leasefile);
        if (leasetrigger)
            config_.leasetrigger = blobmsg_get_string(leasetrigger);
        // A level from the command line outranks the configuration, on later reloads too.
        if (loglevel && !config_.log_level_from_command_line)
            apply_log_level(blobmsg_get_i32(loglevel));
        if (hostsdir)
            config_.hostsdir = blobmsg_get_string(hostsdir);
        if (piodir)
            config_.piodir = blobmsg_get_string(piodir);
        if (enable_tz)
            config_.enable_tz = blobmsg_get_bool(enable_tz);
    }
    // Emptied first, so that without a lease file no old directory or name is left over.
    // "/tmp/dhcp/leases" is split into "/tmp/dhcp" and "leases".
    files_.lease_directory = {};
    files_.lease_name.clear();
    if (!config_.leasefile.empty()) {
        files_.lease_directory = open_directory(directory_name(config_.leasefile));
        files_.lease_name = base_name(config_.leasefile);
    }
    files_.hosts_directory = open_directory(config_.hostsdir);
    files_.pio_directory = open_directory(config_.piodir);
    files_.leasetrigger = config_.leasetrigger;
}

void dorozo_daemon::reload() {
    uci_session session;
    session.flags.strict = false;
    if (!config_.uci_dir.empty()) {
        uci_set_confdir(session, config_.uci_dir);
        uci_set_conf2dir(session, "");
    }
    // Marks every record as unclaimed and its settings as default. parse_interface sets `inuse`
    // again for what is still wanted, and a surviving record keeps its device and addresses.
    for (dorozo_interface* iface : interfaces()) {
        reset_interface_settings(iface->settings);
        iface->inuse = false;
        iface->section_disabled = false;
        iface->link_local.reset();
    }
    // Leases added over the bus last until this reload.
    vlist_update(globals_.leases);

    // Cleared first, so a DUID that was removed, or a package that does not load, does not leave
    // the old one in force.
    globals_.server_duid.clear();
    if (const auto network = uci_load(session, "network"))
        globals_.server_duid = read_server_duid(**network);

    std::vector<boot_url> urls;
    if (const auto dhcp = uci_load(session, "dhcp")) {
        // Goes before the interfaces, because parse_interface uses config_.maindhcp and files_,
        // whose directories are opened here.
        read_daemon_settings(**dhcp);
        for (const uci_config_section& section : (*dhcp)->sections())
            if (section.type == "dhcp")
                parse_interface(section_table(section, interface_schema).head(), section.name, true, true);
        read_static_leases(**dhcp, globals_.leases);
        urls = read_boot_urls(**dhcp);
    }
    globals_.boot_urls = std::move(urls);
    if (config_.enable_tz)
        globals_.tz = read_time_zone(session);

    // Drops the leases not added again since vlist_update, so it has to wait until the host
    // sections are read.
    vlist_flush(globals_.leases);

    // The dump needs section_disabled and `upstream` from the sections, the modes need the
    // settings with the dump applied, and the services start from the settled modes.
    apply_network_dump();
    resolve_modes();
    settle_interfaces();
}

// A lease without a predecessor needs no relinking. A null `added` means that the old lease is
// gone without a successor.
void dorozo_daemon::lease_update(static_lease_entry* added, static_lease_entry* old) {
    if (old)
        dhcpv6_server::relink_lease(interfaces(), *old, added);
}

void dorozo_daemon::settle_interfaces() {
    std::vector<dorozo_interface*> unused;
    for (dorozo_interface* iface : interfaces()) {
        // Taken from the resolved modes, unlike section_disabled, so a master left without slaves
        // to relay to can end up ignored too.
        iface->ignore = iface->settings.ra == dorozo_mode::disabled &&
                        iface->settings.dhcpv6 == dorozo_mode::disabled &&
                        iface->settings.ndp == dorozo_mode::disabled && iface->settings.dhcpv4 == dorozo_mode::disabled;
        iface->is_new = false;
        if (iface->inuse)
            restart_services(*iface);
        else
            unused.push_back(iface);
    }
    for (dorozo_interface* iface : unused) {
        close_interface(*iface);
        records_.erase(iface->name);
    }

    // Gives a line such as "lan=example.com;guest=;". The exchange stores it and returns the
    // former one, so the write is forced only when an interface or its first domain has changed.
    std::string domains;
    for (dorozo_interface* iface : interfaces())
        domains += concat(iface->name, "=", iface->settings.first_domain, ";");
    write_state_files(domains != std::exchange(announced_domains_, domains));
}

void dorozo_daemon::write_state_files(bool force) {
    // Cleared before the write, so that a request raised while it runs is kept.
    state_due_ = false;
    files_.write(interfaces(), force);
}

std::string dorozo_daemon::resolver_domain() {
    // A local state leaves the process-wide resolver untouched. The domain must be copied before
    // res_nclose because dnsrch points into that state.
    struct __res_state state{};
    if (res_ninit(&state) != 0)
        return {};
    std::string domain = state.dnsrch[0] ? state.dnsrch[0] : "";
    res_nclose(&state);
    return domain;
}

void dorozo_daemon::random_bytes(byte_span out) {
    size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may be interrupted or return fewer bytes than asked for, so each round goes on
        // from the position reached.
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0)
            filled += static_cast<size_t>(got);
        else if (errno != EINTR)
            break;
    }
}

void dorozo_daemon::setup_route(const dorozo_interface& iface, const ip_prefix& destination, const ip_address& via,
                                bool add) {
    netlink_.setup_route(destination.address, destination.length, iface.ifindex, &via, 1024, add);
}

void dorozo_daemon::send_to(dorozo_interface& iface, const sockaddr_in6& destination, byte_view message) {
    // Without an open DHCPv6 socket the message is dropped silently.
    if (iface.dhcpv6_socket)
        dorozo_send(iface.dhcpv6_socket.get(), destination, message, iface.ifindex, iface.ifname);
}

} // namespace vx::dorozo
