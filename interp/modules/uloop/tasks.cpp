// Tasks: a script function that runs in a forked worker, and exchanges values with its parent.
#include <csignal>

#include "core/files.h"
#include "core/spawn.h"
#include "interp/modules/uloop/message_pipe.h"
#include "interp/modules/uloop/uloop.h"

namespace vx::modules::uloop {
namespace {

// What the task's function is given.
struct worker_pipe : script_resource<worker_pipe> {
    static constexpr std::string_view resource_name = "uloop.pipe";

    worker_pipe(uc_vm& machine, message_pipe pipes) : script_resource(machine), ends(std::move(pipes)) {}

    result send(const uc_value& content) {
        return can_send ? ends.send(vm, content).transform(success) : std::unexpected(EPIPE);
    }

    result receive() {
        if (!can_receive)
            return std::unexpected(EPIPE);
        return ends.request_input().and_then([&] { return ends.receive(vm); }).transform([](task_message answer) {
            return std::move(answer.value);
        });
    }

    result sending() const { return ucv_boolean_new(can_send); }
    result receiving() const { return ucv_boolean_new(can_receive); }

    message_pipe ends;
    bool can_send = false;
    bool can_receive = false;
};

// The parent's side. It is finished when the worker has ended and its last message has been read.
class task : public script_resource<task> {
public:
    static constexpr std::string_view resource_name = "uloop.task";
    enum : uint8_t { output_slot, input_slot, resource_slots };

    task(uc_vm& machine, message_pipe ends, pid_t worker) : script_resource(machine), ends_(std::move(ends)) {
        uloop_fd_add(readable_, ULOOP_READ | ULOOP_ERROR_CALLBACK);
        uloop_process_add(process_, worker);
    }

    result pid() const { return ucv_int64_new(process_.pid); }
    result finished() const { return ucv_boolean_new(!process_.pending() && !readable_.registered()); }

    result kill() const {
        // Once the worker has been reaped, its id may be another's.
        if (!process_.pending())
            return std::unexpected(ESRCH);
        return ::kill(process_.pid, SIGTERM) == 0 ? result(success()) : last_error();
    }

private:
    void serve();
    void deliver(const task_message& message);

    message_pipe ends_;
    uloop_fd readable_{[this](unsigned /*events*/) { serve(); }, ends_.input()};
    uloop_process process_{[this](int /*wait_status*/) { serve(); }};
};

void task::serve() {
    const uc_value alive = value();
    while (readable_.registered() && !uloop_cancelling()) {
        const auto message = ends_.receive(vm);
        if (message)
            deliver(*message);
        else if (message.error() == EAGAIN)
            break;
        else if (message.error() == EINVAL)
            conclude(vm, invalid);
        else
            uloop_fd_delete(readable_);
    }

    if (!process_.pending() && !readable_.registered()) {
        ends_.close();
        set_slot(output_slot, uc_null);
        set_slot(input_slot, uc_null);
        set_persistent(false);
    }
}

void task::deliver(const task_message& message) {
    if (!message.requests_input) {
        guard.call(vm, slot(output_slot), value(), {message.value});
        return;
    }
    // The worker is waiting, also when the callback has raised.
    std::ignore = ends_.send(vm, guard.call(vm, slot(input_slot), value()).value_or(uc_null));
}

void detach_standard_streams(uc_vm& vm) {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int null = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != descriptor)
            dup2(unique_fd(null).get(), descriptor);
    }
    if (FILE* output = fdopen(STDOUT_FILENO, "w"))
        vm.output = output;
}

void run_worker(uc_vm& vm, const uc_args& args, message_pipe ends) {
    detach_standard_streams(vm);
    const auto [value, pipe] = make_resource<worker_pipe>(vm, std::move(ends));
    pipe.can_send = !args[1].is_null();
    pipe.can_receive = !args[2].is_null();

    const auto returned = guard.call(vm, args[0], uc_null, {value});
    std::fflush(nullptr);
    if (returned)
        std::ignore = pipe.ends.send(vm, *returned);
}

constexpr uc_function_entry task_methods[] = {
    {"pid", method<task, &task::pid>},
    {"kill", method<task, &task::kill>},
    {"finished", method<task, &task::finished>},
};

constexpr uc_function_entry pipe_methods[] = {
    {"send", method<worker_pipe, &worker_pipe::send>},
    {"receive", method<worker_pipe, &worker_pipe::receive>},
    {"sending", method<worker_pipe, &worker_pipe::sending>},
    {"receiving", method<worker_pipe, &worker_pipe::receiving>},
};

} // namespace

result module_task(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_callable() || !is_optional_function(args[1]) || !is_optional_function(args[2]))
        return invalid;
    auto messages = make_pipe();
    auto answers = make_pipe();
    if (!messages || !answers)
        return std::unexpected(messages ? answers.error() : messages.error());
    message_pipe parents(std::move(messages->read), std::move(answers->write));
    message_pipe workers(std::move(answers->read), std::move(messages->write));

    std::fflush(nullptr);
    const auto worker = fork_child([&] {
        parents.close();
        run_worker(vm, args, std::move(workers));
        return EXIT_SUCCESS;
    });
    if (!worker)
        return std::unexpected(worker.error());

    const auto [value, started] = make_resource<task>(vm, std::move(parents), *worker);
    started.set_slot(task::output_slot, args[1]);
    started.set_slot(task::input_slot, args[2]);
    started.set_persistent(true);
    return value;
}

void declare_tasks(uc_vm& vm) {
    uc_type_declare<task>(vm, task_methods);
    uc_type_declare<worker_pipe>(vm, pipe_methods);
}

} // namespace vx::modules::uloop
