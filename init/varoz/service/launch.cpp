#include "init/varoz/service/launch.h"

#include "core/files.h"
#include "init/varoz/log.h"

#include <cstdlib>
#include <grp.h>
#include <sys/resource.h>

namespace vx::init {
namespace {

constexpr int launch_failed = 127;

// --- The command line ---

std::optional<std::string> setns_argument(blob_attr entry) {
    constexpr blobmsg_policy_entry policy[] = {{"pid", BLOBMSG_TYPE_INT32}, {"namespaces", BLOBMSG_TYPE_ARRAY}};
    const auto [pid, namespaces] = blobmsg_fields(policy, entry);
    if (!pid || !namespaces)
        return std::nullopt;
    return strprintf("%d:", blobmsg_get_i32(pid)) + join(blobmsg_get_strings(namespaces), ",");
}

class jail_command {
public:
    void add(const char* option, bool wanted) {
        if (wanted)
            words.emplace_back(option);
    }

    void add(const char* option, const optional_text& value) {
        if (value)
            words.insert(words.end(), {option, *value});
    }

    command_line words{jail_program.c_str()};
};

command_line jail_prefix(const process_settings& process, const jail_settings& jail, instance_name name) {
    jail_command command;
    command.add("-t", strprintf("%d", static_cast<int>(process.term_timeout.count())));
    command.add("-n", jail.name);
    command.add("-h", jail.hostname);
    command.add("-S", process.seccomp);
    command.add("-U", process.user);
    command.add("-G", process.group);
    command.add("-C", process.capabilities);
    command.add("-c", process.no_new_privs);
    command.add("-p", jail.procfs);
    command.add("-s", jail.sysfs);
    command.add("-u", jail.ubus);
    command.add("-D", jail.udebug);
    command.add("-l", jail.log);
    command.add("-o", jail.ronly);
    command.add("-N", jail.netns);
    command.add("-f", jail.userns);
    command.add("-F", jail.cgroupsns);
    command.add("-y", jail.console);
    command.add("-R", process.extroot);
    command.add("-O", process.overlaydir);
    command.add("-T", process.tmpoverlaysize);
    command.add("-i", jail.immediately);
    command.add("-P", jail.pidfile);
    command.add("-J", process.bundle);
    command.add("-E", jail.required);
    for (const auto& [variable, value] : process.env) // the values travel in the environment
        command.add("-e", variable);
    for (const auto& [path, writable] : jail.mounts)
        command.add(writable == "1" ? "-w" : "-r", path);

    const size_t expected = command.words.size() + 2 * jail.setns.size() + 1;
    for (const owned_blob& entry : jail.setns)
        command.add("-j", setns_argument(entry));
    command.words.emplace_back("--");
    if (command.words.size() != expected)
        ulog(LOG_WARNING, "expected %zu jail params, used %zu for %s\n", expected, command.words.size(),
             name.label().c_str());
    return command.words;
}

bool needs_seccomp_wrapper(const process_settings& process) {
    return process.seccomp && !process.jail && !process.trace;
}

// --- In the child ---

std::optional<std::string> control_group_of(instance_name name) {
    constexpr size_t max_path_length = 255;

    std::string path = concat("/sys/fs/cgroup/services/", name.service, "/", name.instance);
    if (!is_safe_file_name(name.service) || !is_safe_file_name(name.instance) || path.size() > max_path_length)
        return std::nullopt;
    return path;
}

void join_control_group(instance_name name) {
    const auto group = control_group_of(name);
    if (group && path_exists("/sys/fs/cgroup/cgroup.subtree_control") && mkdir_p(*group, 0700))
        write_setting(*group + "/cgroup.procs", strprintf("%d", getpid()));
}

struct resource_name {
    std::string_view name;
    int resource;
};

constexpr resource_name resource_names[] = {
    {"as", RLIMIT_AS},
    {"core", RLIMIT_CORE},
    {"cpu", RLIMIT_CPU},
    {"data", RLIMIT_DATA},
    {"fsize", RLIMIT_FSIZE},
    {"memlock", RLIMIT_MEMLOCK},
    {"nofile", RLIMIT_NOFILE},
    {"nproc", RLIMIT_NPROC},
    {"rss", RLIMIT_RSS},
    {"stack", RLIMIT_STACK},
    {"nice", RLIMIT_NICE},
    {"rtprio", RLIMIT_RTPRIO},
    {"msgqueue", RLIMIT_MSGQUEUE},
    {"sigpending", RLIMIT_SIGPENDING},
};

// "unlimited", "<soft>" or "<soft> <hard>".
void set_limit(int resource, std::string_view value) {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    if (value != "unlimited") {
        value = trim(value);
        const auto soft = take_number<uint64_t>(value);
        if (!soft || getrlimit(resource, &limit) < 0)
            return;
        value = trim(value);
        limit = {*soft, take_number<uint64_t>(value).value_or(limit.rlim_max)};
    }
    setrlimit(resource, &limit);
}

void set_limits(const text_table& limits) {
    for (const auto& [name, resource] : resource_names) {
        if (const auto found = limits.find(std::string{name}); found != limits.end())
            set_limit(resource, found->second);
    }
}

bool assume_identity(const process_settings& process) {
    if (process.user && process.user_gid != 0 && initgroups(process.user->c_str(), process.user_gid) < 0)
        ulog(LOG_ERR, "failed to initgroups() for user %s: %m\n", process.user->c_str());
    else if (process.gid != 0 && setgid(process.gid) < 0)
        ulog(LOG_ERR, "failed to set group id %u: %m\n", process.gid);
    else if (process.uid != 0 && setuid(process.uid) < 0)
        ulog(LOG_ERR, "failed to set user id %u: %m\n", process.uid);
    else
        return true;
    return false;
}

std::vector<std::string> environment_of(const process_settings& process, bool output_is_logged) {
    std::vector<std::string> environment;
    for (const auto& [name, value] : process.env)
        environment.push_back(concat(name, "=", value));
    if (needs_seccomp_wrapper(process))
        environment.push_back("SECCOMP_FILE=" + *process.seccomp);
    if (output_is_logged)
        environment.emplace_back("LD_PRELOAD=/lib/libsetlbf.so");
    return environment;
}

} // namespace

bool is_safe_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !name.contains('/');
}

