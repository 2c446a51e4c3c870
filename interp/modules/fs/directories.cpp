// Listing, making and entering directories, and temporary files.
#include <fnmatch.h>
#include <sys/stat.h>

#include "core/files.h"
#include "interp/modules/fs/fs.h"

namespace vx::modules::fs {
namespace {

// The process's umask still takes bits away: with 022 the directory gets 0755.
constexpr mode_t default_directory_mode = 0777;

DIR* directory_of(const uc_value& value) {
    const auto* handle = ucv_resource_data<directory_handle>(value);
    return handle ? handle->stream.get() : nullptr;
}

// A null filter passes every name. Without flags fnmatch gives a leading dot no special treatment,
// so "*" also takes ".profile". fs_lsdir has already turned away filters of other types.
bool passes(const uc_value& filter, const std::string& name) {
    if (filter.is_regexp())
        return ucv_regexp_matches(filter, name.c_str());
    return filter.is_null() || fnmatch(ucv_string_cstr(filter), name.c_str(), 0) == 0;
}

// Null gives /tmp/XXXXXX, "log" gives /tmp/log.XXXXXX, and "./logXXXXXX" stays as it is. mkstemp
// and mkdtemp need the six X's at the end to write over.
std::optional<std::string> temporary_path(const uc_value& value) {
    static constexpr std::string_view placeholder = "XXXXXX";
    if (!value.is_null() && !ucv_string_cstr(value))
        return std::nullopt;

    const std::string_view name = value.is_null() ? placeholder : ucv_string_get(value);
    const std::string path = concat(name.contains('/') ? "" : "/tmp/", name);
    return name.ends_with(placeholder) ? path : concat(path, ".", placeholder);
}

} // namespace

result fs_opendir(uc_vm& vm, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    if (!path)
        return invalid;
    DIR* directory = opendir(path);
    return directory ? result(ucv_resource_make<directory_handle>(vm, directory)) : last_error();
}

result directory_read(uc_vm&, const uc_args& args) {
    DIR* directory = directory_of(args.self());
    if (!directory)
        return invalid;
    // readdir returns null both at the end and on failure; only errno tells them apart, and a
    // success does not reset it. The end gives the script null without an error.
    errno = 0;
    if (const dirent* entry = readdir(directory))
        return ucv_string_new(entry->d_name);
    return errno ? result(last_error()) : uc_null;
}

result directory_seek(uc_vm&, const uc_args& args) {
    DIR* directory = directory_of(args.self());
    if (!directory || !args[0].is_integer())
        return directory ? invalid : closed;
    // Only a position that telldir gave for this same stream is meaningful here; it is not an
    // index.
    seekdir(directory, static_cast<long>(ucv_int64_get(args[0])));
    return success();
}

result directory_tell(uc_vm&, const uc_args& args) {
    DIR* directory = directory_of(args.self());
    return directory ? result(ucv_int64_new(telldir(directory))) : closed;
}

result directory_fileno(uc_vm&, const uc_args& args) {
    DIR* directory = directory_of(args.self());
    return directory ? result(ucv_int64_new(dirfd(directory))) : closed;
}

result directory_close(uc_vm&, const uc_args& args) {
    if (!directory_of(args.self()))
        return closed;
    // The handle outlives its stream, and the null left here is what later calls recognize as
    // closed.
    ucv_resource_data<directory_handle>(args.self())->stream.reset();
    return success();
}

result fs_lsdir(uc_vm& vm, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    const uc_value& filter = args[1];
    if (!path || !(filter.is_null() || filter.is_regexp() || ucv_string_cstr(filter)))
        return invalid;

    return list_directory(path).transform([&](const std::vector<std::string>& names) {
        uc_value listing = ucv_array_new(vm);
        for (const std::string& name : names) {
            if (passes(filter, name))
                ucv_array_push(listing, ucv_string_new(name));
        }
        return listing;
    });
}

result fs_glob(uc_vm& vm, const uc_args& args) {
    uc_value paths = ucv_array_new(vm);
    // The patterns feed one array, in argument order, so a path matched by two of them appears
    // twice. One bad argument discards what was found before it.
    for (const uc_value& argument : args) {
        const char* pattern = ucv_string_cstr(argument);
        if (!pattern)
            return invalid;
        for (const std::string& path : glob_paths(pattern))
            ucv_array_push(paths, ucv_string_new(path));
    }
    return paths;
}

result fs_mkdir(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    const auto mode = integer_or(args[1], default_directory_mode);
    return path && mode ? outcome(mkdir(path, static_cast<mode_t>(*mode))) : invalid;
}

result fs_rmdir(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    return path ? outcome(rmdir(path)) : invalid;
}

result fs_getcwd(uc_vm&, const uc_args&) {
    // Given null and 0, getcwd allocates as much as the path needs, and malloc_ptr frees it.
    const malloc_ptr<char> path(getcwd(nullptr, 0));
    return path ? result(ucv_string_new(path.get())) : last_error();
}

result fs_chdir(uc_vm& vm, const uc_args& args) {
    if (const char* path = ucv_string_cstr(args[0]))
        return outcome(chdir(path));
    const auto descriptor = descriptor_of(vm, args[0]);
    return descriptor ? outcome(fchdir(*descriptor)) : invalid;
}

result fs_mkstemp(uc_vm& vm, const uc_args& args) {
    const auto pattern = temporary_path(args[0]);
    if (!pattern)
        return invalid;

    std::string path;
    // mkstemp writes the chosen name over the X's, so each attempt starts from a fresh copy of the
    // pattern, and path ends up with the name.
    unique_fd file(retry_on_eintr([&] { return mkstemp(path.assign(*pattern).data()); }));
    if (!file)
        return last_error();
    // Only the name goes; the file lasts until its last descriptor is closed.
    unlink(path.c_str());
    return wrap_descriptor(vm, std::move(file), "r+");
}

result fs_mkdtemp(uc_vm&, const uc_args& args) {
    auto path = temporary_path(args[0]);
    if (!path)
        return invalid;
    // The name is filled into path in place. Unlike the file above, the directory stays until
    // someone removes it.
    return mkdtemp(path->data()) ? result(ucv_string_new(*path)) : last_error();
}

} // namespace vx::modules::fs
