/*
 * Turns the blobmsg table of a service instance into an instance_definition and writes a
 * definition back out as blobmsg. parse_instance() reads everything first, mostly through tables
 * that pair a member's name with a field, and then judges the result. That judgement also has
 * effects: it looks up the user and group ids and may drop the jail. A bad table still yields a
 * definition, only with valid unset. dump_definition() walks the finished settings, so it shows
 * what was resolved and not the input.
 */
#include "init/varoz/service/definition.h"

#include "core/files.h"
#include "core/syslog_names.h"
#include "init/varoz/log.h"

#include <algorithm>
#include <grp.h>
#include <net/if.h>
#include <pwd.h>
#include <ranges>

namespace vx::init {
namespace {

constexpr int max_nice = 20;
constexpr uint32_t highest_watchdog_mode = 2;

// Pairs a member's name with the field that holds it. A list of these can drive both
// read_options() and add_options(), which keeps the names the same in both directions.
template <typename Settings, typename Value>
struct option {
    std::string_view name;
    Value Settings::* field;
};

constexpr option<process_settings, optional_text> process_texts[] = {
    {"seccomp", &process_settings::seccomp}, {"capabilities", &process_settings::capabilities},
    {"pidfile", &process_settings::pidfile}, {"user", &process_settings::user},
    {"group", &process_settings::group},
};

// Apart from process_texts because the dump writes these after the jail.
constexpr option<process_settings, optional_text> root_texts[] = {
    {"extroot", &process_settings::extroot},
    {"overlaydir", &process_settings::overlaydir},
    {"tmpoverlaysize", &process_settings::tmpoverlaysize},
};

constexpr option<process_settings, bool> process_flags[] = {
    {"trace", &process_settings::trace},
    {"no_new_privs", &process_settings::no_new_privs},
};

constexpr option<jail_settings, optional_text> jail_texts[] = {
    {"name", &jail_settings::name},
    {"hostname", &jail_settings::hostname},
    {"pidfile", &jail_settings::pidfile},
};

// What a bundle decides for itself.
constexpr option<jail_settings, bool> isolation_flags[] = {
    {"procfs", &jail_settings::procfs}, {"sysfs", &jail_settings::sysfs},         {"ubus", &jail_settings::ubus},
    {"log", &jail_settings::log},       {"ronly", &jail_settings::ronly},         {"netns", &jail_settings::netns},
    {"userns", &jail_settings::userns}, {"cgroupsns", &jail_settings::cgroupsns},
};

// Used as a list for reading only. add_jail() names the ones it writes, so a flag added here does
// not appear in the dump by itself.
constexpr option<jail_settings, bool> other_jail_flags[] = {
    {"udebug", &jail_settings::udebug},
    {"console", &jail_settings::console},
    {"requirejail", &jail_settings::required},
    {"immediately", &jail_settings::immediately},
};

// --- Parsing ---

void read_value(blob_attr table, std::string_view name, optional_text& text) {
    // A member that is missing or of another type leaves the text as it was, so an optional field
    // stays unset.
    if (const blob_attr member = blobmsg_find(table, name, BLOBMSG_TYPE_STRING))
        text = blobmsg_get_string(member);
}

// Unlike the other overloads, this one writes the field even when the member is missing, so a
// default set in the struct does not survive.
void read_value(blob_attr table, std::string_view name, bool& flag) {
    flag = blobmsg_get_bool(blobmsg_find(table, name, BLOBMSG_TYPE_BOOL));
}

// Keeps the field's default when the member is missing or not an INT32.
void read_value(blob_attr table, std::string_view name, int& number) {
    if (const blob_attr member = blobmsg_find(table, name, BLOBMSG_TYPE_INT32))
        number = blobmsg_get_i32(member);
}

// The type of the field picks the read_value() overload, so one loop serves texts and flags alike.
template <typename Settings, typename Options>
void read_options(blob_attr table, Settings& settings, const Options& options) {
    for (const auto& [name, field] : options)
        read_value(table, name, settings.*field);
}

std::vector<std::string> read_strings(blob_attr table, std::string_view name) {
    return blobmsg_get_strings(blobmsg_find(table, name, BLOBMSG_TYPE_ARRAY));
}

// A text that yields no number counts as 0, which the callers cannot tell from a written "0".
int32_t leading_number(std::string_view text) {
    return take_number<int32_t>(text).value_or(0);
}

bool lists_hold_only_strings(blob_attr table) {
    constexpr blobmsg_policy_entry lists[] = {
        {"command", BLOBMSG_TYPE_ARRAY}, {"env", BLOBMSG_TYPE_TABLE},    {"netdev", BLOBMSG_TYPE_ARRAY},
        {"file", BLOBMSG_TYPE_ARRAY},    {"limits", BLOBMSG_TYPE_TABLE}, {"error", BLOBMSG_TYPE_ARRAY},
    };
    // Looked up without a type, because a lookup by type treats a command given as a string like a
    // missing one, and the instance would pass without its command.
    const blob_attr command = blobmsg_find(table, "command");
    return (!command || blobmsg_type_of(command) == BLOBMSG_TYPE_ARRAY) &&
           std::ranges::all_of(blobmsg_fields(lists, table), [](blob_attr list) {
               return !list || blobmsg_check_attr_list(list, BLOBMSG_TYPE_STRING);
           });
}

void read_dependencies(blob_attr table, process_settings& process) {
    // if_nametoindex() returns 0 for an interface that does not exist. The device is recorded all
    // the same, with index 0.
    for (const std::string& device : read_strings(table, "netdev"))
        process.netdevs[device] = if_nametoindex(device.c_str());
    for (const std::string& path : read_strings(table, "file")) {
        // The subscript creates the entry before anything is read, so a file that is missing or
        // not regular is still listed, with the digest's initial value.
        md5_digest& digest = process.files[path];
        if (is_regular_file(path)) // reading anything else might never end
            std::ignore = md5sum(path, digest);
    }
}

// The numbers are taken by position: "3600", "5" sets threshold to 3600 and timeout to 5 and
// leaves retry at its default. Entries after the third are ignored.
respawn_limits parse_respawn(const std::vector<std::string>& numbers) {
    respawn_limits limits;
    const std::array fields{&limits.threshold, &limits.timeout, &limits.retry};
    for (size_t i = 0; i < std::min(numbers.size(), fields.size()); ++i)
        *fields[i] = static_cast<uint32_t>(leading_number(numbers[i]));
    return limits;
}

instance_watchdog parse_watchdog(const std::vector<std::string>& numbers) {
    instance_watchdog watchdog;
    if (!numbers.empty()) {
        const int32_t mode = leading_number(numbers[0]);
        // The cast lets one comparison reject both sides of the range: -1 becomes 4294967295,
        // which is above 2, just as 3 is.
        if (static_cast<uint32_t>(mode) <= highest_watchdog_mode)
            watchdog.mode = static_cast<uint32_t>(mode);
        else
            ulog(LOG_WARNING, "unknown watchdog mode (%d) given, using default (0)\n", mode);
    }
    if (numbers.size() > 1) {
        const int32_t timeout = leading_number(numbers[1]);
        // Zero is refused like a negative number. With "1", "0" the mode becomes 1 and the timeout
        // keeps its default.
        if (timeout > 0)
            watchdog.timeout = seconds{timeout};
        else
            ulog(LOG_WARNING, "invalid watchdog timeout (%d) given, using default (30)\n", timeout);
    }
    return watchdog;
}

// An unknown name costs only a warning and does not make the instance invalid.
int parse_facility(const std::string& name) {
    if (const auto facility = syslog_facility(name)) {
        ulog(debug(2), "setting facility '%s'\n", name.c_str());
        return *facility;
    }
    ulog(LOG_WARNING, "unknown syslog facility '%s' given, using default (LOG_DAEMON)\n", name.c_str());
    return LOG_DAEMON;
}

jail_settings parse_jail(blob_attr table) {
    jail_settings jail;
    read_options(table, jail, jail_texts);
    read_options(table, jail, isolation_flags);
    read_options(table, jail, other_jail_flags);
    jail.mounts = parse_text_table(blobmsg_find(table, "mount", BLOBMSG_TYPE_TABLE));
    // Entries that are not tables are skipped without a message.
    for (const blob_attr entry : blobmsg_children(blobmsg_find(table, "setns", BLOBMSG_TYPE_ARRAY))) {
        if (blobmsg_type_of(entry) == BLOBMSG_TYPE_TABLE)
            jail.setns.emplace_back(entry);
    }
    return jail;
}

process_settings parse_process(blob_attr table) {
    process_settings process;
    read_options(table, process, process_texts);
    read_options(table, process, root_texts);
    read_options(table, process, process_flags);
    read_value(table, "bundle", process.bundle);
    read_value(table, "nice", process.nice);
    read_value(table, "reload_signal", process.reload_signal);
    read_dependencies(table, process);

    // With a bundle the member "command" is not read, and the command stays empty.
    if (!process.bundle)
        process.command = read_strings(table, "command");
    process.env = parse_text_table(blobmsg_find(table, "env", BLOBMSG_TYPE_TABLE));
    process.limits = parse_text_table(blobmsg_find(table, "limits", BLOBMSG_TYPE_TABLE));
    for (std::string& error : read_strings(table, "error"))
        process.errors.insert(std::move(error));
    // The limits are filled in even when the table has no "respawn"; whether to respawn at all is
    // the separate flag that parse_instance() sets.
    process.respawn = parse_respawn(read_strings(table, "respawn"));
    process.watchdog = parse_watchdog(read_strings(table, "watchdog"));
    // A negative timeout is raised to 0.
    if (const blob_attr timeout = blobmsg_find(table, "term_timeout", BLOBMSG_TYPE_INT32))
        process.term_timeout = seconds{std::max(blobmsg_get_i32(timeout), 0)};
    if (const blob_attr facility = blobmsg_find(table, "facility", BLOBMSG_TYPE_STRING))
        process.facility = parse_facility(std::string{blobmsg_get_string(facility)});

    const blob_attr jail = blobmsg_find(table, "jail", BLOBMSG_TYPE_TABLE);
    // Tracing wins over confinement: it discards the seccomp setting and leaves the jail unset. A
    // bundle gets jail settings even without a "jail" member, so parse_jail() may be given a null
    // table.
    if (process.trace)
        process.seccomp.reset();
    else if (jail || process.bundle)
        process.jail = parse_jail(jail);
    return process;
}

// An unknown name must not leave the process running as root.
bool resolve_identity(process_settings& process, zstring_view label) {
    if (process.user) {
        const passwd* user = getpwnam(process.user->c_str());
        if (!user) {
            ulog(LOG_ERR, "Instance %s has the unknown user %s\n", label.c_str(), process.user->c_str());
            return false;
        }
        // The user's own group goes into both fields, and the group lookup below then replaces
        // only gid. A user with primary group 100 and a configured group with id 20 ends with gid
        // 20 and user_gid 100. Swapping the two blocks would lose the configured group.
        process.uid = user->pw_uid;
        process.gid = process.user_gid = user->pw_gid;
    }
    if (process.group) {
        const group* found = getgrnam(process.group->c_str());
        if (!found) {
            ulog(LOG_ERR, "Instance %s has the unknown group %s\n", label.c_str(), process.group->c_str());
            return false;
        }
        process.gid = found->gr_gid;
    }
    return true;
}

// Without the jail program an instance runs unconfined, unless it has asked not to.
bool resolve_jail(process_settings& process, zstring_view label) {
    if (!process.jail || access(jail_program.c_str(), F_OK) == 0)
        return true;
    // Both messages print the errno that access() left behind, so no call that could change it may
    // be put in between.
    if (process.jail->required) {
        ulog(LOG_ERR, "Cannot jail service %s. %s: %m (%d)\n", label.c_str(), jail_program.c_str(), errno);
        return false;
    }
    ulog(debug(2), "unable to find %s: %m (%d)\n", jail_program.c_str(), errno);
    // From here on the instance looks as if no jail had been asked for, in the dump too.
    process.jail.reset();
    return true;
}

// --- Dumping ---

void add_value(blob_buf& out, std::string_view name, const optional_text& text) {
    // An unset text is left out, so a reader can tell it from an empty one.
    if (text)
        blobmsg_add_string(out, name, *text);
}

void add_value(blob_buf& out, std::string_view name, bool flag) {
    blobmsg_add_bool(out, name, flag);
}

template <typename Settings, typename Options>
void add_options(blob_buf& out, const Settings& settings, const Options& options) {
    for (const auto& [name, field] : options)
        add_value(out, name, settings.*field);
}

// The inner block ends the "jail" table before the mounts and namespaces are written, so "mount"
// and "setns" stand beside "jail" and not inside it. With a bundle the hostname and the isolation
// flags are left out.
void add_jail(blob_buf& out, const jail_settings& jail, bool has_bundle) {
    {
        const auto table = blobmsg_table(out, "jail");
        add_value(out, "name", jail.name);
        if (has_bundle) {
            add_value(out, "pidfile", jail.pidfile);
            add_value(out, "immediately", jail.immediately);
        } else {
            add_value(out, "hostname", jail.hostname);
            add_options(out, jail, isolation_flags);
        }
        add_value(out, "console", jail.console);
    }
    if (!jail.mounts.empty())
        add_text_table(out, "mount", jail.mounts);
    if (!jail.setns.empty()) {
        const auto array = blobmsg_array(out, "setns");
        for (const owned_blob& entry : jail.setns)
            blobmsg_add_blob(out, entry);
    }
}

void add_respawn(blob_buf& out, const respawn_limits& limits) {
    const auto table = blobmsg_table(out, "respawn");
    blobmsg_add_u32(out, "threshold", limits.threshold);
    blobmsg_add_u32(out, "timeout", limits.timeout);
    blobmsg_add_u32(out, "retry", limits.retry);
}

} // namespace

// Members of any type are accepted; one that fails the check is skipped without spoiling the rest.
data_members parse_data(blob_attr table) {
    data_members data;
    for (const blob_attr member : blobmsg_children(table)) {
        if (blobmsg_check_attr(member, true))
            data.emplace(blobmsg_name(member), member);
    }
    return data;
}

// Members that are not strings are dropped here. For "env" and "limits", lists_hold_only_strings()
// later makes the whole instance invalid; for "mount" the drop is the only effect.
text_table parse_text_table(blob_attr table) {
    text_table texts;
    for (const blob_attr member : blobmsg_children(table)) {
        if (blobmsg_type_of(member) == BLOBMSG_TYPE_STRING && blobmsg_check_attr(member, true))
            texts.emplace(blobmsg_name(member), blobmsg_get_string(member));
    }
    return texts;
}

void add_text_table(blob_buf& out, std::string_view name, const text_table& table) {
    const auto nest = blobmsg_table(out, name);
    for (const auto& [key, text] : table)
        blobmsg_add_string(out, key, text);
}

void add_data(blob_buf& out, const data_members& data) {
    if (data.empty())
        return;
    const auto table = blobmsg_table(out, "data");
    // Each stored blob carries its own name, so the map's key is not needed.
    for (const owned_blob& member : data | std::views::values)
        blobmsg_add_blob(out, member);
}

// The label serves only the log messages. Callers must look at valid before they use the result,
// as an invalid definition comes back filled in as far as parsing got.
instance_definition parse_instance(blob_attr table, zstring_view label) {
    instance_definition definition{
        .process = parse_process(table),
        .respawn = static_cast<bool>(blobmsg_find(table, "respawn", BLOBMSG_TYPE_ARRAY)),
        .data = parse_data(blobmsg_find(table, "data", BLOBMSG_TYPE_TABLE)),
        .triggers = owned_blob{blobmsg_find(table, "triggers", BLOBMSG_TYPE_ARRAY)},
        .watch = read_strings(table, "watch"),
    };
    read_value(table, "stdout", definition.capture_stdout);
    read_value(table, "stderr", definition.capture_stderr);

    process_settings& process = definition.process;
    // The checks stop at the first failure, and the last two change the process. With a nice value
    // of 21, for example, the user is never looked up and uid and gid keep their initial values.
    // From -20 to 20 a nice value is accepted.
    definition.valid = lists_hold_only_strings(table) && process.nice >= -max_nice && process.nice <= max_nice &&
                       resolve_identity(process, label) && resolve_jail(process, label);
    return definition;
}

void dump_definition(blob_buf& out, const instance_definition& definition, bool verbose) {
    const process_settings& process = definition.process;

    if (!process.errors.empty())
        blobmsg_add_strings(out, "errors", process.errors);
    if (!process.env.empty())
        add_text_table(out, "env", process.env);
    add_data(out, definition.data);
    if (!process.limits.empty())
        add_text_table(out, "limits", process.limits);
    // Only the names are shown, not the interface indices stored with them.
    if (!process.netdevs.empty())
        blobmsg_add_strings(out, "netdev", process.netdevs | std::views::keys);
    if (process.reload_signal != 0)
        blobmsg_add_u32(out, "reload_signal", static_cast<uint32_t>(process.reload_signal));
    // Tests the flag, because the limits hold values even when no respawn was asked for.
    if (definition.respawn)
        add_respawn(out, process.respawn);
    // Written by hand and not with add_options(), which would also write flags that are false.
    for (const auto& [name, field] : process_flags) {
        if (process.*field)
            blobmsg_add_bool(out, name, true);
    }
    add_options(out, process, process_texts);
    if (process.jail)
        add_jail(out, *process.jail, process.bundle.has_value());
    add_options(out, process, root_texts);
    if (verbose && definition.triggers)
        blobmsg_add_blob(out, definition.triggers);
    // A watchdog that is off is left out, even if a timeout was given for it.
    if (process.watchdog.mode != instance_watchdog::off) {
        const auto table = blobmsg_table(out, "watchdog");
        blobmsg_add_u32(out, "mode", process.watchdog.mode);
        blobmsg_add_u32(out, "timeout", static_cast<uint32_t>(process.watchdog.timeout.count()));
    }
}

} // namespace vx::init
