// Loading a precompiled file, which may be truncated or made up.
#include "core/files.h"
#include "interp/program/file_format.h"
#include "interp/program/program.h"
#include "interp/program/source.h"

namespace vx {
namespace {

using namespace uc_file;

constexpr size_t max_source_size = 64 << 20;

std::optional<uc_value> decode_value(uint64_t entry, byte_view data) {
    const uint64_t payload = entry >> tag_bits;
    byte_reader stored(data.subspan(static_cast<size_t>(std::min<uint64_t>(payload, data.size()))));

    uc_value value;
    switch (entry & ((1U << tag_bits) - 1)) {
    case small_integer:
        return ucv_uint64_new(payload);
    case short_string: {
        const auto bytes = std::bit_cast<std::array<char, 8>>(to_endian(entry, std::endian::little));
        const size_t length = (entry & 0xff) >> tag_bits;
        return length <= max_short_string ? std::optional(ucv_string_new({&bytes[1], length})) : std::nullopt;
    }
    case large_integer:
        value = ucv_uint64_new(stored.u64());
        break;
    case floating:
        value = ucv_double_new(uc_double_unpack(stored.object<std::array<uint8_t, 8>>(), false));
        break;
    case long_string:
        value = ucv_string_new(stored.text(stored.u32()));
        break;
    default:
        return {};
    }
    return stored.ok() ? std::optional(value) : std::nullopt;
}

std::string without_terminator(byte_view bytes) {
    return std::string(text_of(bytes.first(bytes.size() - (!bytes.empty() && bytes.back() == 0))));
}

// After the first error every read yields nothing, so the steps need not check each other.
class loader {
public:
    explicit loader(const uc_source& file) : file_(file), in_(bytes_of(file.text)) { in_.skip(file.body_offset()); }

    uc_program_result load() {
        if (read_header() & has_sources)
            read_sources();
        if (program_.sources.empty())
            add_source("[no source]", {}).path = file_.path;

        program_.constants = read_values("constants");
        const size_t count = read_word("function count");
        for (size_t index = 0; index < count && !error_; index++)
            read_function(index);

        if (!error_)
            error_ = uc_program_verify(program_);
        if (error_)
            return std::unexpected(*error_);
        return result_;
    }

private:
    void fail(std::string message) {
        if (!error_)
            error_ = std::move(message);
    }

    // `what` is a printf format, expanded only for the error.
    [[gnu::format(printf, 3, 4)]] byte_view read(size_t count, const char* what, ...) {
        if (error_)
            return {};
        if (count > in_.remaining()) {
            va_list arguments;
            va_start(arguments, what);
            const std::string item = vstrprintf(what, arguments);
            va_end(arguments);
            fail(strprintf("Premature EOF while reading %s at offset %zu, got %zu of %zu bytes\n", item.c_str(),
                           in_.offset(), in_.remaining(), count));
        }
        return in_.bytes(count);
    }

    uint32_t read_word(const std::string& subject, const char* part = "") {
        return byte_reader(read(4, "%s%s", subject.c_str(), part)).u32();
    }

    byte_view read_blob(const std::string& subject, const char* size_part, const char* data_part) {
        const size_t size = read_word(subject, size_part);
        const byte_view bytes = read(size, "%s%s", subject.c_str(), data_part);
        read(align_up(size, alignment) - size, "padding");
        return bytes;
    }

    byte_vector read_vector(const std::string& subject) {
        const byte_view bytes = read_blob(subject, " vector size", " vector data");
        return {bytes.begin(), bytes.end()};
    }

    // Records of four words each.
    template <class Record>
    std::vector<Record> read_records(const std::string& subject) {
        std::vector<Record> records;
        const size_t count = read_word(subject, "s count");
        for (size_t index = 0; index < count && !error_; index++) {
            byte_reader fields(read(16, "%s %zu of %zu offset", subject.c_str(), index, count));
            records.push_back({fields.u32(), fields.u32(), fields.u32(), fields.u32()});
        }
        return records;
    }

