// The single-pass compiler: a Pratt parser that emits bytecode as it reads.
//
// Between statements, a frame's stack holds exactly its locals, so a local's slot is its place in the list. After
// the first error every token is the end of the file, which brings all the parsing functions home.
#pragma once

#include <forward_list>
#include <optional>

#include "core/text.h"
#include "interp/compiler/constant_pool.h"
#include "interp/compiler/lexer.h"
#include "interp/program/opcodes.h"
#include "interp/program/program.h"

namespace vx {

// What the compilers of a program's sources share.
struct uc_compilation {
    struct linked_module {
        std::string path;
        bool finished = false;
        size_t first_export = 0;
        std::vector<std::string> exports;
    };

    uc_value result = uc_program_new();
    uc_program& program = uc_as<uc_program>(result);
    uc_constant_pool constants{program.constants};
    std::forward_list<linked_module> modules;
    size_t export_count = 0;
    size_t import_count = 0;
    unsigned nesting = 0;
};

class uc_compiler {
public:
    // `module` is where a module body records its exports; null for the main source.
    uc_compiler(uc_compilation& compilation, const uc_parse_config& config, const uc_value& source,
                uc_compilation::linked_module* module);

    // Adds the source's functions to the program. Returns the report of the first error, if any.
    std::optional<std::string> compile();

private:
    struct local {
        std::string_view name;
        unsigned depth;
        std::optional<uint32_t> live_from; // empty while its initialiser is being compiled
        bool constant = false;
        bool captured = false;
    };

    struct upvalue {
        std::string_view name;
        uc_capture source;
        bool constant;
    };

    // A loop or switch that `break` can leave.
    struct breakable {
        size_t local_count;
        std::optional<uint32_t> continue_target;
        std::vector<uint32_t> breaks{};
    };

    struct function_state {
        function_state* parent;
        uc_function& function;
        uint32_t index;
        size_t position; // in the source, of the latest instruction
        uc_constant_pool variable_names{function.chunk.variable_names};
        std::vector<local> locals{};
        std::vector<upvalue> upvalues{};
        std::vector<breakable> breakables{};
        unsigned depth = 0;
    };

    // An expression that has been parsed but perhaps not yet loaded, since it may turn out to be assigned to or called.
    struct operand {
        enum class kind : uint8_t { value, local, upvalue, global, member };

        kind what = kind::value; // a value is on the stack; a member has its container and key there
        uint32_t index = 0;
        std::string_view name{};
        bool constant = false;
        std::vector<uint32_t> chain_exits{}; // jumps of an optional chain that is still open
        uint32_t start = 0;                  // where its code begins

        bool is_assignable() const { return what != kind::value && chain_exits.empty(); }
    };

    enum class precedence : uint8_t {
        none,
        comma,
        assignment,
        conditional,
        or_,
        and_,
        bor,
        bxor,
        band,
        equality,
        relational,
        shift,
        additive,
        multiplicative,
        exponent,
        unary,
        increment,
        call,
    };

    enum class function_kind : uint8_t { declaration, expression, arrow };

    struct switch_state;
    struct import_clause;

    struct exported {
        std::string name;
        uint32_t slot;
    };

    // Bounds the recursion of the parser.
    class nesting_guard {
    public:
        explicit nesting_guard(uc_compiler& compiler);
        nesting_guard(const nesting_guard&) = delete;
        ~nesting_guard() { nesting_--; }

    private:
        unsigned& nesting_;
    };

    // compiler.cpp: tokens, errors and code
    static uc_token read_token(uc_lexer& lexer, uc_lexer_steering steering = {});
    void advance();
    void take(uc_token token);
    bool at(uc_tk kind) const { return current_.kind == kind; }
    bool accept(uc_tk kind);
    bool accept_word(std::string_view word);
    bool expect(uc_tk kind);
    std::string_view expect_label(const char* message);
    [[gnu::format(printf, 2, 3)]] void error(const char* format, ...);
    [[gnu::format(printf, 3, 4)]] void error_at(size_t position, const char* format, ...);
    void report(size_t position, const std::string& message);

