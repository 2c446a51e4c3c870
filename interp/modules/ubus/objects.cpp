// What a script puts on the bus: objects with methods, listeners for events, and subscribers to notifications.
#include <algorithm>
#include <fnmatch.h>
#include <list>

#include "interp/modules/ubus/ubus.h"

namespace vx::modules::ubus {
namespace {

// An object on the bus with its script methods. add_method fills signatures_ and registration
// before the object is added; from then on on_call checks a call's arguments against the method's
// signature and passes them to the script. Slots count on from the endpoint's 0: methods 1,
// subscribe 2, so resource_slots is 3, and a new slot must go before it to be counted.
class published_object : public endpoint_member<published_object> {
public:
    static constexpr std::string_view resource_name = "ubus.object";
    static constexpr const char* noun = "object";
    static constexpr const char* title = "Object";
    enum : uint8_t { methods_slot = first_free_slot, subscribe_slot, resource_slots };

    published_object(uc_vm& machine, std::string_view name) : endpoint_member(machine) {
        registration.name = name;
        registration.on_subscribers_changed = [this] { call_slot(subscribe_slot); };
    }

    outcome<void> add_method(const std::string& name, const uc_value& definition);

private:
    // The policy holds views into the names, so a name must not move once added. A list leaves its
    // strings in place as it grows, whereas a vector would move short ones along with their
    // characters.
    struct signature {
        std::list<std::string> names;
        std::vector<blobmsg_policy_entry> policy; // views the names
    };

    ubus_status_code on_call(const signature& expected, ubus_incoming_request& request, blob_attr message);

    // Also a list, because the handlers keep references to its elements while add_method appends
    // more.
    std::list<signature> signatures_;

public:
    // Declared after signatures_ and so destroyed before it: the policies in here do not outlast
    // the names they refer to.
    ubus_registered_object registration; // views the signatures
};

// Turns one entry of the script's methods object into a bus method. A failure can leave a partly
// filled signature behind, so the object must then be dropped, as connection_publish does.
outcome<void> published_object::add_method(const std::string& name, const uc_value& definition) {
    if (!ucv_object_get(definition, "call").is_callable())
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Method '%s' field 'call' is not a function value", name.c_str());
    const uc_value& hints = ucv_object_get(definition, "args");
    if (!hints.is_null() && !hints.is_object())
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Method '%s' field 'args' is not an object value", name.c_str());

    signature& expected = signatures_.emplace_back();
    for (const auto& [key, hint] : uc_object_cursor(hints)) {
        const std::string& argument = expected.names.emplace_back(ucv_string_get(key));
        // A hint is a sample value of which just the type counts: 0 asks for a 32-bit integer,
        // 2147483648 for a 64-bit one, "abc" for a string. Null, and values without a message type
        // such as functions, both end as BLOBMSG_TYPE_UNSPEC and are refused.
        const blobmsg_type type = ucv_blobmsg_type(hint).value_or(BLOBMSG_TYPE_UNSPEC);
        if (type == BLOBMSG_TYPE_UNSPEC) {
            return fail(UBUS_STATUS_INVALID_ARGUMENT,
                        "Method '%s' field 'args' argument '%s' hint has unsupported type %s", name.c_str(),
                        argument.c_str(), ucv_typename(hint));
        }
        expected.policy.push_back({argument, type});
    }

    const auto handler = [this, &expected](ubus_incoming_request& request, blob_attr message) {
        return on_call(expected, request, message);
    };
    registration.methods.push_back({name, handler, expected.policy});
    return {};
}

// Checks the arguments that are there, not those that are missing. With a policy of `id` as a
// 32-bit integer, an `id` of "5" is refused, while a message without `id`, or with an extra
// argument that the policy does not name, reaches the script, which has to cope with both.
ubus_status_code published_object::on_call(const signature& expected, ubus_incoming_request& request,
                                           blob_attr message) {
    for (const blob_attr argument : blobmsg_children(message)) {
        const auto rule = std::ranges::find(expected.policy, blobmsg_name(argument), &blobmsg_policy_entry::name);
        if (rule != expected.policy.end() &&
            (rule->type != blobmsg_type_of(argument) || !blobmsg_check_attr(argument, true)))
            return UBUS_STATUS_INVALID_ARGUMENT;
    }
    // Looked up by name at each call, through the slot that keeps the methods object alive. The
    // copy holds the function while it runs.
    const uc_value handler = ucv_object_get(ucv_object_get(slot(methods_slot), request.method), "call");
    return dispatch_request(vm, handler, value(), request, message, when_unanswered::leave_open);
}

// Hands events from the bus to one script callback, with their type and data. The registration is
// bound to this address, so the resource must stay where make_resource put it.
struct listener : endpoint_member<listener> {
    static constexpr std::string_view resource_name = "ubus.listener";
    static constexpr const char* noun = "listener";
    static constexpr const char* title = "Listener";
    enum : uint8_t { event_slot = first_free_slot, resource_slots };

