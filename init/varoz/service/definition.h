// The description of an instance, as an init script sends it and as "list" shows it.
#pragma once

#include "core/blobmsg.h"
#include "core/md5.h"
#include "core/spawn.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <syslog.h>
#include <vector>

namespace vx::init {

using std::chrono::seconds;

inline constexpr zstring_view jail_program = "/sbin/vozez";

using optional_text = std::optional<std::string>;
using text_table = std::map<std::string, std::string>;

// What a service or an instance declares for other programs, by name.
using data_members = std::map<std::string, owned_blob>;

[[nodiscard]] data_members parse_data(blob_attr table);
// The strings of a table; the first of a name wins.
[[nodiscard]] text_table parse_text_table(blob_attr table);
void add_text_table(blob_buf& out, std::string_view name, const text_table& table);
// Adds nothing when there is none.
void add_data(blob_buf& out, const data_members& data);

struct jail_settings {
    optional_text name;
    optional_text hostname;
    optional_text pidfile;
    bool procfs = false;
    bool sysfs = false;
    bool ubus = false;
    bool udebug = false;
    bool log = false;
    bool ronly = false;
    bool netns = false;
    bool userns = false;
    bool cgroupsns = false;
    bool console = false;
    bool required = false;
    bool immediately = false;
    text_table mounts;             // path to "1" when it is writable
    std::vector<owned_blob> setns; // tables of "pid" and "namespaces"

    bool operator==(const jail_settings&) const = default;
};

struct respawn_limits {
    uint32_t threshold = 3600; // seconds; a shorter run counts as a crash
    uint32_t timeout = 5;      // seconds before the next start
    uint32_t retry = 5;        // crashes in a row before giving up; 0 never does

    bool operator==(const respawn_limits&) const = default;
};

struct instance_watchdog {
    static constexpr uint32_t off = 0;

    uint32_t mode = off;
    seconds timeout{30};

    bool operator==(const instance_watchdog&) const = default;
};

// Everything that a running process depends on: when an update changes any of it, the process is restarted.
struct process_settings {
    command_line command;
    text_table env;
    text_table limits;
    std::map<std::string, unsigned> netdevs; // with their interface index
    std::map<std::string, md5_digest> files;
    std::set<std::string> errors;

    optional_text user;
    optional_text group;
    uid_t uid = 0;
    gid_t user_gid = 0; // the user's primary group
    gid_t gid = 0;

    optional_text pidfile;
    int nice = 0;
    int facility = LOG_DAEMON;
    int reload_signal = 0;
    seconds term_timeout{5};
    respawn_limits respawn;
    instance_watchdog watchdog;

    bool trace = false;
    bool no_new_privs = false;
    optional_text seccomp;
    optional_text capabilities;
    optional_text bundle;
    optional_text extroot;
    optional_text overlaydir;
    optional_text tmpoverlaysize;
    std::optional<jail_settings> jail;

    bool operator==(const process_settings&) const = default;
};

struct instance_definition {
    bool valid = false; // an invalid instance is kept, but neither started nor listed
    process_settings process;

    bool respawn = false;
    bool capture_stdout = false;
    bool capture_stderr = false;
    data_members data;
    owned_blob triggers;
    std::vector<std::string> watch;
};

// Looks up users, devices and files as they are now. `label` names the instance in messages.
[[nodiscard]] instance_definition parse_instance(blob_attr table, zstring_view label);

// Adds the members that "list" shows.
void dump_definition(blob_buf& out, const instance_definition& definition, bool verbose);

} // namespace vx::init
