#include "jail/vozez/options.h"

#include "core/files.h"
#include "core/options.h"
#include "jail/vozez/log.h"

#include <cstdio>

namespace vx::jail {

std::optional<ns> namespace_from_word(std::string_view word) {
    struct entry {
        std::string_view word;
        ns which;
    };
    static constexpr entry words[] = {
        {"pid", ns::pid}, {"network", ns::net}, {"net", ns::net},   {"mount", ns::mnt},     {"mnt", ns::mnt},
        {"ipc", ns::ipc}, {"uts", ns::uts},     {"user", ns::user}, {"cgroup", ns::cgroup}, {"time", ns::time}};
    for (const auto& [name, which] : words)
        if (name == word)
            return which;
    return std::nullopt;
}

bool join_namespaces(std::string_view argument, jail_config& config) {
    const auto [pid_text, list] = split_once(argument, ':');
    const auto pid = parse_number<int>(pid_text);
    if (!pid || *pid <= 0 || !list) {
        jail_error("jail: invalid namespace to join: %s\n", std::string{argument}.c_str());
        return false;
    }
    for (const std::string_view word : split(*list, ',')) {
        const auto which = namespace_from_word(word);
        if (!which) {
            jail_error("jail: unknown namespace %s\n", std::string{word}.c_str());
            return false;
        }
        const auto& kind = namespace_kinds[static_cast<size_t>(*which)];
        if (*which == ns::time) {
            jail_error("jail: the time namespace is not supported\n");
            return false;
        }
        if (config.has(*which) || config.joins(*which)) {
            jail_error("jail: namespace %s is created or joined already\n", std::string{word}.c_str());
            return false;
        }
        const std::string path = strprintf("/proc/%d/ns/%s", *pid, kind.proc_name);
        auto fd = open_file(path, O_RDONLY);
        if (!fd) {
            jail_error("jail: failed to open %s: %s\n", path.c_str(), strerror(fd.error()));
            return false;
        }
        config.joined[static_cast<size_t>(*which)] = std::move(*fd);
    }
    return true;
}

bool parse_options(std::span<const char* const> arguments, jail_config& config) {
    option_scanner options{static_cast<int>(arguments.size()), arguments.data(), option_letters};
    std::vector<std::string> joins;
    while (const auto option = options.next()) {
        const std::string value{option->argument};
        switch (option->key) {
        case 'd':
            config.debug = parse_number<int>(value).value_or(0);
            break;
        case 'S':
            config.seccomp_file = value;
            break;
        case 'C':
            config.capabilities_file = value;
            break;
        case 'c':
            config.no_new_privs = true;
            break;
        case 'n':
            config.name = value;
            break;
        case 'e':
            config.env_names.push_back(value);
            break;
        case 'h':
            config.hostname = value;
            config.namespaces |= CLONE_NEWUTS;
            break;
        case 'N':
            config.namespaces |= CLONE_NEWNET;
            break;
        case 'f':
            config.namespaces |= CLONE_NEWUSER;
            break;
        case 'F':
            config.namespaces |= CLONE_NEWCGROUP;
            break;
        case 'r':
            config.read_only_files.push_back(value);
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'w':
            config.writable_files.push_back(value);
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'p':
            config.procfs = true;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 's':
            config.sysfs = true;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'l':
            config.log = true;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'u':
            config.ubus = true;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'D':
            config.udebug = true;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'U':
            config.user = value;
            break;
        case 'G':
            config.group = value;
            break;
        case 'o':
            config.read_only_root = true;
            config.namespaces |= CLONE_NEWNS;
            break;
        // A root or overlay of its own only makes sense in a mount namespace.
        case 'R':
            // One that does not resolve stays as given, for the check to name.
            config.extroot = real_path(value).value_or(std::string{value});
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'O':
            config.overlay_dir = value;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'T':
            config.tmp_overlay_size = value;
            config.namespaces |= CLONE_NEWNS;
            break;
        case 'E':
            config.required = true;
            break;
        case 'y':
            config.console = true;
            break;
        case 'J':
            config.bundle = value;
            break;
        case 'i':
            config.immediately = true;
            break;
        case 'P':
            config.pidfile = value;
            break;
        case 't': {
            const auto seconds = parse_number<int>(value);
            if (!seconds || *seconds < 0) {
                jail_error("jail: invalid term timeout %s\n", value.c_str());
                return false;
            }
            config.term_timeout = std::chrono::seconds{*seconds};
            break;
        }
        case 'j':
            joins.push_back(value);
            break;
        default:
            return false;
        }
    }
    for (const zstring_view word : options.operands())
        config.command.emplace_back(word);
    if (!config.command.empty() && config.command.front() == "--")
        config.command.erase(config.command.begin());
    // Joined namespaces are known once every created one is.
    for (const std::string& join : joins)
        if (!join_namespaces(join, config))
            return false;
    debug_level = config.debug;
    return true;
}

bool check_options(const jail_config& config, bool& show_usage) {
    show_usage = false;
    // The name becomes part of paths: of the cgroup, the bus and resolver directories.
    if (config.name.contains('/') || config.name == "." || config.name == "..") {
        jail_error("jail: invalid jail name %s\n", config.name.c_str());
        return false;
    }
    if (config.has(ns::net) && config.name.empty()) {
        jail_error("jail: netns needs a named jail\n");
        return false;
    }
    if (config.tmp_overlay_size && config.tmp_overlay_size->size() > 8) {
        jail_error("jail: size parameter too long: \"%s\"\n", config.tmp_overlay_size->c_str());
        return false;
    }
    if (config.extroot && !is_directory(*config.extroot)) {
        jail_error("jail: invalid rootfs path '%s'", config.extroot->c_str());
        return false;
    }
    if (config.overlay_dir && !is_directory(*config.overlay_dir)) {
        jail_error("jail: invalid rootfs overlay path '%s'", config.overlay_dir->c_str());
        return false;
    }
    if (!config.bundle && config.command.empty()) {
        show_usage = true;
        return false;
    }
    if (!config.any_namespace() && !config.capabilities.configured() && !config.seccomp_file && !config.bundle) {
        jail_error("jail: Not using namespaces, capabilities or seccomp !!!\n\n");
        show_usage = true;
        return false;
    }
    return true;
}

void print_usage() {
    fputs("vozez <options> -- <binary> <params ...>\n"
          "  -d <num>\tshow debug log (increase num to increase verbosity)\n"
          "  -S <file>\tseccomp filter config\n"
          "  -C <file>\tcapabilities drop config\n"
          "  -c\t\tset PR_SET_NO_NEW_PRIVS\n"
          "  -n <name>\tthe name of the jail\n"
          "  -e <var>\timport environment variable\n"
          "namespace jail options:\n"
          "  -h <hostname>\tchange the hostname of the jail\n"
          "  -N\t\tjail has network namespace\n"
          "  -f\t\tjail has user namespace\n"
          "  -F\t\tjail has cgroups namespace\n"
          "  -r <file>\treadonly files that should be staged\n"
          "  -w <file>\twriteable files that should be staged\n"
          "  -p\t\tjail has /proc\n"
          "  -s\t\tjail has /sys\n"
          "  -l\t\tjail has /dev/log\n"
          "  -u\t\tjail has a ubus socket\n"
          "  -D\t\tjail has a udebug socket\n"
          "  -U <name>\tuser to run jailed process\n"
          "  -G <name>\tgroup to run jailed process\n"
          "  -o\t\tremont jail root (/) read only\n"
          "  -R <dir>\texternal jail rootfs (system container)\n"
          "  -O <dir>\tdirectory for r/w overlayfs\n"
          "  -T <size>\tuse tmpfs r/w overlayfs with <size>\n"
          "  -E\t\tfail if jail cannot be setup\n"
          "  -y\t\tprovide jail console\n"
          "  -J <dir>\tcreate container from OCI bundle\n"
          "  -i\t\tstart container immediately\n"
          "  -P <pidfile>\tcreate <pidfile>\n"
          "\nWarning: by default root inside the jail is the same\n"
          "and you should use the -U and -G options or a user namespace to drop it.\n"
          "Unless seccomp and capabilities restrict it, root inside a jail keeps the powers of root.\n"
          "If you use none of the namespace jail options,\n"
          "vozez will only drop capabilities and apply the seccomp filter.\n\n",
          stderr);
}

} // namespace vx::jail
