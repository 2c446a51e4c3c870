// What a protocol's script and client report through "notify_proto".
#include "netmgr/interface/registry.h"
#include "netmgr/ip/addressing.h"
#include "netmgr/options.h"
#include "netmgr/proto/shell.h"

#include <csignal>

namespace vx::netmgr {

struct proto_notify_message {
    std::optional<uint32_t> action;
    blob_attr error, command, env, routes, routes6, neighbor, neighbor6, tunnel, data;
    uint32_t signal = SIGTERM;
    std::optional<bool> available, link_up;
    std::string ifname, host;
    bool address_external = false;
    bool keep = false;
    std::vector<std::string> dns, dns_search;
};

namespace {

enum class notify_action : uint32_t {
    update,
    run_command,
    kill_command,
    error,
    block_restart,
    set_available,
    add_host_dependency,
    setup_failed,
};

constexpr int max_arguments = 62;
constexpr int max_environment = 30;
constexpr int max_error_strings = 15;
constexpr uint32_t max_signal = 31;

std::optional<blob_attr> as_it_is(blob_attr value) {
    return value;
}

template <auto Field>
constexpr auto nested(std::string_view name, blobmsg_type type = BLOBMSG_TYPE_ARRAY) {
    return option<Field, as_it_is>(name, type);
}

constexpr option_table notify_table{std::array{
    option<&proto_notify_message::action>("action"),
    nested<&proto_notify_message::error>("error"),
    nested<&proto_notify_message::command>("command"),
    nested<&proto_notify_message::env>("env"),
    option<&proto_notify_message::signal>("signal"),
    option<&proto_notify_message::available>("available"),
    option<&proto_notify_message::link_up>("link-up"),
    option<&proto_notify_message::ifname>("ifname"),
    option<&proto_notify_message::address_external>("address-external"),
    nested<&proto_notify_message::routes>("routes"),
    nested<&proto_notify_message::routes6>("routes6"),
    nested<&proto_notify_message::tunnel>("tunnel", BLOBMSG_TYPE_TABLE),
    nested<&proto_notify_message::data>("data", BLOBMSG_TYPE_TABLE),
    option<&proto_notify_message::keep>("keep"),
    option<&proto_notify_message::host>("host"),
    option<&proto_notify_message::dns>("dns"),
    option<&proto_notify_message::dns_search>("dns_search"),
    nested<&proto_notify_message::neighbor>("neighbor"),
    nested<&proto_notify_message::neighbor6>("neighbor6"),
}};

// Nothing unless the list holds only strings, and a fitting number of them.
std::optional<std::vector<std::string>> string_list(blob_attr list, int fewest, int most) {
    const int count = list ? blobmsg_check_array(list, BLOBMSG_TYPE_STRING) : 0;
    if (count < fewest || count > most)
        return std::nullopt;
    return blobmsg_get_strings(list);
}

device* reported_device(interface& iface, const proto_notify_message& report) {
    device_registry& devices = iface.registry.devices;
    if (report.ifname.empty())
        return iface.main_dev.dev;
    if (report.tunnel)
        return device_create(devices, report.ifname, *devices.find_type("tunnel"), report.tunnel);
    return __device_get(devices, report.ifname,
                        report.address_external ? device_lookup::create_external : device_lookup::create);
}

} // namespace

constexpr blobmsg_policy proto_notify_policy{notify_table.policy};

ubus_status_code shell_state::notify(blob_attr message) {
    const proto_notify_message report = notify_table.parse(message);
    if (!report.action)
        return UBUS_STATUS_INVALID_ARGUMENT;

    switch (static_cast<notify_action>(*report.action)) {
    case notify_action::update:
        return at_work() ? update(report, message) : UBUS_STATUS_PERMISSION_DENIED;
    case notify_action::run_command:
        return at_work() ? run_command(report) : UBUS_STATUS_PERMISSION_DENIED;
    case notify_action::kill_command:
        return kill_command(report);
    case notify_action::error:
        return record_error(report);
    case notify_action::block_restart:
        iface_.autostart = false;
        return UBUS_STATUS_OK;
    case notify_action::set_available:
        if (!report.available)
            return UBUS_STATUS_INVALID_ARGUMENT;
        interface_set_available(iface_, *report.available);
        return UBUS_STATUS_OK;
    case notify_action::add_host_dependency:
        return at_work() ? add_dependency(report) : UBUS_STATUS_PERMISSION_DENIED;
    case notify_action::setup_failed:
        return at_work() ? setup_failed() : UBUS_STATUS_PERMISSION_DENIED;
    }
    return UBUS_STATUS_INVALID_ARGUMENT;
}

// A straggler's report must not claim a device or start a client for an interface that is down.
bool shell_state::at_work() const {
    return !stopping() && iface_.is_running();
}

// An update with a bad address still applies everything else.
ubus_status_code shell_state::update(const proto_notify_message& report, blob_attr message) {
    if (!report.link_up)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (!*report.link_up) {
        interface_proto_event(iface_, proto_event::link_lost);
        return UBUS_STATUS_OK;
    }

    const bool keep = report.keep && iface_.is_up() && iface_.l3_dev.dev;
    if (const auto status = keep ? UBUS_STATUS_OK : select_device(report); status != UBUS_STATUS_OK)
        return status;

    const moment now = current_moment();
    ip_record record = keep ? iface_.proto_ip : ip_record{};
    const auto parsed = parse_addressing(
        record, message,
        {.interface = iface_.name, .now = now, .from_update = true, .external = report.address_external});
    parse_route_list(record, report.routes, AF_INET, now);
    parse_route_list(record, report.routes6, AF_INET6, now);
    parse_neighbor_list(record, report.neighbor, AF_INET);
    parse_neighbor_list(record, report.neighbor6, AF_INET6);
    record.add_dns_servers(report.dns);
    record.add_dns_search(report.dns_search);

    interface_update_proto_ip(iface_, std::move(record));
    interface_store_data(iface_, report.data);
    phase_ = phase::idle;
    interface_proto_event(iface_, proto_event::up);
    return parsed ? UBUS_STATUS_OK : UBUS_STATUS_INVALID_ARGUMENT;
}

ubus_status_code shell_state::select_device(const proto_notify_message& report) {
    device* dev = reported_device(iface_, report);
    if (!dev)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (!interface_set_l3_dev(iface_, *dev))
        return UBUS_STATUS_UNKNOWN_ERROR;
    __device_set_present(*dev, true);
    // The device's events may have stopped the interface.
    return at_work() ? UBUS_STATUS_OK : UBUS_STATUS_PERMISSION_DENIED;
}

ubus_status_code shell_state::run_command(const proto_notify_message& report) {
    const auto command = string_list(report.command, 1, max_arguments);
    const auto environment = string_list(report.env, 0, max_environment);
    if (!command || !environment)
        return UBUS_STATUS_INVALID_ARGUMENT;
    task_killed_ = false;
    return start(task_, *command, *environment) ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR;
}

ubus_status_code shell_state::kill_command(const proto_notify_message& report) {
    const int signo = report.signal > max_signal ? SIGTERM : static_cast<int>(report.signal);
    task_killed_ |= task_.running() && (signo == SIGTERM || signo == SIGKILL);
    task_.send_signal(signo);
    return UBUS_STATUS_OK;
}

ubus_status_code shell_state::record_error(const proto_notify_message& report) {
    const auto strings = string_list(report.error, 1, max_error_strings);
    if (!strings)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // The last words of a protocol that is being replaced would stay with its successor.
    if (!handler_.flags.lasterror || iface_.handler == &handler_)
        interface_record_error(iface_, {handler_.name, strings->front(), {strings->begin() + 1, strings->end()}});
    return UBUS_STATUS_OK;
}

ubus_status_code shell_state::add_dependency(const proto_notify_message& report) {
    const auto host = ip_address::parse(report.host);
    if (!host && (!report.host.empty() || report.ifname.empty()))
        return UBUS_STATUS_INVALID_ARGUMENT;
    return dependencies_.add(host, report.ifname) ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

ubus_status_code shell_state::setup_failed() {
    if (phase_ == phase::idle)
        interface_proto_event(iface_, proto_event::link_lost);
    teardown();
    return UBUS_STATUS_OK;
}

} // namespace vx::netmgr
