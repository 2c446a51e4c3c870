// The run loop.
//
// It keeps the instruction pointer and the top of the stack in registers, and carries out by itself only what can
// neither raise an exception nor call script code: the simple instructions, and the common cases of the others.
// For the rest it declines, with nothing changed, and uc_execute_instruction does the work. Everything here is
// inlined into uc_run, since an executor whose address escaped would live in memory.
#include "interp/value/object.h"
#include "interp/vm/machine.h"
#include "interp/vm/operators.h"

// Executes bytecode until the frame that was on top at the start has returned. The executor copies
// that frame's state into its own fields with load(), and execute() works on those copies. Code
// that works on the uc_machine is reached through outside(), which writes the instruction pointer
// back first and loads everything again afterwards. A declined instruction is started over from
// its opcode, so the methods check before they change the stack or a variable. Several of them
// also swallow a following POP or JMPZ, but not while the machine needs attention.
#define UC_INLINE [[gnu::always_inline]] inline

namespace vx {
namespace {

// What happens between two instructions when something asked for it.
void attend(uc_vm& vm) {
    uc_machine& machine = *vm.machine;
    // An exception from a signal handler ends the work here; outside() then finds it pending and
    // unwinds before another instruction runs.
    if (machine.needs_attention(uc_machine::signal_pending) && uc_vm_signal_dispatch(vm) != uc_exception_type::none)
        return;
    if (machine.needs_attention(uc_machine::tracing))
        uc_trace_instruction(vm);

    // A due collection waits until the next instruction is a POP. Its flag stays set meanwhile,
    // which keeps next_is() from merging that POP into the instruction before it.
    if (machine.needs_attention(uc_machine::collection_due) && uc_op{*machine.frames.back().ip} == uc_op::POP) {
        const size_t reclaimed = ucv_gc(vm);
        if (machine.needs_attention(uc_machine::tracing))
            std::fprintf(stderr, "! GC reclaimed %zu object(s)\n", reclaimed);
    }
}

UC_INLINE bool is_true(const uc_value& value) {
    return value.is_boolean() ? ucv_boolean_get(value) : !value.is_null() && ucv_is_truish(value);
}

// Where a container keeps an element or a member of its own that exists already.
UC_INLINE uc_value* place_of(const uc_value& container, const uc_value& key) {
    if (auto* object = uc_if<uc_object>(container); object && key.is_string()) {
        uc_member* member = object->find(key);
        return member ? &member->value : nullptr;
    }
    // With three items, key 2 has a place and key 3 gives null, so a store just past the end is
    // declined too.
    if (auto* array = uc_if<uc_array>(container); array && uc_is_small_natural(key))
        return uc_small_magnitude(key) < array->items.size() ? &array->items[uc_small_magnitude(key)] : nullptr;
    return nullptr;
}

class executor {
public:
    // The frame to run must have been pushed already. With three frames at the start,
    // outer_frames_ is 2, and leave() finishes the run when its pop brings the count back to 2.
    UC_INLINE explicit executor(uc_vm& vm) : vm_(vm), machine_(*vm.machine), outer_frames_(machine_.frames.size() - 1) {
        load();
    }

    UC_INLINE void run() {
        while (true) {
            // A freed resource may call back into the VM, which must then find the top of the stack.
            machine_.stack.top = top_;
            if (machine_.needs_attention()) [[unlikely]] {
                if (!outside(attend))
                    return;
            }

            const uint8_t* const start = ip_;
            const outcome result = execute(uc_op{*ip_++});
            if (result == outcome::done) [[likely]]
                continue;
            if (result == outcome::finished)
                return;
            // Operands may have been fetched before the decline, and jump() may even have left
            // null in ip_, so the pointer goes back to the opcode.
            ip_ = start;
            if (!outside(uc_execute_instruction))
                return;
        }
    }

private:
    // Declined promises that stack and variables are as they were; only ip_ may have moved.
    // Finished comes only from leave().
    enum class outcome : uint8_t { done, declined, finished };

    // Must follow whatever may push or pop a frame or move the machine's stack top, since the
    // fields are mere copies.
    UC_INLINE void load() {
        frame_ = &machine_.frames.back();
        closure_ = &uc_as<uc_closure>(frame_->callee);
        ip_ = frame_->ip;
        base_ = frame_->base;
        top_ = machine_.stack.top;
    }

