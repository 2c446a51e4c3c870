/*
 * Turns the parsed JSON of an OCI bundle into a jail_config and a mount_list. read_bundle loads
 * the file and read_bundle_config walks its top-level members, handing the larger sections to
 * readers that check them and write into the same two objects. A reader returns nothing on success
 * or an errno value, which goes straight up to the caller, so the first failure stops the reading
 * and leaves config and mounts partly filled. The ownership check runs last because it needs the
 * host name, sysctls and namespaces that the earlier steps collect.
 */
#include "jail/vozez/bundle.h"

#include "core/blobmsg.h"
#include "core/blobmsg_json.h"
#include "core/files.h"
#include "jail/vozez/cgroups.h"
#include "jail/vozez/log.h"

#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vx::jail {
namespace {

using error = std::optional<int>;

// Integers of 16, 32 and 64 bits count. The 8-bit type is left out because blobmsg stores booleans
// in it, so a JSON true is not taken for the number 1.
bool is_integer(blob_attr value) {
    const auto type = blobmsg_type_of(value);
    return type == BLOBMSG_TYPE_INT64 || type == BLOBMSG_TYPE_INT32 || type == BLOBMSG_TYPE_INT16;
}

// Copies a list's strings, or gives nothing as soon as one element has another type: ["a", 1]
// yields no list at all rather than just "a". An empty list is a valid result, so a caller that
// needs an element has to check for that itself.
std::optional<std::vector<std::string>> strings(blob_attr list) {
    std::vector<std::string> texts;
    for (const blob_attr each : blobmsg_children(list)) {
        if (blobmsg_type_of(each) != BLOBMSG_TYPE_STRING)
            return std::nullopt;
        texts.emplace_back(blobmsg_get_string(each));
    }
    return texts;
}

// One word of a mount's option list: set tells whether the word turns flag on or off, so that a
// pair such as "ro" and "rw" shares one flag.
struct flag_option {
    std::string_view name;
    unsigned long flag;
    bool set;
};

constexpr flag_option flag_options[] = {
    {"ro", MS_RDONLY, true},
    {"rw", MS_RDONLY, false},
    {"sync", MS_SYNCHRONOUS, true},
    {"async", MS_SYNCHRONOUS, false},
    {"noatime", MS_NOATIME, true},
    {"atime", MS_NOATIME, false},
    {"nodev", MS_NODEV, true},
    {"dev", MS_NODEV, false},
    {"iversion", MS_I_VERSION, true},
    {"noiversion", MS_I_VERSION, false},
    {"nodiratime", MS_NODIRATIME, true},
    {"diratime", MS_NODIRATIME, false},
    {"dirsync", MS_DIRSYNC, true},
    {"noexec", MS_NOEXEC, true},
    {"exec", MS_NOEXEC, false},
    {"mand", MS_MANDLOCK, true},
    {"nomand", MS_MANDLOCK, false},
    {"relatime", MS_RELATIME, true},
    {"norelatime", MS_RELATIME, false},
    {"strictatime", MS_STRICTATIME, true},
    {"nostrictatime", MS_STRICTATIME, false},
    {"lazytime", MS_LAZYTIME, true},
    {"nolazytime", MS_LAZYTIME, false},
    {"nosuid", MS_NOSUID, true},
    {"suid", MS_NOSUID, false},
    {"remount", MS_REMOUNT, true},
};

// Kept apart from flag_options because mount(2) changes propagation in a call of its own, which
// accepts no flags beside these but MS_REC and MS_SILENT. The names with a leading r add MS_REC
// and so cover the whole subtree.
constexpr std::pair<std::string_view, unsigned long> propagation_options[] = {
    {"private", MS_PRIVATE},
    {"slave", MS_SLAVE},
    {"shared", MS_SHARED},
    {"unbindable", MS_UNBINDABLE},
    {"rprivate", MS_PRIVATE | MS_REC},
    {"rslave", MS_SLAVE | MS_REC},
    {"rshared", MS_SHARED | MS_REC},
    {"runbindable", MS_UNBINDABLE | MS_REC},
};

// Passes each element to mounts as one entry. A destination is compulsory and must be absolute;
// ENODATA and EINVAL tell the two cases apart. Entries added before a bad one stay in mounts.
error read_mounts(blob_attr list, mount_list& mounts) {
    for (const blob_attr entry : blobmsg_children(list)) {
        constexpr blobmsg_policy_entry policy[] = {{"source", BLOBMSG_TYPE_STRING},
                                                   {"destination", BLOBMSG_TYPE_STRING},
                                                   {"type", BLOBMSG_TYPE_STRING},
                                                   {"options", BLOBMSG_TYPE_ARRAY}};
        const auto [source, destination, type, options] = blobmsg_fields(policy, entry);
        if (!destination)
            return ENODATA;
        const std::string target{blobmsg_get_string(destination)};
        if (!target.starts_with('/'))
            return EINVAL;
        const mount_options parsed = parse_mount_options(options);
        const std::string_view type_text = type ? std::string_view{blobmsg_get_string(type)} : "";
        // Either the option or the type makes a bind mount. With type "bind" and only "ro" in the
        // options, MS_BIND is added below to give MS_RDONLY | MS_BIND, and the filesystem name is
        // left empty since the kernel ignores it for binds.
        const bool is_bind = (parsed.flags & MS_BIND) != 0 || type_text == "bind";
        mounts.add({.type = is_bind ? mount_entry::kind::bind : mount_entry::kind::filesystem,
                    .source = source ? std::string{blobmsg_get_string(source)} : std::string{},
                    .target = target,
                    .filesystem = is_bind ? std::string{} : std::string{type_text},
                    .flags = is_bind ? parsed.flags | MS_BIND : parsed.flags,
                    .propagation = parsed.propagation,
                    .options = parsed.options,
                    .required = !parsed.tolerate_failure});
    }
    return std::nullopt;
}

error read_rlimits(blob_attr list, jail_config& config) {
    // The position of a name is used as its resource number, so the order must match the RLIMIT_
    // constants: "RLIMIT_NOFILE" loses its prefix, is found at index 7 and becomes resource 7.
    constexpr std::string_view names[] = {"CPU",      "FSIZE",  "DATA",    "STACK", "CORE",  "RSS",
                                          "NPROC",    "NOFILE", "MEMLOCK", "AS",    "LOCKS", "SIGPENDING",
                                          "MSGQUEUE", "NICE",   "RTPRIO",  "RTTIME"};
    for (const blob_attr entry : blobmsg_children(list)) {
        constexpr blobmsg_policy_entry policy[] = {
            {"type", BLOBMSG_TYPE_STRING}, {"soft", BLOBMSG_CAST_INT64}, {"hard", BLOBMSG_CAST_INT64}};
        const auto [type, soft, hard] = blobmsg_fields(policy, entry);
        if (!type || !soft || !hard)
            return ENODATA;
        std::string_view name = blobmsg_get_string(type);
        if (!consume_prefix(name, "RLIMIT_"))
            return EINVAL;
        const auto found = std::ranges::find(names, name);
        if (found == std::end(names))
            return EINVAL;
        const int resource = static_cast<int>(found - std::begin(names));
        // A second entry for the same resource is refused, as is one for a limit that config
        // already held, rather than letting the later value win.
        if (std::ranges::any_of(config.rlimits,
                                [&](const resource_limit& limit) { return limit.resource == resource; }))
            return EINVAL;
        config.rlimits.push_back(
            {resource, static_cast<rlim_t>(blobmsg_cast_u64(soft)), static_cast<rlim_t>(blobmsg_cast_u64(hard))});
    }
    return std::nullopt;
}

// Members that are left out keep what config already holds. The primary group is read before the
// additional ones because these are compared with it.
error read_user(blob_attr user, jail_config& config) {
    constexpr blobmsg_policy_entry policy[] = {{"uid", BLOBMSG_CAST_INT64},
                                               {"gid", BLOBMSG_CAST_INT64},
                                               {"umask", BLOBMSG_CAST_INT64},
                                               {"additionalGids", BLOBMSG_TYPE_ARRAY}};
    const auto [uid, gid, mask, additional] = blobmsg_fields(policy, user);
    if (uid)
        config.uid = static_cast<uid_t>(blobmsg_cast_u64(uid));
    if (gid)
        config.gid = static_cast<gid_t>(blobmsg_cast_u64(gid));
    if (mask)
        config.umask = static_cast<mode_t>(blobmsg_cast_u64(mask));
    for (const blob_attr each : blobmsg_children(additional)) {
        if (!is_integer(each))
            return EINVAL;
        const auto group = static_cast<gid_t>(blobmsg_cast_u64(each));
        // The primary group is not repeated among the additional ones: gid 100 with additionalGids
        // [100, 101] adds only 101. Without a primary group every number is kept.
        if (!config.gid || group != *config.gid)
            config.additional_gids.push_back(group);
    }
    if (config.debug)
        jail_debug("jail: read %zu additional groups\n", config.additional_gids.size());
    return std::nullopt;
}

error read_process(blob_attr process, jail_config& config) {
    constexpr blobmsg_policy_entry policy[] = {{"args", BLOBMSG_TYPE_ARRAY},
                                               {"env", BLOBMSG_TYPE_ARRAY},
                                               {"cwd", BLOBMSG_TYPE_STRING},
                                               {"terminal", BLOBMSG_TYPE_BOOL},
                                               {"noNewPrivileges", BLOBMSG_TYPE_BOOL},
                                               {"oomScoreAdj"},
                                               {"capabilities", BLOBMSG_TYPE_TABLE},
                                               {"rlimits", BLOBMSG_TYPE_ARRAY},
                                               {"user", BLOBMSG_TYPE_TABLE}};
    const auto [args, env, cwd, terminal, no_new_privs, oom, capabilities, rlimits, user] =
        blobmsg_fields(policy, process);
    if (!args)
        return ENODATA;
    const auto command = strings(args);
    if (!command || command->empty())
        return EINVAL;
    config.command = *command;
    if (env) {
        const auto environment = strings(env);
        if (!environment)
            return EINVAL;
        config.environment = *environment;
    }
    if (cwd)
        config.cwd = std::string{blobmsg_get_string(cwd)};
    // These two can only be switched on here: a bundle that says false doesn't undo a true that
    // config already held.
    config.console = config.console || blobmsg_get_bool(terminal);
    config.no_new_privs = config.no_new_privs || blobmsg_get_bool(no_new_privs);
    // The policy names no type for this member, so is_integer has to refuse strings and booleans
    // by hand. The bounds are the kernel's own for oom_score_adj, and both ends are valid: -1000
    // passes, -1001 gives ERANGE.
    if (oom) {
        if (!is_integer(oom))
            return EINVAL;
        const int64_t value = blobmsg_cast_s64(oom);
        if (value < -1000 || value > 1000)
            return ERANGE;
        config.oom_score_adj = static_cast<int>(value);
    }
    if (capabilities) {
        const auto sets = read_capabilities(capabilities);
        if (!sets)
            return EINVAL;
        config.capabilities = *sets;
    }
    if (rlimits)
        if (const auto failure = read_rlimits(rlimits, config))
            return failure;
    if (user)
        return read_user(user, config);
    return std::nullopt;
}

// Fills config.hooks stage by stage, keeping the order of the entries within a stage. The index in
// stages is the index in config.hooks, so both must keep the same order.
error read_hooks(blob_attr hooks, jail_config& config) {
    constexpr std::string_view stages[] = {"createRuntime", "createContainer", "startContainer", "poststart",
                                           "poststop"};
    if (blobmsg_find(hooks, "prestart"))
        jail_error("jail: warning: ignoring deprecated prestart hook\n");
    int count = 0;
    for (size_t stage = 0; stage < std::size(stages); ++stage) {
        for (const blob_attr entry : blobmsg_children(blobmsg_find(hooks, stages[stage], BLOBMSG_TYPE_ARRAY))) {
            constexpr blobmsg_policy_entry policy[] = {{"path", BLOBMSG_TYPE_STRING},
                                                       {"args", BLOBMSG_TYPE_ARRAY},
                                                       {"env", BLOBMSG_TYPE_ARRAY},
                                                       {"timeout", BLOBMSG_CAST_INT64}};
            const auto [path, args, env, timeout] = blobmsg_fields(policy, entry);
            if (!path)
                return ENODATA;
            hook each{.path = std::string{blobmsg_get_string(path)}};
            const auto arguments = strings(args);
            const auto environment = strings(env);
            if (!arguments || !environment)
                return EINVAL;
            each.args = *arguments;
            each.env = *environment;
            // Clamped before the narrowing to int: -5 becomes 0 and 5000000000 becomes 2147483647,
            // where a plain cast would give 705032704.
            if (timeout)
                each.timeout = static_cast<int>(std::clamp<int64_t>(blobmsg_cast_s64(timeout), 0, INT32_MAX));
            config.hooks[stage].push_back(std::move(each));
            ++count;
        }
    }
    if (config.debug)
        jail_debug("jail: added %d hooks\n", count);
    return std::nullopt;
}

// Sorts the listed namespaces into two kinds: an entry without a path adds a clone flag to
// config.namespaces, and one with a path leaves an open descriptor in config.joined. A type may be
// listed once only, whichever kind it is.
error read_namespaces(blob_attr list, jail_config& config) {
    std::array<bool, static_cast<size_t>(ns::count)> named{};
    for (const blob_attr entry : blobmsg_children(list)) {
        constexpr blobmsg_policy_entry policy[] = {{"type", BLOBMSG_TYPE_STRING}, {"path", BLOBMSG_TYPE_STRING}};
        const auto [type, path] = blobmsg_fields(policy, entry);
        if (!type)
            return ENODATA;
        const auto which = namespace_from_word(blobmsg_get_string(type));
        if (!which)
            return EINVAL;
        if (*which == ns::time)
            return ENOTSUP;
        const auto index = static_cast<size_t>(*which);
        if (named[index])
            return EINVAL;
        named[index] = true;
        const auto& kind = namespace_kinds[index];
        if (!path) {
            config.namespaces |= static_cast<unsigned>(kind.clone_flag);
            continue;
        }
        const std::string file{blobmsg_get_string(path)};
        if (config.debug)
            jail_debug("jail: opening existing %s namespace from path %s\n", kind.proc_name, file.c_str());
        // Opened while reading, so the descriptor pins the namespace: it stays alive even if the
        // path goes away before it is joined.
        auto fd = open_file(file, O_RDONLY);
        if (!fd)
            return fd.error();
        // The kernel answers with the CLONE_NEW constant of the descriptor's namespace. A network
        // namespace listed under the IPC type, or a file that is no namespace, for which ioctl
        // returns -1, is refused here rather than when it is joined.
        if (ioctl(fd->get(), NS_GET_NSTYPE) != kind.clone_flag)
            return EINVAL;
        if (config.debug)
            jail_debug("jail: opened existing %s namespace got filehandler %u\n", kind.proc_name,
                       static_cast<unsigned>(fd->get()));
        config.joined[index] = std::move(*fd);
    }
    return std::nullopt;
}

error read_devices(blob_attr list, jail_config& config) {
    for (const blob_attr entry : blobmsg_children(list)) {
        constexpr blobmsg_policy_entry policy[] = {{"type", BLOBMSG_TYPE_STRING},    {"path", BLOBMSG_TYPE_STRING},
                                                   {"major", BLOBMSG_CAST_INT64},    {"minor", BLOBMSG_CAST_INT64},
                                                   {"fileMode", BLOBMSG_CAST_INT64}, {"uid", BLOBMSG_CAST_INT64},
                                                   {"gid", BLOBMSG_CAST_INT64}};
        const auto [type, path, major, minor, mode, uid, gid] = blobmsg_fields(policy, entry);
        if (!type || !path)
            return ENODATA;
        const std::string_view kind = blobmsg_get_string(type);
        mode_t file_type = 0;
        // "c" and "u" both give a character device, as mknod knows no difference. "p" is a FIFO,
        // which has no device number, hence its exemption from major and minor below.
        if (kind == "c" || kind == "u")
            file_type = S_IFCHR;
        else if (kind == "b")
            file_type = S_IFBLK;
        else if (kind == "p")
            file_type = S_IFIFO;
        else
            return EINVAL;
        if (file_type != S_IFIFO && (!major || !minor))
            return ENODATA;
        // Only the permission bits of fileMode are kept, so the file type comes from the type
        // member alone: 8630, which is octal 020666, is cut to 0666 and then joined with
        // file_type. Without fileMode the node gets 0666.
        device_node node{.path = std::string{blobmsg_get_string(path)},
                         .mode = file_type | static_cast<mode_t>(mode ? blobmsg_cast_u64(mode) & 07777 : 0666),
                         .device = makedev(static_cast<unsigned>(blobmsg_cast_u64(major)),
                                           static_cast<unsigned>(blobmsg_cast_u64(minor)))};
        // The path is checked as text, so any ".." is refused, even within a name: "/dev/../etc/x"
        // and "/dev/a..b" both fail.
        if (!node.path.starts_with("/dev/") || node.path.contains(".."))
            return EINVAL;
        if (uid)
            node.uid = static_cast<uid_t>(blobmsg_cast_u64(uid));
        if (gid)
            node.gid = static_cast<gid_t>(blobmsg_cast_u64(gid));
        if (config.debug)
            jail_debug("jail: read device %s (%s)\n", node.path.c_str(), std::string{kind}.c_str());
        config.devices.push_back(std::move(node));
    }
    return std::nullopt;
}

// Shared by the user and group maps, which have the same form: size ids starting at containerID
// stand for those starting at hostID. With 0, 100000 and 65536, id 1000 inside is 101000 outside.
// An entry that lacks one of the three is ENODATA.
error read_mappings(blob_attr list, std::vector<id_mapping>& mappings) {
    for (const blob_attr entry : blobmsg_children(list)) {
        constexpr blobmsg_policy_entry policy[] = {
            {"containerID", BLOBMSG_CAST_INT64}, {"hostID", BLOBMSG_CAST_INT64}, {"size", BLOBMSG_CAST_INT64}};
        const auto [inside, outside, size] = blobmsg_fields(policy, entry);
        if (!inside || !outside || !size)
            return ENODATA;
        mappings.push_back({static_cast<uint32_t>(blobmsg_cast_u64(inside)),
                            static_cast<uint32_t>(blobmsg_cast_u64(outside)),
                            static_cast<uint32_t>(blobmsg_cast_u64(size))});
    }
    return std::nullopt;
}

// config.name must be set before this runs, as it goes into the choice of the cgroup directory
// whether or not the bundle gives a path.
error read_linux(blob_attr section, jail_config& config, mount_list& mounts) {
    constexpr blobmsg_policy_entry policy[] = {
        {"cgroupsPath", BLOBMSG_TYPE_STRING}, {"resources", BLOBMSG_TYPE_TABLE},   {"seccomp", BLOBMSG_TYPE_TABLE},
        {"sysctl", BLOBMSG_TYPE_TABLE},       {"namespaces", BLOBMSG_TYPE_ARRAY},  {"devices", BLOBMSG_TYPE_ARRAY},
        {"uidMappings", BLOBMSG_TYPE_ARRAY},  {"gidMappings", BLOBMSG_TYPE_ARRAY}, {"maskedPaths", BLOBMSG_TYPE_ARRAY},
        {"readonlyPaths", BLOBMSG_TYPE_ARRAY}};
    const auto [path, resources, seccomp, sysctl, namespaces, devices, uids, gids, masked, read_only] =
        blobmsg_fields(policy, section);

    config.cgroup_path =
        cgroup_directory(config.name, path ? std::optional<std::string_view>{blobmsg_get_string(path)} : std::nullopt);
    if (!config.cgroup_path)
        return ERANGE;
    if (resources) {
        // read_resources may fill this beside the cgroup values; a device program is compiled only
        // if it did.
        std::optional<device_rules> rules;
        if (const auto failure = read_resources(resources, config.cgroup_values, rules))
            return failure;
        if (rules)
            config.device_program = compile_device_rules(*rules, config.debug > 0);
    }
    if (seccomp) {
        // A policy that can't be compiled ends the reading, so the bundle isn't accepted without
        // the filter that it asks for.
        config.seccomp_filter = compile_seccomp_policy(seccomp, {.debug = config.debug > 0});
        if (!config.seccomp_filter)
            return EINVAL;
    }
    for (const blob_attr value : blobmsg_children(sysctl)) {
        // Only plain dotted names pass: "net/ipv4/ip_forward" and "net..x" are refused, so a key
        // can't carry a path of its own. Values must be strings, so a bare JSON number is refused
        // too. A key that config already held is overwritten.
        const std::string key{blobmsg_name(value)};
        if (blobmsg_type_of(value) != BLOBMSG_TYPE_STRING || key.empty() || key.contains('/') || key.contains(".."))
            return EINVAL;
        config.sysctl[key] = blobmsg_get_string(value);
    }
    if (const auto failure = read_namespaces(namespaces, config))
        return failure;
    if (const auto failure = read_devices(devices, config))
        return failure;
    if (uids) {
        if (const auto failure = read_mappings(uids, config.uid_mappings))
            return failure;
        if (const auto failure = read_mappings(gids, config.gid_mappings))
            return failure;
    }
    // Both lists are checked before either is used, so a malformed one adds no masks and no
    // read-only entries.
    const auto masked_paths = strings(masked);
    const auto read_only_paths = strings(read_only);
    if (!masked_paths || !read_only_paths)
        return EINVAL;
    for (const std::string& each : *masked_paths)
        mounts.add_mask(each);
    // A path is made read-only by binding it onto itself, along with what is mounted below it, and
    // asking for MS_RDONLY on that bind; the file system around it keeps its own flags.
    for (const std::string& each : *read_only_paths)
        mounts.add({.source = each, .target = each, .flags = MS_BIND | MS_REC | MS_RDONLY, .inner = true});
    return std::nullopt;
}

// The namespace whose setting a sysctl key is: net.*, the System V IPC and message-queue limits, and the two names of
// the UTS namespace. Every other key is the host's whatever namespaces the container has.
std::optional<ns> sysctl_namespace(std::string_view key) {
    // Prefixes without a dot at the end cover a family: "kernel.shm" takes in kernel.shmmax and
    // kernel.shmall, and "kernel.sem" also the key of just that name.
    constexpr std::string_view ipc_prefixes[] = {"kernel.shm", "kernel.msg", "kernel.sem", "fs.mqueue."};
    if (key.starts_with("net."))
        return ns::net;
    if (std::ranges::any_of(ipc_prefixes, [&](std::string_view prefix) { return key.starts_with(prefix); }))
        return ns::ipc;
    if (key == "kernel.hostname" || key == "kernel.domainname")
        return ns::uts;
    return std::nullopt;
}

// A namespace of the container's own: created for it, or joined and not the one that vozez itself is in.
bool owns(const jail_config& config, ns which) {
    // A namespace still to be created can't be the host's, so there is nothing to compare.
    if (config.has(which))
        return true;
    if (!config.joins(which))
        return false;
    // Two namespace files refer to the same namespace exactly when device and inode number agree.
    // If either stat fails the answer is false, so doubt counts as the host's namespace and the
    // setting is refused.
    struct stat joined{};
    struct stat own{};
    const auto& kind = namespace_kinds[static_cast<size_t>(which)];
    return fstat(config.joined[static_cast<size_t>(which)].get(), &joined) == 0 &&
           stat(strprintf("/proc/self/ns/%s", kind.proc_name).c_str(), &own) == 0 &&
           (joined.st_dev != own.st_dev || joined.st_ino != own.st_ino);
}

// A bundle changes nothing of the host: what it sets must lie in namespaces of its own.
error check_host_untouched(const jail_config& config) {
    for (const auto& [key, value] : config.sysctl) {
        const auto which = sysctl_namespace(key);
        if (!which) {
            jail_error("jail: sysctl %s belongs to no namespace and would change the host\n", key.c_str());
            return EPERM;
        }
        if (!owns(config, *which)) {
            jail_error("jail: sysctl %s needs a %s namespace of the container's own\n", key.c_str(),
                       namespace_kinds[static_cast<size_t>(*which)].proc_name);
            return EPERM;
        }
    }
    // An empty host name counts as none and needs no uts namespace.
    if (config.hostname && !config.hostname->empty() && !owns(config, ns::uts)) {
        jail_error("jail: hostname %s needs a uts namespace of the container's own\n", config.hostname->c_str());
        return EPERM;
    }
    return std::nullopt;
}

} // namespace

