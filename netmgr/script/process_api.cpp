// The scripts' child processes.
#include "core/files.h"
#include "netmgr/process.h"
#include "netmgr/script/api.h"

namespace vx::netmgr {
namespace {

// It keeps itself alive while the child runs.
class script_process {
public:
    static constexpr std::string_view resource_name = "zuvidi.process";
    static constexpr size_t resource_slots = 1;
    static constexpr size_t callback_slot = 0;

    script_process(uc_vm& vm, std::string log_prefix)
        : child{std::move(log_prefix), bind<&script_process::on_exit>(this)}, vm_{vm} {}

    child_process child;

private:
    void on_exit(int wait_status) {
        const uc_value self = ucv_resource_of(this);
        const uc_value callback = ucv_resource_value_get(self, callback_slot);
        ucv_resource_persistent_set(self, false);
        call_script(vm_, callback, std::array{ucv_int64_new(exit_code(wait_status))});
    }

    uc_vm& vm_;
};

// A path or a descriptor, or null for none. Nothing for a value that names no directory.
std::optional<uc_value> working_directory(uc_vm& vm, const uc_value& given) {
    if (given.is_null() || given.is_string() || given.is_integer())
        return given;
    const uc_value fileno = ucv_property_get(given, "fileno");
    auto descriptor = fileno.is_callable() ? uc_call_method(vm, fileno, given) : std::nullopt;
    return descriptor && descriptor->is_integer() ? descriptor : std::nullopt;
}

// For the child.
void enter(const uc_value& directory) {
    if (directory.is_null())
        return;
    const int result = directory.is_string() ? chdir(ucv_string_get(directory).data())
                                             : fchdir(static_cast<int>(ucv_int64_get(directory)));
    if (result != 0)
        _exit(EXIT_FAILURE);
}

uc_value process(uc_vm& vm, const uc_args& args) {
    const uc_value& request = args[0];
    const auto directory = working_directory(vm, uc_value{ucv_object_get(request, "dir")});
    const uc_value& argv = ucv_object_get(request, "argv");
    const uc_value& envp = ucv_object_get(request, "envp");
    const uc_value& callback = ucv_object_get(request, "cb");
    const auto environment = envp.is_null() ? std::vector<std::string>{} : strings_of(envp);
    if (!directory || ucv_array_length(argv) == 0 || !environment || !callback.is_callable())
        return {};

    const uc_value& prefix = ucv_object_get(request, "log_prefix");
    uc_value handle = ucv_resource_make<script_process>(
        vm, vm, std::string{ucv_string_get(prefix.is_string() ? prefix : ucv_array_get(argv, 0))});
    // An argument that is no string leaves nothing that could be run, and the child ends as one that cannot.
    const command_line command = strings_of(argv).value_or(command_line{""});
    if (!ucv_resource_data<script_process>(handle)->child.start(command, *environment, [&] { enter(*directory); }))
        return {};

    ucv_resource_value_set(handle, script_process::callback_slot, callback);
    ucv_resource_persistent_set(handle, true);
    return handle;
}

uc_value cancel(uc_vm& /*vm*/, const uc_args& args) {
    auto* self = ucv_resource_data<script_process>(args.self());
    if (!self)
        return {};
    self->child.kill();
    ucv_resource_persistent_set(args.self(), false);
    return ucv_boolean_new(true);
}

uc_value process_check(uc_vm& /*vm*/, const uc_args& args) {
    if (!args[0].is_integer() || !args[1].is_string())
        return {};
    const std::string_view expected = ucv_string_get(args[1]);
    const auto program = read_link(concat("/proc/", ucv_to_string(nullptr, args[0]), "/exe"));
    return ucv_boolean_new(program == expected || program == concat(expected, " (deleted)"));
}

constexpr uc_function_entry functions[] = {{"process", process}, {"process_check", process_check}};
constexpr uc_function_entry process_methods[] = {{"cancel", cancel}};

} // namespace

void add_process_functions(uc_vm& vm, const uc_value& object) {
    uc_type_declare<script_process>(vm, process_methods);
    uc_function_list_register(object, functions);
}

} // namespace vx::netmgr
