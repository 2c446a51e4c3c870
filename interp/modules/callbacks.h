// Calling script functions from the event loop, where no script is waiting to catch an exception.
#pragma once

#include "core/owner.h"
#include "interp/modules/support.h"

namespace vx::modules {

// In the registry: true while a script's own uloop.run() is active, as opposed to the host program's loop.
inline constexpr std::string_view running_key = "uloop.running";

// A module's `guard`: the function, kept in the registry, that receives the exceptions of its callbacks.
class exception_guard {
public:
    constexpr explicit exception_guard(std::string_view key) : key_(key) {}

    // The script function `guard`. Nothing when the argument is neither a function nor null.
    std::optional<uc_value> get_or_set(uc_vm& vm, const uc_args& args) const;

    // Nothing after an exception, which has then been dealt with. A function that is null returns null.
    std::optional<uc_value> call(uc_vm& vm, const uc_value& function, const uc_value& self,
                                 std::initializer_list<uc_value> args = {}) const;

    // Hands the pending exception to the guard; without one, reports it and ends the loop. An exit() ends the loop
    // and stays pending, so that it reaches whoever runs the script.
    void handle_exception(uc_vm& vm) const;

private:
    std::string_view key_;
};

// The base of a resource's data, `Self`, that has to find its way back to its script value and its callbacks.
template <class Self>
class script_resource : pinned {
public:
    explicit script_resource(uc_vm& machine) : vm(machine) {}

    uc_value value() { return ucv_resource_of(static_cast<Self*>(this)); }
    uc_value slot(size_t index) { return ucv_resource_value_get(value(), index); }
    void set_slot(size_t index, uc_value content) { ucv_resource_value_set(value(), index, std::move(content)); }

    // Keeps the resource alive without any handle. To turn this off, hold on to value() meanwhile.
    void set_persistent(bool persistent) { ucv_resource_persistent_set(value(), persistent); }

    uc_vm& vm;
};

// A new resource, and its data.
template <class T>
struct made_resource {
    uc_value value;
    T& data;
};

// The VM is the constructor's first argument.
template <class T, class... Args>
made_resource<T> make_resource(uc_vm& vm, Args&&... args) {
    const uc_value value = ucv_resource_make<T>(vm, vm, std::forward<Args>(args)...);
    return {value, *ucv_resource_data<T>(value)};
}

} // namespace vx::modules
