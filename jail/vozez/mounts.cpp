/*
 * Works out which host paths the jail's root needs and records them; nothing is mounted here. A
 * staged path becomes one bind entry, and a regular file is also mapped and read for its
 * interpreter and libraries, which go through the same steps one level deeper. The recursion ends
 * at a target that already has an entry or past max_depth. Libraries given by bare name are
 * searched in the stager's directories, so these have to be added before anything is staged.
 */
#include "jail/vozez/mounts.h"

#include "core/files.h"
#include "core/text.h"
#include "jail/vozez/elf.h"
#include "jail/vozez/log.h"

#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace vx::jail {
namespace {

// Deeper nesting of interpreters, includes or libraries is a loop.
constexpr unsigned max_depth = 32;

// Owns one mapping and unmaps it on whichever return path is taken. Copying is deleted because two
// owners would unmap the same address twice.
class mapped_file {
public:
    mapped_file(void* address, size_t size) : address_{address}, size_{size} {}
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file() { munmap(address_, size_); }

    [[nodiscard]] byte_view bytes() const { return {static_cast<const uint8_t*>(address_), size_}; }

private:
    void* address_;
    size_t size_;
};

} // namespace

bool mount_list::add(mount_entry entry) {
    if (entries_.contains(entry.target))
        return false;
    if (debug_level)
        jail_debug("jail: adding mount %s %s bind(%d) ro(%d) err(%d)\n", entry.source.c_str(), entry.target.c_str(),
                   entry.type == mount_entry::kind::bind, (entry.flags & MS_RDONLY) != 0, entry.required);
    // The key needs a copy of its own, since the entry is moved into the map and takes its target
    // along.
    std::string target = entry.target;
    entries_.emplace(std::move(target), std::move(entry));
    return true;
}

void mount_list::add_bind(std::string_view source, std::string_view target, bool read_only, bool required) {
    add({.type = mount_entry::kind::bind,
         .source = std::string{source},
         .target = std::string{target},
         .flags = static_cast<unsigned long>(read_only ? MS_BIND | MS_RDONLY : MS_BIND),
         .required = required});
}

// A mask follows the rule of add(): if its target is already in the list, the earlier entry stays,
// so the order of the calls decides.
void mount_list::add_mask(std::string_view target) {
    add({.type = mount_entry::kind::mask, .target = std::string{target}});
}

// The order of the list matters, because find_library() takes the first match. A repeated
// directory keeps its first place.
void stager::add_library_directory(std::string path) {
    if (!is_directory(path) || std::ranges::find(directories_, path) != directories_.end())
        return;
    if (debug_level)
        jail_debug("jail: adding ld.so path %s\n", path.c_str());
    directories_.push_back(std::move(path));
}

void stager::add_library_directories(std::string_view ld_so_conf) {
    // These come before the configured directories, so a library present in both is taken from
    // here.
    for (const char* directory : {"/lib", "/lib64", "/usr/lib"})
        add_library_directory(directory);
    read_ld_so_conf(std::string{ld_so_conf}, 0);
}

// A file that cannot be read is no error and shows only when debugging.
void stager::read_ld_so_conf(const std::string& path, unsigned depth) {
    constexpr size_t max_line = 4095;
    const auto text = read_file(path, 1 << 20);
    if (!text) {
        if (debug_level)
            jail_debug("jail: failed to open %s\n", path.c_str());
        return;
    }
    for (std::string_view line : split(*text, '\n')) {
        line = line.substr(0, max_line);
        // One character cannot name a usable directory, so blank and one-letter lines are dropped
        // along with the comments.
        if (line.size() < 2 || line.starts_with('#'))
            continue;
        if (consume_prefix(line, "include ")) {
            const std::string pattern{trim(line)};
            const auto matches = glob_paths(pattern);
            if (matches.empty())
                jail_error("jail: glob failed on %s\n", pattern.c_str());
            // Stops files that include each other: one that includes itself is read at depths 0 to
            // 32 and then no more.
            if (depth < max_depth)
                for (const std::string& match : matches)
                    read_ld_so_conf(match, depth + 1);
            continue;
        }
        add_library_directory(std::string{trim(line)});
    }
}

