// kmodloader: loads the modules that a directory of lists names. Under their names it is also insmod, rmmod, lsmod,
// modinfo and modprobe.
#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "sysservices/modules/loader.h"

#include <cstdio>
#include <sys/syscall.h>

namespace vx::kmodloader {
namespace {

using arguments = std::span<const char* const>; // with the program's name first

bool fail(std::string_view message) {
    ulog(LOG_ERR, "%s\n", std::string{message}.c_str());
    return false;
}

bool usage(std::string_view text) {
    write_all(STDERR_FILENO, concat("Usage:\n\t", text, "\n"));
    return false;
}

bool insert(const std::string& path, const std::string& options) {
    if (path.empty())
        return fail("Path not specified");
    if (!path_exists(path))
        return fail("missing module " + path);
    const auto file = open_file(path, O_RDONLY);
    if (!file)
        return fail("cannot open " + path);
    const auto image = read_all(file->get());
    if (!image)
        return fail("failed to read full module " + path);
    return syscall(SYS_init_module, image->data(), image->size(), options.c_str()) == 0 || errno == EEXIST;
}

bool insert_module(const kernel_module& module) {
    return insert(module.path, module.options);
}

bool scan_for_loading(catalog& known, const std::vector<std::string>& folders) {
    if (!known.scan_folders(folders))
        return false;
    known.configure(read_file("/etc/modules.conf").value_or(""));
    return known.scan_loaded();
}

// Loads what is marked. If some are left over, says how many and has each one described.
bool load_and_report(catalog& known, loader& modules, function_ref<void(const kernel_module&)> describe) {
    const unsigned left = modules.load_marked(true);
    if (left == 0)
        return true;
    ulog(LOG_ERR, "%u module%s could not be probed\n", left, left > 1 ? "s" : "");
    for (const auto& [key, module] : known.modules()) {
        if (module.state == module_state::probe)
            describe(module);
    }
    return false;
}

bool load_lists(arguments args) {
    ulog_open(ulog_kernel, LOG_USER, "kmodloader");
    const std::string_view directory = args.size() > 1 ? args[1] : "/etc/modules.d/";
    const auto lists = concat(directory, directory.ends_with('/') ? "*" : "/*");

    catalog known;
    if (!scan_for_loading(known, module_folders()))
        return false;
    ulog(LOG_INFO, "loading kernel modules from %s\n", lists.c_str());

    loader modules{known, &insert_module};
    for (const auto& path : glob_paths(lists)) {
        if (const auto text = read_file(path))
            modules.read_list(base_name(path), *text);
        else
            fail("failed to open " + path);
    }

    const bool complete = load_and_report(known, modules, [&](const kernel_module& module) {
        const auto unavailable = modules.unavailable_dependencies(module);
        for (const auto& name : unavailable)
            fail((known.find(name) ? "dependency not loaded " : "missing dependency ") + name);
        ulog(LOG_ERR, "- %s - %zu\n", module.name.c_str(), unavailable.size());
    });
    if (complete)
        ulog(LOG_INFO, "done loading kernel modules from %s\n", lists.c_str());
    return complete;
}

// False if there is no such module.
bool mark_for_probing(catalog& known, const std::string& name, bool quiet) {
    auto* module = known.find(name);
    const auto note = [&](const char* what) {
        if (!quiet)
            ulog(LOG_INFO, "%s is %s\n", name.c_str(), what);
    };

    if (!module)
        return !quiet && fail("failed to find a module named " + name);
    if (module->state == module_state::blacklisted)
        note("blacklisted");
    else if (module->state == module_state::loaded)
        note("already loaded");
    else if (module->state == module_state::builtin)
        note("builtin");
    else
        module->state = module_state::probe;
    return true;
}

bool modprobe(arguments args) {
    constexpr auto synopsis = "modprobe [-q] [-v] filename\n\tmodprobe -a [-q] [-v] filename [filename...]";

    bool all = false;
    bool quiet = false;
    ulog_threshold(LOG_WARNING);
    option_scanner options{static_cast<int>(args.size()), args.data(), "aqv"};
    while (const auto option = options.next()) {
        if (option->key == 'a')
            all = true;
        else if (option->key == 'q')
            quiet = true;
        else if (option->key == 'v')
            ulog_threshold(LOG_DEBUG);
        else
            return usage(synopsis);
    }
    if (options.operands().empty())
        return usage(synopsis);

    const auto folders = module_folders();
    catalog known;
    if (!scan_for_loading(known, folders))
        return false;
    known.scan_builtin(folders);

    bool all_known = true;
    for (const auto name : all ? options.operands() : options.operands().first(1))
        all_known &= mark_for_probing(known, std::string{module_name(name)}, quiet);
    loader modules{known, &insert_module};
    return load_and_report(known, modules, [](const kernel_module& module) { fail("- " + module.name); }) && all_known;
}

bool insmod(arguments args) {
    if (args.size() < 2)
        return usage("insmod filename [args]");
    const std::string name{module_name(args[1])};

    catalog known;
    if (!known.scan_loaded())
        return false;
    if (known.find(name))
        return fail("module is already loaded - " + name);
    const auto folders = module_folders();
    if (folders.empty())
        return fail("Failed to find the folder holding the modules");

    const auto path = is_regular_file(args[1]) ? args[1] : find_module_file(name, folders);
    if (!path) {
        std::fprintf(stderr, "Failed to find %s. Maybe it is a built in module ?\n", name.c_str());
        return false;
    }
    return insert(*path, join(args.subspan(2), " ")) || fail("failed to insert " + *path);
}

bool rmmod(arguments args) {
    if (args.size() != 2)
        return usage("rmmod module");

    catalog known;
    if (!known.scan_loaded())
        return false;
    known.scan_builtin(module_folders());
    const auto* module = known.find(module_name(args[1]));
    if (!module)
        return fail("module is not loaded");
    if (module->state == module_state::builtin)
        return fail("module is builtin");
    return syscall(SYS_delete_module, module->name.c_str(), 0) == 0 || fail("unloading the module failed");
}

bool lsmod(arguments) {
    catalog known;
    if (!known.scan_loaded())
        return false;
    for (const auto& [key, module] : known.modules()) {
        std::printf("%-20s%8d%3d %s\n", module.name.c_str(), module.size, module.usage,
                    join(module.dependencies, ",").c_str());
    }
    return true;
}

bool modinfo(arguments args) {
    if (args.size() != 2)
        return usage("modinfo module");

    const auto folders = module_folders();
    catalog known;
    if (!known.scan_folders(folders))
        return false;
    known.scan_builtin(folders);

    const auto found = known.find_all(module_name(args[1]));
    for (const auto* module : found) {
        const bool builtin = module->state == module_state::builtin;
        if (builtin)
            std::printf("name:\t\t%s\n", module->name.c_str());
        std::printf("filename:\t%s\n%s", builtin ? "(builtin)" : module->path.c_str(),
                    format_info(module->info).c_str());
    }
    return !found.empty() || fail(concat("cannot find module - ", args[1]));
}

bool run(arguments args) {
    constexpr std::pair<std::string_view, bool (*)(arguments)> applets[] = {
        {"insmod", insmod}, {"rmmod", rmmod}, {"lsmod", lsmod}, {"modinfo", modinfo}, {"modprobe", modprobe},
    };
    for (const auto& [name, applet] : applets) {
        if (name == base_name(args[0]))
            return applet(args);
    }
    return load_lists(args);
}

} // namespace
} // namespace vx::kmodloader

int main(int argc, char** argv) {
    return vx::kmodloader::run({argv, static_cast<size_t>(argc)}) ? 0 : 255;
}
