/*
 * Opens, finds and shuts down the endpoints that scripts talk through. module_connect and
 * module_open_channel each make a resource and put it on the event loop. target_of picks what a
 * method works on: the endpoint it was called on, or else a default connection that is opened on
 * first need and shared through the VM registry. An endpoint holds its members and they refer back
 * to it, a cycle that shut_down breaks, so its caller must hold the endpoint's value meanwhile.
 */
#include <algorithm>
#include <fcntl.h>

#include "interp/modules/ubus/ubus.h"

namespace vx::modules::ubus {
namespace {

constexpr std::string_view default_connection_key = "ubus.connection";

// Null and negative numbers leave the default; 0 is no limit.
void set_timeout(endpoint& link, const uc_value& seconds) {
    if (const int64_t count = ucv_int64_get(seconds); seconds.is_integer() && count >= 0)
        link.timeout = std::chrono::seconds(std::min<int64_t>(count, INT32_MAX));
}

result open_connection(uc_vm& vm, zstring_view socket, const uc_value& timeout) {
    const auto [value, link] = make_resource<connection>(vm);
    if (ubus_connect_ctx(link.bus, socket) != 0)
        return fail(UBUS_STATUS_CONNECTION_FAILED, "Unable to connect to ubus socket");
    set_timeout(link, timeout);
    ubus_add_uloop(link.bus);
    return value;
}

// A known connection that has been lost is replaced by a new one. A failed attempt stores null, so
// the next call tries again, and the failure itself goes to the caller.
result default_connection(uc_vm& vm) {
    const uc_value& known = uc_vm_registry_get(vm, default_connection_key);
    if (const endpoint* link = endpoint_of(known); link && link->bus.connected())
        return known;
    result opened = open_connection(vm, {}, uc_null);
    uc_vm_registry_set(vm, default_connection_key, opened.value_or(uc_null));
    return opened;
}

} // namespace

void endpoint::keep(uc_value member) {
    members_.push_back(std::move(member));
}

// Compares by identity. A value that is not in the list is no error, so a member may leave twice.
void endpoint::release(const uc_value& member) {
    std::erase_if(members_, [&](const uc_value& each) { return each.is(member); });
}

// The bus goes down while the members registered with it still exist; clearing the list first
// could destroy them under a live bus.
void endpoint::shut_down() {
    ubus_shutdown(bus);
    members_.clear();
}

connection::connection(uc_vm& owner) : script_resource(owner) {
    bus.on_lost = bind<&connection::on_lost>(this);
}

// A script that serves the bus has nothing left to wait for, but a host program's own loop must go on.
void connection::on_lost() {
    // Clearing the members may drop the last other reference to this connection, and `vm` is still
    // read after that.
    const uc_value alive = value();
    shut_down();
    if (ucv_is_truish(uc_vm_registry_get(vm, running_key)))
        uloop_end();
}

channel::channel(uc_vm& owner) : script_resource(owner) {
    bus.on_lost = bind<&channel::on_lost>(this);
}

void channel::start(const uc_value& on_request, const uc_value& on_disconnect, const uc_value& timeout_seconds) {
    set_slot(handler_slot, on_request);
    set_slot(disconnect_slot, on_disconnect);
    set_timeout(*this, timeout_seconds);
    ubus_add_uloop(bus);
    // With a callback the channel becomes its own member, so it goes on listening after the script
    // drops its handle, until shut_down clears the list.
    if (!on_request.is_null() || !on_disconnect.is_null())
        keep(value());
}

ubus_status_code channel::on_request(ubus_incoming_request& request, blob_attr message) {
    return dispatch_request(vm, slot(handler_slot), value(), request, message, when_unanswered::leave_open);
}

void channel::on_lost() {
    const uc_value alive = value();
    shut_down();
    guard.call(vm, slot(disconnect_slot), alive);
}

// The conversion from the exact type matters: endpoint is the second base of both classes, so its
// address may differ from the resource's own.
endpoint* endpoint_of(const uc_value& value) {
    if (auto* link = ucv_resource_data<connection>(value))
        return link;
    return ucv_resource_data<channel>(value);
}

outcome<target> target_of(uc_vm& vm, const uc_value& self) {
    // A closed endpoint is not swapped for the default connection; the check below reports it
    // instead.
    const result resource = endpoint_of(self) ? self : default_connection(vm);
    if (!resource)
        return std::unexpected(resource.error());
    endpoint& link = *endpoint_of(*resource);
    if (!link.bus.connected())
        return fail(UBUS_STATUS_CONNECTION_FAILED, "Connection is closed");
    return target{*resource, link};
}

outcome<uint32_t> resolve_object(ubus_connection& bus, const uc_value& name) {
    const auto id = ubus_lookup_id(bus, ucv_string_get(name));
    if (!id)
        return fail(id.error(), "Failed to resolve object name '%s'", ucv_string_cstr(name));
    return *id;
}

result module_connect(uc_vm& vm, const uc_args& args) {
    static constexpr parameter parameters[] = {{"socket", kind::string}, {"timeout", kind::integer}};
    return read_arguments(parameters, args).and_then([&](const auto& values) {
        const auto& [socket, timeout] = values;
        return open_connection(vm, socket.is_null() ? "" : ucv_string_cstr(socket), timeout);
    });
}

result module_open_channel(uc_vm& vm, const uc_args& args) {
    static constexpr parameter parameters[] = {
        {"fd", kind::any, required},
        {"cb", kind::function},
        {"disconnect_cb", kind::function},
        {"timeout", kind::integer},
    };
    const auto values = read_arguments(parameters, args);
    if (!values)
        return std::unexpected(values.error());
    const auto& [fd, on_request, on_disconnect, timeout] = *values;

    // Descriptor 5 given as a number is taken over, and closed even if the connect below fails.
    // Given as a file handle it is duplicated, and the script's own stays open. F_GETFD fails for
    // a number that is not an open descriptor.
    const auto descriptor = descriptor_of(vm, fd);
    if (!descriptor || fcntl(*descriptor, F_GETFD) < 0)
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid file descriptor argument");
    // A bare number has no other owner, whereas a file handle will close its own.
    unique_fd socket(fd.is_number() ? *descriptor : fcntl(*descriptor, F_DUPFD_CLOEXEC, 0));

    const auto [value, link] = make_resource<channel>(vm);
    if (ubus_channel_connect(link.bus, std::move(socket), link.handler()) != 0)
        return fail(UBUS_STATUS_UNKNOWN_ERROR, "Unable to create ubus channel");
    link.start(on_request, on_disconnect, timeout);
    return value;
}

result endpoint_disconnect(uc_vm& vm, const uc_args& args) {
    // A copy, not a reference, so that the endpoint outlives shut_down. With no default connection
    // to close, the call still succeeds.
    const uc_value resource = endpoint_of(args.self()) ? args.self() : uc_vm_registry_get(vm, default_connection_key);
    if (endpoint* link = endpoint_of(resource))
        link->shut_down();
    return success();
}

} // namespace vx::modules::ubus
