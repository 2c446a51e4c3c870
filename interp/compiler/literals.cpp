// Array, object and template literals.
#include "interp/compiler/compiler.h"

namespace vx {
namespace {

// Members go into their container in batches of this many values, so that a long literal needs little stack.
constexpr uint32_t batch_size = 64;

} // namespace

void uc_compiler::parse_array() {
    parse_members(uc_op::NARR, uc_op::PARR, uc_op::MARR);
    expect(uc_tk::rbracket);
}

void uc_compiler::parse_object() {
    parse_members(uc_op::NOBJ, uc_op::SOBJ, uc_op::MOBJ);
    expect(uc_tk::rbrace);
}

void uc_compiler::parse_members(uc_op create, uc_op add, uc_op merge) {
    const bool is_array = create == uc_op::NARR;
    const uint32_t capacity_operand = here() + 1;
    emit(create);

    uint32_t count = 0;
    uint32_t waiting = 0;
    const auto flush = [&] {
        if (waiting)
            emit(add, std::exchange(waiting, 0));
    };

    for (bool more = true; more && !at(is_array ? uc_tk::rbracket : uc_tk::rbrace); count++) {
        if (accept(uc_tk::ellipsis)) {
            flush();
            parse_expression(precedence::assignment);
            emit(merge);
        } else if (is_array) {
            parse_expression(precedence::assignment);
            waiting++;
        } else {
            parse_property();
            waiting += 2;
        }
        if (waiting >= batch_size)
            flush();
        more = accept(uc_tk::comma);
    }
    flush();
    store(chunk().code, capacity_operand, count);
}

// Leaves the key and the value on the stack.
void uc_compiler::parse_property() {
    if (accept(uc_tk::lbracket)) {
        parse_expression(precedence::assignment);
        expect(uc_tk::rbracket);
    } else if (accept(uc_tk::string) || accept(uc_tk::number) || accept(uc_tk::double_)) {
        emit_constant(ucv_to_string_value(nullptr, previous_.value));
    } else if (at(uc_tk::label) || uc_is_keyword(current_)) {
        advance();
        emit_string(previous_.text);
        if (at(uc_tk::comma) || at(uc_tk::rbrace)) {
            if (previous_.kind != uc_tk::label)
                return error_at(previous_.position, "Invalid identifier");
            operand variable = resolve(previous_.text);
            return load(variable);
        }
    } else {
        return error("Expecting label");
    }

    expect(uc_tk::colon);
    parse_expression(precedence::assignment);
}

// The first piece is loaded even when it is empty: it makes every ADD a concatenation.
void uc_compiler::parse_template() {
    emit_constant(previous_.value);
    while (accept(uc_tk::interpolation)) {
        parse_expression();
        emit(uc_op::ADD);
        if (expect(uc_tk::rbrace) && expect(uc_tk::template_text) && ucv_string_length(previous_.value) > 0) {
            emit_constant(previous_.value);
            emit(uc_op::ADD);
        }
    }
}

} // namespace vx
