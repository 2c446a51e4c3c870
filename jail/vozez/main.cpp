// vozez: runs one program in a jail of namespaces, a private root file system, a chosen identity, reduced
// capabilities and a system-call filter, or a container from an OCI bundle.
#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/ulog.h"
#include "jail/vozez/bundle.h"
#include "jail/vozez/jail.h"
#include "jail/vozez/log.h"
#include "jail/vozez/options.h"

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace vx;
using namespace vx::jail;

namespace {

constexpr std::string_view preload_library = "libpreload-seccomp.so";

// No file counts as success and leaves config.capabilities as it was; a file that loads replaces
// the whole value.
bool read_capability_file(jail_config& config) {
    if (!config.capabilities_file)
        return true;
    blob_buf file;
    if (!blobmsg_add_json_from_file(file, *config.capabilities_file)) {
        jail_error("jail: failed to load %s\n", config.capabilities_file->c_str());
        return false;
    }
    const auto sets = read_capabilities(file.head());
    if (!sets) {
        jail_error("jail: failed to read capabilities from file %s\n", config.capabilities_file->c_str());
        return false;
    }
    config.capabilities = *sets;
    return true;
}

// Takes the values from the environment of vozez itself. A name that is not set is skipped without
// a message: asked for TERM and FOO with only TERM set, it adds the one entry "TERM=...".
void resolve_environment(jail_config& config) {
    for (const std::string& name : config.env_names)
        if (const char* value = getenv(name.c_str()))
            config.environment.push_back(strprintf("%s=%s", name.c_str(), value));
    // Depends on names having been asked for, not on whether one of them had a value.
    config.path_search = !config.env_names.empty();
}

// For the ID maps, which the parent writes.
bool resolve_identity(jail_config& config) {
    // A numeric ID that is already in the configuration wins; the name is looked up only when
    // there is none.
    if (config.user && !config.uid) {
        const passwd* user = getpwnam(config.user->c_str());
        if (!user) {
            jail_error("jail: failed to get uid/gid for user %s: %d (%s)\n", config.user->c_str(), errno,
                       strerror(errno));
            return false;
        }
        config.uid = user->pw_uid;
        config.user_gid = user->pw_gid;
    }
    if (config.group && !config.gid) {
        const group* found = getgrnam(config.group->c_str());
        if (!found) {
            jail_error("jail: failed to get gid for group %s: %m\n", config.group->c_str());
            return false;
        }
        config.gid = found->gr_gid;
    }
    return true;
}

int run(int argc, char** argv) {
    if (getuid() != 0) {
        jail_error("jail: not root, aborting: %m\n");
        return 1;
    }
    // Applies to what is created from here on: a directory asked for with mode 0777 comes out as
    // 0755.
    umask(022);
    ulog_open(ulog_syslog, LOG_DAEMON, "vozez");
    // Connected now, so that the jail's first process, which cannot reach the log daemon once it has its own root,
    // still reports there.
    openlog("vozez", LOG_NDELAY, LOG_DAEMON);

    jail_config config;
    mount_list mounts;
    // The stager keeps a reference to the list, so the list is declared first and outlives it.
    stager staging{mounts};
    staging.add_library_directories();

    if (!parse_options({argv, static_cast<size_t>(argc)}, config)) {
        print_usage();
        return 1;
    }
    // Asking for one namespace brings a PID and an IPC namespace along. With a bundle, nothing is
    // added here.
    if (config.any_namespace() && !config.bundle)
        config.namespaces |= CLONE_NEWPID | CLONE_NEWIPC;
    for (const auto& kind : namespace_kinds) // a joined namespace is not created
        if (config.joins(kind.which))
            config.namespaces &= ~static_cast<unsigned>(kind.clone_flag);
    if (config.bundle && !config.env_names.empty()) {
        jail_error("jail: -e cannot be combined with an OCI bundle\n");
        return 1;
    }
    resolve_environment(config);
    if (!read_capability_file(config))
        return 1;
    if (config.bundle) {
        if (config.name.empty()) {
            jail_error("jail: OCI bundle needs a named jail\n");
            return 1;
        }
        // The error is an errno value, empty on success.
        if (const auto error = read_bundle(*config.bundle, config, mounts); error) {
            jail_error("jail: parsing of OCI JSON spec has failed: %s (%d)\n", strerror(*error), *error);
            return 1;
        }
    }
    bool show_usage = false;
    // Comes after the bundle has been read, so the check sees its settings together with those of
    // the command line.
    if (!check_options(config, show_usage)) {
        if (show_usage)
            print_usage();
        return 1;
    }
    if (config.debug)
        jail_debug("jail: Using namespaces(0x%08x), capabilities(%d), seccomp(%d)\n", config.namespaces,
                   config.capabilities.configured(), config.seccomp_file.has_value());

    // Declared before the jail, so it is destroyed after it: the jail's timers, descriptors and
    // signal watchers belong to this loop.
    uloop_scope loop;
    jail_process jail{config, mounts};
    // This only arms the start, which fires from the loop. The staging below can therefore still
    // add to the mount list, which the jail holds by reference.
    if (!jail.prepare())
        return 1;
    if (config.has(ns::user) && !resolve_identity(config))
        return 1;

    if (config.seccomp_file)
        config.preload = staging.find_library(preload_library);
    if (config.has(ns::mnt)) {
        // With an external root the program's own files are not staged from the host; the files
        // named one by one below still are.
        if (!config.extroot && !staging.stage(config.command.front(), true)) {
            jail_error("jail: failed to load dependencies\n");
            return 1;
        }
        for (const std::string& file : config.read_only_files)
            if (!staging.stage(file, true))
                return 1;
        for (const std::string& file : config.writable_files)
            if (!staging.stage(file, false))
                return 1;
        if (config.log)
            staging.stage("/dev/log", false);
        if (config.ubus)
            staging.stage("/var/run/ubus/ubus.sock", false);
        if (config.udebug)
            staging.stage("/var/run/udebug.sock", false);
        // The filter file and the preload library belong together. If the library cannot be
        // staged, a jail with "required" set ends here; otherwise the filter is dropped and the
        // setup goes on without it.
        if (config.seccomp_file) {
            staging.stage(*config.seccomp_file, true);
            if (!config.preload || !staging.stage(*config.preload, true)) {
                jail_error("jail: failed to load %s\n", preload_library.data());
                config.preload.reset();
                if (config.required)
                    return 1;
                config.seccomp_file.reset();
            }
        }
    }
    // Catches a library that was not found when there is no mount namespace, where the block above
    // does not run. If that block has already dropped the filter, seccomp_file is empty and the
    // message does not appear twice.
    if (config.seccomp_file && !config.preload) {
        jail_error("jail: failed to load %s\n", preload_library.data());
        if (config.required)
            return 1;
        config.seccomp_file.reset();
    }

    uloop_run();
    // The program's exit and the timer behind SIGKILL are both delivered by the loop, so it has to
    // run again; otherwise vozez would return with the program still alive.
    if (jail.running()) {
        jail.on_interrupted();
        uloop_run();
    }
    return jail.exit_status();
}

} // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