    // Runs something that works on the machine's own state. False when an exception has ended this run.
    UC_INLINE bool outside(void (*work)(uc_vm&)) {
        // The work finds its position in the frame, as attend() does when it looks for a POP.
        frame_->ip = ip_;
        work(vm_);
        if (uc_vm_exception_pending(vm_) && !uc_unwind(vm_, outer_frames_))
            return false;
        load();
        return true;
    }

    UC_INLINE outcome execute(uc_op op) {
        using enum uc_op;
        // clang-format off
        switch (op) {
        case NOOP:   return outcome::done;
        case LOAD:   return push(constant());
        case LOAD8:  return push(uc_small_new(uc_fetch<uint8_t>(ip_)));
        case LOAD16: return push(uc_small_new(uc_fetch<uint16_t>(ip_)));
        case LOAD32: return load_integer(operand());
        case LTHIS:  return push(*frame_->self);
        case LNULL:  return push({});
        case LTRUE:  return push(ucv_boolean_new(true));
        case LFALSE: return push(ucv_boolean_new(false));
        case LLOC:   return push(base_[operand()]);
        case LUPV:   return push(upvalue(operand()));
        case LVAR:   return load_global();
        case LVAL:   return load_member(false);
        case PVAL:   return load_member(true);
        case SLOC:   return store(base_[operand()]);
        case SUPV:   return store(upvalue(operand()));
        case SVAL:   return store_member();
        case ULOC:   return update_variable(false);
        case UUPV:   return update_variable(true);
        case UVAL:   return update_member();
        case BOR:    return arithmetic(BOR);
        case BXOR:   return arithmetic(BXOR);
        case BAND:   return arithmetic(BAND);
        case ADD:    return arithmetic(ADD);
        case SUB:    return arithmetic(SUB);
        case MUL:    return arithmetic(MUL);
        case DIV:    return arithmetic(DIV);
        case MOD:    return arithmetic(MOD);
        case EQS:    return relation(EQS, std::equal_to());
        case NES:    return relation(NES, std::not_equal_to());
        case EQ:     return relation(EQ, std::equal_to());
        case NE:     return relation(NE, std::not_equal_to());
        case LT:     return relation(LT, std::less());
        case LE:     return relation(LE, std::less_equal());
        case GT:     return relation(GT, std::greater());
        case GE:     return relation(GE, std::greater_equal());
        case NOT:    return push_truth(!is_true(pop()));
        case JMP:    return jump();
        case JMPZ:   return is_true(top_[-1]) ? drop_and_skip_jump() : drop_and_jump();
        // A count of 0 duplicates the top value, 1 the value beneath it.
        case COPY:   return push(top_[-1 - uc_fetch<uint8_t>(ip_)]);
        case POP:    return drop();
        case CALL:   return call();
        case RETURN: return leave();
        default:     return outcome::declined;
        }
        // clang-format on
    }

    UC_INLINE uint32_t operand() { return uc_fetch<uint32_t>(ip_); }
    UC_INLINE const uc_value& constant() { return closure_->function->program->constants[operand()]; }
    UC_INLINE uc_value& upvalue(uint32_t index) { return *uc_as<uc_upvalue>(closure_->upvalues()[index]).location; }

    UC_INLINE outcome push(uc_value value) {
        // Constructs without destroying what the slot held, so slots above the top must own
        // nothing.
        std::construct_at(top_++, std::move(value));
        return outcome::done;
    }

    UC_INLINE uc_value pop() { return std::move(*--top_); }

    UC_INLINE outcome drop() {
        pop();
        return outcome::done;
    }

    // Takes the next instruction along with this one, if it is `op` and nothing must happen in between.
    UC_INLINE bool next_is(uc_op op) { return uc_op{*ip_} == op && !machine_.needs_attention(); }

    // For instructions whose result is mostly dropped at once.
    UC_INLINE outcome push_unless_dropped(const uc_value& value) {
        if (!next_is(uc_op::POP))
            return push(value);
        ip_++;
        return outcome::done;
    }

