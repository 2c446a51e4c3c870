#include "sysservices/modules/catalog.h"

#include "core/files.h"
#include "core/ulog.h"

#include <sys/utsname.h>

namespace vx::kmodloader {
namespace {

constexpr size_t max_name_length = 59;

std::string key_of(std::string_view name) {
    std::string key{name};
    std::ranges::replace(key, '-', '_');
    return key;
}

std::string kernel_release() {
    utsname system{};
    uname(&system);
    return system.release;
}

std::vector<std::string> dependency_list(std::string_view text) {
    const auto names = split_words(text == "-" ? "" : text, ",");
    return {names.begin(), names.end()};
}

// The entries of all built-in modules lie in one file, each with "module." before its key.
std::optional<std::map<std::string, module_info>> read_builtin_info(const std::string& folder) {
    const auto text = read_file(folder + "modules.builtin.modinfo");
    if (!text)
        return std::nullopt;

    std::map<std::string, module_info> by_module;
    for (auto& entry : parse_info_entries(*text)) {
        if (const auto [module, key] = split_once(entry.key, '.'); key)
            by_module[key_of(module)].push_back({std::string{*key}, std::move(entry.value)});
    }
    return by_module;
}

} // namespace

void kernel_module::add_options(std::string_view more) {
    if (!options.empty() && !more.empty())
        options += ' ';
    options += more;
}

std::string_view module_name(std::string_view path) {
    const auto name = base_name(path).substr(0, max_name_length);
    return name.substr(0, name.find(".ko"));
}

std::vector<std::string> module_folders() {
    const char* library_path = std::getenv("LD_LIBRARY_PATH");
    auto roots = split_words(library_path ? library_path : "", ":");
    roots.emplace_back("/lib");

    std::vector<std::string> folders;
    for (const auto root : roots) {
        auto folder = concat(root, "/modules/", kernel_release(), "/");
        if (is_directory(folder) && !std::ranges::contains(folders, folder))
            folders.push_back(std::move(folder));
    }
    return folders;
}

std::optional<std::string> find_module_file(std::string_view name, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        for (const auto& path : glob_paths(folder + "*.ko")) {
            if (key_of(module_name(path)) == key_of(name) && is_regular_file(path))
                return path;
        }
    }
    return std::nullopt;
}

kernel_module& catalog::add(std::string_view name, module_state state, module_info info) {
    auto& module = modules_[key_of(name)] = {.name = std::string{name}, .state = state, .info = std::move(info)};
    for (const auto& [key, value] : module.info) {
        if (key == "depends")
            module.dependencies = dependency_list(value);
        else if (key == "alias")
            aliases_.emplace(key_of(value), &module);
    }
    return module;
}

kernel_module* catalog::find_by_own_name(std::string_view name) {
    const auto entry = modules_.find(key_of(name));
    return entry == modules_.end() ? nullptr : &entry->second;
}

std::vector<kernel_module*> catalog::find_all(std::string_view name) {
    std::vector<kernel_module*> found;
    if (auto* module = find_by_own_name(name))
        found.push_back(module);
    for (auto [alias, end] = aliases_.equal_range(key_of(name)); alias != end; ++alias) {
        if (!std::ranges::contains(found, alias->second))
            found.push_back(alias->second);
    }
    return found;
}

kernel_module* catalog::find(std::string_view name) {
    const auto found = find_all(name);
    return found.empty() ? nullptr : found.front();
}

bool catalog::scan_folders(const std::vector<std::string>& folders) {
    if (folders.empty()) {
        ulog(LOG_ERR, "no module folders for kernel version %s found\n", kernel_release().c_str());
        return false;
    }
    for (const auto& folder : folders) {
        for (const auto& path : glob_paths(folder + "*.ko")) {
            if (find_by_own_name(module_name(path)))
                continue;
            if (auto info = read_module_file(path))
                add(module_name(path), module_state::scanned, std::move(*info)).path = path;
            else
                ulog(LOG_ERR, "%s\n", info.error().c_str());
        }
    }
    return true;
}

void catalog::scan_builtin(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        const auto list = read_file(folder + "modules.builtin");
        if (!list)
            continue;
        auto infos = read_builtin_info(folder);
        for (const auto line : split_words(*list)) {
            const std::string name{module_name(line)};
            if (find_by_own_name(name))
                ulog(LOG_WARNING, "found duplicate builtin module %s\n", name.c_str());
            else if (!infos)
                ulog(LOG_ERR, "cannot find modinfo path of module - %s\n", name.c_str());
            else if (const auto info = infos->find(key_of(name)); info == infos->end())
                ulog(LOG_ERR, "failed to find info for builtin module %s\n", name.c_str());
            else
                add(name, module_state::builtin, std::move(info->second));
        }
    }
}

bool catalog::scan_loaded(zstring_view list) {
    const auto text = read_file(list);
    if (!text) {
        ulog(LOG_ERR, "failed to open %s\n", list.c_str());
        return false;
    }
    for (const auto line : split_words(*text, "\n")) {
        enum field : uint8_t { name, size, usage, related, count };
        const auto fields = split_words(line);
        if (fields.size() < count)
            continue;
        auto* module = find_by_own_name(fields[name]);
        if (!module) {
            module = &add(fields[name], module_state::loaded, {});
            module->dependencies = dependency_list(fields[related]);
        }
        module->state = module_state::loaded;
        module->size = parse_number<int>(fields[size]).value_or(0);
        module->usage = parse_number<int>(fields[usage]).value_or(0);
    }
    return true;
}

void catalog::configure(std::string_view text) {
    for (const auto line : split(text, '\n')) {
        const auto statement = trim(split_once(line, '#').head);
        const auto words = split_words(statement);
        auto* module = words.size() >= 2 ? find_by_own_name(words[1]) : nullptr;
        if (module && words[0] == "blacklist")
            module->state = module_state::blacklisted;
        else if (module && words[0] == "options" && words.size() > 2)
            module->add_options({words[2].begin(), statement.end()});
    }
}

} // namespace vx::kmodloader
