// The two things that a script can talk through: a connection to the bus, and a channel to one other program.
//
// Objects, listeners, subscribers and unanswered requests are an endpoint's members. While it has any, it and they
// stay alive whether or not the script keeps their handles.
#pragma once

#include "bus/ubus.h"
#include "interp/modules/callbacks.h"
#include "interp/modules/ubus/arguments.h"

namespace vx::modules::ubus {

inline constexpr exception_guard guard{"ubus.ex_handler"};

class endpoint {
public:
    // The member must refer to the endpoint's own resource, or be it.
    void keep(uc_value member);
    // These two may free whatever the caller does not hold on to, the endpoint included.
    void release(const uc_value& member);
    void shut_down(); // runs no callback

    ubus_connection bus;
    milliseconds timeout = 30s;

private:
    std::vector<uc_value> members_;
};

class connection : public script_resource<connection>, public endpoint {
public:
    static constexpr std::string_view resource_name = "ubus.connection";

    explicit connection(uc_vm& owner);

private:
    void on_lost();
};

class channel : public script_resource<channel>, public endpoint {
public:
    static constexpr std::string_view resource_name = "ubus.channel";
    enum : uint8_t { handler_slot, disconnect_slot, resource_slots };

    explicit channel(uc_vm& owner);

    ubus_handler handler() { return bind<&channel::on_request>(this); }
    // To be called once the socket is there.
    void start(const uc_value& on_request, const uc_value& on_disconnect, const uc_value& timeout_seconds);

private:
    ubus_status_code on_request(ubus_incoming_request& request, blob_attr message);
    void on_lost();
};

// Null for any other value.
endpoint* endpoint_of(const uc_value& value);

// What a method of a connection or channel works on; the resource keeps `link` valid.
struct target {
    uc_value resource;
    endpoint& link;

    ubus_connection& bus() const { return link.bus; }
};

// `self` if it is an endpoint that is still open. For anything but an endpoint, the default connection.
outcome<target> target_of(uc_vm& vm, const uc_value& self);

// The base of an endpoint's member, `Self`. Its first slot is the endpoint.
template <class Self>
class endpoint_member : public script_resource<Self> {
public:
    enum : uint8_t { endpoint_slot, first_free_slot };

    using script_resource<Self>::script_resource;

    void join(const target& owner) {
        this->set_slot(endpoint_slot, owner.resource);
        owner.link.keep(this->value());
    }

    // The caller holds on to value().
    void leave() { owner().release(this->value()); }

    endpoint& owner() { return *endpoint_of(this->slot(endpoint_slot)); }

    std::optional<uc_value> call_slot(size_t index, std::initializer_list<uc_value> args = {}) {
        return guard.call(this->vm, this->slot(index), this->value(), args);
    }
};

outcome<uint32_t> resolve_object(ubus_connection& bus, const uc_value& name);

} // namespace vx::modules::ubus