// Goes through the words from left to right, so a later one wins: "ro", "rw" ends without
// MS_RDONLY, and of two propagation words the second stays.
mount_options parse_mount_options(blob_attr options) {
    mount_options parsed;
    std::vector<std::string_view> filesystem;
    for (const blob_attr each : blobmsg_children(options)) {
        const std::string_view option = blobmsg_get_string(each);
        if (const auto flag = std::ranges::find(flag_options, option, &flag_option::name);
            flag != std::end(flag_options)) {
            if (flag->set)
                parsed.flags |= flag->flag;
            else
                parsed.flags &= ~flag->flag;
        } else if (option == "bind") {
            parsed.flags |= MS_BIND; // keeps what came before, such as "ro"
        } else if (option == "rbind") {
            parsed.flags |= MS_BIND | MS_REC;
        } else if (option == "defaults") {
            // Clears every flag collected so far, MS_BIND included, but not the propagation:
            // "noexec", "defaults", "nosuid" leaves MS_NOSUID alone.
            parsed.flags = 0;
        } else if (const auto kind = std::ranges::find(propagation_options, option,
                                                       &std::pair<std::string_view, unsigned long>::first);
                   kind != std::end(propagation_options)) {
            parsed.propagation = kind->second;
        } else if (option == "nofail") {
            parsed.tolerate_failure = true;
        } else if (option == "auto" || option == "noauto" || option == "user" || option == "group" ||
                   option == "_netdev") {
            // These words are meant for mount(8) and fstab handling, not for the kernel; if they
            // were passed on as options, a file system could reject them.
            if (debug_level)
                jail_debug("jail: ignoring built-in mount option %s\n", std::string{option}.c_str());
        } else {
            filesystem.push_back(option);
        }
    }
    // Words not recognised above keep their order: "size=64k", "ro", "mode=755" gives
    // "size=64k,mode=755" with MS_RDONLY in flags.
    parsed.options = join(filesystem, ",");
    if (debug_level)
        jail_debug("jail: mount flags(%08lx) propagation(%08lx) fsopts \"%s\"\n", parsed.flags, parsed.propagation,
                   parsed.options.c_str());
    return parsed;
}

