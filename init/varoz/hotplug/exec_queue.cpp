/*
 * Runs hotplug jobs in child processes, one at a time. add appends a job, start_next forks for the
 * front one when no child is pending, and on_exit removes it and starts the next. A button
 * script's exit status can also arm a timer that queues the script once more.
 */
#include "init/varoz/hotplug/exec_queue.h"

#include "init/varoz/hotplug/commands.h"
#include "init/varoz/log.h"

#include <sys/wait.h>

namespace vx::init {

void exec_queue::add(job_kind kind, blob_attr event, command_line arguments) {
    jobs_.push_back({kind, owned_blob{event}, std::move(arguments)});
    start_next();
}

void exec_queue::start_next() {
    while (!process_.pending() && !jobs_.empty()) {
        // The job stays at the front while its child runs, since on_exit reads it there.
        const job& next = jobs_.front();
        const auto body = next.kind == job_kind::load_firmware ? load_firmware : exec_with_event;
        const auto pid = fork_child([&] { return body(next.event, next.arguments); });
        // A failed fork drops the job, and the loop tries the one behind it.
        if (!pid) {
            jobs_.pop_front();
            continue;
        }
        // A new job for the same button cancels the pending repeat.
        if (const auto button = event_variable(next.event, "BUTTON"); button && next.kind == job_kind::button)
            hold_timers_.erase(std::string{*button});
        uloop_process_add(process_, *pid);
        ulog(debug(4), "Launched hotplug exec instance, pid=%d\n", *pid);
    }
}

void exec_queue::on_exit(int wait_status) {
    ulog(debug(4), "Finished hotplug exec instance, pid=%d\n", process_.pid);
    // A script that exits with 5 is queued again after 5 seconds, with SEEN set to "5".
    if (jobs_.front().kind == job_kind::button && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0)
        arm_hold_timer(jobs_.front(), WEXITSTATUS(wait_status));
    jobs_.pop_front();
    start_next();
}

void exec_queue::arm_hold_timer(const job& finished, int seconds_held) {
    const auto name = event_variable(finished.event, "BUTTON");
    if (!name)
        return;
    const auto button = hold_timers_.try_emplace(std::string{*name}).first;
    hold_timer& hold = button->second;
    hold.seconds_held = seconds_held;
    hold.script = finished.arguments;
    hold.timer.cb = [this, button] { on_held(button); };
    uloop_timeout_set(hold.timer, std::chrono::seconds{seconds_held});
}

void exec_queue::on_held(hold_timers::iterator button) {
    // Extracting ends the entry but keeps its node alive to the end of this function, and with it
    // the callback now running.
    const auto expired = hold_timers_.extract(button);
    blob_buf event;
    blobmsg_add_string(event, "BUTTON", expired.key());
    blobmsg_add_string(event, "ACTION", "timeout");
    blobmsg_printf(event, "SEEN", "%d", expired.mapped().seconds_held);
    // Queued as exec, so a non-zero exit of this run arms no further timer.
    add(job_kind::exec, event.head(), expired.mapped().script);
}

} // namespace vx::init
