#include "init/varoz/service/triggers.h"

#include "init/common/process.h"
#include "init/varoz/rules.h"

#include <algorithm>

namespace vx::init {
namespace {

bool matches(std::string_view pattern, std::string_view type) {
    const size_t wildcard = pattern.find(".*");
    return wildcard == std::string_view::npos ? type == pattern : type.starts_with(pattern.substr(0, wildcard));
}

// Elements count by their position, and only when they have the right type there.
std::array<blob_attr, 3> fields_of(blob_attr definition) {
    constexpr std::array types{BLOBMSG_TYPE_STRING, BLOBMSG_TYPE_ARRAY, BLOBMSG_TYPE_INT32};

    std::array<blob_attr, types.size()> fields;
    size_t position = 0;
    for (const blob_attr element : blobmsg_children(definition)) {
        if (position < types.size() && blobmsg_type_of(element) == types[position])
            fields[position] = element;
        ++position;
    }
    return fields;
}

} // namespace

trigger_engine::trigger_engine() {
    rules_.handle_error = &log_rule_error;
}

trigger_set trigger_engine::add(blob_attr definitions) {
    trigger_set added;
    for (const blob_attr definition : blobmsg_children(definitions)) {
        const auto [type, script, delay] = fields_of(definition);
        if (blobmsg_type_of(definition) != BLOBMSG_TYPE_ARRAY || !type || !script)
            continue;
        trigger_entry& trigger = added.emplace_back();
        trigger.pattern = blobmsg_get_string(type);
        trigger.script = json_script_file_from_blobmsg(script);
        trigger.delay = milliseconds{blobmsg_get_i32(delay)};
        triggers_.push_front(trigger);
    }
    return added;
}

void trigger_engine::raise(std::string_view type, blob_attr data) {
    for (const trigger_entry& trigger : triggers_) {
        if (!matches(trigger.pattern, type))
            continue;
        rules_.handle_command = [this, &trigger](zstring_view name, blob_attr arguments, blob_attr) {
            if (name == "run_script")
                schedule(blobmsg_get_strings(arguments), std::max(trigger.delay, 1ms));
        };
        json_script_run_file(rules_, trigger.script, data);
    }
}

void trigger_engine::schedule(command_line command, milliseconds delay) {
    const auto [entry, is_new] = jobs_.try_emplace(std::move(command));
    job& pending = entry->second;
    if (is_new) {
        pending.timer.cb = [this, &pending] { runqueue_task_add(queue_, pending.task); };
        pending.task.kind.run = [this, entry] { start(entry); };
        pending.task.complete = [this, entry] { finish(entry); };
    }

    if (pending.task.running())
        pending.requeue = true;
    else if (!pending.task.queued() && uloop_timeout_remaining64(pending.timer) < delay.count())
        uloop_timeout_set(pending.timer, delay);
}

void trigger_engine::start(job_map::iterator entry) {
    const auto silence = [] { silence_streams(); };
    if (const auto pid = spawn(entry->first, {.prepare = silence, .exec_failure_status = EXIT_FAILURE}))
        runqueue_process_add(queue_, entry->second.task, *pid);
    else
        runqueue_task_complete(entry->second.task);
}

void trigger_engine::finish(job_map::iterator entry) {
    if (std::exchange(entry->second.requeue, false))
        runqueue_task_add(queue_, entry->second.task);
    else
        jobs_.erase(entry);
}

} // namespace vx::init
