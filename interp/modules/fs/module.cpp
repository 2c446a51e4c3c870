/*
 * Turns functions that return either a value or an error number into functions that scripts can
 * call. Wrapped calls pass through conclude, which gives a failure to the script as null and
 * stores its number in the VM's registry. The module and its three kinds of handle share that one
 * registry key, so an error from a file can also be fetched from the module, and a later failure
 * replaces it. uc_module_init puts the functions and constants on the module's object and declares
 * the resource types with their methods.
 */
#include "interp/modules/fs/fs.h"

namespace vx::modules::fs {
namespace {

constexpr std::string_view error_key = "fs.last_error";

// A success leaves an older error in place.
uc_value conclude(uc_vm& vm, const result& returned) {
    if (!returned)
        uc_vm_registry_set(vm, error_key, ucv_int64_new(returned.error()));
    return returned.value_or(uc_null);
}

// The function is a template argument, so each instance is a plain function that fits
// uc_function_entry, with its target fixed at compile time.
template <function Function>
uc_value native(uc_vm& vm, const uc_args& args) {
    return conclude(vm, Function(vm, args));
}

uc_value fs_error(uc_vm& vm, const uc_args&) {
    return take_system_error(vm, error_key);
}

constexpr uc_function_entry functions[] = {
    {"error", fs_error},
    {"open", native<fs_open>},
    {"fdopen", native<fs_fdopen>},
    {"dup2", native<fs_dup2>},
    {"opendir", native<fs_opendir>},
    {"popen", native<fs_popen>},
    {"readlink", native<fs_readlink>},
    {"stat", native<fs_stat>},
    {"lstat", native<fs_lstat>},
    {"mkdir", native<fs_mkdir>},
    {"rmdir", native<fs_rmdir>},
    {"unlink", native<fs_unlink>},
    {"symlink", native<fs_symlink>},
    {"getcwd", native<fs_getcwd>},
    {"chdir", native<fs_chdir>},
    {"chmod", native<fs_chmod>},
    {"chown", native<fs_chown>},
    {"rename", native<fs_rename>},
    {"glob", native<fs_glob>},
    {"dirname", native<fs_dirname>},
    {"basename", native<fs_basename>},
    {"lsdir", native<fs_lsdir>},
    {"mkstemp", native<fs_mkstemp>},
    {"mkdtemp", native<fs_mkdtemp>},
    {"access", native<fs_access>},
    {"readfile", native<fs_readfile>},
    {"writefile", native<fs_writefile>},
    {"realpath", native<fs_realpath>},
    {"pipe", native<fs_pipe>},
};

constexpr uc_function_entry file_methods[] = {
    {"read", native<stream_read>},   {"read_nb", native<file_read_nb>},   {"write", native<stream_write>},
    {"seek", native<file_seek>},     {"tell", native<file_tell>},         {"close", native<file_close>},
    {"flush", native<stream_flush>}, {"fileno", native<stream_fileno>},   {"error", fs_error},
    {"isatty", native<file_isatty>}, {"truncate", native<file_truncate>}, {"lock", native<file_lock>},
    {"ioctl", native<file_ioctl>},
};

// stream_fileno serves files too, since stream_of accepts either handle. A pipe has no position,
// and there is no seek, tell or truncate here.
constexpr uc_function_entry process_methods[] = {
    {"read", native<stream_read>},   {"write", native<stream_write>},   {"close", native<process_close>},
    {"flush", native<stream_flush>}, {"fileno", native<stream_fileno>}, {"error", fs_error},
};

constexpr uc_function_entry directory_methods[] = {
    {"read", native<directory_read>},   {"seek", native<directory_seek>},     {"tell", native<directory_tell>},
    {"close", native<directory_close>}, {"fileno", native<directory_fileno>}, {"error", fs_error},
};

// Scripts pass these as the first argument of ioctl, where file_ioctl chooses the buffer and the
// kind of result by them.
constexpr named_constant constants[] = {
    {"IOC_DIR_NONE", IOC_DIR_NONE},
    {"IOC_DIR_READ", IOC_DIR_READ},
    {"IOC_DIR_WRITE", IOC_DIR_WRITE},
    {"IOC_DIR_RW", IOC_DIR_RW},
};

} // namespace
} // namespace vx::modules::fs

void vx::uc_module_init(uc_vm& vm, const uc_value& scope) {
    using namespace modules::fs;

    uc_function_list_register(scope, functions);
    uc_type_declare<file_handle>(vm, file_methods);
    uc_type_declare<process_handle>(vm, process_methods);
    uc_type_declare<directory_handle>(vm, directory_methods);

    // Made after their type has been declared. The streams are the C library's own, wrapped here
    // and not opened.
    ucv_object_add(scope, "stdin", ucv_resource_make<file_handle>(vm, stdin));
    ucv_object_add(scope, "stdout", ucv_resource_make<file_handle>(vm, stdout));
    ucv_object_add(scope, "stderr", ucv_resource_make<file_handle>(vm, stderr));
    modules::add_constants(scope, constants);
}
