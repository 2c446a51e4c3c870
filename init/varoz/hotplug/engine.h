// Runs each device event through a file of rules.
#pragma once

#include "core/json_script.h"
#include "init/varoz/hotplug/exec_queue.h"
#include "init/varoz/hotplug/uevent.h"

#include <string>

namespace vx::init {

class hotplug_engine {
public:
    hotplug_engine();

    // The file is read at the first event. False when there can be no events.
    [[nodiscard]] bool start(std::string rules_path);

    // All are optional.
    delegate<void(blob_attr event)> on_event; // before the rules see it
    delegate<void()> on_command;              // a rule has given one
    delegate<void()> on_console;              // a terminal has appeared that may want a login

private:
    void handle_event(blob_attr event);
    void handle_command(zstring_view name, blob_attr arguments, blob_attr event);
    void start_console(const command_line& arguments) const;

    std::string rules_path_;
    json_script_engine rules_;
    exec_queue queue_;
    uevent_socket socket_{bind<&hotplug_engine::handle_event>(this)};
};

} // namespace vx::init
