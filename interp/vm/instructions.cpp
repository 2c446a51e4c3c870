// The instructions in full generality: whatever allocates, converts, raises or calls.
#include "interp/module.h"
#include "interp/value/object.h"
#include "interp/vm/machine.h"
#include "interp/vm/operators.h"

namespace vx {
namespace {

constexpr uint32_t max_literal_capacity = 1 << 16;

// Arrays need none: their iterator is the number of elements visited.
struct object_iterator : uc_object_cursor {
    static constexpr std::string_view resource_name = "vm.object.iterator";

    using uc_object_cursor::uc_object_cursor;
};

class instruction {
public:
    explicit instruction(uc_vm& vm)
        : vm_(vm), machine_(*vm.machine), stack_(machine_.stack), frame_(machine_.frames.back()),
          closure_(uc_as<uc_closure>(frame_.callee)), function_(*closure_.function), start_(frame_.offset()) {}

    void execute() {
        using enum uc_op;
        const uc_op op{*frame_.ip++};
        // clang-format off
        switch (op) {
        case LREXP:   return load_regexp();
        case LVAR:    return stack_.push(global(constant()));
        case LVAL:    return load_member(false);
        case PVAL:    return load_member(true);
        case CLFN:    return make_closure(false);
        case ARFN:    return make_closure(true);
        case SVAR:    return store_global(constant());
        case SVAL:    return store_member();
        case ULOC:
        case UUPV:    return update_variable(op == UUPV);
        case UVAR:    return update_global();
        case UVAL:    return update_member();
        case NARR:    return stack_.push(ucv_array_new_length(vm_, std::min(operand(), max_literal_capacity)));
        case PARR:    return add_elements();
        case MARR:    return merge_array();
        case NOBJ:    return make_object();
        case SOBJ:    return add_members();
        case MOBJ:    return merge_object();
        case IN:      return membership();
        case BOR: case BXOR: case BAND: case LSHIFT: case RSHIFT:
        case ADD: case SUB: case MUL: case DIV: case MOD: case EXP:
                      return arithmetic(op);
        case COMPL: case PLUS: case MINUS:
                      return stack_.push(uc_unary(op, stack_.pop()));
        case JMP:
        case JMPZ:    return jump(uc_jump::distance(operand()));
        case JMPNT:   return jump_unless_type();
        case CUPV:    return machine_.cut_stack(stack_.top - 1);
        case CALL:    return call();
        case PRINT:   return print();
        case NEXTK:   return iterate(false);
        case NEXTKV:  return iterate(true);
        case DELETE:  return delete_member();
        case IMPORT:  return import_linked();
        case EXPORT:  return export_local();
        case DYNLOAD: return import_native();
        default:      return raise(uc_exception_type::runtime, strprintf("unknown opcode %d", std::to_underlying(op)));
        }
        // clang-format on
    }

private:
    uint32_t operand() { return uc_fetch<uint32_t>(frame_.ip); }
    const uc_value& constant() { return function_.program->constants[operand()]; }
    bool failed() const { return uc_vm_exception_pending(vm_); }
    void raise(uc_exception_type type, std::string message) { uc_raise(vm_, type, std::move(message)); }

    void raise_bad_container(const uc_value& container, const char* description) {
        raise(uc_exception_type::reference,
              concat("left-hand side expression is ", container.is_null() ? "null" : description));
    }

    void raise_not_iterable(const char* prefix, const uc_value& value) {
        raise(uc_exception_type::type, concat(prefix, '(', ucv_to_string(nullptr, value), ") is not iterable"));
    }

    // Whether a global that does not exist may be used.
    bool allow_undeclared(const uc_value& name) {
        if (function_.strict)
            raise(uc_exception_type::reference, concat("access to undeclared variable ", uc_text(name)));
        return !function_.strict;
    }

