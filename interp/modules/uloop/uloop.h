// The module `uloop`: the event loop for scripts. module.cpp has the names that scripts know these by.
//
// A watcher is persistent for as long as it is registered, so one whose handle the script discards still fires.
#pragma once

#include "core/uloop.h"
#include "interp/modules/callbacks.h"

namespace vx::modules::uloop {

using result = sys_result<uc_value>;
using function = result(uc_vm& vm, const uc_args& args);

inline constexpr std::unexpected<int> invalid{EINVAL};
inline constexpr exception_guard guard{"uloop.ex_handler"};

// Stores the outcome as the module's last error, and gives what the script is to see.
uc_value conclude(uc_vm& vm, const result& returned);

template <function Function>
uc_value native(uc_vm& vm, const uc_args& args) {
    return conclude(vm, Function(vm, args));
}

// A member function of a resource as a script method. It may take the first argument.
template <class Self, auto Method>
uc_value method(uc_vm& vm, const uc_args& args) {
    Self* self = ucv_resource_data<Self>(args.self());
    if (!self)
        return conclude(vm, invalid);
    if constexpr (std::is_invocable_v<decltype(Method), Self&>)
        return conclude(vm, (self->*Method)());
    else
        return conclude(vm, (self->*Method)(args[0]));
}

// The base of a resource with one callback, which is called as its method.
template <class Self>
struct watcher : script_resource<Self> {
    enum : uint8_t { callback_slot, resource_slots };

    using script_resource<Self>::script_resource;

    void start(const uc_value& callback) {
        this->set_slot(callback_slot, callback);
        this->set_persistent(true);
    }

    // Lets go of the callback, and of the resource itself.
    result stop() {
        this->set_slot(callback_slot, uc_null);
        this->set_persistent(false);
        return success();
    }

    void notify(bool still_registered, std::initializer_list<uc_value> args = {}) {
        const uc_value self = this->value();
        this->set_persistent(still_registered);
        guard.call(this->vm, this->slot(callback_slot), self, args);
    }
};

inline bool is_optional_function(const uc_value& value) {
    return value.is_null() || value.is_callable();
}

// Milliseconds as a number of either kind; -1 for null.
sys_result<milliseconds> duration_of(const uc_value& value);

// timers.cpp
function module_timer, module_interval;
void declare_timers(uc_vm& vm);

// watchers.cpp
function module_handle, module_process, module_signal;
void declare_watchers(uc_vm& vm);

// tasks.cpp
function module_task;
void declare_tasks(uc_vm& vm);

} // namespace vx::modules::uloop
