#include "jail/vozez/rootfs.h"

#include "core/files.h"
#include "jail/vozez/log.h"

#include <cstdlib>
#include <cstring>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vx::jail {
namespace {

struct default_device {
    const char* path;
    mode_t mode;
    unsigned major;
    unsigned minor;
    gid_t group;
};

constexpr default_device default_devices[] = {
    {"/dev/null", 0666, 1, 3, 0},   {"/dev/zero", 0666, 1, 5, 0},    {"/dev/full", 0666, 1, 7, 0},
    {"/dev/random", 0666, 1, 8, 0}, {"/dev/urandom", 0666, 1, 9, 0}, {"/dev/tty", 0660, 5, 0, 5},
};

// --- Paths that stay inside the root ---

std::string relative(std::string_view path) {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return path.empty() ? std::string{"."} : std::string{path};
}

sys_result<unique_fd> open_in_root(int root, std::string_view path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative(path);
    const long fd = retry_on_eintr([&] { return syscall(SYS_openat2, root, name.c_str(), &how, sizeof how); });
    if (fd < 0)
        return last_error();
    return unique_fd{static_cast<int>(fd)};
}

std::string fd_path(const unique_fd& fd) {
    return strprintf("/proc/self/fd/%d", fd.get());
}

// Makes each missing directory of the path, one component at a time below the root.
bool make_directories(int root, std::string_view path, mode_t mode) {
    std::string prefix;
    for (const std::string_view component : split_words(path, "/")) {
        auto parent = open_in_root(root, prefix.empty() ? "." : prefix, O_PATH | O_DIRECTORY);
        if (!parent)
            return false;
        const std::string name{component};
        if (mkdirat(parent->get(), name.c_str(), mode) < 0 && errno != EEXIST)
            return false;
        prefix += "/" + name;
    }
    return true;
}

// An empty file to mount over, unless something is there already; never follows a link out.
bool make_file(int root, std::string_view path, mode_t mode = 0644) {
    if (!make_directories(root, directory_name(path), 0755))
        return false;
    auto parent = open_in_root(root, directory_name(path), O_PATH | O_DIRECTORY);
    if (!parent)
        return false;
    const std::string name{base_name(path)};
    const unique_fd file{
        openat(parent->get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode)};
    return file || errno == EEXIST;
}

// The per-mount flags of a mount(2) flag word, as a change to those that a new bind mount has.
mount_attr attributes_of(unsigned long flags) {
    mount_attr attributes{};
    const std::pair<unsigned long, uint64_t> table[] = {{MS_RDONLY, MOUNT_ATTR_RDONLY},
                                                        {MS_NOSUID, MOUNT_ATTR_NOSUID},
                                                        {MS_NODEV, MOUNT_ATTR_NODEV},
                                                        {MS_NOEXEC, MOUNT_ATTR_NOEXEC},
                                                        {MS_NODIRATIME, MOUNT_ATTR_NODIRATIME}};
    // What is not asked for stays as the source has it: the kernel's locked flags cannot be cleared.
    for (const auto& [flag, attribute] : table)
        if (flags & flag)
            attributes.attr_set |= attribute;
    if (!(flags & MS_RDONLY))
        attributes.attr_clr |= MOUNT_ATTR_RDONLY;
    if (flags & (MS_NOATIME | MS_STRICTATIME | MS_RELATIME)) {
        attributes.attr_clr |= MOUNT_ATTR__ATIME;
        attributes.attr_set |= flags & MS_NOATIME       ? MOUNT_ATTR_NOATIME
                               : flags & MS_STRICTATIME ? MOUNT_ATTR_STRICTATIME
                                                        : MOUNT_ATTR_RELATIME;
    }
    return attributes;
}

bool set_attributes(int fd, const mount_attr& attributes, bool recursive) {
    mount_attr copy = attributes;
    return mount_setattr(fd, "", AT_EMPTY_PATH | (recursive ? AT_RECURSIVE : 0), &copy, sizeof copy) == 0;
}

bool set_propagation(int root, const mount_entry& entry) {
    if (!entry.propagation)
        return true;
    auto target = open_in_root(root, entry.target, O_PATH);
    mount_attr attributes{};
    attributes.propagation = entry.propagation & (MS_PRIVATE | MS_SLAVE | MS_SHARED | MS_UNBINDABLE);
    if (!target || !set_attributes(target->get(), attributes, (entry.propagation & MS_REC) != 0)) {
        jail_error("jail: failed to mount --make-... %s \n", entry.target.c_str());
        return false;
    }
    return true;
}

class root_builder {
public:
    root_builder(const root_layout& layout, int root, std::string mask_file)
        : layout_{layout}, root_{root}, mask_file_{std::move(mask_file)} {}

