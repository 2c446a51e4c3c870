// The hotplug commands that take time. They run in child processes, one after another in the order of their events.
#pragma once

#include "core/blobmsg.h"
#include "core/spawn.h"
#include "core/uloop.h"

#include <deque>
#include <map>
#include <string>

namespace vx::init {

class exec_queue {
public:
    enum class job_kind : uint8_t {
        exec,
        // Like exec, but a script that exits with n is run again n seconds later, unless the button has moved by then.
        button,
        load_firmware,
    };

    void add(job_kind kind, blob_attr event, command_line arguments);

private:
    struct job {
        job_kind kind;
        owned_blob event;
        command_line arguments;
    };

    struct hold_timer {
        int seconds_held = 0;
        command_line script;
        uloop_timeout timer;
    };

    using hold_timers = std::map<std::string, hold_timer>; // by button

    void start_next();
    void on_exit(int wait_status);
    void arm_hold_timer(const job& finished, int seconds_held);
    void on_held(hold_timers::iterator button);

    std::deque<job> jobs_; // the first one is running
    uloop_process process_{bind<&exec_queue::on_exit>(this)};
    hold_timers hold_timers_;
};

} // namespace vx::init
