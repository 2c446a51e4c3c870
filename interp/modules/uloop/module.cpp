#include "interp/modules/uloop/uloop.h"

namespace vx::modules::uloop {
namespace {

constexpr std::string_view error_key = "uloop.last_error";
constexpr std::string_view signal_pipe_key = "uloop.signal_pipe";

// Wakes the loop for the handlers that the script has set with signal().
struct signal_pipe : script_resource<signal_pipe> {
    static constexpr std::string_view resource_name = "uloop.signal_pipe";

    using script_resource::script_resource;

    void on_readable(unsigned /*events*/) {
        if (!uc_vm_exception_pending(vm) && uc_vm_signal_dispatch(vm) != uc_exception_type::none)
            guard.handle_exception(vm);
    }

    uloop_fd readable{bind<&signal_pipe::on_readable>(this), uc_vm_signal_notifyfd(vm)};
};

result start_loop(uc_vm& vm) {
    if (uloop_init() != 0)
        return last_error();
    if (uc_vm_signal_notifyfd(vm) >= 0 && !uc_vm_registry_exists(vm, signal_pipe_key)) {
        const auto [value, pipe] = make_resource<signal_pipe>(vm);
        uloop_fd_add(pipe.readable, ULOOP_READ);
        uc_vm_registry_set(vm, signal_pipe_key, value);
    }
    return success();
}

// The loop's own time limit is for a single pass.
int run_for(milliseconds limit) {
    if (limit <= 0ms)
        return uloop_run_timeout(limit);

    bool expired = false;
    uloop_timeout deadline{[&] { expired = !uloop_cancelled.exchange(true); }};
    uloop_timeout_set(deadline, limit);
    const int code = uloop_run();
    // The runs around this one have not been asked to end.
    if (expired && code == 0)
        uloop_cancelled = false;
    return code;
}

result module_init(uc_vm& vm, const uc_args&) {
    return start_loop(vm);
}

result module_run(uc_vm& vm, const uc_args& args) {
    const auto limit = duration_of(args[0]);
    if (!limit)
        return invalid;
    if (result started = start_loop(vm); !started)
        return started;

    const uc_value was_running = uc_vm_registry_get(vm, running_key);
    uc_vm_registry_set(vm, running_key, ucv_boolean_new(true));
    const int code = run_for(*limit);
    uc_vm_registry_set(vm, running_key, was_running);
    if (uc_vm_exception_pending(vm))
        uloop_end();
    return ucv_int64_new(code);
}

result module_end(uc_vm&, const uc_args&) {
    uloop_end();
    return uc_null;
}

result module_done(uc_vm& vm, const uc_args&) {
    uc_vm_registry_delete(vm, signal_pipe_key);
    uloop_end();
    uloop_done();
    return uc_null;
}

result module_running(uc_vm& vm, const uc_args&) {
    return ucv_boolean_new(ucv_is_truish(uc_vm_registry_get(vm, running_key)));
}

result module_cancelling(uc_vm&, const uc_args&) {
    return ucv_boolean_new(uloop_cancelling());
}

uc_value module_error(uc_vm& vm, const uc_args&) {
    return take_system_error(vm, error_key);
}

result module_guard(uc_vm& vm, const uc_args& args) {
    const auto returned = guard.get_or_set(vm, args);
    return returned ? result(*returned) : invalid;
}

constexpr uc_function_entry functions[] = {
    {"init", native<module_init>},
    {"run", native<module_run>},
    {"end", native<module_end>},
    {"done", native<module_done>},
    {"running", native<module_running>},
    {"cancelling", native<module_cancelling>},
    {"error", module_error},
    {"guard", native<module_guard>},
    {"timer", native<module_timer>},
    {"interval", native<module_interval>},
    {"handle", native<module_handle>},
    {"process", native<module_process>},
    {"task", native<module_task>},
    {"signal", native<module_signal>},
};

constexpr named_constant constants[] = {
    {"ULOOP_READ", ULOOP_READ},
    {"ULOOP_WRITE", ULOOP_WRITE},
    {"ULOOP_EDGE_TRIGGER", ULOOP_EDGE_TRIGGER},
    {"ULOOP_BLOCKING", ULOOP_BLOCKING},
};

} // namespace

uc_value conclude(uc_vm& vm, const result& returned) {
    uc_vm_registry_set(vm, error_key, ucv_int64_new(returned.error_or(0)));
    return returned.value_or(uc_null);
}

} // namespace vx::modules::uloop

void vx::uc_module_init(uc_vm& vm, const uc_value& scope) {
    using namespace modules::uloop;

    uc_function_list_register(scope, functions);
    modules::add_constants(scope, constants);
    declare_timers(vm);
    declare_watchers(vm);
    declare_tasks(vm);
    conclude(vm, start_loop(vm));
}