    bool mount(const mount_entry& entry) const {
        const bool done = entry.type == mount_entry::kind::mask   ? mask(entry)
                          : entry.type == mount_entry::kind::bind ? bind(entry)
                                                                  : filesystem(entry);
        return (done && set_propagation(root_, entry)) || !entry.required;
    }

    bool mask(const mount_entry& entry) const {
        auto target = open_in_root(root_, entry.target, O_PATH);
        if (!target)
            return true; // nothing there to hide
        struct stat status{};
        if (fstat(target->get(), &status) < 0)
            return false;
        constexpr unsigned long hidden = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME;
        if (S_ISDIR(status.st_mode)) {
            if (::mount("none", fd_path(*target).c_str(), "tmpfs", hidden, "size=0,mode=000") < 0)
                return false;
        } else {
            if (::mount(mask_file_.c_str(), fd_path(*target).c_str(), nullptr, MS_BIND, nullptr) < 0)
                return false;
            auto mounted = open_in_root(root_, entry.target, O_PATH);
            if (!mounted || !set_attributes(mounted->get(), attributes_of(hidden), false))
                return false;
        }
        if (debug_level)
            jail_debug("jail: masked path %s\n", entry.target.c_str());
        return true;
    }

    bool bind(const mount_entry& entry) const {
        // A source inside the jail resolves there too: a link in a root that the jailed program can write must not
        // lead the bind out to the host's files.
        sys_result<unique_fd> inner_source = entry.inner ? open_in_root(root_, entry.source, O_PATH) : unique_fd{};
        const std::string source = entry.inner ? concat(layout_.root, entry.source) : entry.source;
        const std::string from = entry.inner && inner_source ? fd_path(*inner_source) : source;
        struct stat status{};
        if (!inner_source || stat(from.c_str(), &status) < 0) {
            if (entry.required)
                jail_error("jail: stat(%s) failed: %m\n", source.c_str());
            return false;
        }
        const bool created =
            S_ISDIR(status.st_mode) ? make_directories(root_, entry.target, 0755) : make_file(root_, entry.target);
        auto target = created ? open_in_root(root_, entry.target, O_PATH) : last_error();
        if (!target) {
            jail_error("jail: failed to create mount target %s: %m\n", entry.target.c_str());
            return false;
        }
        if (debug_level)
            jail_debug("jail: mount -B %s %s (%s)\n", source.c_str(), entry.target.c_str(),
                       entry.flags & MS_RDONLY ? "ro" : "rw");
        if (::mount(from.c_str(), fd_path(*target).c_str(), nullptr, MS_BIND | (entry.flags & MS_REC), nullptr) < 0) {
            jail_error("jail: failed to mount -B %s %s: %m\n", source.c_str(), entry.target.c_str());
            return false;
        }
        // The flags of the new mount, which the kernel's locked ones survive.
        auto mounted = open_in_root(root_, entry.target, O_PATH);
        if (!mounted || !set_attributes(mounted->get(), attributes_of(entry.flags), false)) {
            jail_error("jail: failed to mount -B %s %s: %m\n", source.c_str(), entry.target.c_str());
            return false;
        }
        return true;
    }