    void load_regexp() {
        const uint32_t index = operand();
        uc_program& program = *function_.program;
        program.patterns.resize(program.constants.size());
        if (program.patterns[index])
            return stack_.push(uc_make<uc_regexp>(program.patterns[index]));

        const std::string_view text = uc_text(program.constants[index]);
        auto regexp = ucv_regexp_new(text.substr(1), text[0] & uc_regexp_flags::icase,
                                     text[0] & uc_regexp_flags::newline, text[0] & uc_regexp_flags::global);
        if (!regexp)
            return raise(uc_exception_type::syntax, regexp.error());
        program.patterns[index] = uc_as<uc_regexp>(*regexp).pattern;
        stack_.push(std::move(*regexp));
    }

    uc_value global(const uc_value& name) {
        if (const uc_member* member = uc_find_property(machine_.scope, name))
            return uc_dereference(member->value);
        allow_undeclared(name);
        return {};
    }

    void store_global(const uc_value& name) { assign_global(name, stack_.peek()); }

    // A global is changed where it is found, and created in the innermost scope.
    void assign_global(const uc_value& name, const uc_value& value) {
        uc_object* owner = &uc_as<uc_object>(machine_.scope);
        if ((uc_find_property(machine_.scope, name, &owner) || allow_undeclared(name)) &&
            uc_check_mutable(vm_, uc_value::share(owner)))
            owner->put(name, value);
    }

    void load_member(bool keep_container) {
        const uc_value key = stack_.pop();
        const uc_value container = keep_container ? stack_.peek() : stack_.pop();
        if (!uc_if_container(container) && !container.is_resource())
            return raise_bad_container(container, "not an array or object");
        stack_.push(ucv_key_get(vm_, container, key));
    }

    bool check_assignable(const uc_value& container) {
        if (!uc_if_container(container))
            raise(uc_exception_type::type, concat("attempt to set property on ", ucv_typename(container), " value"));
        return uc_if_container(container) && uc_check_mutable(vm_, container);
    }

    void store_member() {
        uc_value value = stack_.pop();
        const uc_value key = stack_.pop();
        const uc_value container = stack_.pop();
        if (check_assignable(container))
            ucv_key_set(vm_, container, key, value);
        stack_.push(std::move(value));
    }

    // Replaces the top value by the result of the expression; returns the variable's new value, unless that failed.
    std::optional<uc_value> update(const uc_value& before, uc_update how) {
        if (failed())
            return {};
        uc_value after = uc_arithmetic(vm_, how.operation, before, stack_.peek());
        stack_.peek() = after;
        return failed() ? std::nullopt : std::optional(std::move(after));
    }

    void update_variable(bool is_upvalue) {
        const auto how = uc_update::unpack(operand());
        const auto variable = [&]() -> uc_value& {
            return is_upvalue ? *uc_as<uc_upvalue>(closure_.upvalues()[how.index]).location : frame_.base[how.index];
        };
        if (auto value = update(variable(), how))
            variable() = std::move(*value);
    }

    void update_global() {
        const auto how = uc_update::unpack(operand());
        const uc_value& name = function_.program->constants[how.index];
        if (const auto value = update(global(name), how))
            assign_global(name, *value);
    }

    void update_member() {
        const auto how = uc_update::unpack(uint32_t{uc_fetch<uint8_t>(frame_.ip)} << uc_update::operation_shift);
        const uc_value& container = stack_.peek(2);
        const uc_value& key = stack_.peek(1);
        if (!check_assignable(container))
            return;
        if (auto value = update(ucv_key_get(vm_, container, key), how))
            ucv_key_set(vm_, container, key, std::move(*value));

        uc_value result = stack_.pop();
        stack_.drop_to(&container);
        stack_.push(std::move(result));
    }

    void delete_member() {
        const uc_value key = stack_.pop();
        const uc_value object = stack_.pop();
        if (!object.is_object())
            return raise_bad_container(object, "not an object");
        stack_.push(ucv_boolean_new(uc_check_mutable(vm_, object) && ucv_key_delete(vm_, object, key)));
    }

