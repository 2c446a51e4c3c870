/*
 * Offers a bus object for each script directory under /etc/hotplug.d and runs the directory's
 * scripts when the object is called. publish sets the objects up afresh for a connection, and an
 * inotify watch keeps objects_ in step with the directories afterwards. A call adds a call_job to
 * jobs_, which runs its scripts one after another in child processes and finally removes itself
 * from the list. notify goes the other way and passes a device event to the object named after its
 * subsystem.
 */
#include "init/varoz/hotplug/objects.h"

#include "core/files.h"
#include "core/spawn.h"
#include "init/varoz/bus_link.h"
#include "init/varoz/hotplug/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/inotify.h>

namespace vx::init {
namespace {

constexpr const char* hotplug_directory = "/etc/hotplug.d";
// This type has its object even when its directory doesn't exist.
constexpr const char* permanent_type = "button";
constexpr auto call_delay = 50ms; // lets the reply go first

constexpr blobmsg_policy_entry call_policy[] = {{"env", BLOBMSG_TYPE_ARRAY}};

std::string directory_of(std::string_view type) {
    return concat(hotplug_directory, "/", type);
}

std::vector<std::string> scripts_of(std::string_view type) {
    const std::string directory = directory_of(type);
    std::vector<std::string> scripts;
    // A directory that can't be read counts as empty, and names with a leading dot are passed
    // over.
    for (const std::string& name : list_directory(directory).value_or(std::vector<std::string>{})) {
        if (!name.starts_with('.'))
            scripts.push_back(concat(directory, "/", name));
    }
    return scripts;
}

} // namespace

void hotplug_objects::publish(ubus_connection& bus) {
    bus_ = &bus;
    // The objects belonged to the previous connection, so they are dropped and built again.
    objects_.clear();
    add_type(permanent_type);
    // The watch outlives a connection and is set up once. It starts before the directory is read,
    // so a change between the two steps still raises an event.
    if (!watcher_.registered())
        watch_directory();
    follow_directory();
}

void hotplug_objects::notify(blob_attr event) {
    // An event without a SUBSYSTEM looks up the empty name, finds nothing and is not passed on.
    const auto found = objects_.find(std::string_view{event_variable(event, "SUBSYSTEM").value_or("")});
    if (found != objects_.end())
        ubus_notify(found->second, "event", event);
}

void hotplug_objects::watch_directory() {
    constexpr uint32_t changes = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

    inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    watcher_.fd = inotify_.get();
    if (inotify_add_watch(inotify_.get(), hotplug_directory, changes) < 0 || uloop_fd_add(watcher_, ULOOP_READ) < 0)
        dprintf(STDOUT_FILENO, "failed to initialize inotify handler for %s\n", hotplug_directory);
}

// What has changed is read from the directory itself, which is right even when events were lost.
void hotplug_objects::on_directory_changed(unsigned /*events*/) {
    // The content is thrown away, but it must be read, or the descriptor would stay readable and
    // the loop would call again at once.
    std::ignore = read_all(inotify_.get());
    follow_directory();
}

void hotplug_objects::follow_directory() {
    // Types whose directory has gone are removed before new ones are added. This also happens when
    // the listing below fails.
    std::erase_if(objects_, [](const auto& entry) {
        return entry.first != permanent_type && !is_directory(directory_of(entry.first));
    });

    const auto names = list_directory(hotplug_directory);
    if (!names) {
        dprintf(STDOUT_FILENO, "failed to initialize hotplug subsystems from %s\n", hotplug_directory);
        return;
    }
    for (const std::string& name : *names) {
        if (!name.starts_with('.') && is_directory(directory_of(name)))
            add_type(name);
    }
}

void hotplug_objects::add_type(const std::string& type) {
    const auto [entry, is_new] = objects_.try_emplace(type);
    // A type that is already there keeps its object, so rereading the directory doesn't register
    // it twice.
    if (!is_new)
        return;

    // Holds a pointer to the map's own key, which lives as long as the entry. The parameter type
    // may be a loop variable of the caller and must not be captured by reference.
    const auto handler = [this, name = &entry->first](ubus_incoming_request&, blob_attr message) {
        return call(*name, message);
    };
    ubus_registered_object& object = entry->second;
    object.name = "hotplug." + type;
    object.methods = {{"call", handler, call_policy}};
    // Without a connection the object just stays in the map; the next publish clears it and makes
    // a new one.
    if (bus_->connected())
        add_object(*bus_, object);
}

ubus_status_code hotplug_objects::call(const std::string& type, blob_attr message) {
    const auto [variables] = blobmsg_fields(call_policy, message);
    if (!variables)
        return UBUS_STATUS_INVALID_ARGUMENT;
    const auto entries = blobmsg_get_strings(variables);
    // The reply goes out before any script has run, so a caller that asks to wait for them is
    // turned away.
    if (std::ranges::contains(entries, "ASYNC=0"))
        return UBUS_STATUS_NOT_SUPPORTED;

    // The order protects our own variables, since later additions can't replace them.
    auto environment = own_environment();
    add_caller_variables(environment, entries);
    // A type without scripts still answers OK, but needs no job.
    if (auto scripts = scripts_of(type); !scripts.empty())
        jobs_.emplace_back(*this, std::move(environment), std::move(scripts));
    return UBUS_STATUS_OK;
}

hotplug_objects::call_job::call_job(hotplug_objects& owner, hotplug_event_environment environment,
                                    std::vector<std::string> scripts)
    : owner_{owner}, environment_{std::move(environment)}, scripts_{std::move(scripts)} {
    // Nothing is forked during the bus call itself; the scripts wait for this timer.
    uloop_timeout_set(start_timer_, call_delay);
}

void hotplug_objects::call_job::run_next() {
    if (started_ < scripts_.size()) {
        // The count goes up before the fork, so the next run moves on to the following script.
        // With two scripts, the third run finds started_ at 2 and ends the job.
        const std::string& script = scripts_[started_++];
        if (const auto pid = fork_child([&] { return run(script); })) {
            uloop_process_add(process_, *pid);
            return;
        }
    }
    // Destroys this very object, so nothing may touch a member after it.
    owner_.jobs_.remove_if([this](const call_job& job) { return &job == this; });
}

int hotplug_objects::call_job::run(const std::string& script) const {
    // environment_ already holds the copy of our own variables, so the script gets exactly that
    // map and nothing set since.
    clearenv();
    for (const auto& [name, value] : environment_)
        setenv(name.c_str(), value.c_str(), 1);
    // The script is sourced by a shell that has read functions.sh, so it can use those functions.
    // The quoting keeps a file name with spaces or quotes a single word.
    exec_command({"/bin/sh", "-c", concat(". /lib/functions.sh\n. ", shell_quote(script), "\n")});
    return EXIT_FAILURE;
}

} // namespace vx::init
