// One-shot timers and intervals.
#include "interp/modules/uloop/uloop.h"

namespace vx::modules::uloop {
namespace {

struct timer : watcher<timer> {
    static constexpr std::string_view resource_name = "uloop.timer";

    using watcher::watcher;

    result set(const uc_value& timeout) {
        const auto delay = duration_of(timeout);
        if (!delay || slot(callback_slot).is_null())
            return invalid;
        uloop_timeout_set(record, *delay);
        set_persistent(true);
        return success();
    }

    result remaining() const { return ucv_int64_new(uloop_timeout_remaining64(record)); }

    result cancel() {
        const bool was_armed = uloop_timeout_cancel(record) == 0;
        return stop().transform([&](const uc_value&) { return ucv_boolean_new(was_armed); });
    }

    uloop_timeout record{[this] { notify(false); }};
};

struct interval : watcher<interval> {
    static constexpr std::string_view resource_name = "uloop.interval";

    using watcher::watcher;

    result set(const uc_value& wanted) {
        const auto period = duration_of(wanted);
        if (!period || *period < 0ms)
            return invalid;
        const bool armed = uloop_interval_set(record, *period) == 0;
        set_persistent(armed);
        return armed ? result(success()) : last_error();
    }

    result remaining() const { return ucv_int64_new(uloop_interval_remaining(record)); }
    result expirations() const { return ucv_uint64_new(record.expirations); }

    result cancel() {
        set_persistent(false);
        return ucv_boolean_new(uloop_interval_cancel(record) == 0);
    }

    uloop_interval record{[this] { notify(true); }};
};

// From a time, which may be null or left out, and a callback.
template <class Timer>
result make_timer(uc_vm& vm, const uc_args& args) {
    const bool has_time = args.size() > 1;
    const auto time = duration_of(has_time ? args[0] : uc_null);
    const uc_value& callback = args[has_time ? 1 : 0];
    if (!time || !callback.is_callable())
        return invalid;

    const auto made = make_resource<Timer>(vm);
    made.data.set_slot(Timer::callback_slot, callback);
    if (*time < 0ms)
        return made.value;
    return made.data.set(args[0]).transform([&](const uc_value&) { return made.value; });
}

constexpr uc_function_entry timer_methods[] = {
    {"set", method<timer, &timer::set>},
    {"remaining", method<timer, &timer::remaining>},
    {"cancel", method<timer, &timer::cancel>},
};

constexpr uc_function_entry interval_methods[] = {
    {"set", method<interval, &interval::set>},
    {"remaining", method<interval, &interval::remaining>},
    {"expirations", method<interval, &interval::expirations>},
    {"cancel", method<interval, &interval::cancel>},
};

} // namespace

sys_result<milliseconds> duration_of(const uc_value& value) {
    if (value.is_null())
        return -1ms;
    if (const double count = ucv_double_get(value); value.is_number() && count >= INT32_MIN && count <= INT32_MAX)
        return milliseconds(static_cast<int32_t>(count));
    return invalid;
}

result module_timer(uc_vm& vm, const uc_args& args) {
    return make_timer<timer>(vm, args);
}

result module_interval(uc_vm& vm, const uc_args& args) {
    return make_timer<interval>(vm, args);
}

void declare_timers(uc_vm& vm) {
    uc_type_declare<timer>(vm, timer_methods);
    uc_type_declare<interval>(vm, interval_methods);
}

} // namespace vx::modules::uloop
