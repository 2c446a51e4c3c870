// Statements, apart from loops and modules.
#include "interp/compiler/compiler.h"

namespace vx {

// A program that ends with an expression statement returns its value.
void uc_compiler::parse_top_level() {
    bool ends_with_expression = false;
    while (!at(uc_tk::end)) {
        if (accept(uc_tk::semicolon))
            continue;
        ends_with_expression = false;
        if (accept(uc_tk::import))
            parse_import();
        else if (module_ && accept(uc_tk::export_))
            parse_export();
        else
            ends_with_expression = parse_statement();
    }
    if (ends_with_expression && !module_)
        chunk().code.back() = std::to_underlying(uc_op::RETURN);
}

// Answers whether it was an expression statement.
bool uc_compiler::parse_statement() {
    const nesting_guard guard(*this);
    if (accept(uc_tk::semicolon))
        return false;

    if (at(uc_tk::text) || at(uc_tk::expression_open)) {
        parse_output();
    } else if (accept(uc_tk::let) || accept(uc_tk::const_)) {
        parse_declarations(previous_.kind == uc_tk::const_);
        end_statement();
    } else if (at(uc_tk::lbrace)) {
        parse_block();
    } else if (accept(uc_tk::if_)) {
        parse_if();
    } else if (accept(uc_tk::while_)) {
        parse_while();
    } else if (accept(uc_tk::for_)) {
        parse_for();
    } else if (accept(uc_tk::switch_)) {
        parse_switch();
    } else if (accept(uc_tk::try_)) {
        parse_try();
    } else if (accept(uc_tk::function)) {
        parse_function_declaration();
    } else if (accept(uc_tk::return_)) {
        parse_return();
    } else if (accept(uc_tk::break_)) {
        parse_break();
    } else if (accept(uc_tk::continue_)) {
        parse_continue();
    } else if (at(uc_tk::import)) {
        error("Imports may only appear at top level");
    } else if (at(uc_tk::export_)) {
        error("Exports may only appear at top level of a module");
    } else {
        parse_expression();
        emit(uc_op::POP);
        end_statement("Expecting ';' or binary operator");
        return true;
    }
    return false;
}

bool uc_compiler::at_block_end() const {
    using enum uc_tk;
    static constexpr std::array closers{end,      rbrace, endif,       elif,  else_,
                                        endwhile, endfor, endfunction, case_, default_};
    return std::ranges::contains(closers, current_.kind);
}

void uc_compiler::end_statement(const char* message) {
    if (!accept(uc_tk::semicolon) && !at_block_end())
        error("%s", message);
}

void uc_compiler::parse_statements() {
    while (!at_block_end())
        parse_statement();
}

void uc_compiler::parse_scoped_statement() {
    enter_scope();
    parse_statement();
    leave_scope();
}

void uc_compiler::parse_scoped_statements() {
    enter_scope();
    parse_statements();
    leave_scope();
}

void uc_compiler::parse_block() {
    expect(uc_tk::lbrace);
    parse_scoped_statements();
    expect(uc_tk::rbrace);
}

// The text of a template, or an expression block.
void uc_compiler::parse_output() {
    if (accept(uc_tk::text)) {
        emit_constant(previous_.value);
    } else {
        advance();
        parse_expression();
        accept(uc_tk::semicolon);
        expect(uc_tk::expression_close);
    }
    emit(uc_op::PRINT);
}

void uc_compiler::parse_declarations(bool constant) {
    do {
        const size_t count_before = function_->locals.size();
        const uint32_t slot = declare(expect_label("Expecting variable name"), constant);
        if (accept(uc_tk::assign))
            parse_expression(precedence::assignment);
        else if (constant)
            error("Expecting initializer expression");
        else
            emit(uc_op::LNULL);
        define(slot, count_before);
    } while (accept(uc_tk::comma));
}

void uc_compiler::parse_function_declaration() {
    const std::string_view name = expect_label("Expecting function name");
    const size_t count_before = function_->locals.size();
    const uint32_t slot = declare(name, false);

    // Unlike an initialiser, the body may use the name.
    if (slot >= count_before)
        function_->locals[slot].live_from = here();
    parse_function(function_kind::declaration, name);
    define(slot, count_before);
}

void uc_compiler::parse_return() {
    if (function_->function.module)
        return error_at(previous_.position, "return must be inside function body");
    if (at(uc_tk::semicolon) || at_block_end())
        emit(uc_op::LNULL);
    else
        parse_expression();
    emit(uc_op::RETURN);
    end_statement();
}

void uc_compiler::parse_try() {
    const uint32_t start = here();
    parse_block();
    const uint32_t done = emit_jump(uc_op::JMP);
    chunk().exception_ranges.push_back({start, done, here(), static_cast<uint32_t>(function_->locals.size())});

    expect(uc_tk::catch_);
    std::string_view name = "(exception)";
    if (accept(uc_tk::lparen)) {
        name = expect_label("Unexpected token\nExpecting Label");
        expect(uc_tk::rparen);
    }
    enter_scope();
    add_live_local(name);
    parse_block();
    leave_scope();
    land(done);
}

// Returns the jump that is taken when the condition is false.
uint32_t uc_compiler::parse_condition() {
    expect(uc_tk::lparen);
    parse_expression();
    expect(uc_tk::rparen);
    return emit_jump(uc_op::JMPZ);
}

// A chain of `else if` is read in a loop, so that its length does not count as nesting.
void uc_compiler::parse_if() {
    std::vector<uint32_t> exits;
    while (true) {
        const uint32_t skip = parse_condition();
        if (accept(uc_tk::colon)) {
            parse_template_if(skip);
            break;
        }

        parse_scoped_statement();
        if (at_template_else() || !accept(uc_tk::else_)) {
            land(skip);
            break;
        }
        exits.push_back(emit_jump(uc_op::JMP));
        land(skip);
        if (!accept(uc_tk::if_)) {
            parse_scoped_statement();
            break;
        }
    }
    for (const uint32_t jump : exits)
        land(jump);
}

// An `else:` belongs to an enclosing `if (...):`.
bool uc_compiler::at_template_else() {
    if (!at(uc_tk::else_))
        return false;
    uc_lexer ahead = lexer_;
    return read_token(ahead).kind == uc_tk::colon;
}

void uc_compiler::parse_template_if(uint32_t skip) {
    std::vector<uint32_t> exits;
    parse_scoped_statements();
    while (accept(uc_tk::elif)) {
        exits.push_back(emit_jump(uc_op::JMP));
        land(skip);
        skip = parse_condition();
        expect(uc_tk::colon);
        parse_scoped_statements();
    }

    const bool has_else = accept(uc_tk::else_);
    if (has_else)
        exits.push_back(emit_jump(uc_op::JMP));
    land(skip);
    if (has_else && expect(uc_tk::colon))
        parse_scoped_statements();

    if (!accept(uc_tk::endif))
        error(has_else ? "Expecting 'endif'" : "Expecting 'elif', 'else' or 'endif'");
    for (const uint32_t jump : exits)
        land(jump);
}

} // namespace vx