command_line wrapped_command(const process_settings& process, instance_name name) {
    command_line words;
    if (process.trace)
        words = {"/sbin/zedovo"};
    else if (needs_seccomp_wrapper(process))
        words = {"/sbin/seccomp-trace"};
    else if (process.jail)
        words = jail_prefix(process, *process.jail, name);
    words.insert(words.end(), process.command.begin(), process.command.end());
    return words;
}

sys_result<pid_t> launch(const process_settings& process, instance_name name, int output, int error) {
    const auto prepare = [&] {
        join_control_group(name);
        if (process.nice != 0)
            setpriority(PRIO_PROCESS, 0, process.nice);
        set_limits(process.limits);
        if (!process.jail && !assume_identity(process)) // a jail needs root, and changes the identity itself
            _exit(launch_failed);
    };
    const auto environment = environment_of(process, output != spawn_options::dev_null);
    return spawn(wrapped_command(process, name), {.environment = environment,
                                                  .input = spawn_options::dev_null,
                                                  .output = output,
                                                  .error = error,
                                                  .prepare = prepare,
                                                  .exec_failure_status = launch_failed});
}

void kill_control_group(instance_name name) {
    if (const auto group = control_group_of(name); group && path_exists(*group + "/cgroup.kill"))
        write_setting(*group + "/cgroup.kill", "1");
}

void remove_control_group(instance_name name) {
    const auto group = control_group_of(name);
    if (group && rmdir(group->c_str()) == 0)
        rmdir(std::string{directory_name(*group)}.c_str());
}

} // namespace vx::init