    uc_chunk& chunk() { return function_->function.chunk; }
    uint32_t here() { return static_cast<uint32_t>(chunk().code.size()); }
    void emit_bytes(byte_view bytes);
    void emit(uc_op op, uint32_t argument = 0);
    void emit_word(uint32_t word);
    // The code that runs before the rest of the source: its modules, and the binding of their names.
    void emit_early(uc_op op, uint32_t argument = 0);
    void emit_early_word(uint32_t word);
    void emit_constant(const uc_value& value);
    void emit_string(std::string_view text);
    uint32_t emit_jump(uc_op op, uint32_t argument = 0);
    void emit_jump_to(uint32_t target) { aim_jump(emit_jump(uc_op::JMP), target); }
    void aim_jump(uint32_t jump, uint32_t target);
    void land(uint32_t jump) { aim_jump(jump, here()); }

    // scopes.cpp: variables
    void enter_scope() { function_->depth++; }
    void leave_scope();
    void record_variable(std::string_view name, uint32_t start, uint32_t slot);
    void emit_stack_change(size_t from_count, size_t to_count);
    uint32_t add_local(std::string_view name, bool constant = false);
    uint32_t add_live_local(std::string_view name, bool constant = false);
    uint32_t declare(std::string_view name, bool constant);
    void define(uint32_t slot, size_t count_before);
    static std::optional<uint32_t> find_local(const function_state& function, std::string_view name);
    std::optional<uint32_t> find_usable_local(const function_state& function, std::string_view name);
    std::optional<uint32_t> find_upvalue(function_state& function, std::string_view name);
    operand resolve(std::string_view name);

    // functions.cpp
    function_state begin_function(std::string_view name);
    void end_function();
    void parse_function(function_kind kind, std::string_view name);
    void parse_parameters();
    void parse_function_body(function_kind kind);
    void parse_directive();
    void check_parameters();
    bool at_arrow_function();

    // expressions.cpp
    static precedence precedence_of(uc_tk kind);
    operand parse_operand(precedence level);
    void parse_expression(precedence level = precedence::comma);
    operand parse_prefix();
    void parse_infix(operand& left, precedence level);
    void load(operand& target);
    void load_in_chain(operand& target);
    void close_chain(operand& target);
    void emit_store(const operand& target);
    void emit_update(const operand& target, uc_op operation);
    uint32_t emit_short_circuit(uc_tk kind);
    void parse_assignment(const operand& target);
    void parse_logical_assignment(const operand& target, uc_tk kind);
    void emit_step(operand target, uc_tk kind, bool postfix);
    void parse_conditional();
    void parse_member(operand& left);
    void parse_call(operand& callee);
    void parse_delete();

    // literals.cpp
    void parse_array();
    void parse_object();
    void parse_members(uc_op create, uc_op add, uc_op merge);
    void parse_property();
    void parse_template();

    // statements.cpp
    void parse_top_level();
    bool parse_statement();
    void parse_statements();
    void parse_scoped_statement();
    void parse_scoped_statements();
    void parse_block();
    bool at_block_end() const;
    void end_statement(const char* message = "Unexpected token\nExpecting ';'");
    void parse_output();
    void parse_declarations(bool constant);
    void parse_function_declaration();
    void parse_return();
    void parse_try();
    uint32_t parse_condition();
    void parse_if();
    void parse_template_if(uint32_t skip);
    bool at_template_else();

    // loops.cpp
    void begin_breakable(std::optional<uint32_t> continue_target);
    void end_breakable();
    void parse_loop_body(uc_tk closer);
    void parse_while();
    void parse_for();
    bool at_for_in();
    void parse_counting_for();
    void parse_for_in();
    void bind_loop_variable(std::string_view name, bool declared, const char* hidden_name);
    void parse_break();
    void parse_continue();
    void parse_switch();
    void parse_switch_clause(switch_state& state);

    // modules.cpp
    void parse_import();
    void parse_import_list(import_clause& clause);
    void parse_import_names(import_clause& clause);
    void check_import_name(std::string_view name);
    uint32_t add_import(std::string_view name);
    std::optional<std::string> resolve_module(const std::string& name) const;
    const uc_compilation::linked_module* link_module(const std::string& path);
    void emit_imports(const import_clause& clause, const uc_compilation::linked_module& module);
    void emit_dynamic_imports(const import_clause& clause, std::string_view name);
    void parse_export();
    void parse_export_names();
    void add_export(std::string_view name, uint32_t slot);
    void emit_exports();

    uc_compilation& compilation_;
    const uc_parse_config& config_;
    uc_value source_;
    uint32_t source_index_;
    uc_compilation::linked_module* module_;
    std::vector<exported> exports_;
    byte_writer early_code_;

    uc_lexer lexer_;
    uc_token previous_;
    uc_token current_;
    function_state* function_ = nullptr;
    std::optional<std::string> error_;
};

} // namespace vx
