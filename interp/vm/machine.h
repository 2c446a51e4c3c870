// The inside of a VM: its stack, its frames and what else it keeps between instructions.
#pragma once

#include <atomic>
#include <forward_list>

#include "core/unique_fd.h"
#include "interp/program/opcodes.h"
#include "interp/program/program.h"
#include "interp/value/collector.h"
#include "interp/vm.h"

namespace vx {

struct uc_frame {
    // Null in the frame of a native function.
    const uc_function* function() const { return ip ? uc_as<uc_closure>(callee).function : nullptr; }
    size_t offset() const { return static_cast<size_t>(ip - function()->chunk.code.data()); }

    uc_value callee;
    const uint8_t* ip;
    uc_value* base;       // slot 0, the callee; the arguments follow
    const uc_value* self; // `this`, somewhere below on the stack
    bool method;          // `this` lies just under slot 0, and goes with the frame
    uc_value exports{};   // of the modules that this run of a program has called so far
};

// The value stack is address space that is reserved once and backed by memory as it is touched, so slots never move.
// Every slot from the top up is null.
class uc_stack {
public:
    uc_stack();
    uc_stack(const uc_stack&) = delete;
    ~uc_stack();

    uc_value* bottom() const { return bottom_; }
    size_t size() const { return static_cast<size_t>(top - bottom_); }
    bool has_room(size_t count) const { return count <= capacity - size(); }

    uc_value& peek(size_t depth = 0) const { return *(top - 1 - depth); }
    void push(uc_value value) { std::construct_at(top++, std::move(value)); }
    uc_value pop() { return std::move(*--top); }
    void drop_to(const uc_value* new_top) {
        while (top > new_top)
            pop();
    }

    uc_value* top;

private:
    static constexpr size_t capacity = 1 << 21;

    uc_value* bottom_;
};

struct uc_signal_state {
    std::atomic<uint64_t> pending{0}; // bit n - 1 for signal n
    unique_fd read_end;
    unique_fd write_end;
    std::array<uc_value, uc_max_signal + 1> handlers;
};

// What the trace has already shown.
struct uc_trace_state {
    uint32_t level = 0;
    const uc_function* function = nullptr;
    size_t position = 0;
    size_t frame_count = 0;
    std::vector<std::pair<uintptr_t, std::string>> stack;
};

struct uc_machine {
    static constexpr size_t max_frames = 1000;

    // Reasons to stop between two instructions. One word, so that the run loop has one thing to look at.
    enum attention_bit : uint32_t { signal_pending = 1, collection_due = 2, tracing = 4 };

    bool needs_attention(uint32_t bits = UINT32_MAX) const { return attention.load(std::memory_order_relaxed) & bits; }

    uc_value track(uc_value node) {
        collector.add(uc_as<uc_node>(node));
        if (gc_interval && collector.allocations() >= gc_interval)
            attention |= collection_due;
        return node;
    }

    // The upvalue for a stack slot, shared by all who capture that slot.
    uc_value capture(uc_vm& vm, uc_value* slot);

    bool has_open_upvalues(const uc_value* from) const {
        return !open_upvalues.empty() && uc_as<uc_upvalue>(open_upvalues.back()).location >= from;
    }
    void close_upvalues(const uc_value* from);
    // Gives up the slots from `from` on.
    void cut_stack(const uc_value* from) {
        if (has_open_upvalues(from))
            close_upvalues(from);
        stack.drop_to(from);
    }

    // The arguments above `base` match the closure's parameters.
    void push_frame(uc_value* base, const uc_function& function, const uc_value* self, bool method) {
        frames.emplace_back(*base, function.chunk.code.data(), base, self, method);
    }
    void pop_frame() {
        const uc_value* bottom = frames.back().base - frames.back().method;
        frames.pop_back();
        cut_stack(bottom);
    }
    bool can_enter(const uc_function& function) const {
        return frames.size() < max_frames && stack.has_room(function.stack_size);
    }

    // The frame of the script function that is `depth` script calls away, if any.
    const uc_frame* script_frame(size_t depth = 0) const;

    std::atomic<uint32_t> attention{0};
    uc_stack stack;
    std::vector<uc_frame> frames;        // never reallocated
    std::vector<uc_value> open_upvalues; // by slot, ascending
    uc_value scope;
    uc_value registry;
    std::forward_list<uc_resource_type> resource_types;
    uc_collector collector;
    uint16_t gc_interval = 0; // 0: no periodic collection
    uc_exception_handler exception_handler = nullptr;
    uc_signal_state signals;
    uc_trace_state trace;
};

// run.cpp: runs the top frame until it returns, or an exception removes it.
void uc_run(uc_vm& vm);

// instructions.cpp: the next instruction of the top frame, in the cases that the run loop has no shortcut for.
void uc_execute_instruction(uc_vm& vm);

// calls.cpp
// Starts the call that is on the stack: a closure gets a frame, a native function runs to its end.
void uc_begin_call(uc_vm& vm, bool method, size_t argument_count);
// A closure for a function whose upvalues are imports: a program's entry, or a module body.
uc_value uc_top_level_closure(uc_vm& vm, const uc_function& function);
uc_value uc_raise_too_much_recursion(uc_vm& vm);

// exceptions.cpp
uc_value uc_raise(uc_vm& vm, uc_exception_type type, std::string message);
// Raises the error for a change to an immutable container, if that is what this is.
bool uc_check_mutable(uc_vm& vm, const uc_value& container);
// Removes frames, down to `frame_count`, until one catches the pending exception. False when none does.
bool uc_unwind(uc_vm& vm, size_t frame_count);
void uc_default_exception_handler(uc_vm& vm, const uc_exception& exception);

// signals.cpp
void uc_signals_start(uc_vm& vm);
void uc_signals_stop(uc_vm& vm);
// Routes a signal to a script function. False unless this is the VM that handles signals.
bool uc_signal_install(uc_vm& vm, int signal, uc_value handler);

// trace.cpp: shows the next instruction, and what the last one changed.
void uc_trace_instruction(uc_vm& vm);

} // namespace vx
