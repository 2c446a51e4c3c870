// Watching descriptors, child processes and signals.
#include <algorithm>
#include <fcntl.h>

#include "core/spawn.h"
#include "core/text.h"
#include "interp/modules/uloop/uloop.h"

namespace vx::modules::uloop {
namespace {

constexpr unsigned event_flags = ULOOP_READ | ULOOP_WRITE;
constexpr unsigned known_flags = event_flags | ULOOP_EDGE_TRIGGER | ULOOP_BLOCKING;
constexpr int exec_failure_status = 127;

struct descriptor_watcher : watcher<descriptor_watcher> {
    static constexpr std::string_view resource_name = "uloop.handle";
    enum : uint8_t { object_slot = watcher::resource_slots, resource_slots };

    descriptor_watcher(uc_vm& machine, int watched) : watcher(machine), number(watched) {}

    result fileno() const { return ucv_int64_new(number); }
    result handle() { return slot(object_slot); }

    result remove() {
        uloop_fd_delete(record);
        copy.reset();
        return stop();
    }

    void on_event(unsigned events) {
        // After an error or a hang-up, this is the last call.
        if (!record.registered())
            copy.reset();
        notify(record.registered(), {ucv_int64_new(events)});
    }

    int number;
    // The script may close its descriptor at any time, and one that is closed cannot be taken out of the loop.
    unique_fd copy{fcntl(number, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)};
    uloop_fd record{bind<&descriptor_watcher::on_event>(this), copy.get()};
};

struct process_watcher : watcher<process_watcher> {
    static constexpr std::string_view resource_name = "uloop.process";

    using watcher::watcher;

    result pid() const { return ucv_int64_new(record.pid); }

    result remove() {
        uloop_process_delete(record);
        return stop();
    }

    uloop_process record{[this](int wait_status) { notify(false, {ucv_int64_new(script_exit_status(wait_status))}); }};
};

struct signal_watcher : watcher<signal_watcher> {
    static constexpr std::string_view resource_name = "uloop.signal";

    using watcher::watcher;

    result signo() const { return ucv_int64_new(record.signo()); }

    result remove() {
        uloop_signal_delete(record);
        return stop();
    }

    uloop_signal record{[this] { notify(true); }};
};

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool any_has_nul(const std::vector<std::string>& texts) {
    return std::ranges::any_of(texts, [](const std::string& text) { return text.contains('\0'); });
}

// The program is looked for along our own PATH, whatever its environment is to be.
sys_result<pid_t> start_program(uc_vm& vm, const uc_value& executable, const uc_value& arguments,
                                const uc_value& variables, const uc_value& prepare) {
    command_line command{std::string(ucv_string_get(executable))};
    for (size_t index = 0; index < ucv_array_length(arguments); index++)
        command.push_back(ucv_to_string(&vm, ucv_get(ucv_array_get(arguments, index))));
    std::vector<std::string> environment;
    for (const auto& [name, value] : uc_object_cursor(variables))
        environment.push_back(concat(ucv_string_get(name), "=", ucv_to_string(&vm, value)));
    if (uc_vm_exception_pending(vm) || any_has_nul(command) || any_has_nul(environment))
        return invalid;

    std::fflush(nullptr);
    return fork_child([&] {
        const bool prepared = guard.call(vm, prepare, uc_null).has_value();
        std::fflush(nullptr);
        if (prepared) {
            execvpe(command[0].c_str(), c_strings(command).data(),
                    variables.is_null() ? environ : c_strings(environment).data());
        }
        return exec_failure_status;
    });
}

std::optional<int> signal_number(const uc_value& value) {
    if (value.is_string())
        return uc_signal_lookup(ucv_string_get(value));
    if (const int64_t number = ucv_int64_get(value); value.is_integer() && number >= 1 && number <= uc_max_signal)
        return static_cast<int>(number);
    return std::nullopt;
}

constexpr uc_function_entry descriptor_methods[] = {
    {"fileno", method<descriptor_watcher, &descriptor_watcher::fileno>},
    {"handle", method<descriptor_watcher, &descriptor_watcher::handle>},
    {"delete", method<descriptor_watcher, &descriptor_watcher::remove>},
};

constexpr uc_function_entry process_methods[] = {
    {"pid", method<process_watcher, &process_watcher::pid>},
    {"delete", method<process_watcher, &process_watcher::remove>},
};

constexpr uc_function_entry signal_methods[] = {
    {"signo", method<signal_watcher, &signal_watcher::signo>},
    {"delete", method<signal_watcher, &signal_watcher::remove>},
};

} // namespace

result module_handle(uc_vm& vm, const uc_args& args) {
    const auto descriptor = descriptor_of(vm, args[0]);
    if (!descriptor)
        return std::unexpected(EBADF);
    const uint64_t flags = ucv_uint64_get(args[2]);
    if (!args[1].is_callable() || !(flags & event_flags) || (flags | known_flags) != known_flags)
        return invalid;

    const auto [value, added] = make_resource<descriptor_watcher>(vm, *descriptor);
    if (!added.copy || uloop_fd_add(added.record, static_cast<unsigned>(flags)) != 0)
        return last_error();
    added.set_slot(descriptor_watcher::object_slot, args[0]);
    added.start(args[1]);
    return value;
}

result module_process(uc_vm& vm, const uc_args& args) {
    const uc_value& executable = args[0];
    const uc_value& arguments = args[1];
    const uc_value& variables = args[2];
    const uc_value& callback = args[3];
    const uc_value& prepare = args[4];
    if (!executable.is_string() || !(arguments.is_null() || arguments.is_array()) ||
        !(variables.is_null() || variables.is_object()) || !callback.is_callable() || !is_optional_function(prepare))
        return invalid;

    return start_program(vm, executable, arguments, variables, prepare).transform([&](pid_t pid) {
        const auto [value, added] = make_resource<process_watcher>(vm);
        uloop_process_add(added.record, pid);
        added.start(callback);
        return value;
    });
}

result module_signal(uc_vm& vm, const uc_args& args) {
    const auto number = signal_number(args[0]);
    const auto [value, added] = make_resource<signal_watcher>(vm);
    if (!number || !args[1].is_callable() || uloop_signal_add(added.record, *number) != 0)
        return invalid;
    added.start(args[1]);
    return value;
}

void declare_watchers(uc_vm& vm) {
    uc_type_declare<descriptor_watcher>(vm, descriptor_methods);
    uc_type_declare<process_watcher>(vm, process_methods);
    uc_type_declare<signal_watcher>(vm, signal_methods);
}

} // namespace vx::modules::uloop
