// What the jail's root file system is to hold: the mount list (one entry per target path, the first for a target
// wins) and the library list, filled by staging files with everything that they need to run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::jail {

struct mount_entry {
    enum class kind : uint8_t { bind, filesystem, mask };

    kind type = kind::bind;
    std::string source;
    std::string target;
    std::string filesystem; // for kind::filesystem; empty mounts "none"
    unsigned long flags = 0;
    unsigned long propagation = 0;
    std::string options;
    bool required = false; // a failure fails the jail
    bool inner = false;    // the source lies inside the jail
};

class mount_list {
public:
    // False when the target has an entry already, which stays.
    bool add(mount_entry entry);
    [[nodiscard]] bool contains(std::string_view target) const { return entries_.contains(std::string{target}); }
    // In the order of their targets.
    [[nodiscard]] const std::map<std::string, mount_entry, std::less<>>& entries() const { return entries_; }

    void add_bind(std::string_view source, std::string_view target, bool read_only, bool required);
    void add_mask(std::string_view target);

private:
    std::map<std::string, mount_entry, std::less<>> entries_;
};

// Stages paths and libraries into a mount list, following interpreters and needed libraries.
class stager {
public:
    explicit stager(mount_list& mounts) : mounts_{mounts} {}

    // "/lib", "/lib64", "/usr/lib", then those of the loader's configuration, each only when it exists.
    void add_library_directories(std::string_view ld_so_conf = "/etc/ld.so.conf");
    void add_library_directory(std::string path);

    // A path, or "source:target". False when the path is not absolute or its dependencies cannot be read.
    bool stage(std::string_view spec, bool read_only);
    // A library by name, or a path when the name holds a slash. One that is nowhere is skipped.
    bool stage_library(std::string_view name);

    // The host path of a library as the loader would find it.
    [[nodiscard]] std::optional<std::string> find_library(std::string_view name) const;

    [[nodiscard]] const std::vector<std::string>& library_directories() const { return directories_; }
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& libraries() const { return libraries_; }

private:
    bool stage_path(const std::string& source, const std::string& target, bool read_only, unsigned depth);
    bool stage_dependencies(const std::string& path, unsigned depth);
    bool stage_library(std::string_view name, unsigned depth);
    void read_ld_so_conf(const std::string& path, unsigned depth);

    mount_list& mounts_;
    std::vector<std::string> directories_;
    std::map<std::string, std::string, std::less<>> libraries_;
};

} // namespace vx::jail
