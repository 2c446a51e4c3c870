// The virtual machine, as the program that embeds it sees it.
//
//     uc_vm vm{config};
//     uc_stdlib_load(vm, uc_vm_scope_get(vm));
//     if (auto program = uc_compile(config, uc_source_new_file(path)))
//         uc_vm_execute(vm, *program, result);
//
// A script exception is a state of the VM. A native function raises one and returns; when a call that it made ends
// in one, it returns as well, and the exception travels on. Code that no script is waiting for (an event-loop
// callback) ends it with uc_vm_exception_report or uc_vm_exception_clear.
#pragma once

#include <array>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>

#include "interp/compile.h"
#include "interp/value.h"

namespace vx {

enum class uc_exception_type : uint8_t { none, syntax, runtime, type, reference, user, exit };

struct uc_exception {
    uc_exception_type type = uc_exception_type::none;
    std::string message;
    uc_value stacktrace;
};

using uc_exception_handler = void (*)(uc_vm& vm, const uc_exception& exception);

enum class uc_vm_status { ok = 0, exit = 1, error = 3 };

struct uc_machine;

// Construction sets up the global scope. Destruction frees every value of the VM: a handle that outlives it stays
// valid, but what it refers to has been emptied.
struct VX_EXPORT uc_vm {
    explicit uc_vm(uc_parse_config parse_config = uc_default_parse_config());
    uc_vm(const uc_vm&) = delete;
    uc_vm& operator=(const uc_vm&) = delete;
    ~uc_vm();

    const uc_parse_config config;
    FILE* output = stdout;  // where print() and template text go
    uc_exception exception; // the pending one
    int exit_code = 0;      // what the script gave to exit()
    const std::unique_ptr<uc_machine> machine;
};

// Runs a program. The result is its return value, or the exit code; an uncaught exception goes to the handler.
VX_EXPORT uc_vm_status uc_vm_execute(uc_vm& vm, const uc_value& program, uc_value& result);

// Calls a function. Empty when it ended in an exception, which is then pending.
VX_EXPORT std::optional<uc_value> uc_call(uc_vm& vm, const uc_value& function, std::span<const uc_value> args);
VX_EXPORT std::optional<uc_value> uc_call_method(uc_vm& vm, const uc_value& function, const uc_value& self,
                                                 std::span<const uc_value> args);
// Calls a global function; after an exception, which goes to the handler, the result is null.
VX_EXPORT uc_value uc_vm_invoke(uc_vm& vm, std::string_view name, std::initializer_list<uc_value> args = {});

inline std::optional<uc_value> uc_call(uc_vm& vm, const uc_value& function, std::initializer_list<uc_value> args = {}) {
    return uc_call(vm, function, std::span(args));
}
inline std::optional<uc_value> uc_call_method(uc_vm& vm, const uc_value& function, const uc_value& self,
                                              std::initializer_list<uc_value> args = {}) {
    return uc_call_method(vm, function, self, std::span(args));
}

// The same on the value stack: replaces [this,] function and arguments by the result, or after an exception by nothing.
VX_EXPORT uc_exception_type uc_vm_call(uc_vm& vm, bool method, size_t argument_count);
VX_EXPORT void uc_vm_stack_push(uc_vm& vm, uc_value value);
VX_EXPORT uc_value uc_vm_stack_pop(uc_vm& vm);
VX_EXPORT const uc_value& uc_vm_stack_peek(uc_vm& vm, size_t depth);

VX_EXPORT const uc_value& uc_vm_scope_get(uc_vm& vm);
VX_EXPORT void uc_vm_scope_set(uc_vm& vm, uc_value scope);

// The registry is an object that scripts cannot reach.
VX_EXPORT const uc_value& uc_vm_registry_get(uc_vm& vm, std::string_view key);
VX_EXPORT void uc_vm_registry_set(uc_vm& vm, std::string_view key, uc_value value);
VX_EXPORT bool uc_vm_registry_exists(uc_vm& vm, std::string_view key);
VX_EXPORT bool uc_vm_registry_delete(uc_vm& vm, std::string_view key);

// Exceptions.

// Replaces the pending exception. Returns null, so that a native function can `return uc_vm_raise_exception(...)`.
[[gnu::format(printf, 3, 4)]] VX_EXPORT uc_value uc_vm_raise_exception(uc_vm& vm, uc_exception_type type,
                                                                       const char* format, ...);
inline bool uc_vm_exception_pending(const uc_vm& vm) {
    return vm.exception.type != uc_exception_type::none;
}
VX_EXPORT void uc_vm_exception_clear(uc_vm& vm);
// Hands the pending exception to the handler and clears it. An Exit is not an error, and stays pending.
VX_EXPORT void uc_vm_exception_report(uc_vm& vm);
// The pending exception as a catch block would receive it.
VX_EXPORT uc_value uc_vm_exception_object(uc_vm& vm);
VX_EXPORT const char* uc_exception_type_name(uc_exception_type type);
// Message, call chain and source excerpt.
VX_EXPORT std::string uc_exception_format(const uc_exception& exception);
VX_EXPORT uc_exception_handler uc_vm_exception_handler_get(uc_vm& vm);
VX_EXPORT void uc_vm_exception_handler_set(uc_vm& vm, uc_exception_handler handler);

VX_EXPORT uint32_t uc_vm_trace_get(uc_vm& vm);
VX_EXPORT void uc_vm_trace_set(uc_vm& vm, uint32_t level);

// Periodic cycle collection, every `interval` tracked allocations. Both answer whether anything changed.
VX_EXPORT bool uc_vm_gc_start(uc_vm& vm, uint16_t interval);
VX_EXPORT bool uc_vm_gc_stop(uc_vm& vm);

// Signals.

inline constexpr int uc_max_signal = 64;
// Indexed by number, without "SIG"; nullptr for a signal that scripts cannot name.
VX_EXPORT extern const std::array<const char*, uc_max_signal + 1> uc_system_signal_names;
// The number for a name in any case, with or without "SIG".
VX_EXPORT std::optional<int> uc_signal_lookup(std::string_view name);

// Marks a signal pending; safe inside a signal handler.
VX_EXPORT void uc_vm_signal_raise(uc_vm& vm, int signal);
// Runs the script handlers of the pending signals, up to the first exception.
VX_EXPORT uc_exception_type uc_vm_signal_dispatch(uc_vm& vm);
// Readable while a signal is pending; -1 unless this VM handles signals.
VX_EXPORT int uc_vm_signal_notifyfd(uc_vm& vm);

} // namespace vx