    // For instructions whose result is mostly tested at once.
    UC_INLINE outcome push_truth(bool truth) {
        if (next_is(uc_op::JMPZ)) {
            // With the JMPZ at offset 20, a true value continues at 20 plus uc_jump::size, a false
            // one at the jump's target. If that target is null, the boolean is pushed after all,
            // and the JMPZ then runs by itself and declines.
            const uint8_t* const target = truth ? ip_ + uc_jump::size : jump_target(ip_);
            if (target) {
                ip_ = target;
                return outcome::done;
            }
        }
        return push(ucv_boolean_new(truth));
    }

    // Null when that is outside the function.
    UC_INLINE const uint8_t* jump_target(const uint8_t* instruction) const {
        const byte_vector& code = closure_->function->chunk.code;
        const uint8_t* word = instruction + 1;
        // The distance counts from the opcode, not from the end of the instruction: a jump at
        // offset 10 with distance -4 leads to 6.
        const int64_t target = int64_t{instruction - code.data()} + uc_jump::distance(uc_fetch<uint32_t>(word));
        // One unsigned comparison covers both ends: offset 10 with distance -12 gives -2, which
        // turns into a huge number and fails.
        return static_cast<uint64_t>(target) < code.size() ? code.data() + target : nullptr;
    }

    UC_INLINE outcome jump() {
        // ip_ stands just past the opcode here, hence the step back.
        ip_ = jump_target(ip_ - 1);
        return ip_ ? outcome::done : outcome::declined;
    }

    // Jumps first, because the tested value must still be on the stack if the jump declines.
    UC_INLINE outcome drop_and_jump() { return jump() == outcome::done ? drop() : outcome::declined; }

    UC_INLINE outcome drop_and_skip_jump() {
        // Fetched only to move ip_ past the distance.
        operand();
        return drop();
    }

    UC_INLINE outcome load_integer(uintptr_t number) {
        return push(number <= uc_value::max_magnitude ? uc_small_new(number) : ucv_uint64_new(number));
    }

    UC_INLINE outcome load_global() {
        const uc_member* member = uc_find_property(machine_.scope, constant());
        return member ? push(uc_dereference(member->value)) : outcome::declined;
    }

    UC_INLINE outcome load_member(bool keep_container) {
        const uc_value* place = place_of(top_[-2], top_[-1]);
        if (!place)
            return outcome::declined;
        // Copied before the pops, since dropping the container may free it, and the place with it.
        uc_value member = uc_dereference(*place);
        pop();
        if (!keep_container)
            pop();
        return push(std::move(member));
    }

    UC_INLINE outcome store(uc_value& variable) {
        // If a POP follows, the value is moved into the variable; otherwise it stays on the stack
        // as the result of the assignment.
        if (next_is(uc_op::POP)) {
            ip_++;
            variable = pop();
        } else {
            variable = top_[-1];
        }
        return outcome::done;
    }

    // The place that SVAL or UVAL is about to change.
    UC_INLINE uc_value* mutable_place() const {
        // The container lies at -3, the key at -2 and the right-hand value at -1.
        uc_value* place = place_of(top_[-3], top_[-2]);
        return place && !uc_as<uc_container>(top_[-3]).immutable() ? place : nullptr;
    }

    UC_INLINE outcome store_member() {
        uc_value* place = mutable_place();
        if (!place)
            return outcome::declined;
        // The place lies inside the container, so it is written before the container is popped.
        // The copy kept here becomes the expression's result.
        const uc_value value = pop();
        *place = value;
        pop();
        pop();
        return push_unless_dropped(value);
    }

    // Applies the operation to the variable and the top value. Returns the expression's result, or null to decline.
    UC_INLINE uc_value update(uc_value& variable, uc_update how) {
        const uc_value& right = top_[-1];
        if (uc_is_small_natural(variable) && uc_is_small_natural(right)) {
            // For 7 + 5 this is the word of 12; a division by zero or an overflow gives 0 and
            // declines. The number zero still carries its tag, so 3 - 3 is not taken for a
            // decline.
            const uintptr_t after = uc_small_arithmetic(how.operation, variable.word(), right.word());
            if (!after)
                return {};
            variable = uc_value::from_word(after);
            return variable;
        }
        // uc_concatenate gets no VM here, so a right side on the heap that is not a string is
        // declined.
        if (how.operation != uc_op::ADD || !variable.is_string() || (right.is_heap() && !right.is_string()))
            return {};
        uc_concatenate(nullptr, variable, right);
        return variable;
    }