    void make_closure(bool arrow) {
        const uc_function& function = *function_.program->functions[operand()];
        if (function.module)
            return stack_.push(uc_top_level_closure(vm_, function));

        uc_value closure = ucv_closure_new(vm_, function, arrow);
        for (uc_value& upvalue : uc_as<uc_closure>(closure).upvalues()) {
            const auto [index, is_local] = uc_capture::unpack(operand());
            upvalue = is_local ? machine_.capture(vm_, frame_.base + index) : closure_.upvalues()[index];
        }
        stack_.push(std::move(closure));
    }

    void add_elements() {
        const std::span<uc_value> items(stack_.top - operand(), stack_.top);
        for (uc_value& item : items)
            ucv_array_push(stack_.peek(items.size()), std::move(item));
        stack_.drop_to(items.data());
    }

    void merge_array() {
        const uc_value source = stack_.pop();
        if (!source.is_array())
            return raise_not_iterable("", source);
        ucv_array_insert(stack_.peek(), ucv_array_length(stack_.peek()), ucv_array_items(source));
    }

    void make_object() {
        stack_.push(ucv_object_new(vm_));
        uc_as<uc_object>(stack_.peek()).reserve(std::min(operand(), max_literal_capacity));
    }

    void add_members() {
        const std::span<uc_value> items(stack_.top - operand(), stack_.top);
        for (size_t at = 0; at < items.size(); at += 2)
            ucv_key_set(vm_, stack_.peek(items.size()), items[at], std::move(items[at + 1]));
        stack_.drop_to(items.data());
    }

    void merge_object() {
        const uc_value source = stack_.pop();
        if (!uc_if_container(source))
            return raise_not_iterable("Value ", source);
        if (auto* target = uc_if<uc_object>(stack_.peek()))
            uc_object_merge(*target, source);
    }

    void membership() {
        const uc_value container = stack_.pop();
        stack_.peek() = ucv_boolean_new(uc_relate(uc_op::IN, stack_.peek(), container));
    }

    void arithmetic(uc_op op) {
        const uc_value right = stack_.pop();
        stack_.push(uc_arithmetic(vm_, op, stack_.pop(), right));
    }

    void jump(int32_t distance) {
        const byte_vector& code = function_.chunk.code;
        const int64_t target = static_cast<int64_t>(start_) + distance;
        if (static_cast<uint64_t>(target) >= code.size())
            return raise(uc_exception_type::runtime, "jump target out of range");
        frame_.ip = code.data() + target;
    }

    void jump_unless_type() {
        const auto test = uc_type_jump::unpack(operand());
        if (test.types >> std::to_underlying(stack_.peek().type()) & 1)
            return;
        stack_.drop_to(&stack_.peek(test.pops));
        stack_.push({});
        jump(test.distance);
    }

    void call() {
        const auto shape = uc_call_shape::unpack(operand());
        const uc_value* first = stack_.top - shape.arguments;
        if (shape.spreads)
            spread_arguments(shape);
        if (!failed())
            uc_begin_call(vm_, shape.method, static_cast<size_t>(stack_.top - first));
    }

    void spread_arguments(uc_call_shape shape) {
        std::vector<bool> is_spread(shape.arguments);
        for (uint32_t left = shape.spreads; left > 0; left--)
            is_spread[shape.arguments - 1 - uc_fetch<uint16_t>(frame_.ip)] = true;

        uc_value* first = stack_.top - shape.arguments;
        const std::vector<uc_value> written(first, stack_.top);
        stack_.drop_to(first);
        for (size_t index = 0; index < written.size(); index++) {
            const uc_value& argument = written[index];
            if (is_spread[index] && !argument.is_array())
                return raise_not_iterable("", argument);

            const auto values = is_spread[index] ? ucv_array_items(argument) : std::span(&argument, 1);
            if (!stack_.has_room(values.size())) {
                uc_raise_too_much_recursion(vm_);
                return;
            }
            for (const uc_value& value : values)
                stack_.push(value);
        }
    }

