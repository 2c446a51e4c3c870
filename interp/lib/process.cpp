// The environment, child processes and signals.
#include <sys/wait.h>

#include <chrono>
#include <csignal>

#include "core/owner.h"
#include "core/spawn.h"
#include "interp/lib/functions.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

using std::chrono::milliseconds;

constexpr int exec_failure_status = 255;
constexpr int64_t longest_timeout = int64_t{1} << 40; // milliseconds; more than thirty years

uc_value raise_system_error(uc_vm& vm, const char* call, int error) {
    return uc_vm_raise_exception(vm, uc_exception_type::runtime, "%s(): %s", call, std::strerror(error));
}

std::expected<command_line, const char*> to_command(uc_vm& vm, const uc_value& value) {
    command_line command;
    if (value.is_string())
        command = {"/bin/sh", "-c", std::string(uc_text(value))};
    else if (!value.is_array())
        return std::unexpected("Passed command is neither string nor array");

    for (size_t index = 0; index < ucv_array_length(value); index++)
        command.push_back(ucv_to_string(&vm, ucv_array_get(value, index)));
    if (command.empty())
        return std::unexpected("Passed command array is empty");
    if (std::ranges::any_of(command, [](const std::string& word) { return word.contains('\0'); }))
        return std::unexpected("Passed command contains a NUL byte");
    return command;
}

// Leaves the child to be reaped.
bool has_ended(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid != 0;
}

// Returns when the child has ended or has been killed; or the name of the call that failed.
const char* enforce_timeout(pid_t child, milliseconds timeout) {
    sigset_t child_ended;
    sigset_t previous;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &child_ended, &previous) < 0)
        return "sigprocmask";

    // A signal taken here may have been meant for the event loop, so it is put back.
    const scope_exit restore([&] {
        std::raise(SIGCHLD);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    });

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!has_ended(child)) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(child, SIGKILL);
            break;
        }
        timespec wait{};
        wait.tv_sec = left / std::milli::den;
        wait.tv_nsec = static_cast<long>(left % std::milli::den * std::micro::den);
        if (sigtimedwait(&child_ended, nullptr, &wait) < 0 && errno != EAGAIN && errno != EINTR)
            return "sigtimedwait";
    }
    return nullptr;
}

std::optional<int> to_signal(const uc_value& value) {
    if (value.is_string())
        return uc_signal_lookup(uc_text(value));
    const int64_t number = value.is_integer() ? ucv_int64_get(value) : 0;
    if (number < 1 || number > uc_max_signal || !uc_system_signal_names[static_cast<size_t>(number)])
        return {};
    return static_cast<int>(number);
}

} // namespace

uc_value lib_getenv(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_null()) {
        const char* name = ucv_string_cstr(args[0]);
        const char* value = name ? std::getenv(name) : nullptr;
        return value ? ucv_string_new(value) : uc_null;
    }

    uc_value variables = ucv_object_new(vm);
    for (char** entry = environ; entry && *entry; entry++) {
        if (const auto [name, value] = split_once(*entry, '='); value)
            ucv_object_add(variables, name, ucv_string_new(*value));
    }
    return variables;
}

uc_value lib_system(uc_vm& vm, const uc_args& args) {
    const auto command = to_command(vm, args[0]);
    if (uc_vm_exception_pending(vm))
        return {};
    if (!command)
        return uc_raise(vm, uc_exception_type::type, command.error());
    const int64_t timeout = ucv_int64_get(args[1]);
    if (!args[1].is_null() && (!args[1].is_integer() || timeout < 0))
        return uc_raise(vm, uc_exception_type::type, "Invalid timeout specified");

    std::fflush(nullptr); // what was printed so far comes before the child's output
    const auto child = spawn(*command, {.exec_failure_status = exec_failure_status});
    if (!child)
        return raise_system_error(vm, "fork", child.error());

    if (const char* call =
            timeout ? enforce_timeout(*child, milliseconds(std::min(timeout, longest_timeout))) : nullptr) {
        raise_system_error(vm, call, errno);
        kill(*child, SIGKILL);
    }
    const auto status = wait_for_exit(*child);
    if (!status)
        return raise_system_error(vm, "waitpid", status.error());
    return ucv_int64_new(WIFSIGNALED(*status) ? -WTERMSIG(*status) : WEXITSTATUS(*status));
}

uc_value lib_signal(uc_vm& vm, const uc_args& args) {
    const auto signal = to_signal(args[0]);
    if (!signal)
        return {};
    uc_value& handler = vm.machine->signals.handlers[static_cast<size_t>(*signal)];

    const std::string_view disposition = ucv_string_get(args[1]);
    if (args[1].is_callable() && !uc_signal_install(vm, *signal, args[1]))
        return {};
    if (disposition == "ignore" || disposition == "default") {
        if (std::signal(*signal, disposition == "ignore" ? SIG_IGN : SIG_DFL) == SIG_ERR)
            return {};
        handler = {};
    }
    if (!handler.is_null())
        return handler;

    struct sigaction current{};
    sigaction(*signal, nullptr, &current);
    return ucv_string_new(current.sa_handler == SIG_IGN ? "ignore" : "default");
}

} // namespace vx