    bool filesystem(const mount_entry& entry) const {
        auto target =
            make_directories(root_, entry.target, 0755) ? open_in_root(root_, entry.target, O_PATH) : last_error();
        const std::string type = entry.filesystem.empty()       ? "none"
                                 : entry.filesystem == "cgroup" ? "cgroup2"
                                                                : entry.filesystem;
        if (debug_level)
            jail_debug("jail: mount %s %s (%s)\n", entry.source.c_str(), entry.target.c_str(),
                       entry.flags & MS_RDONLY ? "ro" : "rw");
        if (!target ||
            ::mount(entry.source.empty() ? type.c_str() : entry.source.c_str(), fd_path(*target).c_str(), type.c_str(),
                    entry.flags & ~MS_REC, entry.options.empty() ? nullptr : entry.options.c_str()) < 0) {
            // The same file system is there already, as an external root brings it.
            if (target && errno == EBUSY)
                return true;
            if (entry.required)
                jail_error("jail: failed to mount %s %s: %m\n", entry.source.c_str(), entry.target.c_str());
            return false;
        }
        return true;
    }

private:
    const root_layout& layout_;
    int root_;
    std::string mask_file_;
};

bool apply_sysctl(const jail_config& config, const std::string& root) {
    if (config.sysctl.empty())
        return true;
    const std::string proc = root + "/proc";
    if ((mkdir(proc.c_str(), 0700) < 0 && errno != EEXIST) ||
        mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME, nullptr) < 0)
        return false;
    bool ok = true;
    for (const auto& [key, value] : config.sysctl) {
        std::string path = proc + "/sys/" + key;
        std::ranges::replace(path.begin() + static_cast<ptrdiff_t>(proc.size() + 5), path.end(), '.', '/');
        if (debug_level)
            jail_debug("jail: sysctl: writing '%s' to %s\n", value.c_str(), path.c_str());
        auto fd = open_file(path, O_WRONLY);
        if (!fd) {
            jail_error("jail: sysctl: can't open %s\n", path.c_str());
            ok = false;
        } else if (!write_all(fd->get(), value)) {
            jail_error("jail: sysctl: write to %s\n", path.c_str());
            ok = false;
        }
    }
    umount2(proc.c_str(), MNT_DETACH);
    rmdir(proc.c_str());
    return ok;
}

