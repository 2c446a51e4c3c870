#include "netmgr/script/engine.h"

#include "netmgr/script/api.h"
#include "netmgr/settings.h"

namespace vx::netmgr {
namespace {

constexpr std::string_view object_key = "zuvidi.obj";

constexpr std::pair<std::string_view, log_level> log_levels[] = {
    {"L_CRIT", L_CRIT}, {"L_WARNING", L_WARNING}, {"L_NOTICE", L_NOTICE}, {"L_INFO", L_INFO}, {"L_DEBUG", L_DEBUG},
};

uc_parse_config parse_config() {
    uc_parse_config config = uc_default_parse_config();
    config.raw_mode = true;
    for (const char* pattern : {"/*.so", "/*.uc"})
        config.module_search_path.push_back(concat(default_main_directory, pattern));
    return config;
}

uc_value make_daemon_object(uc_vm& vm, interface_registry& interfaces, const std::string& config_directory) {
    uc_value object = ucv_object_new(vm);
    ucv_object_add(object, "cb", ucv_object_new(vm));
    ucv_object_add(object, "main_path", ucv_string_new(default_main_directory));
    if (!config_directory.empty())
        ucv_object_add(object, "config_path", ucv_string_new(config_directory));
    for (const auto& [name, level] : log_levels)
        ucv_object_add(object, name, ucv_int64_new(level));
    add_network_functions(vm, object, interfaces);
    add_process_functions(vm, object);
    return object;
}

// False when it does not compile.
bool run_script(uc_vm& vm, const uc_value& source) {
    const uc_program_result program = uc_compile(vm.config, source);
    if (!program) {
        zuvidi_log_message(L_CRIT, "Error loading zeder script: %s\n", program.error().c_str());
        return false;
    }
    uc_value result;
    uc_vm_execute(vm, *program, result);
    return true;
}

} // namespace

script_engine::script_engine(interface_registry& interfaces) : interfaces_{interfaces} {}

script_engine::~script_engine() = default;

void script_engine::load(const std::string& config_directory) {
    const uc_value source = uc_source_new_file(concat(default_main_directory, "/main.uc"));
    if (source.is_null())
        return;

    vm_ = std::make_unique<uc_vm>(parse_config());
    uc_vm& vm = *vm_;
    uc_stdlib_load(vm, uc_vm_scope_get(vm));
    uc_vm_registry_set(vm, object_key, make_daemon_object(vm, interfaces_, config_directory));
    ucv_object_add(uc_vm_scope_get(vm), "zuvidi", uc_vm_registry_get(vm, object_key));
    if (!run_script(vm, source))
        vm_.reset();
}

void script_engine::notify(std::string_view callback) {
    zuvidi_zeder_call(callback, {});
}

void script_engine::notify_hotplug(std::string_view ifname, bool added) {
    zuvidi_zeder_call("hotplug", std::array{ucv_string_new(ifname), ucv_boolean_new(added)});
}

void script_engine::zuvidi_zeder_call(std::string_view callback, std::span<const uc_value> arguments) {
    if (!vm_)
        return;
    const uc_value function = ucv_object_get(ucv_object_get(uc_vm_registry_get(*vm_, object_key), "cb"), callback);
    if (function.is_callable())
        call_script(*vm_, function, arguments);
}

} // namespace vx::netmgr
