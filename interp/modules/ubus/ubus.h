// The module `ubus`: the message bus for scripts. module.cpp has the names that scripts know these by.
#pragma once

#include "interp/modules/ubus/endpoint.h"
#include "interp/modules/ubus/records.h"

namespace vx::modules::ubus {

using function = result(uc_vm& vm, const uc_args& args);
// Of a connection or a channel.
using method = result(uc_vm& vm, const target& self, const uc_args& args);

// Stores the outcome as the module's last error, and gives what the script is to see.
uc_value conclude(uc_vm& vm, const result& returned);

template <function Function>
uc_value native(uc_vm& vm, const uc_args& args) {
    return conclude(vm, Function(vm, args));
}

template <method Method>
uc_value native(uc_vm& vm, const uc_args& args) {
    return conclude(vm,
                    target_of(vm, args.self()).and_then([&](const target& self) { return Method(vm, self, args); }));
}

// endpoint.cpp
function module_connect, module_open_channel, endpoint_disconnect;

// calls.cpp
method connection_list, connection_call, connection_defer, channel_request, channel_defer;
void declare_deferred(uc_vm& vm);

// objects.cpp
method connection_publish, connection_listener, connection_subscriber, connection_event, connection_remove;
void declare_objects(uc_vm& vm);

// notifications.cpp
result send_notification(uc_vm& vm, const target& owner, ubus_registered_object& object, const uc_args& args);
void declare_notification(uc_vm& vm);

// requests.cpp

// A handler's result that means "more is to come".
inline constexpr int64_t status_continue = -1;

// What becomes of a request whose handler neither answers it nor says how it is to be answered.
enum class when_unanswered : uint8_t { leave_open, complete };

// Takes the request over, and has `handler` answer it as a method of `self`.
ubus_status_code dispatch_request(uc_vm& vm, const uc_value& handler, const uc_value& self,
                                  ubus_incoming_request& request, blob_attr message, when_unanswered policy);
void declare_request(uc_vm& vm);

} // namespace vx::modules::ubus
