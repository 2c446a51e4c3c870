// Declaring variables, and finding what a name refers to.
#include "interp/compiler/compiler.h"

namespace vx {
namespace {

constexpr size_t max_locals = uc_update::max_index - 1;
constexpr size_t max_upvalues = 32768;

} // namespace

void uc_compiler::leave_scope() {
    auto& locals = function_->locals;
    function_->depth--;
    for (; locals.back().depth > function_->depth; locals.pop_back()) {
        const local& last = locals.back();
        record_variable(last.name, last.live_from.value_or(0), static_cast<uint32_t>(locals.size() - 1));
        emit(last.captured ? uc_op::CUPV : uc_op::POP);
    }
}

void uc_compiler::record_variable(std::string_view name, uint32_t start, uint32_t slot) {
    chunk().variables.push_back({start, here(), slot, function_->variable_names.add(name)});
}

// For a jump to a place with another number of locals. Which of them get captured may not be known yet.
void uc_compiler::emit_stack_change(size_t from_count, size_t to_count) {
    for (; from_count > to_count; from_count--)
        emit(uc_op::CUPV);
    for (; from_count < to_count; from_count++)
        emit(uc_op::LNULL);
}

uint32_t uc_compiler::add_local(std::string_view name, bool constant) {
    auto& locals = function_->locals;
    if (locals.size() >= max_locals)
        error("Too many local variables");
    locals.push_back({name, function_->depth, std::nullopt, constant});
    return static_cast<uint32_t>(locals.size() - 1);
}

// Names the value that is on top of the stack.
uint32_t uc_compiler::add_live_local(std::string_view name, bool constant) {
    const uint32_t slot = add_local(name, constant);
    function_->locals[slot].live_from = here();
    return slot;
}

uint32_t uc_compiler::declare(std::string_view name, bool constant) {
    const auto slot = find_local(*function_, name);
    if (!slot || function_->locals[*slot].depth != function_->depth)
        return add_local(name, constant);

    if (function_->function.strict)
        error_at(previous_.position, "Variable '%s' redeclared", std::string(name).c_str());
    function_->locals[*slot].constant = constant;
    return *slot;
}

// Makes the value on top of the stack that of a declared variable, which is new unless it was there before.
void uc_compiler::define(uint32_t slot, size_t count_before) {
    if (slot < count_before) {
        emit(uc_op::SLOC, slot);
        emit(uc_op::POP);
    } else {
        function_->locals[slot].live_from = here();
    }
}

std::optional<uint32_t> uc_compiler::find_local(const function_state& function, std::string_view name) {
    for (auto slot = static_cast<uint32_t>(function.locals.size()); slot-- > 0;) {
        if (function.locals[slot].name == name)
            return slot;
    }
    return {};
}

std::optional<uint32_t> uc_compiler::find_usable_local(const function_state& function, std::string_view name) {
    const auto slot = find_local(function, name);
    if (slot && !function.locals[*slot].live_from)
        error_at(previous_.position, "Can't access lexical declaration '%s' before initialization",
                 std::string(name).c_str());
    return slot;
}

// The enclosing scopes cannot change while a function is compiled, so within it a name has one upvalue.
std::optional<uint32_t> uc_compiler::find_upvalue(function_state& function, std::string_view name) {
    auto& upvalues = function.upvalues;
    if (const auto known = std::ranges::find(upvalues, name, &upvalue::name); known != upvalues.end())
        return static_cast<uint32_t>(known - upvalues.begin());
    if (!function.parent)
        return {};

    function_state& parent = *function.parent;
    if (const auto slot = find_usable_local(parent, name)) {
        parent.locals[*slot].captured = true;
        upvalues.push_back({name, {*slot, true}, parent.locals[*slot].constant});
    } else if (const auto index = find_upvalue(parent, name)) {
        upvalues.push_back({name, {*index, false}, parent.upvalues[*index].constant});
    } else {
        return {};
    }

    if (upvalues.size() > max_upvalues)
        error("Too many upvalues");
    return static_cast<uint32_t>(upvalues.size() - 1);
}

uc_compiler::operand uc_compiler::resolve(std::string_view name) {
    if (const auto slot = find_usable_local(*function_, name))
        return {operand::kind::local, *slot, name, function_->locals[*slot].constant};
    if (const auto index = find_upvalue(*function_, name))
        return {operand::kind::upvalue, *index, name, function_->upvalues[*index].constant};
    return {operand::kind::global, compilation_.constants.add(name), name};
}

} // namespace vx