std::optional<int> read_bundle_config(blob_attr bundle, const std::string& directory, jail_config& config,
                                      mount_list& mounts) {
    constexpr blobmsg_policy_entry policy[] = {
        {"ociVersion", BLOBMSG_TYPE_STRING}, {"hostname", BLOBMSG_TYPE_STRING},  {"process", BLOBMSG_TYPE_TABLE},
        {"root", BLOBMSG_TYPE_TABLE},        {"mounts", BLOBMSG_TYPE_ARRAY},     {"hooks", BLOBMSG_TYPE_TABLE},
        {"linux", BLOBMSG_TYPE_TABLE},       {"annotations", BLOBMSG_TYPE_TABLE}};
    const auto [version, hostname, process, root, mount_table, hooks, linux_section, annotations] =
        blobmsg_fields(policy, bundle);
    if (!version)
        return ENODATA;
    // Compared as a prefix, so the patch level doesn't matter: "1.0.2" passes, "1.1.0" gives
    // ENOTSUP.
    if (!std::string_view{blobmsg_get_string(version)}.starts_with("1.0")) {
        jail_error("jail: unsupported ociVersion %s\n", blobmsg_get_string(version).c_str());
        return ENOTSUP;
    }
    if (!process || !root || !mount_table)
        return ENODATA;
    if (hostname)
        config.hostname = std::string{blobmsg_get_string(hostname)};
    if (const auto failure = read_process(process, config))
        return failure;

    constexpr blobmsg_policy_entry root_policy[] = {{"path", BLOBMSG_TYPE_STRING}, {"readonly", BLOBMSG_TYPE_BOOL}};
    const auto [root_path, read_only] = blobmsg_fields(root_policy, root);
    if (!root_path)
        return ENODATA;
    const std::string path{blobmsg_get_string(root_path)};
    // A relative root is taken from the bundle's directory, not from the working directory:
    // "rootfs" in /srv/b becomes /srv/b/rootfs. An error from real_path is returned as it is.
    const auto resolved = real_path(path.starts_with('/') ? path : directory + "/" + path);
    if (!resolved)
        return resolved.error();
    config.extroot = *resolved;
    config.read_only_root = config.read_only_root || blobmsg_get_bool(read_only);

    if (const auto failure = read_mounts(mount_table, mounts))
        return failure;
    if (hooks)
        if (const auto failure = read_hooks(hooks, config))
            return failure;
    if (linux_section)
        if (const auto failure = read_linux(linux_section, config, mounts))
            return failure;
    if (annotations)
        config.annotations = owned_blob{annotations};
    // Runs even without a linux section, when a host name alone is enough to be refused unless
    // config already had a uts namespace of its own.
    return check_host_untouched(config);
}

// Looks for the file first so that a missing one is ENOENT and one that doesn't parse is EINVAL.
// The parsed tree lives in bundle until this function returns, after which nothing in config may
// point into it.
std::optional<int> read_bundle(const std::string& directory, jail_config& config, mount_list& mounts) {
    const std::string file = directory + "/config.json";
    if (!path_exists(file))
        return ENOENT;
    blob_buf bundle;
    if (!blobmsg_add_json_from_file(bundle, file))
        return EINVAL;
    return read_bundle_config(bundle.head(), directory, config, mounts);
}

} // namespace vx::jail
