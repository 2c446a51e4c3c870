// The client library of the message bus (link `bus`). docs/bus.md describes the bus itself.
//
//     class greeter {
//     public:
//         greeter() { ubus_auto_connect(bus_); }
//
//     private:
//         static constexpr blobmsg_policy_entry hello_policy[] = {{"name", BLOBMSG_TYPE_STRING}};
//
//         ubus_status_code hello(ubus_incoming_request& request, blob_attr message) {
//             const auto [name] = blobmsg_fields(hello_policy, message);
//             if (!name)
//                 return UBUS_STATUS_INVALID_ARGUMENT;
//             blob_buf reply;
//             blobmsg_add_string(reply, "greeting", concat("Hello, ", blobmsg_get_string(name)));
//             return ubus_send_reply(request, reply.head());
//         }
//
//         ubus_auto_connection bus_{[this] { ubus_add_object(bus_, object_); }};
//         ubus_registered_object object_{"greeter", {{"hello", bind<&greeter::hello>(this), hello_policy}}};
//     };
//
// Connections, objects, listeners, subscribers and requests may be destroyed in any order and from inside any callback
// (all but an object that is just being added); each leaves the bus as it goes. Messages and texts handed to a callback
// are good until it returns. Where a message is sent, an absent one stands for an empty table.
#pragma once

#include "bus/client/acl.h"
#include "bus/client/call.h"
#include "bus/client/connection.h"
#include "bus/client/events.h"
#include "bus/client/notify.h"
#include "bus/client/object.h"
#include "bus/protocol.h"