    std::vector<uc_value> read_values(const std::string& subject) {
        std::vector<uint64_t> entries;
        const size_t count = read_word(subject, " index size");
        for (size_t index = 0; index < count && !error_; index++)
            entries.push_back(byte_reader(read(8, "%s index entry %zu of %zu", subject.c_str(), index, count)).u64());
        const byte_view data = read_blob(subject, " data size", " data");

        std::vector<uc_value> values;
        for (const uint64_t entry : entries) {
            auto value = decode_value(entry, data);
            if (!value) {
                fail(strprintf("Invalid entry %zu in %s\n", values.size(), subject.c_str()));
                break;
            }
            values.push_back(std::move(*value));
        }
        return values;
    }

    uint32_t read_header() {
        if (text_of(read(magic.size(), "file magic")) != magic)
            fail("Invalid file magic\n");
        const uint32_t flags = read_word("program flags");
        if (flags >> version_shift != version)
            fail(
                strprintf("Bytecode version mismatch, got 0x%02x, expected 0x%02x\n", flags >> version_shift, version));
        return flags;
    }

    uc_source& add_source(std::string_view name, std::string text) {
        return uc_as<uc_source>(program_.sources.emplace_back(uc_source_new_buffer(name, std::move(text))));
    }

    // The text is only wanted for error reports, so the program runs without it.
    static std::string reopen(const std::string& path) {
        const bool special = path_exists(path) && !is_regular_file(path);
        auto text = special ? std::unexpected(EINVAL) : read_file(path, max_source_size);
        if (!text)
            std::fprintf(stderr, "Unable to open source file %s: %s\n", path.c_str(), std::strerror(text.error()));
        return std::move(text).value_or("");
    }

    void read_sources() {
        for (size_t left = read_word("amount of source entries"); left > 0; left--) {
            const std::string name = without_terminator(read_blob("sourceinfo filename", " length", ""));
            const byte_view text = read_blob("sourceinfo code buffer", " length", " data");
            byte_vector lines = read_vector("sourceinfo lineinfo");
            if (error_)
                return;

            uc_source& source = add_source(name, text.empty() ? reopen(name) : without_terminator(text));
            source.path = text.empty() ? name : "";
            source.lines = std::move(lines);
        }
    }

    void read_function(size_t index) {
        uc_function& function = program_.add_function();
        std::string subject = strprintf("function #%zu", index);

        const uint32_t flags = read_word(subject, " flags");
        function.arrow = flags & is_arrow;
        function.vararg = flags & is_vararg;
        function.strict = flags & is_strict;
        function.module = flags & is_module;
        if (flags & has_name)
            function.name = without_terminator(read_blob(subject, " name length", " name"));
        append_printf(subject, " (%s)", function.name.empty() ? "-" : function.name.c_str());

        byte_reader fields(read(12, "%s arg count and offset", subject.c_str()));
        function.parameter_count = fields.u16();
        function.upvalue_count = fields.u16();
        const uint32_t source_index = fields.u32();
        function.source_index = source_index < program_.sources.size() ? source_index : 0;
        function.source_offset = fields.u32();

        read_chunk(function.chunk, flags, subject + " body");
    }

    void read_chunk(uc_chunk& chunk, uint32_t flags, const std::string& subject) {
        chunk.code = read_vector(subject + " byte code");
        if (flags & has_exception_ranges)
            chunk.exception_ranges = read_records<uc_exception_range>(subject + " exception range");
        if (flags & has_variables) {
            chunk.variables = read_records<uc_variable>(subject + " variable scope");
            chunk.variable_names = read_values(subject + " variable names");
        }
        if (flags & has_source_offsets)
            chunk.source_offsets = read_vector(subject + " source offsets");
    }

    const uc_source& file_;
    byte_reader in_;
    uc_value result_ = uc_program_new();
    uc_program& program_ = uc_as<uc_program>(result_);
    std::optional<std::string> error_;
};

} // namespace

double uc_double_unpack(std::span<const uint8_t, 8> bytes, bool little_endian) {
    const auto order = little_endian ? std::endian::little : std::endian::big;
    return std::bit_cast<double>(byte_reader(bytes).number<uint64_t>(order));
}

uc_program_result uc_program_load(const uc_value& source) {
    if (!source.holds(uc_type::source))
        return std::unexpected("Unrecognized source type\n");
    return loader(uc_as<uc_source>(source)).load();
}

} // namespace vx