    UC_INLINE outcome update_variable(bool is_upvalue) {
        const auto how = uc_update::unpack(operand());
        // The right operand stays on the stack until the result is known, so that a decline leaves
        // it in place.
        const uc_value result = update(is_upvalue ? upvalue(how.index) : base_[how.index], how);
        if (result.is_null())
            return outcome::declined;
        pop();
        return push_unless_dropped(result);
    }

    UC_INLINE outcome update_member() {
        // UVAL carries its operation in a single byte. The shift puts it where the 32-bit operand
        // of ULOC and UUPV has it, so that one unpack() serves all three.
        const auto how = uc_update::unpack(uint32_t{uc_fetch<uint8_t>(ip_)} << uc_update::operation_shift);
        uc_value* place = mutable_place();
        const uc_value result = place ? update(*place, how) : uc_null;
        if (result.is_null())
            return outcome::declined;
        pop();
        pop();
        pop();
        return push_unless_dropped(result);
    }

    UC_INLINE bool both_small_naturals() const {
        return uc_is_small_natural(top_[-2]) && uc_is_small_natural(top_[-1]);
    }

    // Pops two values that own nothing.
    UC_INLINE void drop_smalls() {
        top_ -= 2;
        // Null is written over both slots because call() takes the slots above the top as null
        // arguments.
        std::construct_at(top_);
        std::construct_at(top_ + 1);
    }

    UC_INLINE outcome arithmetic(uc_op op) {
        const uintptr_t result = both_small_naturals() ? uc_small_arithmetic(op, top_[-2].word(), top_[-1].word()) : 0;
        if (!result)
            return outcome::declined;
        drop_smalls();
        return push(uc_value::from_word(result));
    }

    // Small naturals share their tag and have no sign bit, so their words are ordered like the
    // numbers, and 3 < 5 can be tested on the words. Other operands go to uc_relate; a relation
    // never declines.
    template <class Compare>
    UC_INLINE outcome relation(uc_op op, Compare compare) {
        bool truth = false;
        if (both_small_naturals()) {
            truth = compare(top_[-2].word(), top_[-1].word());
            drop_smalls();
        } else {
            truth = uc_relate(op, top_[-2], top_[-1]);
            pop();
            pop();
        }
        return push_truth(truth);
    }

    UC_INLINE outcome call() {
        const auto shape = uc_call_shape::unpack(operand());
        // With two arguments the callee is at top_[-3]. In a method call the receiver lies just
        // below the callee.
        uc_value* base = top_ - 1 - shape.arguments;
        const auto* closure = uc_if<uc_closure>(*base);
        if (!closure || shape.spreads)
            return outcome::declined;
        const uc_function& function = *closure->function;
        if (function.vararg || shape.arguments > function.parameter_count || !machine_.can_enter(function))
            return outcome::declined;

        // An arrow function shares the `this` of the calling frame, even when it is called as a
        // method.
        const uc_value* self = closure->arrow ? frame_->self : shape.method ? base - 1 : &uc_null;
        // Saved past the operand, so that the caller resumes after its CALL when leave() loads it
        // again.
        frame_->ip = ip_;
        // With three parameters and one argument the top becomes base + 4, which takes in two
        // slots that this call did not write.
        machine_.stack.top = base + 1 + function.parameter_count; // the missing arguments are null already
        machine_.push_frame(base, function, self, shape.method);
        load();
        return outcome::done;
    }

    UC_INLINE outcome leave() {
        // RETURN has not moved top_, so the top that run() stored still holds, and the machine's
        // own stack can be used.
        uc_value result = machine_.stack.pop();
        machine_.pop_frame();
        machine_.stack.push(std::move(result));
        // The result stays on the stack for the caller of uc_run. Nothing is loaded, as there may
        // be no frame left.
        if (machine_.frames.size() == outer_frames_)
            return outcome::finished;
        load();
        return outcome::done;
    }

    uc_vm& vm_;
    uc_machine& machine_;
    const size_t outer_frames_;

    // Filled by load(). Between instructions ip_ and top_ run ahead of the machine's values, which
    // catch up in outside() and run().
    uc_frame* frame_;
    uc_closure* closure_;
    const uint8_t* ip_;
    uc_value* base_;
    uc_value* top_;
};

} // namespace

void uc_run(uc_vm& vm) {
    executor(vm).run();
}

} // namespace vx