    using endpoint_member::endpoint_member;

    void on_event(zstring_view type, blob_attr data) {
        call_slot(event_slot, {ucv_string_new(type), ucv_object_from_blob(vm, data)});
    }

    ubus_event_listener registration{bind<&listener::on_event>(this)};
};

// Receives notifications from the objects it is subscribed to, and word of their removal.
// Subscriptions are made by name through change_subscription or, for new objects, by pattern
// through wants.
struct subscriber : endpoint_member<subscriber> {
    static constexpr std::string_view resource_name = "ubus.subscriber";
    static constexpr const char* noun = "subscriber";
    static constexpr const char* title = "Subscriber";
    enum : uint8_t { notify_slot = first_free_slot, remove_slot, resource_slots };

    using endpoint_member::endpoint_member;

    ubus_status_code on_notify(ubus_incoming_request& request, blob_attr message) {
        return dispatch_request(vm, slot(notify_slot), value(), request, message, when_unanswered::complete);
    }

    void on_remove(uint32_t object) { call_slot(remove_slot, {ucv_int64_new(object)}); }

    // One matching pattern is enough. With flags of 0, `*` also matches slashes and a leading dot:
    // "network.*" takes "network.interface" but not "network".
    bool wants(zstring_view path) const {
        return std::ranges::any_of(patterns,
                                   [&](const auto& each) { return fnmatch(each.c_str(), path.c_str(), 0) == 0; });
    }

    std::vector<std::string> patterns;
    ubus_subscriber_object registration{bind<&subscriber::on_notify>(this), bind<&subscriber::on_remove>(this)};
};

// `this`, if it is a Member that is still on the bus.
template <class Member>
outcome<Member*> registered(const uc_args& args) {
    // The connection test refuses a handle whose member has been taken off the bus, so a second
    // remove fails with "Invalid listener context" or the like.
    if (auto* member = ucv_resource_data<Member>(args.self()); member && member->registration.connection())
        return member;
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid %s context", Member::noun);
}

// Takes the member off the endpoint's list, then off the bus. The caller must hold the member's
// value, since leave may drop the other reference and the registration is used after it. An error
// from ubus_remove_object does not put the member back in the list.
template <class Member>
ubus_status_code withdraw(Member& member) {
    member.leave();
    return ubus_remove_object(member.registration);
}

template <class Member>
result remove_self(uc_vm&, const uc_args& args) {
    return registered<Member>(args).and_then(
        [](Member* member) { return check(withdraw(*member), "Failed to remove %s", Member::noun); });
}

template <class Member>
result remove_from(const target& self, Member& member) {
    if (&member.owner() != &self.link)
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "%s belongs to different connection", Member::title);
    return check(withdraw(member), "Unable to remove %s", Member::noun);
}

result object_subscribed(uc_vm&, const uc_args& args) {
    return registered<published_object>(args).transform(
        [](const published_object* object) { return ucv_boolean_new(object->registration.has_subscribers()); });
}

result object_notify(uc_vm& vm, const uc_args& args) {
    return registered<published_object>(args).and_then([&](published_object* object) {
        // The notification joins the object's own endpoint, and the value copied into `owner`
        // holds that endpoint while the message is sent.
        const target owner{object->slot(published_object::endpoint_slot), object->owner()};
        return send_notification(vm, owner, object->registration, args);
    });
}

// Subscribes or unsubscribes by object name; `change` is the one step that differs. The name is
// resolved to an id first, so a name that the lookup does not find fails before `change` runs.
result change_subscription(const uc_args& args, decltype(ubus_subscribe) change, const char* verb) {
    static constexpr parameter parameters[] = {{"object name", kind::string, required}};
    return registered<subscriber>(args).and_then([&](subscriber* self) {
        return read_arguments(parameters, args)
            .and_then([&](const auto& values) { return resolve_object(self->owner().bus, values[0]); })
            .and_then([&](uint32_t id) {
                // `values` is gone by this step, so the text takes args[0], which read_arguments
                // has already accepted as a string.
                return check(change(self->registration, id), "Failed to %s object '%s'", verb,
                             ucv_string_cstr(args[0]));
            });
    });
}

result subscriber_subscribe(uc_vm&, const uc_args& args) {
    return change_subscription(args, ubus_subscribe, "subscribe");
}

result subscriber_unsubscribe(uc_vm&, const uc_args& args) {
    return change_subscription(args, ubus_unsubscribe, "unsubscribe");
}

constexpr uc_function_entry object_methods[] = {
    {"subscribed", native<object_subscribed>},
    {"notify", native<object_notify>},
    {"remove", native<remove_self<published_object>>},
};

constexpr uc_function_entry listener_methods[] = {
    {"remove", native<remove_self<listener>>},
};

constexpr uc_function_entry subscriber_methods[] = {
    {"subscribe", native<subscriber_subscribe>},
    {"unsubscribe", native<subscriber_unsubscribe>},
    {"remove", native<remove_self<subscriber>>},
};

} // namespace

