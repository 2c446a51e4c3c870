/*
 * Each call is a task in a runqueue that owns its script's process and the reader of its output.
 * The queue starts the call; afterwards the end of the task and the end of the output arrive
 * separately and in either order. Whichever comes second removes the call from the list.
 */
#include "init/varoz/script_queue.h"

#include "core/files.h"
#include "core/spawn.h"
#include "init/varoz/log.h"

#include <algorithm>

namespace vx::init {
namespace {

constexpr auto stop_time_limit = 15s;
constexpr auto stop_grace_period = 10s;

} // namespace

void script_queue::add(std::string path, std::string parameter) {
    calls_.emplace_back(*this, std::move(path), std::move(parameter));
}

// A call whose script has ended but whose pipe is still open no longer counts, so the same call
// can be added again.
void script_queue::add_once(std::string path, std::string parameter) {
    if (std::ranges::none_of(calls_, [&](const call& known) { return known.is_pending(path, parameter); }))
        add(std::move(path), std::move(parameter));
}

script_queue::call::call(script_queue& owner, std::string path, std::string parameter)
    : owner_{owner}, path_{std::move(path)}, parameter_{std::move(parameter)} {
    task_.kind.run = bind<&call::start>(this);
    task_.complete = bind<&call::on_complete>(this);
    // Only these two parameters get limits here: 15 seconds to run and 10 seconds for the
    // cancellation.
    if (parameter_ == "stop" || parameter_ == "shutdown") {
        task_.run_timeout = stop_time_limit;
        task_.cancel_timeout = stop_grace_period;
    }
    runqueue_task_add(owner_.queue_, task_);
}

void script_queue::call::start() {
    started_ = uloop_clock::now();
    ulog(debug(2), "start %s %s \n", path_.c_str(), parameter_.c_str());

    auto pipe = make_pipe();
    if (!pipe) {
        ulog(LOG_ERR, "Failed to create pipe: %m\n");
        // Completing the task may destroy this call, so nothing may follow but the return.
        runqueue_task_complete(task_);
        return;
    }
    const int sink = pipe->write.get();
    const auto pid = spawn({path_, parameter_}, {.input = spawn_options::dev_null, .output = sink, .error = sink});
    if (!pid) {
        runqueue_task_complete(task_);
        return;
    }
    // Only the read end moves into the reader. The parent's write end closes when this function
    // returns; if it stayed open, the reader would never see the end of the output.
    output_.emplace(std::move(pipe->read), bind<&call::log_line>(this), bind<&call::on_output_end>(this));
    runqueue_process_add(owner_.queue_, task_, *pid);
}

void script_queue::call::log_line(std::string_view line) const {
    ulog(LOG_NOTICE, "%s: %.*s\n", path_.c_str(), static_cast<int>(line.size()), line.data());
}

void script_queue::call::on_complete() {
    // Logs what the script has already written before the "stop" line below.
    if (output_)
        output_->catch_up();

    const std::chrono::nanoseconds took = uloop_clock::now() - started_;
    ulog(debug(2), "stop %s %s - took %lld.%09llds\n", path_.c_str(), parameter_.c_str(),
         static_cast<long long>(took / 1s), static_cast<long long>((took % 1s).count()));
    leave_if_done();
}

void script_queue::call::on_output_end() {
    output_.reset();
    leave_if_done();
}

void script_queue::call::leave_if_done() {
    // Compares addresses, as two calls may have equal texts. The removal destroys this object, so
    // callers must touch no member afterwards.
    if (!task_.queued() && !output_)
        owner_.calls_.remove_if([this](const call& known) { return &known == this; });
}

} // namespace vx::init
