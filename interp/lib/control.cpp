// Functions that steer the VM itself.
#include "interp/lib/functions.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

constexpr uint16_t default_gc_interval = 1000;

uc_value raise_error(uc_vm& vm, const uc_value& message, const char* fallback) {
    return uc_raise(vm, uc_exception_type::user, message.is_null() ? fallback : ucv_to_string(&vm, message));
}

uc_value start_collector(uc_vm& vm, const uc_value& argument) {
    const uc_number number = uc_number::of(argument);
    if (number.is_nan() || !std::in_range<uint16_t>(number.to_int64()))
        return {};
    const auto interval = static_cast<uint16_t>(number.to_int64());
    return ucv_boolean_new(uc_vm_gc_start(vm, interval ? interval : default_gc_interval));
}

} // namespace

uc_value lib_die(uc_vm& vm, const uc_args& args) {
    return raise_error(vm, args[0], "Died");
}

uc_value lib_assert(uc_vm& vm, const uc_args& args) {
    return ucv_is_truish(args[0]) ? args[0] : raise_error(vm, args[1], "Assertion failed");
}

uc_value lib_exit(uc_vm& vm, const uc_args& args) {
    vm.exit_code = static_cast<int>(uc_to_int64(args[0]));
    return uc_raise(vm, uc_exception_type::exit, "Terminated");
}

uc_value lib_trace(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_integer())
        return uc_raise(vm, uc_exception_type::type, "Invalid level specified");
    const uint32_t previous = uc_vm_trace_get(vm);
    uc_vm_trace_set(vm, static_cast<uint32_t>(ucv_uint64_get(args[0])));
    return ucv_uint64_new(previous);
}

uc_value lib_gc(uc_vm& vm, const uc_args& args) {
    const std::string_view operation = args[0].is_null() ? "collect" : ucv_string_get(args[0]);
    if (operation == "collect") {
        ucv_gc(vm);
        return ucv_boolean_new(true);
    }
    if (operation == "start")
        return start_collector(vm, args[1]);
    if (operation == "stop")
        return ucv_boolean_new(uc_vm_gc_stop(vm));
    return operation == "count" ? ucv_uint64_new(vm.machine->collector.count()) : uc_null;
}

} // namespace vx
