// Operators, assignments and calls.
#include "interp/compiler/compiler.h"

namespace vx {
namespace {

constexpr uint32_t type_bit(uc_type type) {
    return 1U << std::to_underlying(type);
}

constexpr uint32_t container_types = type_bit(uc_type::array) | type_bit(uc_type::object) | type_bit(uc_type::resource);
constexpr uint32_t function_types = type_bit(uc_type::cfunction) | type_bit(uc_type::closure);

uc_op infix_opcode(uc_tk kind) {
    return static_cast<uc_op>(std::to_underlying(kind) + 8);
}

uc_op prefix_opcode(uc_tk kind) {
    switch (kind) {
    case uc_tk::add:
        return uc_op::PLUS;
    case uc_tk::sub:
        return uc_op::MINUS;
    default:
        return infix_opcode(kind);
    }
}

// The operator that a compound assignment applies; `none` for any other token.
uc_tk compound_operator(uc_tk kind) {
    using enum uc_tk;
    static constexpr std::pair<uc_tk, uc_tk> operators[] = {
        {add_assign, add},       {sub_assign, sub},       {mul_assign, mul},   {div_assign, div},
        {mod_assign, mod},       {exp_assign, exp},       {band_assign, band}, {bxor_assign, bxor},
        {bor_assign, bor},       {and_assign, and_},      {or_assign, or_},    {nullish_assign, nullish},
        {lshift_assign, lshift}, {rshift_assign, rshift},
    };
    const auto* found = std::ranges::find(operators, kind, &std::pair<uc_tk, uc_tk>::first);
    return found == std::end(operators) ? none : found->second;
}

bool is_short_circuit(uc_tk kind) {
    return kind == uc_tk::and_ || kind == uc_tk::or_ || kind == uc_tk::nullish;
}

} // namespace

uc_compiler::precedence uc_compiler::precedence_of(uc_tk kind) {
    static constexpr auto table = [] {
        std::array<precedence, std::to_underlying(uc_tk::error) + 1> levels{};
        const auto level = [&](precedence value, std::initializer_list<uc_tk> kinds) {
            for (const uc_tk token : kinds)
                levels[std::to_underlying(token)] = value;
        };
        using enum uc_tk;
        level(precedence::comma, {comma});
        level(precedence::assignment,
              {assign, add_assign, sub_assign, mul_assign, div_assign, mod_assign, exp_assign, lshift_assign,
               rshift_assign, band_assign, bxor_assign, bor_assign, and_assign, or_assign, nullish_assign});
        level(precedence::conditional, {question});
        level(precedence::or_, {or_, nullish});
        level(precedence::and_, {and_});
        level(precedence::bor, {bor});
        level(precedence::bxor, {bxor});
        level(precedence::band, {band});
        level(precedence::equality, {eqs, nes, eq, ne});
        level(precedence::relational, {lt, le, gt, ge, in});
        level(precedence::shift, {lshift, rshift});
        level(precedence::additive, {add, sub});
        level(precedence::multiplicative, {mul, div, mod});
        level(precedence::exponent, {exp});
        level(precedence::increment, {increment, decrement});
        level(precedence::call, {dot, lbracket, lparen, optional_dot, optional_lbracket, optional_lparen});
        return levels;
    }();
    return table[std::to_underlying(kind)];
}

void uc_compiler::parse_expression(precedence level) {
    operand result = parse_operand(level);
    load(result);
}

uc_compiler::operand uc_compiler::parse_operand(precedence level) {
    const nesting_guard guard(*this);
    const uint32_t start = here();
    operand left = parse_prefix();
    left.start = start;
    while (precedence_of(current_.kind) >= level)
        parse_infix(left, precedence_of(current_.kind));
    return left;
}

uc_compiler::operand uc_compiler::parse_prefix() {
    // Where an operand is due, a slash starts a regular expression.
    if (at(uc_tk::div) || at(uc_tk::div_assign))
        take(lexer_.reread(current_, {.no_regexp = false}));

    const uc_tk kind = current_.kind;
    if (accept(uc_tk::label) && !at(uc_tk::arrow))
        return resolve(previous_.text);

    if (kind == uc_tk::label || (kind == uc_tk::lparen && at_arrow_function())) {
        parse_function(function_kind::arrow, {});
    } else if (accept(uc_tk::number) || accept(uc_tk::double_) || accept(uc_tk::string)) {
        emit_constant(previous_.value);
    } else if (accept(uc_tk::regexp)) {
        emit(uc_op::LREXP, compilation_.constants.add(previous_.value));
    } else if (accept(uc_tk::true_) || accept(uc_tk::false_)) {
        emit(kind == uc_tk::true_ ? uc_op::LTRUE : uc_op::LFALSE);
    } else if (accept(uc_tk::null) || accept(uc_tk::this_)) {
        emit(kind == uc_tk::null ? uc_op::LNULL : uc_op::LTHIS);
    } else if (accept(uc_tk::lparen)) {
        parse_expression();
        expect(uc_tk::rparen);
    } else if (accept(uc_tk::not_) || accept(uc_tk::complement) || accept(uc_tk::add) || accept(uc_tk::sub)) {
        parse_expression(precedence::unary);
        emit(prefix_opcode(kind));
    } else if (accept(uc_tk::increment) || accept(uc_tk::decrement)) {
        emit_step(parse_operand(precedence::call), kind, false);
    } else if (accept(uc_tk::function)) {
        parse_function(function_kind::expression, accept(uc_tk::label) ? previous_.text : "");
    } else if (accept(uc_tk::delete_)) {
        parse_delete();
    } else if (accept(uc_tk::lbracket)) {
        parse_array();
    } else if (accept(uc_tk::lbrace)) {
        parse_object();
    } else if (accept(uc_tk::template_text)) {
        parse_template();
    } else {
        error("Expecting expression");
    }
    return {};
}

void uc_compiler::parse_infix(operand& left, precedence level) {
    const uc_tk kind = current_.kind;
    if (level == precedence::call)
        return kind == uc_tk::lparen || kind == uc_tk::optional_lparen ? parse_call(left) : parse_member(left);
    if (level == precedence::assignment)
        return parse_assignment(std::exchange(left, {}));
    if (level == precedence::increment) {
        advance();
        return emit_step(std::exchange(left, {}), kind, true);
    }

    load(left);
    advance();
    const auto tighter = static_cast<precedence>(std::to_underlying(level) + 1);
    if (kind == uc_tk::comma) {
        emit(uc_op::POP);
        parse_expression(tighter);
    } else if (kind == uc_tk::question) {
        parse_conditional();
    } else if (is_short_circuit(kind)) {
        const uint32_t decided = emit_short_circuit(kind);
        parse_expression(tighter);
        land(decided);
    } else {
        parse_expression(tighter);
        emit(infix_opcode(kind));
    }
}

void uc_compiler::load(operand& target) {
    load_in_chain(target);
    close_chain(target);
}

void uc_compiler::load_in_chain(operand& target) {
    static constexpr std::array loads{uc_op::NOOP, uc_op::LLOC, uc_op::LUPV, uc_op::LVAR, uc_op::LVAL};
    if (target.what != operand::kind::value)
        emit(loads[std::to_underlying(target.what)], target.index);
    target.what = operand::kind::value;
    target.constant = false;
}

void uc_compiler::close_chain(operand& target) {
    for (const uint32_t jump : target.chain_exits)
        land(jump);
    target.chain_exits.clear();
}

void uc_compiler::emit_store(const operand& target) {
    static constexpr std::array stores{uc_op::NOOP, uc_op::SLOC, uc_op::SUPV, uc_op::SVAR, uc_op::SVAL};
    emit(stores[std::to_underlying(target.what)], target.index);
}

void uc_compiler::emit_update(const operand& target, uc_op operation) {
    static constexpr std::array updates{uc_op::NOOP, uc_op::ULOC, uc_op::UUPV, uc_op::UVAR, uc_op::UVAL};
    const uc_op op = updates[std::to_underlying(target.what)];
    const uint32_t word = uc_update{target.index & uc_update::max_index, operation}.pack();
    if (target.index > uc_update::max_index)
        error("Too many constants");
    emit(op, op == uc_op::UVAL ? word >> uc_update::operation_shift : word);
}

// Returns a jump that is taken, with the left value still on the stack, when that value settles the result.
uint32_t uc_compiler::emit_short_circuit(uc_tk kind) {
    emit(uc_op::COPY, 0);
    if (kind == uc_tk::or_) {
        emit(uc_op::NOT);
    } else if (kind == uc_tk::nullish) {
        emit(uc_op::LNULL);
        emit(uc_op::EQS);
    }
    const uint32_t decided = emit_jump(uc_op::JMPZ);
    emit(uc_op::POP);
    return decided;
}

void uc_compiler::parse_assignment(const operand& target) {
    if (!target.is_assignable())
        return error("Invalid left-hand side expression for assignment");
    if (target.constant)
        return error("Invalid assignment to constant '%s'", std::string(target.name).c_str());

    const uc_tk operation = compound_operator(current_.kind);
    advance();
    if (is_short_circuit(operation))
        return parse_logical_assignment(target, operation);

    parse_expression(precedence::assignment);
    if (operation == uc_tk::none)
        emit_store(target);
    else
        emit_update(target, infix_opcode(operation));
}

void uc_compiler::parse_logical_assignment(const operand& target, uc_tk kind) {
    const bool member = target.what == operand::kind::member;
    if (member) {
        emit(uc_op::COPY, 1);
        emit(uc_op::COPY, 1);
    }
    operand current = target;
    load(current);
    const uint32_t decided = emit_short_circuit(kind);
    parse_expression(precedence::assignment);
    emit_store(target);
    if (!member)
        return land(decided);

    // The container and the key are still under the value; reading the member again uses them up.
    const uint32_t done = emit_jump(uc_op::JMP);
    land(decided);
    emit(uc_op::POP);
    emit(uc_op::LVAL);
    land(done);
}

// The value becomes a number and steps by one, so text never grows. After the operator, the result is that number.
void uc_compiler::emit_step(operand target, uc_tk kind, bool postfix) {
    if (!target.is_assignable())
        return error_at(previous_.position, postfix ? "Invalid left-hand side expression for increment/decrement"
                                                    : "Invalid increment/decrement operand");
    if (target.constant)
        return error_at(previous_.position, "Invalid increment/decrement of constant '%s'",
                        std::string(target.name).c_str());

    const uc_op step = kind == uc_tk::increment ? uc_op::ADD : uc_op::SUB;
    const bool member = target.what == operand::kind::member;
    if (member && postfix) {
        // Under the container and the key, an array keeps the number for the result.
        std::array<uint8_t, 5> holder{std::to_underlying(uc_op::NARR)};
        chunk().insert(target.start, holder);
    }
    if (member) {
        emit(uc_op::COPY, 1);
        emit(uc_op::COPY, 1);
    }
    operand current = target;
    load(current);
    emit(uc_op::PLUS);
    if (postfix && member) {
        emit(uc_op::COPY, 3);
        emit(uc_op::LOAD8, 0);
        emit(uc_op::COPY, 2);
        emit(uc_op::SVAL);
        emit(uc_op::POP);
    } else if (postfix) {
        emit(uc_op::COPY, 0);
    }
    emit(uc_op::LOAD8, 1);
    emit(step);
    emit_store(target);
    if (postfix)
        emit(uc_op::POP);
    if (postfix && member) {
        emit(uc_op::LOAD8, 0);
        emit(uc_op::LVAL);
    }
}

void uc_compiler::parse_conditional() {
    const uint32_t otherwise = emit_jump(uc_op::JMPZ);
    parse_expression(precedence::assignment);
    const uint32_t done = emit_jump(uc_op::JMP);
    expect(uc_tk::colon);
    land(otherwise);
    parse_expression(precedence::assignment);
    land(done);
}

void uc_compiler::parse_member(operand& left) {
    load_in_chain(left);
    if (at(uc_tk::optional_dot) || at(uc_tk::optional_lbracket))
        left.chain_exits.push_back(emit_jump(uc_op::JMPNT, uc_type_jump{0, container_types, 0}.pack()));

    if (accept(uc_tk::dot) || accept(uc_tk::optional_dot)) {
        if (expect(uc_tk::label))
            emit_string(previous_.text);
    } else {
        advance();
        parse_expression();
        expect(uc_tk::rbracket);
    }
    left.what = operand::kind::member;
    left.index = 0;
}

void uc_compiler::parse_call(operand& callee) {
    uc_call_shape call{0, 0, callee.what == operand::kind::member};
    if (call.method) {
        emit(uc_op::PVAL);
        callee.what = operand::kind::value;
    }
    load_in_chain(callee);
    if (at(uc_tk::optional_lparen))
        callee.chain_exits.push_back(emit_jump(uc_op::JMPNT, uc_type_jump{0, function_types, call.method}.pack()));
    advance();

    std::vector<uint32_t> spreads;
    while (!at(uc_tk::rparen)) {
        if (accept(uc_tk::ellipsis))
            spreads.push_back(call.arguments);
        parse_expression(precedence::assignment);
        if (++call.arguments > uc_call_shape::max_arguments || spreads.size() > uc_call_shape::max_spreads)
            return error("Too many function call arguments");
        if (!accept(uc_tk::comma))
            break;
    }
    expect(uc_tk::rparen);

    call.spreads = static_cast<uint32_t>(spreads.size());
    emit(uc_op::CALL, call.pack());
    for (const uint32_t index : spreads)
        emit_bytes(object_bytes(to_endian(static_cast<uint16_t>(call.arguments - 1 - index), std::endian::big)));
}

void uc_compiler::parse_delete() {
    operand target = parse_operand(precedence::unary);
    if (target.what != operand::kind::member)
        return error_at(previous_.position, "expecting a property access expression");
    emit(uc_op::DELETE);
    close_chain(target);
}

} // namespace vx
