/*
 * Runs device events from a socket through a rule engine and acts on the commands that come back.
 * The constructor ties the engine's callbacks to this class, and start stores the path and opens
 * the socket. handle_event then shows an event to on_event and runs the rules, which call
 * handle_command for each command they give. Short work is done there directly, while programs and
 * firmware go to queue_, so that the event loop isn't held up.
 */
#include "init/varoz/hotplug/engine.h"

#include "core/files.h"
#include "core/json.h"
#include "init/varoz/hotplug/commands.h"
#include "init/varoz/rules.h"

namespace vx::init {
namespace {

std::optional<json_script_file> load_rules(zstring_view path) {
    const json_ptr rules{json_object_from_file(path.c_str())};
    blob_buf converted;
    if (!rules || !blobmsg_add_json_element(converted, "", rules.get()))
        return std::nullopt;
    // The converted rules are the first child of the outer blob, not the blob itself.
    return json_script_file_from_blobmsg(*converted.head().children().begin());
}

// A device without a name of its own is called after its path.
std::optional<std::string> implied_variable(std::string_view name, blob_attr event) {
    const auto path = event_variable(event, "DEVPATH");
    if (!path || (name != "DEVICENAME" && name != "DEVNAME"))
        return std::nullopt;
    // A DEVPATH of "/devices/virtual/tty/tty0" gives "tty0" for both names.
    return std::string{base_name(*path)};
}

void log_command(zstring_view name, const command_line& arguments, blob_attr event) {
    std::string variables;
    for (const blob_attr variable : blobmsg_children(event))
        variables += concat(" ", blobmsg_name(variable), "=", blobmsg_get_string(variable));
    ulog(debug(4), "Command: %s %s\n", name.c_str(), join(arguments, " ").c_str());
    ulog(debug(4), "Message:%s\n", variables.c_str());
}

} // namespace

hotplug_engine::hotplug_engine() {
    rules_.handle_command = bind<&hotplug_engine::handle_command>(this);
    rules_.handle_variable = &implied_variable;
    rules_.handle_file = &load_rules;
    rules_.handle_error = &log_rule_error;
}

bool hotplug_engine::start(std::string rules_path) {
    // Stored before the socket opens, so the path is in place for the first event.
    rules_path_ = std::move(rules_path);
    return socket_.open();
}

void hotplug_engine::handle_event(blob_attr event) {
    if (on_event)
        on_event(event);
    ulog(debug(3), "%s\n", as_json(event).c_str());
    json_script_run(rules_, rules_path_, event);
}

// Inside this function load_firmware means the job kind, as the using enum hides the function of
// that name from commands.h. A name that matches no branch is only logged and reported.
void hotplug_engine::handle_command(zstring_view name, blob_attr arguments, blob_attr event) {
    using enum exec_queue::job_kind;

    const command_line words = blobmsg_get_strings(arguments);
    log_command(name, words, event);

    if (name == "makedev")
        make_device_node(event, words);
    else if (name == "rm" && !words.empty())
        unlink(words.front().c_str());
    else if (name == "start-console")
        start_console(words);
    else if (name == "exec")
        queue_.add(exec, event, words);
    else if (name == "button")
        queue_.add(button, event, words);
    else if (name == "load-firmware")
        queue_.add(load_firmware, event, words);

    // Called for every command, whatever became of it; boot_sequence takes it as a sign that the
    // coldplug is still busy.
    if (on_command)
        on_command();
}

// The terminal's name serves the log only. on_console takes no argument, so its receiver can't
// tell which terminal appeared.
void hotplug_engine::start_console(const command_line& arguments) const {
    const char* tty = arguments.empty() ? "" : arguments.front().c_str();
    ulog(debug(2), "Start console request for %s\n", tty);
    if (on_console)
        on_console();
    ulog(debug(2), "Done starting console for %s\n", tty);
}

} // namespace vx::init
