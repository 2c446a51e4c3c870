// What can be done to an open file besides reading and writing it.
#include <sys/file.h>
#include <sys/ioctl.h>

#include "interp/modules/fs/fs.h"

namespace vx::modules::fs {
namespace {

// The letters are flags, so order and repetition do not matter: "xn" and "nx" both ask for an
// exclusive lock without waiting. An empty string gives 0, which flock rejects.
std::optional<int> lock_operation(std::string_view letters) {
    if (letters.find_first_not_of("sxnu") != std::string_view::npos)
        return std::nullopt;
    return (letters.contains('s') ? LOCK_SH : 0) | (letters.contains('x') ? LOCK_EX : 0) |
           (letters.contains('n') ? LOCK_NB : 0) | (letters.contains('u') ? LOCK_UN : 0);
}

// What the kernel is pointed at. Always a copy, since it may write there whatever the direction says.
std::optional<std::string> ioctl_buffer(int64_t direction, const uc_value& value) {
    switch (direction) {
    case IOC_DIR_NONE:
        return std::string();
    case IOC_DIR_READ:
        // The script gives the size of the answer, and the buffer starts out zeroed. _IOC_SIZEMASK
        // is the most that a request number can express; a larger size would spill out of its
        // field.
        if (const int64_t size = ucv_int64_get(value); value.is_integer() && size >= 0 && size <= _IOC_SIZEMASK)
            return std::string(static_cast<size_t>(size), '\0');
        return std::nullopt;
    case IOC_DIR_WRITE:
    case IOC_DIR_RW:
        if (value.is_string() && ucv_string_length(value) <= _IOC_SIZEMASK)
            return std::string(ucv_string_get(value));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

result fs_dup2(uc_vm& vm, const uc_args& args) {
    const auto from = descriptor_of(vm, args[0]);
    // The second is looked up only if the first was found; otherwise the first error is carried
    // along.
    const auto to = from ? descriptor_of(vm, args[1]) : from;
    if (!to)
        return std::unexpected(to.error());
    return outcome(dup2(*from, *to));
}

result stream_fileno(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    return stream ? result(ucv_int64_new(fileno(stream))) : closed;
}

result file_seek(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    if (!stream)
        return closed;
    const auto offset = integer_or(args[0], 0);
    const auto whence = integer_or(args[1], SEEK_SET);
    // The three standard origins are 0, 1 and 2, so a range check is enough.
    if (!offset || !whence || *whence < SEEK_SET || *whence > SEEK_END)
        return invalid;
    return outcome(fseeko(stream, *offset, static_cast<int>(*whence)));
}

result file_tell(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    if (!stream)
        return closed;
    // ftello allows for data still in the stream's buffer, which the descriptor's own offset does
    // not.
    const off_t offset = ftello(stream);
    return offset < 0 ? result(last_error()) : ucv_int64_new(offset);
}

result file_isatty(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    return stream ? result(ucv_boolean_new(isatty(fileno(stream)) == 1)) : closed;
}

result file_truncate(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    const auto length = integer_or(args[0], 0);
    if (!stream || !length)
        return stream ? invalid : closed;
    // What is still in the buffer would otherwise land in the file afterwards.
    if (std::fflush(stream) != 0)
        return last_error();
    return outcome(ftruncate(fileno(stream), *length));
}

result file_lock(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    if (!stream)
        return closed;
    const auto operation = lock_operation(ucv_string_get(args[0]));
    if (!args[0].is_string() || !operation)
        return invalid;
    // Waiting for a lock can be interrupted by a signal, hence the retry. With LOCK_NB a lock held
    // elsewhere comes back at once as an error.
    return outcome(retry_on_eintr([&] { return flock(fileno(stream), *operation); }));
}

result file_ioctl(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    if (!stream)
        return closed;
    const int64_t direction = ucv_int64_get(args[0]);
    auto buffer = ioctl_buffer(direction, args[3]);
    if (!args[0].is_integer() || !args[1].is_integer() || !args[2].is_integer() || !buffer)
        return invalid;

    // The size in the request is the buffer's own, so the number and the memory agree: a string of
    // 4 bytes makes a request of size 4.
    const auto request = static_cast<uint32_t>(
        _IOC(ucv_uint64_get(args[0]), ucv_uint64_get(args[1]), ucv_uint64_get(args[2]), buffer->size()));
    const int returned = ioctl(fileno(stream), request, direction == IOC_DIR_NONE ? nullptr : buffer->data());
    if (returned < 0)
        return last_error();
    // The bit is set in IOC_DIR_READ (2) and IOC_DIR_RW (3), which return the buffer; IOC_DIR_NONE
    // (0) and IOC_DIR_WRITE (1) return what ioctl gave.
    return direction & IOC_DIR_READ ? ucv_string_new(*buffer) : ucv_int64_new(returned);
}

} // namespace vx::modules::fs
