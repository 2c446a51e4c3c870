// The modules that are known: on disk, built in, or loaded. There is no dependency database; it all comes from the
// module files themselves. Everywhere, "-" and "_" in a name are the same character.
#pragma once

#include "core/text.h"
#include "sysservices/modules/module_info.h"

#include <map>

namespace vx::kmodloader {

enum class module_state : uint8_t { builtin, scanned, probe, loaded, blacklisted };

struct kernel_module {
    std::string name;
    module_state state = module_state::scanned;
    std::string path{};
    module_info info{};
    std::vector<std::string> dependencies{};
    std::string options{};
    int size = 0;
    int usage = 0;
    bool failed = false; // the last attempt to insert it

    void add_options(std::string_view more);
};

// The name of a module that is given by its path or file name.
std::string_view module_name(std::string_view path);

// The existing folders for the running kernel, with a slash at the end: below LD_LIBRARY_PATH, then below /lib.
std::vector<std::string> module_folders();
// The file of that module in the first folder that has one.
std::optional<std::string> find_module_file(std::string_view name, const std::vector<std::string>& folders);

class catalog {
public:
    // These log what goes wrong. The first module to be given a name keeps it.
    bool scan_folders(const std::vector<std::string>& folders);
    void scan_builtin(const std::vector<std::string>& folders);
    bool scan_loaded(zstring_view list = "/proc/modules");
    // The text of /etc/modules.conf, for the modules that have been scanned.
    void configure(std::string_view text);

    kernel_module& add(std::string_view name, module_state state, module_info info);
    // A module of that name comes before those that have it as an alias.
    std::vector<kernel_module*> find_all(std::string_view name);
    kernel_module* find(std::string_view name);

    // In the order of their names.
    std::map<std::string, kernel_module>& modules() { return modules_; }

private:
    kernel_module* find_by_own_name(std::string_view name);

    std::map<std::string, kernel_module> modules_;
    std::multimap<std::string, kernel_module*> aliases_;
};

} // namespace vx::kmodloader