bool make_overlay(const std::string& root, const std::string& directory) {
    const std::string upper = directory + "/upper";
    const std::string work = directory + "/work";
    for (const std::string& path : {upper, work, upper + "/etc"})
        if (mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
            return false;
    // The upper directory is the jailed program's to write: a link it left there must not lead out of it.
    const std::string resolv = upper + "/etc/resolv.conf";
    auto upper_fd = open_file(upper, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    auto etc = upper_fd ? open_in_root(upper_fd->get(), "etc", O_PATH | O_DIRECTORY) : std::move(upper_fd);
    constexpr int create = O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    const unique_fd file{etc ? openat(etc->get(), "resolv.conf", create, 0644) : -1};
    if (!file && errno != EEXIST) {
        jail_error("jail: creat(%s) failed: %m\n", resolv.c_str());
        return false;
    }
    const std::string options =
        strprintf("lowerdir=%s,upperdir=%s,workdir=%s", root.c_str(), upper.c_str(), work.c_str());
    if (debug_level)
        jail_debug("jail: mount -t overlay %s %s (%s)\n", root.c_str(), root.c_str(), options.c_str());
    return mount("overlay", root.c_str(), "overlay", MS_NOATIME, options.c_str()) == 0;
}

bool create_devices(const jail_config& config) {
    const auto node = [](const device_node& device) {
        if (!device.path.starts_with("/dev"))
            return false;
        const std::string directory{directory_name(device.path)};
        if (!is_directory(directory)) {
            if (debug_level)
                jail_debug("jail: creating directory %s\n", directory.c_str());
            if (!mkdir_p(directory, 0755))
                return false;
        }
        if (debug_level)
            jail_debug("jail: creating %s (mode=%08o)\n", device.path.c_str(), device.mode);
        if (mknod(device.path.c_str(), device.mode, device.device) < 0 && errno != EEXIST)
            return false;
        return !(device.uid || device.gid) || chown(device.path.c_str(), device.uid.value_or(static_cast<uid_t>(-1)),
                                                    device.gid.value_or(static_cast<gid_t>(-1))) == 0;
    };
    for (const device_node& device : config.devices)
        if (!node(device))
            return false;
    // In a user namespace mknod is refused: the host's nodes are bound there instead.
    if (config.has(ns::user) || config.joins(ns::user))
        return true;
    for (const auto& [path, mode, major, minor, group] : default_devices)
        if (!node({path, S_IFCHR | mode, makedev(major, minor), 0, group}))
            return false;
    return true;
}

void make_links() {
    const std::pair<const char*, const char*> links[] = {{"/dev/pts/ptmx", "/dev/ptmx"},
                                                         {"/proc/self/fd", "/dev/fd"},
                                                         {"/proc/self/fd/0", "/dev/stdin"},
                                                         {"/proc/self/fd/1", "/dev/stdout"},
                                                         {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto& [target, link] : links)
        if (symlink(target, link) < 0 && errno != EEXIST)
            jail_error("jail: symlink() failed to create link to %s\n", target);
}

} // namespace

std::string resolver_directory(std::string_view jail_name) {
    return concat("/tmp/resolv.conf-", jail_name, ".d");
}

void add_standard_mounts(const jail_config& config, mount_list& mounts) {
    constexpr unsigned long bind = MS_BIND;
    if ((config.user || config.group) && !config.extroot) {
        mounts.add_bind("/etc/passwd", "/etc/passwd", true, false);
        mounts.add_bind("/etc/group", "/etc/group", true, false);
    }
    if (!config.joins(ns::net)) {
        if (!config.has(ns::net)) {
            mounts.add_bind("/etc/resolv.conf", "/etc/resolv.conf", true, false);
        } else {
            const std::string directory = resolver_directory(config.name);
            if (mkdir(directory.c_str(), 0755) < 0 && errno != EEXIST)
                jail_error("jail: mkdir(%s) failed: %m\n", directory.c_str());
            mounts.add({.source = directory, .target = "/dev/resolv.conf.d", .flags = bind | MS_RDONLY});
        }
    }
    mounts.add({.type = mount_entry::kind::filesystem,
                .source = "tmpfs",
                .target = "/dev",
                .filesystem = "tmpfs",
                .flags = MS_NOSUID | MS_NOEXEC | MS_NOATIME,
                .options = "size=1M",
                .required = true});
    mounts.add({.type = mount_entry::kind::filesystem,
                .source = "shm",
                .target = "/dev/shm",
                .filesystem = "tmpfs",
                .flags = MS_NOSUID | MS_NODEV | MS_NOEXEC,
                .options = "mode=1777",
                .required = true});
    mounts.add({.type = mount_entry::kind::filesystem,
                .source = "devpts",
                .target = "/dev/pts",
                .filesystem = "devpts",
                .flags = MS_NOSUID | MS_NOEXEC | MS_NOATIME,
                .options = "newinstance,ptmxmode=0666,mode=0620,gid=5"});
    if (config.has(ns::user) || config.joins(ns::user))
        for (const auto& device : default_devices)
            mounts.add_bind(device.path, device.path, false, true);
    if (config.procfs || config.bundle) {
        // In a user namespace the host's proc lends its access-time flag, which cannot differ there.
        const bool in_user_namespace = config.has(ns::user) || config.joins(ns::user);
        mounts.add({.type = mount_entry::kind::filesystem,
                    .source = "proc",
                    .target = "/proc",
                    .filesystem = "proc",
                    .flags = MS_NOSUID | MS_NODEV | MS_NOEXEC |
                             (in_user_namespace ? 0UL : static_cast<unsigned long>(MS_NOATIME)),
                    .required = true});
        mounts.add({.source = "/proc/sys", .target = "/proc/sys", .flags = bind | MS_RDONLY, .inner = true});
        // A network namespace of its own may set its own network.
        if (config.has(ns::net) || config.joins(ns::net))
            mounts.add({.source = "/proc/sys/net", .target = "/proc/sys/net", .flags = bind, .inner = true});
    }
    if (config.sysfs || config.bundle)
        mounts.add({.type = mount_entry::kind::filesystem,
                    .source = "sysfs",
                    .target = "/sys",
                    .filesystem = "sysfs",
                    .flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY,
                    .required = true});
}

bool build_root(const jail_config& config, const mount_list& mounts, const root_layout& layout,
                before_pivot_function before_pivot) {
    const mode_t old_umask = umask(0);
    const std::string& root = layout.root;

    if (!apply_sysctl(config, root)) {
        jail_error("jail: failed to apply sysctl values\n");
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        jail_error("jail: private mount failed %m\n");
        return false;
    }
    if (!config.extroot) {
        if (mount("tmpfs", root.c_str(), "tmpfs", MS_NOATIME, "mode=0755") < 0) {
            jail_error("jail: tmpfs mount failed %m\n");
            return false;
        }
    } else if (mount(config.extroot->c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0) {
        jail_error("jail: extroot mount failed %m\n");
        return false;
    }
    std::optional<std::string> overlay = config.overlay_dir;
    if (config.tmp_overlay_size && layout.overlay) {
        const std::string options = "mode=0755,size=" + *config.tmp_overlay_size;
        if (mount("tmpfs", layout.overlay->c_str(), "tmpfs", MS_NOATIME, options.c_str()) < 0) {
            jail_error("jail: failed to mount tmpfs for overlay (size=%s)\n", config.tmp_overlay_size->c_str());
            return false;
        }
        overlay = layout.overlay;
    }
    if (overlay && !make_overlay(root, *overlay)) {
        jail_error("jail: mount -t overlay %s failed: %m\n", root.c_str());
        return false;
    }
    if (chdir(root.c_str()) < 0) {
        jail_error("jail: chdir(%s) (jail_root) failed: %m\n", root.c_str());
        return false;
    }
    auto root_fd = open_file(root, O_PATH | O_DIRECTORY);
    if (!root_fd) {
        jail_error("jail: open(%s) (jail_root) failed: %s\n", root.c_str(), strerror(root_fd.error()));
        return false;
    }
    // The file that hides files lies in a directory of its own, which no one else can reach; it is made only for a
    // root that hides some.
    const bool masks = std::ranges::any_of(
        mounts.entries(), [](const auto& each) { return each.second.type == mount_entry::kind::mask; });
    std::string mask_directory = "/tmp/vozez-mask-XXXXXX";
    if (masks && !mkdtemp(mask_directory.data())) {
        jail_error("jail: mkdtemp(%s) failed: %m\n", mask_directory.c_str());
        return false;
    }
    const std::string mask_file = masks ? concat(mask_directory, "/.vozeznoafile") : std::string{};
    if (masks && !open_file(mask_file, O_CREAT | O_EXCL | O_WRONLY, 0)) {
        jail_error("jail: creat(%s) failed: %m\n", mask_file.c_str());
        rmdir(mask_directory.c_str());
        return false;
    }

    const root_builder builder{layout, root_fd->get(), mask_file};
    bool mounted = true;
    for (const auto& [target, entry] : mounts.entries())
        mounted = mounted && builder.mount(entry);
    // What is bound over masked files stays there without its name, which the host's /tmp must not keep.
    if (masks) {
        unlink(mask_file.c_str());
        rmdir(mask_directory.c_str());
    }
    if (!mounted) {
        jail_error("jail: mount_all() failed\n");
        return false;
    }
    if (config.has(ns::net) && !config.extroot) {
        mkdirat(root_fd->get(), "etc", 0755);
        if (symlinkat("/dev/resolv.conf.d/resolv.conf.auto", root_fd->get(), "etc/resolv.conf") < 0 && errno != EEXIST)
            jail_error("jail: symlink() failed to create link to /dev/resolv.conf.d/resolv.conf.auto\n");
    }
    if (layout.console) {
        // Only a mount point: what the program sees there is the terminal's own node.
        if (!make_file(root_fd->get(), "/dev/console", 0400))
            return false;
        auto target = open_in_root(root_fd->get(), "/dev/console", O_PATH);
        if (!target || mount(layout.console->c_str(), fd_path(*target).c_str(), nullptr, MS_BIND, nullptr) < 0) {
            jail_error("jail: failed to mount -B %s /dev/console: %m\n", layout.console->c_str());
            return false;
        }
    }
    if (!before_pivot())
        return false;

    // The old root is stacked over the new one and then detached: no directory for it is needed in a root that
    // may not be ours to write, as an external root in a user namespace is not.
    if (syscall(SYS_pivot_root, ".", ".") < 0) {
        jail_error("jail: pivot_root(%s, %s) failed: %m\n", root.c_str(), root.c_str());
        return false;
    }
    if (umount2(".", MNT_DETACH) < 0) {
        jail_error("jail: failed to detach the old root: %m\n");
        return false;
    }
    if (chdir("/") < 0) {
        jail_error("jail: chdir(/) (after pivot_root) failed: %m\n");
        return false;
    }

    if (!create_devices(config)) {
        jail_error("jail: create_devices() failed\n");
        return false;
    }
    make_links();
    if (config.read_only_root) {
        auto top = open_file("/", O_PATH | O_DIRECTORY);
        mount_attr attributes{};
        attributes.attr_set = MOUNT_ATTR_RDONLY;
        if (!top || !set_attributes(top->get(), attributes, false)) {
            jail_error("jail: failed to remount / read only: %m\n");
            return false;
        }
    }
    umask(old_umask);
    return true;
}

} // namespace vx::jail
