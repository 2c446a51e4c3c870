// Everything that a jail is asked for, from the command line and from an OCI bundle.
#pragma once

#include "core/blob.h"
#include "core/unique_fd.h"
#include "jail/seccomp/policy.h"
#include "jail/vozez/capabilities.h"
#include "jail/vozez/mounts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <linux/bpf.h>
#include <map>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace vx::jail {

// The namespaces, in the order in which a child joins existing ones.
enum class ns : uint8_t { user, net, mnt, ipc, uts, pid, cgroup, time, count };

// Ties a namespace to its clone flag and to the name of its link in procfs.
struct namespace_kind {
    ns which;
    int clone_flag;
    const char* proc_name; // below /proc/<pid>/ns/
};

// Indexed by the value of ns, as has() does, so the entries must stay in the order of that
// enumeration and grow together with it.
inline constexpr std::array<namespace_kind, 8> namespace_kinds = {{
    {ns::user, CLONE_NEWUSER, "user"},
    {ns::net, CLONE_NEWNET, "net"},
    {ns::mnt, CLONE_NEWNS, "mnt"},
    {ns::ipc, CLONE_NEWIPC, "ipc"},
    {ns::uts, CLONE_NEWUTS, "uts"},
    {ns::pid, CLONE_NEWPID, "pid"},
    {ns::cgroup, CLONE_NEWCGROUP, "cgroup"},
    {ns::time, 0x00000080, "time"}, // CLONE_NEWTIME, which this platform lacks
}};

// "pid", "network" or "net", "mount" or "mnt", "ipc", "uts", "user", "cgroup", "time".
[[nodiscard]] std::optional<ns> namespace_from_word(std::string_view word);

struct hook {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int timeout = 0; // seconds; 0 for none
};

// The values index jail_config::hooks, and count gives that array its size, so it must stay last.
enum class hook_stage : uint8_t { create_runtime, create_container, start_container, poststart, poststop, count };

struct device_node {
    std::string path;
    mode_t mode; // with the type bits
    dev_t device;
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
};

// Maps a run of consecutive ids: container_id 0, host_id 100000 and size 65536 make id 1000 inside
// the container 101000 on the host.
struct id_mapping {
    uint32_t container_id;
    uint32_t host_id;
    uint32_t size;
};

struct resource_limit {
    int resource;
    rlim_t soft;
    rlim_t hard;
};

// Collects the settings of both sources in one place. An empty optional means that the setting was
// not given, which keeps it apart from a given value of zero or an empty string.
struct jail_config {
    int debug = 0;
    std::optional<std::string> seccomp_file;
    std::optional<std::string> preload; // the seccomp library's path
    std::optional<std::string> capabilities_file;
    capability_sets capabilities;
    bool no_new_privs = false;
    std::string name;
    std::optional<std::string> hostname;
    std::vector<std::string> env_names; // -e
    std::vector<std::string> environment;
    bool path_search = false;

    unsigned namespaces = 0; // clone flags of those to create
    // Indexed by ns; a slot holds the descriptor of an existing namespace to join, and an empty
    // slot means none.
    std::array<unique_fd, static_cast<size_t>(ns::count)> joined;

    std::vector<std::string> read_only_files;
    std::vector<std::string> writable_files;
    bool procfs = false;
    bool sysfs = false;
    bool log = false;
    bool ubus = false;
    bool udebug = false;
    bool read_only_root = false;
    bool required = false;
    bool console = false;
    bool immediately = false;

    std::optional<std::string> user;
    std::optional<std::string> group;
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    std::optional<gid_t> user_gid; // the user's primary group
    std::vector<gid_t> additional_gids;
    std::optional<mode_t> umask;

    std::optional<std::string> extroot;
    std::optional<std::string> overlay_dir;
    std::optional<std::string> tmp_overlay_size;
    std::optional<std::string> bundle;
    std::optional<std::string> pidfile;
    std::chrono::seconds term_timeout{5};
    std::vector<std::string> command;

    // From a bundle.
    std::optional<std::string> cwd;
    std::optional<int> oom_score_adj;
    std::vector<resource_limit> rlimits;
    // One list for each stage, indexed by hook_stage.
    std::array<std::vector<hook>, static_cast<size_t>(hook_stage::count)> hooks;
    std::map<std::string, std::string> sysctl;
    std::vector<device_node> devices;
    std::vector<id_mapping> uid_mappings;
    std::vector<id_mapping> gid_mappings;
    std::optional<jail::seccomp_program> seccomp_filter;
    owned_blob annotations;
    // The full directory path; must be set before apply_cgroup() is called.
    std::optional<std::string> cgroup_path;
    // Keyed by the file name inside the cgroup directory. The map is sorted, so the files are
    // written in the order of their names.
    std::map<std::string, std::string> cgroup_values;
    // While this is empty, apply_cgroup() attaches no device filter.
    std::vector<struct bpf_insn> device_program;

    // Tells only whether the namespace is to be newly created; one that is joined through a
    // descriptor is reported by joins() instead.
    [[nodiscard]] bool has(ns which) const {
        return (namespaces & namespace_kinds[static_cast<size_t>(which)].clone_flag) != 0;
    }
    [[nodiscard]] bool joins(ns which) const { return static_cast<bool>(joined[static_cast<size_t>(which)]); }
    // True for created and joined namespaces alike, so it is the test for whether the jail is
    // separated by namespaces at all.
    [[nodiscard]] bool any_namespace() const {
        return namespaces != 0 || std::ranges::any_of(joined, [](const unique_fd& fd) { return bool{fd}; });
    }
};

} // namespace vx::jail
