// The compiler's entry point, and how it reads tokens, reports errors and emits code.
#include "interp/compiler/compiler.h"

#include "interp/program/file_format.h"
#include "interp/program/source.h"

namespace vx {
namespace {

constexpr unsigned max_nesting = 500;

std::string shortened(const std::string& name) {
    constexpr size_t longest = 48;
    constexpr size_t kept = 45;
    return name.size() > longest ? "..." + name.substr(name.size() - kept) : name;
}

// The opcode, and the operand big-endian in as many bytes as the opcode takes.
std::pair<std::array<uint8_t, 5>, size_t> encode(uc_op op, uint32_t argument) {
    std::array<uint8_t, 5> bytes{std::to_underlying(op)};
    const size_t size = uc_info(op).operand_size;
    for (size_t at = size; at > 0; at--, argument >>= 8)
        bytes[at] = static_cast<uint8_t>(argument);
    return {bytes, 1 + size};
}

} // namespace

void uc_search_path_init(std::vector<std::string>& search_path) {
    for (const char* pattern : {"/usr/lib/zeder/*.so", "/usr/share/zeder/*.uc", "./*.so", "./*.uc"})
        search_path.emplace_back(pattern);
}

uc_parse_config uc_default_parse_config() {
    uc_parse_config config;
    uc_search_path_init(config.module_search_path);
    return config;
}

uc_program_result uc_compile(const uc_parse_config& config, const uc_value& source) {
    const auto* script = uc_if<uc_source>(source);
    if (!script)
        return std::unexpected("Unrecognized source type\n");

    if (std::string_view(script->text).substr(script->body_offset()).starts_with(uc_file::magic)) {
        uc_program_result program = uc_program_load(source);
        if (program && !uc_program_entry(*program))
            return std::unexpected("Program file contains no entry function\n");
        return program;
    }

    uc_compilation compilation;
    auto error = uc_compiler(compilation, config, source, nullptr).compile();
    if (!error)
        error = uc_program_verify(compilation.program);
    if (error)
        return std::unexpected(*error);
    return compilation.result;
}

uc_compiler::uc_compiler(uc_compilation& compilation, const uc_parse_config& config, const uc_value& source,
                         uc_compilation::linked_module* module)
    : compilation_(compilation), config_(config), source_(source),
      source_index_(static_cast<uint32_t>(compilation.program.sources.size())), module_(module),
      lexer_(config, source) {
    compilation.program.sources.push_back(source);
}

std::optional<std::string> uc_compiler::compile() {
    function_state top = begin_function(module_ ? "module" : "main");
    top.function.module = module_ != nullptr;
    top.function.strict = config_.strict_declarations;
    function_ = &top;
    add_live_local("(callee)", true);

    advance();
    parse_directive();
    parse_top_level();
    if (module_)
        emit_exports();
    end_function();
    top.function.chunk.insert(0, early_code_.view());
    return std::move(error_);
}

uc_compiler::nesting_guard::nesting_guard(uc_compiler& compiler) : nesting_(compiler.compilation_.nesting) {
    if (++nesting_ > max_nesting)
        compiler.error("Too deeply nested");
}

// A statement block opens without a trace, and its end ends a statement.
uc_token uc_compiler::read_token(uc_lexer& lexer, uc_lexer_steering steering) {
    uc_token token = uc_lexer_next_token(lexer, steering);
    if (token.kind == uc_tk::statement_open)
        token = uc_lexer_next_token(lexer, steering);
    if (token.kind == uc_tk::statement_close)
        token.kind = uc_tk::semicolon;
    return token;
}

void uc_compiler::advance() {
    if (error_)
        return;
    previous_ = std::move(current_);
    take(read_token(lexer_, {.no_keyword = previous_.kind == uc_tk::dot || previous_.kind == uc_tk::optional_dot}));
}

void uc_compiler::take(uc_token token) {
    current_ = std::move(token);
    if (at(uc_tk::error))
        error("%s", uc_text(current_.value).data());
}

bool uc_compiler::accept(uc_tk kind) {
    const bool found = at(kind);
    if (found)
        advance();
    return found;
}

// For the words that are keywords in one place only.
bool uc_compiler::accept_word(std::string_view word) {
    return current_.text == word && accept(uc_tk::label);
}

bool uc_compiler::expect(uc_tk kind) {
    const bool found = accept(kind);
    if (!found)
        error("Unexpected token\nExpecting %s", uc_token_name(kind).c_str());
    return found;
}

std::string_view uc_compiler::expect_label(const char* message) {
    if (accept(uc_tk::label))
        return previous_.text;
    error("%s", message);
    return {};
}

void uc_compiler::error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The end of the file is best shown where the text stops, not on an empty line after it.
    report(at(uc_tk::end) ? previous_.position + previous_.text.size() : current_.position,
           vstrprintf(format, arguments));
    va_end(arguments);
}

