// Triggers: rule scripts of services and instances that answer an event by running a command, typically a reload.
//
// A command waits for its trigger's delay, so that a burst of events runs it once. Commands run one at a time, and one
// that is asked for while it runs is run once more.
#pragma once

#include "core/json_script.h"
#include "core/list.h"
#include "core/runqueue.h"
#include "core/spawn.h"

#include <list>
#include <map>
#include <string>

namespace vx::init {

struct trigger_entry : list_node<> {
    std::string pattern; // an event type, or the beginning of types followed by ".*"
    json_script_file script;
    milliseconds delay{0};
};

// The triggers of one owner. They are in force for as long as it keeps them.
using trigger_set = std::list<trigger_entry>;

class trigger_engine {
public:
    trigger_engine();

    // From an array of [type, script, delay].
    [[nodiscard]] trigger_set add(blob_attr definitions);

    void raise(std::string_view type, blob_attr data);

private:
    struct job {
        uloop_timeout timer;
        runqueue_process task;
        bool requeue = false;
    };

    using job_map = std::map<command_line, job>;

    void schedule(command_line command, milliseconds delay);
    void start(job_map::iterator entry);
    void finish(job_map::iterator entry);

    intrusive_list<trigger_entry> triggers_;
    json_script_engine rules_;
    runqueue queue_{1};
    job_map jobs_;
};

} // namespace vx::init
