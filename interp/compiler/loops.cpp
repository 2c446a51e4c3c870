// The statements that `break` can leave: loops and switch.
#include <ranges>

#include "interp/compiler/compiler.h"

namespace vx {

// The tests of a switch lie between its clauses. Its clauses share one scope, so a jump that passes a declaration
// makes up for the missing local.
struct uc_compiler::switch_state {
    // A point in the code and the number of locals on the stack there. For no_match the offset is
    // a jump still to be landed, for the default clause it is a target to jump to.
    struct place {
        uint32_t offset;
        size_t local_count;
    };

    uint32_t value_slot;
    place no_match; // the jump that is taken while no case has matched
    std::optional<place> default_clause{};
};

void uc_compiler::begin_breakable(std::optional<uint32_t> continue_target) {
    // break and continue unwind to this count, so locals that last for the whole loop must exist
    // before this call, and those of a single round must come after it.
    function_->breakables.push_back({function_->locals.size(), continue_target});
}

void uc_compiler::end_breakable() {
    // Breaks arrive with the stack already cut down to local_count, so code that runs into this
    // point has to leave it at the same height.
    for (const uint32_t jump : function_->breakables.back().breaks)
        land(jump);
    function_->breakables.pop_back();
}

void uc_compiler::parse_break() {
    if (function_->breakables.empty())
        return error_at(previous_.position, "break must be inside loop or switch");
    breakable& innermost = function_->breakables.back();
    // Only the running stack shrinks: with 5 locals and a loop begun at 3, two are dropped. The
    // compiler's list stays as it is, because the code after the break is still in their scope.
    emit_stack_change(function_->locals.size(), innermost.local_count);
    innermost.breaks.push_back(emit_jump(uc_op::JMP));
    end_statement();
}

void uc_compiler::parse_continue() {
    for (const breakable& loop : function_->breakables | std::views::reverse) {
        // A switch has no target and is passed over, so a continue inside one drops the locals of
        // the switch too and reaches the loop around it.
        if (loop.continue_target) {
            emit_stack_change(function_->locals.size(), loop.local_count);
            emit_jump_to(*loop.continue_target);
            return end_statement();
        }
    }
    error_at(previous_.position, "continue must be inside loop");
}

void uc_compiler::parse_loop_body(uc_tk closer) {
    if (!accept(uc_tk::colon))
        return parse_scoped_statement();
    parse_scoped_statements();
    if (!accept(closer))
        error("Expecting %s", uc_token_name(closer).c_str());
}

void uc_compiler::parse_while() {
    const uint32_t start = here();
    const uint32_t done = parse_condition();
    begin_breakable(start);
    parse_loop_body(uc_tk::endwhile);
    emit_jump_to(start);
    land(done);
    end_breakable();
}

void uc_compiler::parse_for() {
    expect(uc_tk::lparen);
    enter_scope();
    if (at_for_in())
        parse_for_in();
    else
        parse_counting_for();
    leave_scope();
}

bool uc_compiler::at_for_in() {
    uc_lexer ahead = lexer_;
    const auto next = [&] { return read_token(ahead).kind; };

    const uc_tk first = at(uc_tk::let) ? next() : current_.kind;
    if (first != uc_tk::label) {
        if (at(uc_tk::let) && first != uc_tk::error)
            error("Expecting label after 'local'");
        return false;
    }
    const uc_tk second = next();
    // Accepts "a in" and "a, b in", each with or without the declaration. Each further token is
    // read only if those before it fit, so "let i = 0" is settled at the equals sign.
    return second == uc_tk::in || (second == uc_tk::comma && next() == uc_tk::label && next() == uc_tk::in);
}

// The step comes before the body, as in the source. A second copy of the test after it saves two jumps a round:
//
//     test; JMP body;  step; test;  body; JMP step
void uc_compiler::parse_counting_for() {
    if (accept(uc_tk::let) || accept(uc_tk::const_)) {
        parse_declarations(previous_.kind == uc_tk::const_);
    } else if (!at(uc_tk::semicolon)) {
        parse_expression();
        emit(uc_op::POP);
    }
    expect(uc_tk::semicolon);

    const uint32_t test_start = here();
    if (!at(uc_tk::semicolon))
        parse_expression();
    expect(uc_tk::semicolon);
    // Copied before the exit jump is added, so it holds the test alone. The copy runs at another
    // offset, so the code of an expression must not depend on where it lies. An empty copy means
    // that there is no test and no exit jump.
    const byte_vector test(chunk().code.begin() + static_cast<ptrdiff_t>(test_start), chunk().code.end());

    std::vector<uint32_t> exits;
    if (!test.empty())
        exits.push_back(emit_jump(uc_op::JMPZ));
    const uint32_t enter = emit_jump(uc_op::JMP);

    const uint32_t step = here();
    if (!at(uc_tk::rparen)) {
        parse_expression();
        emit(uc_op::POP);
    }
    expect(uc_tk::rparen);
    if (!test.empty()) {
        // For "i = 0; i < 2; i++" the first test runs once and this one twice, the second time
        // leaving the loop.
        emit_bytes(test);
        exits.push_back(emit_jump(uc_op::JMPZ));
    }

    land(enter);
    begin_breakable(step);
    // A failed test leaves by the same place as a break. The body is not parsed yet, so the list
    // is still empty and no break is lost.
    function_->breakables.back().breaks = std::move(exits);
    parse_loop_body(uc_tk::endfor);
    emit_jump_to(step);
    end_breakable();
}

// Each round, NEXTK or NEXTKV turns the container and the iterator into the key, perhaps the value, and the
// iterator again, which is null at the end. Key and value are then locals of that round.
void uc_compiler::parse_for_in() {
    const bool declared = accept(uc_tk::let);
    const std::string_view key = expect_label("Expecting label");
    const std::string_view value = accept(uc_tk::comma) ? expect_label("Expecting label") : "";
    expect(uc_tk::in);
    parse_expression();
    expect(uc_tk::rparen);

    const uint32_t container = add_live_local("(for in container)");
    // The iterator starts as null, the same value that marks the end, so it can be tested only
    // after NEXTK or NEXTKV has run.
    emit(uc_op::LNULL);
    const uint32_t iterator = add_live_local("(for in iterator)");

    const uint32_t start = here();
    begin_breakable(start);
    emit(uc_op::LLOC, container);
    emit(uc_op::LLOC, iterator);
    emit(value.empty() ? uc_op::NEXTK : uc_op::NEXTKV);
    // The store leaves the iterator on the stack for JMPZ, which takes it off. The key and perhaps
    // the value remain, just where the next locals will have their slots.
    emit(uc_op::SLOC, iterator);
    const uint32_t done = emit_jump(uc_op::JMPZ);

    enter_scope();
    bind_loop_variable(key, declared, "(for in key)");
    if (!value.empty())
        bind_loop_variable(value, declared, "(for in value)");
    parse_loop_body(uc_tk::endfor);
    leave_scope();
    emit_jump_to(start);

    land(done);
    // On this path the key and value slots are still on the stack, as the jump went past
    // leave_scope. A break has dropped them already, so it has to land behind this line, in
    // end_breakable.
    emit_stack_change(value.empty() ? 1 : 2, 0);
    end_breakable();
}

void uc_compiler::bind_loop_variable(std::string_view name, bool declared, const char* hidden_name) {
    // Without a declaration the value still occupies a slot, so a hidden local accounts for it,
    // and the existing variable gets a copy. Otherwise the slots of later locals would be off by
    // one.
    const uint32_t slot = add_live_local(declared ? name : hidden_name);
    if (declared)
        return;

    const operand target = resolve(name);
    if (target.constant)
        error_at(previous_.position, "Invalid assignment to constant '%s'", std::string(name).c_str());
    emit(uc_op::LLOC, slot);
    emit_store(target);
    emit(uc_op::POP);
}

void uc_compiler::parse_switch() {
    // Begun before the switch value becomes a local, so a break drops that value as well. It
    // therefore has to land after leave_scope, which drops it on the ordinary path.
    begin_breakable(std::nullopt);
    enter_scope();
    expect(uc_tk::lparen);
    parse_expression();
    expect(uc_tk::rparen);
    expect(uc_tk::lbrace);
    // In a template, the end of the block may follow the brace.
    while (accept(uc_tk::semicolon)) {
    }

    const uint32_t value_slot = add_live_local("(switch value)");
    switch_state state{value_slot, {emit_jump(uc_op::JMP), function_->locals.size()}};
    while (!at(uc_tk::rbrace) && !at(uc_tk::end))
        parse_switch_clause(state);
    expect(uc_tk::rbrace);

    const uint32_t done = emit_jump(uc_op::JMP);
    land(state.no_match.offset);
    if (state.default_clause) {
        // Clauses after the default may have declared more locals than it starts with, so this can
        // drop locals as well as add them.
        emit_stack_change(state.no_match.local_count, state.default_clause->local_count);
        emit_jump_to(state.default_clause->offset);
    } else {
        // Both paths must reach leave_scope at the same height. In "case 1: let a; case 2: let b;"
        // a failed second test has two locals, the switch value and a, and is raised to three.
        emit_stack_change(state.no_match.local_count, function_->locals.size());
    }
    land(done);
    leave_scope();
    end_breakable();
}

void uc_compiler::parse_switch_clause(switch_state& state) {
    const size_t local_count = function_->locals.size();
    if (accept(uc_tk::default_)) {
        if (state.default_clause)
            return error_at(previous_.position, "more than one switch default case");
        state.default_clause = {here(), local_count};
    } else if (accept(uc_tk::case_)) {
        // The clause above runs on into this body, past the test. Both ways in arrive with
        // local_count locals.
        const uint32_t fall_through = emit_jump(uc_op::JMP);
        land(state.no_match.offset);
        emit_stack_change(state.no_match.local_count, local_count);
        emit(uc_op::LLOC, state.value_slot);
        parse_expression();
        emit(uc_op::EQS);
        // This jump is landed by the next case or by parse_switch, which chains the tests in
        // source order and leaves a default clause until all of them have failed.
        state.no_match = {emit_jump(uc_op::JMPZ), local_count};
        land(fall_through);
    } else {
        return error("Expecting 'case' or 'default'");
    }
    expect(uc_tk::colon);
    parse_statements();
}

} // namespace vx
