#include "netmgr/interface/bus_objects.h"

#include "netmgr/device/master.h"
#include "netmgr/interface/status.h"
#include "netmgr/log.h"
#include "netmgr/options.h"
#include "netmgr/proto/shell.h"

namespace vx::netmgr {

struct interface_bus_objects::own_object {
    interface& iface;
    ubus_registered_object object{};
    uloop_timeout removal{[this] { interface_remove(iface); }};
};

namespace {

// The caller, often the interface's own script, gets its answer first.
constexpr milliseconds removal_delay = 100ms;

constexpr blobmsg_policy_entry interface_policy[] = {{"interface", BLOBMSG_TYPE_STRING}};

constexpr option_table link_table{std::array{
    option<&link_request::device>("name"),
    option<&link_request::external>("link-ext"),
    option<&link_request::vlans>("vlan"),
}};

struct call {
    interface& iface;
    uloop_timeout& removal;
    const ubus_incoming_request& request;
    blob_attr message;
};

template <void (*Command)(interface&)>
ubus_status_code command(const call& received) {
    Command(received.iface);
    return UBUS_STATUS_OK;
}

ubus_status_code status(const call& received) {
    blob_buf reply;
    interface_dump_status(received.iface, reply);
    return ubus_send_reply(received.request, reply.head());
}

ubus_status_code prepare(const call& received) {
    blob_buf reply;
    device* dev = received.iface.main_dev.dev;
    if (master_device* master = dev ? dev->as_master() : nullptr) {
        master->prepare();
        if (master->is_bridge())
            blobmsg_add_string(reply, "bridge", master->ifname);
    }
    return ubus_send_reply(received.request, reply.head());
}

template <bool Add>
ubus_status_code change_link(const call& received) {
    const link_request link = link_table.parse(received.message);
    return link.device.empty() ? UBUS_STATUS_INVALID_ARGUMENT : interface_handle_link(received.iface, link, Add);
}

ubus_status_code notify_proto(const call& received) {
    return received.iface.proto->notify(received.message);
}

ubus_status_code remove_later(const call& received) {
    if (received.removal.pending())
        return UBUS_STATUS_INVALID_ARGUMENT;
    uloop_timeout_set(received.removal, removal_delay);
    return UBUS_STATUS_OK;
}

ubus_status_code set_data(const call& received) {
    interface& iface = received.iface;
    if (!interface_store_data(iface, received.message))
        return UBUS_STATUS_OK;
    iface.updated = updated_data;
    if (iface.is_up())
        interface_raise_event(iface, interface_event::ifupdate);
    return UBUS_STATUS_OK;
}

void dump_named_status(const interface& iface, blob_buf& buf) {
    blobmsg_add_string(buf, "interface", iface.name);
    interface_dump_status(iface, buf);
}

} // namespace

struct interface_bus_objects::method {
    const char* name;
    ubus_status_code (*run)(const call& received);
    blobmsg_policy policy{};

    ubus_status_code operator()(own_object& target, const ubus_incoming_request& request, blob_attr message) const {
        return run({target.iface, target.removal, request, message});
    }
};

namespace {

const auto& methods() {
    static const interface_bus_objects::method table[] = {
        {"up", command<interface_set_up>},
        {"down", command<interface_set_down>},
        {"renew", command<interface_renew>},
        {"status", status},
        {"prepare", prepare},
        {"add_device", change_link<true>, link_table.policy},
        {"remove_device", change_link<false>, link_table.policy},
        {"notify_proto", notify_proto, proto_notify_policy},
        {"remove", remove_later},
        {"set_data", set_data},
    };
    return table;
}

} // namespace

interface_bus_objects::interface_bus_objects(interface_registry& interfaces, ubus_connection& bus)
    : object{"network.interface", {{"dump", bind<&interface_bus_objects::dump>(this)}}}, interfaces_{interfaces},
      bus_{bus} {
    for (const method& each : methods()) {
        const auto handler = [this, &each](ubus_incoming_request& request, blob_attr message) {
            return call_by_name(each, request, message);
        };
        object.methods.push_back({each.name, handler, interface_policy});
    }
    withdrawal_timer_.cb = [this] { withdrawn_.clear(); };
    interfaces.listeners.push_back(listener_);
}

interface_bus_objects::~interface_bus_objects() = default;

ubus_status_code interface_bus_objects::call_by_name(const method& called, ubus_incoming_request& request,
                                                     blob_attr message) {
    const auto [name] = blobmsg_fields(interface_policy, message);
    if (!name)
        return UBUS_STATUS_INVALID_ARGUMENT;
    const auto found = own_objects_.find(blobmsg_get_string(name));
    return found != own_objects_.end() ? called(*found->second, request, message) : UBUS_STATUS_NOT_FOUND;
}

ubus_status_code interface_bus_objects::dump(ubus_incoming_request& request, blob_attr /*message*/) const {
    blob_buf reply;
    {
        const auto list = blobmsg_array(reply, "interface");
        for (const interface& iface : interfaces_.view()) {
            const auto record = blobmsg_table(reply);
            dump_named_status(iface, reply);
        }
    }
    return ubus_send_reply(request, reply.head());
}

void interface_bus_objects::publish(interface& iface) {
    withdrawn_.erase(iface.name);
    own_object& own = *(own_objects_[iface.name] = std::make_unique<own_object>(iface));
    own.object.name = concat(object.name, ".", iface.name);
    own.object.methods.push_back({"dump", bind<&interface_bus_objects::dump>(this)});
    for (const method& each : methods()) {
        const auto handler = [&own, &each](ubus_incoming_request& request, blob_attr message) {
            return each(own, request, message);
        };
        own.object.methods.push_back({each.name, handler, each.policy});
    }
    if (ubus_add_object(bus_, own.object) != UBUS_STATUS_OK)
        ZUVIDI_TRACE(SYSTEM, "failed to publish ubus object for interface '%s'", iface.name.c_str());
}

// The bus passes on no answer from an object that has gone, and a call to this one may have led here. The timer is set
// before the one that destroys the interface.
void interface_bus_objects::withdraw(const interface& iface) {
    uloop_timeout_cancel(own_objects_.at(iface.name)->removal);
    withdrawn_.insert(own_objects_.extract(iface.name));
    uloop_timeout_set(withdrawal_timer_, 0ms);
}

void interface_bus_objects::announce(const interface& iface, interface_event event) {
    blob_buf message;
    if (event == interface_event::ifup || event == interface_event::ifdown) {
        blobmsg_add_string(message, "action", interface_event_name(event));
        blobmsg_add_string(message, "interface", iface.name);
        ubus_send_event(bus_, "network.interface", message.head());
        blob_buf_init(message);
    }

    dump_named_status(iface, message);
    for (ubus_registered_object* source : {&object, &own_objects_.at(iface.name)->object}) {
        if (source->has_subscribers())
            ubus_notify(*source, event == interface_event::ifdown ? "interface.down" : "interface.update",
                        message.head());
    }
}

void interface_bus_objects::on_event(interface& source, interface_event event) {
    if (event == interface_event::create)
        publish(source);
    else if (event == interface_event::free)
        withdraw(source);
    else if (event != interface_event::reload)
        announce(source, event);
}

} // namespace vx::netmgr
