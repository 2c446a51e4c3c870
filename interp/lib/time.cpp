// Clocks and calendars.
#include <ctime>

#include "interp/lib/functions.h"

namespace vx {
namespace {

constexpr int64_t nanoseconds_per_millisecond = 1'000'000;
constexpr int64_t nanoseconds_per_second = 1'000'000'000;
// In nanoseconds this is 1e18, which int64_t still holds; its limit is about 9.2e18.
constexpr double longest_sleep = 1e12; // milliseconds; some thirty years
constexpr int days_per_week = 7;

// Ties a script's key to a member of tm, for both directions: the offset is added on the way out
// and subtracted on the way in. January is 0 in tm and 1 in a script, and 2024 is stored as 124.
struct calendar_field {
    enum class use : uint8_t { optional, required, ignored };

    std::string_view name;
    int tm::* member;
    int offset; // from what the C library counts to what scripts do
    use as_input;
};

constexpr calendar_field calendar_fields[] = {
    {"sec", &tm::tm_sec, 0, calendar_field::use::optional},
    {"min", &tm::tm_min, 0, calendar_field::use::optional},
    {"hour", &tm::tm_hour, 0, calendar_field::use::optional},
    {"mday", &tm::tm_mday, 0, calendar_field::use::required},
    {"mon", &tm::tm_mon, 1, calendar_field::use::required},
    {"year", &tm::tm_year, 1900, calendar_field::use::required},
    {"wday", &tm::tm_wday, 0, calendar_field::use::ignored},
    {"yday", &tm::tm_yday, 1, calendar_field::use::ignored},
    {"isdst", &tm::tm_isdst, 0, calendar_field::use::optional},
};

uc_value to_calendar(uc_vm& vm, const uc_value& seconds, tm* (*convert)(const time_t*, tm*)) {
    const uc_number number = uc_number::of(seconds);
    const time_t moment = seconds.is_null() ? std::time(nullptr) : number.to_int64();
    tm calendar{};
    if (number.is_nan() || !convert(&moment, &calendar))
        return {};
    // tm counts Sunday as 0; scripts get 1 for Monday to 7 for Sunday.
    if (calendar.tm_wday == 0)
        calendar.tm_wday = days_per_week;

    uc_value object = ucv_object_new(vm);
    // Widened before the offset is added, since a tm_year near the top of int would overflow with
    // 1900 more.
    for (const calendar_field& field : calendar_fields)
        ucv_object_add(object, field.name, ucv_int64_new(int64_t{calendar.*field.member} + field.offset));
    return object;
}

uc_value from_calendar(const uc_value& object, time_t (*convert)(tm*)) {
    tm calendar{};
    calendar.tm_isdst = -1; // for the time zone to decide
    calendar.tm_wday = -1;  // until the conversion succeeds, since -1 is also a time

    for (const calendar_field& field : calendar_fields) {
        const uc_value& value = ucv_object_get(object, field.name);
        if (value.is_null() && field.as_input == calendar_field::use::required)
            return {};
        // A field left out keeps its preset: 0 for the time of day, -1 for isdst. The ignored ones
        // are computed by the conversion.
        if (value.is_null() || field.as_input == calendar_field::use::ignored)
            continue;
        const uc_number number = uc_number::of(value);
        // Also fails when the difference does not fit in int, so a huge year is refused and not
        // wrapped.
        if (number.is_nan() || __builtin_sub_overflow(number.to_int64(), field.offset, &(calendar.*field.member)))
            return {};
    }
    // Fields out of range are carried over: month 13 is January of the next year.
    const time_t moment = convert(&calendar);
    return calendar.tm_wday < 0 ? uc_null : ucv_int64_new(moment);
}

// Whole seconds are carried into tv_sec, as tv_nsec has to stay below one: 1500 ms after 10 s and
// 700,000,000 ns is 12 s and 200,000,000 ns.
timespec monotonic_after(double milliseconds) {
    timespec moment{};
    clock_gettime(CLOCK_MONOTONIC, &moment);
    const int64_t nanoseconds = moment.tv_nsec + static_cast<int64_t>(milliseconds * nanoseconds_per_millisecond);
    moment.tv_sec += nanoseconds / nanoseconds_per_second;
    moment.tv_nsec = static_cast<long>(nanoseconds % nanoseconds_per_second);
    return moment;
}

} // namespace

uc_value lib_time(uc_vm&, const uc_args&) {
    return ucv_int64_new(std::time(nullptr));
}

uc_value lib_clock(uc_vm& vm, const uc_args& args) {
    timespec now{};
    clock_gettime(ucv_is_truish(args[0]) ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
    return ucv_array_new(vm, std::array{ucv_int64_new(now.tv_sec), ucv_int64_new(now.tv_nsec)});
}

// A signal does not shorten the wait, but its script handler runs at once.
uc_value lib_sleep(uc_vm& vm, const uc_args& args) {
    const double milliseconds = args[0].is_number() ? ucv_double_get(args[0]) : NAN;
    // Written with a negation so that NaN, which a non-number has become, is refused along with
    // negative values.
    if (!(milliseconds >= 0))
        return ucv_boolean_new(false);

    // A fixed point in time, not a duration, so resuming after a signal does not add to the wait.
    const timespec until = monotonic_after(std::min(milliseconds, longest_sleep));
    // clock_nanosleep returns its error and leaves errno alone. An exception from a signal handler
    // ends the wait early.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        if (uc_vm_signal_dispatch(vm) != uc_exception_type::none)
            return {};
    }
    return ucv_boolean_new(true);
}

uc_value lib_localtime(uc_vm& vm, const uc_args& args) {
    tzset(); // localtime_r need not notice a changed zone
    return to_calendar(vm, args[0], localtime_r);
}

uc_value lib_gmtime(uc_vm& vm, const uc_args& args) {
    return to_calendar(vm, args[0], gmtime_r);
}

uc_value lib_timelocal(uc_vm&, const uc_args& args) {
    return from_calendar(args[0], mktime);
}

uc_value lib_timegm(uc_vm&, const uc_args& args) {
    return from_calendar(args[0], timegm);
}

} // namespace vx