// Completes the object, slots and methods included, before ubus_add_object, after which calls may
// arrive. An early return drops `value`, and with it an object that has not joined the endpoint.
result connection_publish(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {
        {"object name", kind::string, required},
        {"object methods", kind::object},
        {"subscribe callback", kind::function},
    };
    const auto values = read_arguments(parameters, args);
    if (!values)
        return std::unexpected(values.error());
    const auto& [name, methods, on_subscribe] = *values;
    if (methods.is_null() && on_subscribe.is_null())
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Either methods or subscribe callback required");

    const auto [value, object] = make_resource<published_object>(vm, ucv_string_get(name));
    object.set_slot(published_object::methods_slot, methods);
    object.set_slot(published_object::subscribe_slot, on_subscribe);
    // Without methods this loop does nothing, which leaves an object that just reports changes in
    // its subscribers.
    for (const auto& [key, definition] : uc_object_cursor(methods)) {
        if (const auto added = object.add_method(std::string(ucv_string_get(key)), definition); !added)
            return std::unexpected(added.error());
    }

    if (const auto status = ubus_add_object(self.bus(), object.registration))
        return fail(status, "Unable to add ubus object");
    object.join(self);
    return value;
}

result connection_listener(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {
        {"event type pattern", kind::string, required},
        {"event callback", kind::function, required},
    };
    const auto values = read_arguments(parameters, args);
    if (!values)
        return std::unexpected(values.error());
    const auto& [pattern, on_event] = *values;

    const auto [value, added] = make_resource<listener>(vm);
    added.set_slot(listener::event_slot, on_event);
    if (const auto status = ubus_register_event_handler(self.bus(), added.registration, ucv_string_get(pattern)))
        return fail(status, "Failed to register listener object");
    added.join(self);
    return value;
}

result connection_subscriber(uc_vm& vm, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {
        {"notify callback", kind::function},
        {"remove callback", kind::function},
        {"subscription patterns", kind::array},
    };
    const auto values = read_arguments(parameters, args);
    if (!values)
        return std::unexpected(values.error());
    const auto& [on_notify, on_remove, patterns] = *values;
    if (on_notify.is_null() && on_remove.is_null())
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Either notify or remove callback required");

    const auto [value, added] = make_resource<subscriber>(vm);
    added.set_slot(subscriber::notify_slot, on_notify);
    added.set_slot(subscriber::remove_slot, on_remove);
    for (const uc_value& pattern : ucv_array_items(patterns)) {
        // The elements need their own check, because kind::array covers just the container.
        // Setting on_new_object inside the loop leaves it unset for a missing or empty list, and
        // setting it again changes nothing.
        if (!ucv_string_cstr(pattern))
            return fail(UBUS_STATUS_INVALID_ARGUMENT, "Argument subscription patterns is not the expected type");
        added.patterns.emplace_back(ucv_string_get(pattern));
        added.registration.on_new_object = bind<&subscriber::wants>(&added);
    }

    if (const auto status = ubus_register_subscriber(self.bus(), added.registration))
        return fail(status, "Failed to register subscriber object");
    added.join(self);
    return value;
}

result connection_event(uc_vm&, const target& self, const uc_args& args) {
    static constexpr parameter parameters[] = {{"event id", kind::string, required}, {"event data", kind::object}};
    return read_arguments(parameters, args).and_then([&](const auto& values) {
        const auto& [type, data] = values;
        // Nested, so that the type and the finished message both still exist when the event is
        // sent.
        return message_of(data).and_then([&](const blob_buf& message) {
            return check(ubus_send_event(self.bus(), ucv_string_get(type), message.head()), "Unable to send event");
        });
    });
}

result connection_remove(uc_vm&, const target& self, const uc_args& args) {
    // Tried type by type, because each has its own registration and error texts. args[0] holds the
    // member while it is withdrawn.
    if (auto* member = ucv_resource_data<published_object>(args[0]))
        return remove_from(self, *member);
    if (auto* member = ucv_resource_data<listener>(args[0]))
        return remove_from(self, *member);
    if (auto* member = ucv_resource_data<subscriber>(args[0]))
        return remove_from(self, *member);
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Unhandled resource type");
}

void declare_objects(uc_vm& vm) {
    uc_type_declare<published_object>(vm, object_methods);
    uc_type_declare<listener>(vm, listener_methods);
    uc_type_declare<subscriber>(vm, subscriber_methods);
}

} // namespace vx::modules::ubus