void uc_compiler::error_at(size_t position, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    report(position, vstrprintf(format, arguments));
    va_end(arguments);
}

void uc_compiler::report(size_t position, const std::string& message) {
    if (error_)
        return;
    size_t byte = position;
    const size_t line = uc_source_get_line(source_, byte);
    const bool several_sources = compilation_.program.sources.size() > 1;
    const std::string file = several_sources ? shortened(uc_as<uc_source>(source_).name) + ", " : "";

    error_ = concat("Syntax error: ", message, "\nIn ", file, strprintf("line %zu, byte %zu:\n", line, byte),
                    uc_source_context_format(source_, position, false), "\n\n");
    current_.kind = uc_tk::end;
}

// Code is attributed to the latest token read.
void uc_compiler::emit_bytes(byte_view bytes) {
    const size_t position = std::max(previous_.position, function_->position);
    chunk().append(bytes, position - std::exchange(function_->position, position));
}

void uc_compiler::emit(uc_op op, uint32_t argument) {
    const auto [bytes, size] = encode(op, argument);
    emit_bytes(byte_view(bytes).first(size));
}

void uc_compiler::emit_word(uint32_t word) {
    emit_bytes(object_bytes(to_endian(word, std::endian::big)));
}

void uc_compiler::emit_early(uc_op op, uint32_t argument) {
    const auto [bytes, size] = encode(op, argument);
    early_code_.bytes(byte_view(bytes).first(size));
}

void uc_compiler::emit_early_word(uint32_t word) {
    early_code_.u32(word);
}

void uc_compiler::emit_constant(const uc_value& value) {
    const uint64_t number = value.is_integer() ? uc_number::of(value).bits() : UINT64_MAX;
    if (number > UINT32_MAX)
        return emit(uc_op::LOAD, compilation_.constants.add(value));
    const uc_op op = number <= UINT8_MAX ? uc_op::LOAD8 : number <= UINT16_MAX ? uc_op::LOAD16 : uc_op::LOAD32;
    emit(op, static_cast<uint32_t>(number));
}

void uc_compiler::emit_string(std::string_view text) {
    emit(uc_op::LOAD, compilation_.constants.add(text));
}

uint32_t uc_compiler::emit_jump(uc_op op, uint32_t argument) {
    const uint32_t jump = here();
    emit(op, argument);
    return jump;
}

void uc_compiler::aim_jump(uint32_t jump, uint32_t target) {
    byte_reader instruction(byte_view(chunk().code).subspan(jump));
    const bool is_short = uc_op{instruction.u8()} == uc_op::JMPNT;
    const int64_t distance = int64_t{target} - jump;
    if (std::abs(distance) > (is_short ? INT16_MAX : INT32_MAX))
        return error("Jump address too far");

    uc_type_jump typed = uc_type_jump::unpack(instruction.u32());
    typed.distance = static_cast<int16_t>(distance);
    store<uint32_t>(chunk().code, jump + 1, is_short ? typed.pack() : static_cast<uint32_t>(distance) + uc_jump::bias);
}

} // namespace vx
