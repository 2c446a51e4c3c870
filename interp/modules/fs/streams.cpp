// Opening, reading, writing and closing files and command pipes.
#include <array>

#include "core/files.h"
#include "core/spawn.h"
#include "interp/modules/fs/fs.h"

namespace vx::modules::fs {
namespace {

constexpr mode_t default_permission = 0666;
constexpr size_t piece_size = 1024;
constexpr int64_t default_raw_read = 4096;
constexpr int64_t largest_raw_read = 1 << 20;
constexpr uint64_t unlimited = UINT64_MAX;

struct open_mode {
    int flags;
    const char* stream_mode; // without the further letters, to which the C library gives meanings of its own
};

std::optional<open_mode> parse_mode(const uc_value& value) {
    const std::string_view letters = value.is_string() ? ucv_string_get(value) : "r";
    const bool both = letters.contains('+');
    const int writing = O_CREAT | (both ? O_RDWR : O_WRONLY);
    const int extra = O_LARGEFILE | (letters.contains('x') ? O_EXCL : 0) | (letters.contains('e') ? O_CLOEXEC : 0);

    if (letters.starts_with('r'))
        return open_mode{extra | (both ? O_RDWR : O_RDONLY), both ? "r+" : "r"};
    if (letters.starts_with('w'))
        return open_mode{extra | writing | O_TRUNC, both ? "w+" : "w"};
    if (letters.starts_with('a'))
        return open_mode{extra | writing | O_APPEND, both ? "a+" : "a"};
    return std::nullopt;
}

// A negative limit is none.
std::optional<uint64_t> parse_limit(const uc_value& value) {
    return integer_or(value, -1).transform([](int64_t limit) { return limit < 0 ? unlimited : uint64_t(limit); });
}

// Up to `limit` bytes, and never more is asked of `read_piece`, which comes short only at the end of the input.
result read_pieces(uint64_t limit, function_ref<sys_result<size_t>(byte_span)> read_piece) {
    uc_stringbuf text;
    std::array<uint8_t, piece_size> buffer{};
    while (limit > 0) {
        const auto piece = std::span(buffer).first(static_cast<size_t>(std::min<uint64_t>(limit, piece_size)));
        const auto count = read_piece(piece);
        if (!count)
            return std::unexpected(count.error());
        text.append(text_of(piece.first(*count)));
        if (*count < piece.size())
            break;
        limit -= *count;
    }
    return text.finish();
}

// Whether a read came short only because of a signal, such as the end of a child, and may go on.
bool resume_after_signal(FILE* stream) {
    if (!std::ferror(stream) || errno != EINTR)
        return false;
    std::clearerr(stream);
    return true;
}

// A descriptor that does not block has failed only if it had nothing at all.
bool read_failed(FILE* stream, bool got_something) {
    return std::ferror(stream) && !(errno == EAGAIN && got_something);
}

result read_bytes(FILE* stream, uint64_t limit) {
    bool got_something = false;
    return read_pieces(limit, [&](byte_span piece) -> sys_result<size_t> {
        size_t count = 0;
        do {
            count += std::fread(piece.data() + count, 1, piece.size() - count, stream);
        } while (count < piece.size() && resume_after_signal(stream));
        got_something |= count > 0;
        return read_failed(stream, got_something) ? sys_result<size_t>(last_error()) : count;
    });
}

result read_through(FILE* stream, char delimiter) {
    std::string text;
    while (!text.ends_with(delimiter)) {
        if (const int byte = getc_unlocked(stream); byte != EOF)
            text += static_cast<char>(byte);
        else if (!resume_after_signal(stream))
            break;
    }
    if (read_failed(stream, !text.empty()))
        return last_error();
    return text.empty() ? uc_null : ucv_string_new(text);
}

} // namespace

file_handle::~file_handle() {
    if (!stream)
        return;
    if (fileno(stream) > STDERR_FILENO)
        std::fclose(stream);
    else
        std::fflush(stream);
}

sys_result<> file_handle::close() {
    FILE* closing = std::exchange(stream, nullptr);
    if (closing != stdin && closing != stdout && closing != stderr)
        return std::fclose(closing) == 0 ? sys_result<>() : last_error();

    // The program goes on using these three streams, so only the descriptor is given up.
    const unique_fd descriptor(fileno(closing));
    return std::fflush(closing) == 0 ? sys_result<>() : last_error();
}

process_handle::process_handle(FILE* pipe, pid_t pid) : stream(pipe) {
    uloop_process_add(watcher_, pid);
}

process_handle::~process_handle() {
    if (stream)
        std::ignore = close();
}

sys_result<int> process_handle::close() {
    // Input that the command did not care to read is no failure: its status tells how it went.
    std::fclose(std::exchange(stream, nullptr));
    uloop_process_delete(watcher_);
    return wait_status_ ? *wait_status_ : wait_for_exit(watcher_.pid);
}

FILE* stream_of(const uc_value& handle) {
    if (const auto* file = ucv_resource_data<file_handle>(handle))
        return file->stream;
    const auto* process = ucv_resource_data<process_handle>(handle);
    return process ? process->stream : nullptr;
}

result wrap_descriptor(uc_vm& vm, unique_fd descriptor, const char* mode) {
    FILE* stream = fdopen(descriptor.get(), mode);
    if (!stream)
        return last_error();
    std::ignore = descriptor.release();
    return ucv_resource_make<file_handle>(vm, stream);
}

result fs_open(uc_vm& vm, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    const auto mode = parse_mode(args[1]);
    const auto permission = integer_or(args[2], default_permission);
    if (!path || !mode || !permission)
        return invalid;

    unique_fd file(retry_on_eintr([&] { return open(path, mode->flags, static_cast<mode_t>(*permission)); }));
    if (!file)
        return last_error();
    return wrap_descriptor(vm, std::move(file), mode->stream_mode);
}

result fs_fdopen(uc_vm& vm, const uc_args& args) {
    const auto mode = parse_mode(args[1]);
    if (!args[0].is_integer() || !mode)
        return invalid;
    const auto descriptor = descriptor_of(vm, args[0]);
    if (!descriptor)
        return closed;

    FILE* stream = fdopen(*descriptor, mode->stream_mode);
    if (!stream)
        return last_error();
    return ucv_resource_make<file_handle>(vm, stream);
}

result fs_popen(uc_vm& vm, const uc_args& args) {
    const char* command = ucv_string_cstr(args[0]);
    const auto mode = parse_mode(args[1]);
    if (!command || !mode || mode->flags & O_APPEND)
        return invalid;
    auto pipe = make_pipe();
    if (!pipe)
        return std::unexpected(pipe.error());

    const bool reading = mode->stream_mode[0] == 'r';
    unique_fd& ours = reading ? pipe->read : pipe->write;
    c_ptr<FILE, std::fclose> stream(fdopen(ours.get(), reading ? "r" : "w"));
    if (!stream)
        return last_error();
    std::ignore = ours.release();

    std::fflush(nullptr);
    const auto options =
        reading ? spawn_options{.output = pipe->write.get()} : spawn_options{.input = pipe->read.get()};
    return spawn({"/bin/sh", "-c", command}, options).transform([&](pid_t pid) {
        return ucv_resource_make<process_handle>(vm, stream.release(), pid);
    });
}

result fs_pipe(uc_vm& vm, const uc_args&) {
    // Unlike those of make_pipe, these ends are there to be inherited.
    std::array<int, 2> ends{};
    if (pipe(ends.data()) < 0)
        return last_error();
    const result reader = wrap_descriptor(vm, unique_fd(ends[0]), "r");
    const result writer = wrap_descriptor(vm, unique_fd(ends[1]), "w");
    if (!reader || !writer)
        return reader ? writer : reader;
    return ucv_array_new(vm, std::array{*reader, *writer});
}

result fs_readfile(uc_vm&, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    const auto limit = parse_limit(args[1]);
    if (!path || !limit)
        return invalid;
    return open_file(path, O_RDONLY).and_then([&](const unique_fd& file) {
        return read_pieces(*limit, [&](byte_span piece) { return read_full(file.get(), piece); });
    });
}

result fs_writefile(uc_vm& vm, const uc_args& args) {
    const char* path = ucv_string_cstr(args[0]);
    const auto limit = parse_limit(args[2]);
    if (!path || !limit)
        return invalid;

    const uc_value data = args[1].is_null() ? uc_null : ucv_to_string_value(&vm, args[1]);
    if (uc_vm_exception_pending(vm))
        return uc_null;
    const auto length = static_cast<size_t>(std::min<uint64_t>(*limit, ucv_string_length(data)));
    return write_file(path, ucv_string_get(data).substr(0, length), default_permission).transform([&] {
        return ucv_uint64_new(length);
    });
}

result stream_read(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    if (!stream)
        return closed;

    // A file may have grown since its end was last seen.
    std::clearerr(stream);
    if (args[0].is_integer()) {
        const int64_t count = ucv_int64_get(args[0]);
        return count < 1 ? uc_null : read_bytes(stream, static_cast<uint64_t>(count));
    }
    if (!args[0].is_string())
        return invalid;

    const std::string_view what = ucv_string_get(args[0]);
    if (what == "all")
        return read_bytes(stream, unlimited);
    if (what == "line")
        return read_through(stream, '\n');
    return what.size() == 1 ? read_through(stream, what[0]) : uc_null;
}

result file_read_nb(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    const auto size = integer_or(args[0], default_raw_read);
    if (!stream || !size)
        return stream ? invalid : closed;
    if (*size < 1)
        return uc_null;

    std::string buffer(static_cast<size_t>(std::min(*size, largest_raw_read)), '\0');
    const ssize_t count = retry_on_eintr([&] { return read(fileno(stream), buffer.data(), buffer.size()); });
    if (count < 0)
        return errno == EAGAIN ? result(ucv_string_new("")) : last_error();
    return count == 0 ? uc_null : ucv_string_new_length(buffer.data(), static_cast<size_t>(count));
}

result stream_write(uc_vm& vm, const uc_args& args) {
    // Rendering may run script code, which may close the stream.
    const uc_value data = args[0].is_string() ? args[0] : ucv_string_new(ucv_to_jsonstring_formatted(&vm, args[0]));
    FILE* stream = stream_of(args.self());
    if (!stream)
        return closed;

    const std::string_view bytes = ucv_string_get(data);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) < bytes.size())
        return last_error();
    return ucv_uint64_new(bytes.size());
}

result stream_flush(uc_vm&, const uc_args& args) {
    FILE* stream = stream_of(args.self());
    return stream ? outcome(std::fflush(stream)) : closed;
}

result file_close(uc_vm&, const uc_args& args) {
    auto* file = ucv_resource_data<file_handle>(args.self());
    if (!file || !file->stream)
        return closed;
    return file->close().transform(success);
}

result process_close(uc_vm&, const uc_args& args) {
    auto* process = ucv_resource_data<process_handle>(args.self());
    if (!process || !process->stream)
        return closed;
    return process->close().transform(script_exit_status).transform(ucv_int64_new);
}

} // namespace vx::modules::fs
