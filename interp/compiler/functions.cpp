// Function declarations, function expressions and arrow functions.
#include "interp/compiler/compiler.h"

namespace vx {

// The index is the number of functions before the new one is added, so it names that one, and
// parse_function later emits it for the closure. Strictness is inherited: a function inside a
// strict one starts out strict.
uc_compiler::function_state uc_compiler::begin_function(std::string_view name) {
    const auto index = static_cast<uint32_t>(compilation_.program.functions.size());
    uc_function& function = compilation_.program.add_function();
    function.name = name;
    function.strict = function_ && function_->function.strict;
    function.source_index = source_index_;
    function.source_offset = static_cast<uint32_t>(previous_.position);
    return {function_, function, index, previous_.position};
}

void uc_compiler::end_function() {
    // A body that runs off its end returns null. After an explicit return these two are not
    // reached.
    emit(uc_op::LNULL);
    emit(uc_op::RETURN);

    uint32_t slot = 0;
    for (const local& variable : function_->locals)
        record_variable(variable.name, variable.live_from.value_or(0), slot++);
    slot = uc_variable::first_upvalue_slot;
    for (const upvalue& variable : function_->upvalues)
        record_variable(variable.name, 0, slot++);

    function_->function.upvalue_count = static_cast<uint16_t>(function_->upvalues.size());
    function_ = function_->parent;
}

// Starts at the parameters, or after the one without parentheses, and leaves the closure on the stack.
void uc_compiler::parse_function(function_kind kind, std::string_view name) {
    function_state state = begin_function(name);
    state.function.arrow = kind == function_kind::arrow;
    // From here on, code and locals go to the new function. The state lives on this call's stack,
    // so end_function has to put the parent back before this call returns.
    function_ = &state;

    // The name of a function expression is known only inside it.
    add_live_local(kind == function_kind::expression && !name.empty() ? name : "(callee)", true);
    enter_scope();
    if (state.function.arrow && at(uc_tk::arrow))
        add_live_local(previous_.text);
    else
        parse_parameters();
    if (state.locals.size() - 1 > UINT16_MAX)
        error("Too many local variables");
    // Slot 0 is the callee and is left out: "(a, b)" makes three locals and two parameters. The
    // count is taken before the body adds locals of its own.
    state.function.parameter_count = static_cast<uint16_t>(state.locals.size() - 1);

    parse_function_body(kind);
    end_function();

    // end_function has made the enclosing function current again, so the closure is created in
    // that function's code. One word for each upvalue follows, in slot order.
    emit(state.function.arrow ? uc_op::ARFN : uc_op::CLFN, state.index);
    for (const upvalue& variable : state.upvalues)
        emit_word(variable.source.pack());
}

void uc_compiler::parse_parameters() {
    bool& vararg = function_->function.vararg;
    expect(uc_tk::lparen);
    // An empty list and a trailing comma both pass, as the closing parenthesis is tested before
    // each label.
    while (!vararg && !at(uc_tk::rparen)) {
        vararg = accept(uc_tk::ellipsis);
        add_live_local(expect_label("Expecting Label"));
        if (vararg || !accept(uc_tk::comma))
            break;
    }
    expect(uc_tk::rparen);
}

void uc_compiler::parse_function_body(function_kind kind) {
    if (kind == function_kind::arrow) {
        if (!accept(uc_tk::arrow))
            return error("Expecting '=>' after parameter list");
        if (!at(uc_tk::lbrace)) {
            check_parameters();
            parse_expression(precedence::assignment);
            return emit(uc_op::RETURN);
        }
    }

    const bool braced = accept(uc_tk::lbrace);
    if (!braced && !accept(uc_tk::colon))
        return error("Expecting '{' or ':' after function parameters");
    parse_directive();
    // This has to follow the directive, which can turn on the strictness that forbids duplicate
    // names.
    check_parameters();
    parse_statements();
    expect(braced ? uc_tk::rbrace : uc_tk::endfunction);
}

// The directive stays, and is then compiled as the harmless statement that it is.
void uc_compiler::parse_directive() {
    uc_token first = current_;
    if (at(uc_tk::text) || at(uc_tk::semicolon)) {
        // Template text before the first statement block does not count.
        for (uc_lexer ahead = lexer_; first.kind == uc_tk::text || first.kind == uc_tk::semicolon;)
            first = read_token(ahead);
    }
    if (first.kind == uc_tk::string && uc_text(first.value) == "use strict")
        function_->function.strict = true;
}

void uc_compiler::check_parameters() {
    if (!function_->function.strict && !function_->function.arrow)
        return;
    // find_local gives one slot for a name, so of two parameters with the same name one fails the
    // comparison: for "(a, a)" either slot 1 or slot 2. The callee in slot 0 is no parameter.
    for (uint32_t slot = 1; slot < function_->locals.size() && !error_; slot++) {
        if (find_local(*function_, function_->locals[slot].name) != slot)
            error("Duplicate argument names are not allowed in this context");
    }
}

// At a parenthesis: whether the parameters of an arrow function start here.
bool uc_compiler::at_arrow_function() {
    // Reads ahead on a copy, so the parser keeps its place. "()" and a leading "..." settle it at
    // once, as neither can be an expression in parentheses. A list of labels needs the arrow too:
    // "(a, b) => a" passes, "(a, b)" does not.
    uc_lexer ahead = lexer_;
    uc_tk next = read_token(ahead).kind;
    if (next == uc_tk::rparen)
        return true;
    while (next == uc_tk::label) {
        next = read_token(ahead).kind;
        if (next != uc_tk::comma)
            break;
        next = read_token(ahead).kind;
    }
    return next == uc_tk::ellipsis || (next == uc_tk::rparen && read_token(ahead).kind == uc_tk::arrow);
}

} // namespace vx
