// Notifying an object's subscribers, and following their answers.
#include <cstring>

#include "interp/modules/ubus/ubus.h"

namespace vx::modules::ubus {
namespace {

// One notification whose answers are being followed. The tracker reports data, status and
// completion to the three callback slots, and the endpoint keeps the resource until completion, an
// abort or the time limit ends it. The slots follow the endpoint's 0: data 1, status 2, complete
// 3, which makes resource_slots 4.
struct notification : endpoint_member<notification> {
    static constexpr std::string_view resource_name = "ubus.notify";
    enum : uint8_t { data_slot = first_free_slot, status_slot, complete_slot, resource_slots };

    explicit notification(uc_vm& machine) : endpoint_member(machine) {
        tracker.on_status = [this](unsigned index, ubus_status_code status) {
            call_slot(status_slot, {ucv_int64_new(index), ucv_int64_new(status)});
        };
    }

    // False when it was over already.
    bool abort() {
        // Read before the abort, which ends the pending state. leave comes last because it may
        // drop the endpoint's reference; after it just the local result is used.
        const bool pending = tracker.pending();
        ubus_abort_request(tracker);
        uloop_timeout_cancel(limit);
        leave();
        return pending;
    }

    void on_data(blob_attr reply) { call_slot(data_slot, {ucv_object_from_blob(vm, reply)}); }

    void on_complete(ubus_status_code status) {
        // abort leaves the endpoint, yet call_slot still needs this resource. The callback runs
        // after the abort, so it meets a notification that is already over.
        const uc_value alive = value();
        abort();
        call_slot(complete_slot, {ucv_int64_new(status)});
    }

    // Takes the same way out as a normal end, so the completion callback gets UBUS_STATUS_TIMEOUT.
    void on_timeout() {
        if (tracker.pending())
            on_complete(UBUS_STATUS_TIMEOUT);
    }

    ubus_notify_tracker tracker{bind<&notification::on_data>(this), bind<&notification::on_complete>(this)};
    uloop_timeout limit{bind<&notification::on_timeout>(this)};
};

outcome<notification*> this_notification(const uc_args& args) {
    if (auto* self = ucv_resource_data<notification>(args.self()))
        return self;
    return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid notify context");
}

result notification_completed(uc_vm&, const uc_args& args) {
    return this_notification(args).transform([](auto* self) { return ucv_boolean_new(!self->tracker.pending()); });
}

result notification_abort(uc_vm&, const uc_args& args) {
    return this_notification(args).transform(&notification::abort).transform(ucv_boolean_new);
}

constexpr uc_function_entry notification_methods[] = {
    {"completed", native<notification_completed>},
    {"abort", native<notification_abort>},
};

} // namespace

result send_notification(uc_vm& vm, const target& owner, ubus_registered_object& object, const uc_args& args) {
    static constexpr parameter parameters[] = {
        {"type", kind::string, required}, {"data", kind::object}, {"data_cb", kind::function},
        {"status_cb", kind::function},    {"cb", kind::function}, {"timeout", kind::integer},
    };
    const auto values = read_arguments(parameters, args, passing::named);
    if (!values)
        return std::unexpected(values.error());
    const auto& [type, data, on_data, on_status, on_complete, timeout] = *values;

    // Milliseconds here, unlike the seconds of connect and open_channel. 3000000000 does not fit
    // in 32 signed bits and is refused, not capped.
    const milliseconds limit = timeout.is_null() ? ubus_no_reply : milliseconds(ucv_int64_get(timeout));
    if (!std::in_range<int32_t>(limit.count()))
        return fail(UBUS_STATUS_INVALID_ARGUMENT, "Invalid timeout value: %s", std::strerror(ERANGE));
    const auto message = message_of(data);
    if (!message)
        return std::unexpected(message.error());

    // With no callback there is nobody to follow the answers for: no resource is made, and
    // ubus_notify itself gets the limit, with lower values raised to ubus_no_reply.
    if (on_data.is_null() && on_status.is_null() && on_complete.is_null()) {
        const auto status = ubus_notify(object, ucv_string_get(type), message->head(), std::max(limit, ubus_no_reply));
        return check(status, "Failed to send notification");
    }

    const auto [value, sent] = make_resource<notification>(vm);
    if (const auto status = ubus_notify_async(object, ucv_string_get(type), message->head(), sent.tracker))
        return fail(status, "Failed to send notification");
    sent.set_slot(notification::data_slot, on_data);
    sent.set_slot(notification::status_slot, on_status);
    sent.set_slot(notification::complete_slot, on_complete);
    sent.join(owner);
    // A timeout of zero or less sets no timer, so the notification stays a member until it
    // completes, is aborted or the endpoint shuts down.
    if (limit > 0ms)
        uloop_timeout_set(sent.limit, limit);
    return value;
}

void declare_notification(uc_vm& vm) {
    uc_type_declare<notification>(vm, notification_methods);
}

} // namespace vx::modules::ubus