std::optional<std::string> stager::find_library(std::string_view name) const {
    for (const std::string& directory : directories_) {
        std::string path = concat(directory, "/", name);
        if (is_regular_file(path))
            return path;
    }
    return std::nullopt;
}

bool stager::stage(std::string_view spec, bool read_only) {
    // "/a:/b" shows the host's /a as /b in the jail; "/a" alone keeps its path. Both sides have to
    // be absolute.
    const auto [source, target] = split_once(spec, ':');
    const std::string_view inside = target.value_or(source);
    if (!source.starts_with('/') || !inside.starts_with('/')) {
        jail_error("jail: %s is not an absolute path\n", std::string{spec}.c_str());
        return false;
    }
    return stage_path(std::string{source}, std::string{inside}, read_only, 0);
}

bool stager::stage_path(const std::string& source, const std::string& target, bool read_only, unsigned depth) {
    // Besides skipping duplicates, this ends cycles: the entry is added before the dependencies
    // are read, so two libraries that need each other stop at the second visit.
    if (mounts_.contains(target))
        return true;
    // Sockets cannot be opened, so existence is what counts.
    struct stat status{};
    // A missing source counts as success and gets no entry, so optional files can be staged
    // without a check by the caller.
    if (depth > max_depth || stat(source.c_str(), &status) < 0)
        return true;
    mounts_.add_bind(source, target, read_only, false);
    // Directories, sockets and devices have no dependencies and are bound as they are.
    return !S_ISREG(status.st_mode) || stage_dependencies(source, depth);
}

bool stager::stage_dependencies(const std::string& path, unsigned depth) {
    const auto file = open_file(path, O_RDONLY);
    if (!file)
        return true;
    struct stat status{};
    if (fstat(file->get(), &status) < 0) {
        jail_error("jail: fstat(%s) failed: %m\n", path.c_str());
        return false;
    }
    // Checked again on the open descriptor, since the path may have changed after stat(). The size
    // test also keeps an empty file away from mmap(), which rejects a length of zero.
    if (!S_ISREG(status.st_mode) || status.st_size < 4)
        return true;
    void* address = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, file->get(), 0);
    if (address == MAP_FAILED) {
        jail_error("jail: failed to mmap %s: %m\n", path.c_str());
        return false;
    }
    const mapped_file mapped{address, static_cast<size_t>(status.st_size)};
    const auto found = read_dependencies(mapped.bytes());
    if (!found) {
        if (found.error() == dependency_error::bad_script_interpreter)
            jail_error("jail: bad script interp (%s)\n", path.c_str());
        else
            jail_error("jail: unknown elf format %d\n", mapped.bytes()[4]);
        return false;
    }
    if (found->lacking && debug_level)
        jail_debug("jail: failed to load the .%s section from %s\n", found->lacking, path.c_str());
    // Staged under the same path inside as outside, because that is the path the file itself
    // names. A failure further down is passed up and fails the whole stage() call.
    if (found->interpreter && !stage_path(*found->interpreter, *found->interpreter, true, depth + 1))
        return false;
    for (const std::string& library : found->needed)
        if (!stage_library(library, depth + 1))
            return false;
    return true;
}

bool stager::stage_library(std::string_view name) {
    return stage_library(name, 0);
}

bool stager::stage_library(std::string_view name, unsigned depth) {
    if (name.contains('/')) {
        const std::string path{name};
        return stage_path(path, path, true, depth);
    }
    if (libraries_.contains(name))
        return true;
    const auto path = find_library(name);
    if (!path)
        return true;
    if (debug_level)
        jail_debug("jail: adding library %s (%s)\n", std::string{name}.c_str(), path->c_str());
    // Recorded by name, so the directories are not searched again when another file needs the same
    // library.
    libraries_.emplace(std::string{name}, *path);
    return stage_path(*path, *path, true, depth);
}

} // namespace vx::jail
