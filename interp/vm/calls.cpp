// Calling closures and native functions.
#include "interp/vm/machine.h"

namespace vx {
namespace {

// An arrow function shares the `this` of the script code that calls it, also as a method and through a native such
// as map() or call().
const uc_value* closure_self(const uc_machine& machine, const uc_value* base, bool method) {
    if (uc_as<uc_closure>(*base).arrow) {
        // The frame of the arrow function is not pushed yet, so the innermost script frame is the
        // caller's. Without one, `this` is null.
        const uc_frame* caller = machine.script_frame();
        return caller ? caller->self : &uc_null;
    }
    // A method call has `this` on the stack directly below the function.
    return method ? base - 1 : &uc_null;
}

// Shapes the arguments to fit the parameters and pushes a frame; the code itself runs later, in
// uc_run().
void enter_closure(uc_vm& vm, uc_value* base, bool method) {
    uc_machine& machine = *vm.machine;
    uc_stack& stack = machine.stack;
    const uc_function& function = *uc_as<uc_closure>(*base).function;
    if (!machine.can_enter(function)) {
        uc_raise_too_much_recursion(vm);
        return;
    }

    // The end of the named parameters, without the rest parameter. For f(a, ...rest) called as
    // f(1, 2, 3) it is base + 2: 2 and 3 move into an array, which then takes the slot at base +
    // 2.
    uc_value* named_end = base + 1 + function.parameter_count - function.vararg;
    // With too few arguments this gives each missing named parameter a slot. Surplus ones are cut
    // off below, after the rest array has taken its copy.
    stack.top = std::max(stack.top, named_end);
    uc_value rest = function.vararg ? ucv_array_new(vm, {named_end, stack.top}) : uc_null;
    stack.drop_to(named_end);
    if (function.vararg)
        stack.push(std::move(rest));

    machine.push_frame(base, function, closure_self(machine, base, method), method);
}

// Runs the function to its end. Its frame has no script code, but counts towards the depth limit
// and shows up in stack traces.
void call_native(uc_vm& vm, uc_value* base, bool method) {
    uc_machine& machine = *vm.machine;
    if (machine.frames.size() >= uc_machine::max_frames) {
        uc_raise_too_much_recursion(vm);
        return;
    }

    const uc_value* self = method ? base - 1 : &uc_null;
    machine.frames.emplace_back(*base, nullptr, base, self, method);
    uc_value result = uc_as<uc_cfunction>(*base).function(vm, {{base + 1, machine.stack.top}, *self});
    machine.pop_frame();
    // After an exception nothing is pushed; uc_vm_call() cuts the stack instead.
    if (!uc_vm_exception_pending(vm))
        machine.stack.push(std::move(result));
}

std::optional<uc_value> call_with(uc_vm& vm, const uc_value& function, const uc_value* self,
                                  std::span<const uc_value> args) {
    uc_stack& stack = vm.machine->stack;
    // Two more than the arguments, for the function and a possible `this`.
    if (!stack.has_room(args.size() + 2)) {
        uc_raise_too_much_recursion(vm);
        return {};
    }

    if (self)
        stack.push(*self);
    stack.push(function);
    for (const uc_value& argument : args)
        stack.push(argument);
    if (uc_vm_call(vm, self != nullptr, args.size()) != uc_exception_type::none)
        return {};
    return stack.pop();
}

} // namespace

uc_value uc_raise_too_much_recursion(uc_vm& vm) {
    return uc_raise(vm, uc_exception_type::runtime, "Too much recursion");
}

uc_value uc_top_level_closure(uc_vm& vm, const uc_function& function) {
    uc_value closure = ucv_closure_new(vm, function, false);
    // No enclosing function exists whose variables could be captured, so each upvalue gets a
    // reference without a slot.
    for (uc_value& upvalue : uc_as<uc_closure>(closure).upvalues())
        upvalue = ucv_upvalref_new(vm, nullptr);
    return closure;
}

void uc_begin_call(uc_vm& vm, bool method, size_t argument_count) {
    // The function lies below its arguments: with two of them it is at depth 2.
    uc_value* base = &vm.machine->stack.peek(argument_count);
    if (base->holds(uc_type::closure))
        enter_closure(vm, base, method);
    else if (base->holds(uc_type::cfunction))
        call_native(vm, base, method);
    else
        uc_raise(vm, uc_exception_type::type, "left-hand side is not a function");
}

uc_exception_type uc_vm_call(uc_vm& vm, bool method, size_t argument_count) {
    uc_machine& machine = *vm.machine;
    VX_CHECK(argument_count + method < machine.stack.size());
    // The lowest slot of the call, `this` or the function. After an exception the stack is cut
    // back to it.
    const uc_value* bottom = &machine.stack.peek(argument_count + method);
    const size_t frame_count = machine.frames.size();

    // An older exception is dropped, so that one pending afterwards stems from this call.
    if (uc_vm_exception_pending(vm))
        uc_vm_exception_clear(vm);
    uc_begin_call(vm, method, argument_count);
    // A closure has left a new frame that still has to run. A native function is already done and
    // its frame gone.
    if (machine.frames.size() > frame_count)
        uc_run(vm);
    if (uc_vm_exception_pending(vm))
        machine.cut_stack(bottom);
    return vm.exception.type;
}

std::optional<uc_value> uc_call(uc_vm& vm, const uc_value& function, std::span<const uc_value> args) {
    return call_with(vm, function, nullptr, args);
}

std::optional<uc_value> uc_call_method(uc_vm& vm, const uc_value& function, const uc_value& self,
                                       std::span<const uc_value> args) {
    return call_with(vm, function, &self, args);
}

} // namespace vx