    void print() {
        const uc_value value = stack_.pop();
        if (value.is_null())
            return;
        uc_stringbuf buffer;
        if (!value.is_string())
            ucv_to_stringbuf_formatted(&vm_, buffer, value, 0,
                                       uc_if_container(value) ? uc_compact_json : uc_plain_text);
        const std::string_view text = value.is_string() ? uc_text(value) : buffer.view();
        std::fwrite(text.data(), 1, text.size(), vm_.output);
    }

    void iterate(bool with_value) {
        uc_value iterator = stack_.pop();
        const uc_value container = stack_.pop();
        uc_entry entry = container.is_object() ? next_member(container, iterator) : next_element(container, iterator);

        const bool more = !entry.key.is_null();
        stack_.push(std::move(entry.key));
        if (with_value)
            stack_.push(std::move(entry.value));
        stack_.push(more ? std::move(iterator) : uc_value());
    }

    uc_entry next_element(const uc_value& array, uc_value& iterator) {
        if (!iterator.is_null() && !iterator.is_integer())
            raise(uc_exception_type::type, "Invalid array iterator");
        const uint64_t index = uc_number::of(iterator).bits();
        if (index >= ucv_array_length(array))
            return {};
        iterator = ucv_uint64_new(index + 1);
        return {ucv_uint64_new(index), ucv_array_get(array, static_cast<size_t>(index))};
    }

    uc_entry next_member(const uc_value& object, uc_value& iterator) {
        if (iterator.is_null())
            iterator = ucv_resource_make<object_iterator>(vm_, object);
        auto* cursor = ucv_resource_data<object_iterator>(iterator);
        if (!cursor)
            raise(uc_exception_type::type, "Invalid object iterator");
        return cursor && cursor->next() ? cursor->entry() : uc_entry();
    }

    // The list belongs to the run of the program, which is the nearest frame that is not a module body.
    const uc_value& exports() {
        uc_frame* owner = &frame_;
        while (owner != machine_.frames.data() && owner->function() && owner->function()->module)
            owner--;
        if (owner->exports.is_null())
            owner->exports = ucv_array_new(vm_);
        return owner->exports;
    }

    void export_local() { ucv_array_push(exports(), machine_.capture(vm_, frame_.base + operand())); }

    void import_linked() {
        const auto [first, upvalue] = uc_binding::unpack(operand());
        if (upvalue != uc_binding::no_upvalue) {
            if (const uc_value& binding = ucv_array_get(exports(), first); !binding.is_null())
                closure_.upvalues()[upvalue] = binding;
            return;
        }

        uc_value bindings = ucv_object_new(vm_);
        for (uint32_t index = 0, count = operand(); index < count; index++)
            uc_as<uc_object>(bindings).put(constant(), ucv_array_get(exports(), first + index));
        ucv_set_immutable(bindings);
        stack_.push(std::move(bindings));
    }

    void import_native() {
        const auto [count, first_upvalue] = uc_binding::unpack(operand());
        const auto module = uc_require_library(vm_, uc_text(constant()), true);
        if (!module)
            return;

        for (uc_value& upvalue : closure_.upvalues().subspan(first_upvalue, count)) {
            const std::string_view name = uc_text(constant());
            bool found = false;
            const uc_value& value = ucv_object_get(*module, name, &found);
            if (!found)
                return raise(uc_exception_type::reference, concat("Module does not export ", name));
            upvalue = ucv_upvalref_new(vm_, nullptr);
            uc_as<uc_upvalue>(upvalue).close(value);
        }

        uc_value bindings = ucv_object_new(vm_);
        uc_object_merge(uc_as<uc_object>(bindings), *module);
        ucv_set_immutable(bindings);
        stack_.push(std::move(bindings));
    }

    uc_vm& vm_;
    uc_machine& machine_;
    uc_stack& stack_;
    uc_frame& frame_;
    uc_closure& closure_;
    const uc_function& function_;
    size_t start_;
};

} // namespace

void uc_execute_instruction(uc_vm& vm) {
    instruction(vm).execute();
}

} // namespace vx
