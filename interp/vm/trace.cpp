// Instruction tracing. Stack changes are found by comparing with what was shown last, so that the instructions
// themselves know nothing of the trace.
#include "core/text.h"
#include "interp/program/source.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

// Prints to stderr what changed since the last traced instruction, then the instruction about to
// run. uc_trace_instruction goes through the stack, a newly entered frame, the source position and
// the decoded instruction, in that order. What was shown last is kept in the machine's trace
// state, which uc_vm_trace_set resets. While tracing is on, its attention flag brings the run loop
// here before each instruction and keeps it from merging two into one.
std::string shown(const uc_value& value) {
    return ucv_to_jsonstring_formatted(nullptr, value);
}

// Finds the common lower part of both stacks, then prints the removals from the top down and the
// additions upwards. From A B C to A D it prints -2 for C, -1 for B and +1 for D. Values are
// compared by their words, so a container changed in place does not show up.
void trace_stack(uc_machine& machine) {
    auto& before = machine.trace.stack;
    const std::span<const uc_value> now(machine.stack.bottom(), machine.stack.top);

    size_t kept = 0;
    while (kept < before.size() && kept < now.size() && before[kept].first == now[kept].word())
        kept++;
    for (; before.size() > kept; before.pop_back())
        std::fprintf(stderr, "  [-%zu] %s\n", before.size() - 1, before.back().second.c_str());
    for (size_t slot = kept; slot < now.size(); slot++) {
        // The text is stored with the word, because the value may be gone by the time its removal
        // is printed.
        before.emplace_back(now[slot].word(), shown(now[slot]));
        std::fprintf(stderr, "  [+%zu] %s\n", slot, before.back().second.c_str());
    }
}

std::string variable_name(const uc_frame& frame, size_t slot, bool upvalue) {
    const uc_value name = uc_chunk_debug_get_variable(frame.function()->chunk, frame.offset(), slot, upvalue);
    return name.is_null() ? "(?)" : ucv_to_string(nullptr, name);
}

void trace_frame(const uc_machine& machine) {
    const uc_frame& frame = machine.frames.back();
    const auto upvalues = uc_as<uc_closure>(frame.callee).upvalues();
    // Only meaningful for pointers into the stack, which is why the location of an upvalue is
    // converted only while it is open.
    const auto slot_of = [&](const uc_value* value) { return static_cast<size_t>(value - machine.stack.bottom()); };

    std::fprintf(stderr, "  [*] CALLFRAME[%zx]\n", machine.frames.size() - 1);
    std::fprintf(stderr, "   |- stackframe %zu/%zu\n", slot_of(frame.base), machine.stack.size());
    std::fprintf(stderr, "   |- ctx %s\n", shown(*frame.self).c_str());
    std::fprintf(stderr, "   `- %zu upvalues\n", upvalues.size());

    for (size_t index = 0; index < upvalues.size(); index++) {
        auto& upvalue = uc_as<uc_upvalue>(upvalues[index]);
        std::fprintf(stderr, "     [%zu] <%p> %s ", index, static_cast<void*>(&upvalue),
                     variable_name(frame, index, true).c_str());
        if (upvalue.open())
            std::fprintf(stderr, "{open[%zu]} %s\n", slot_of(upvalue.location), shown(*upvalue.location).c_str());
        else if (upvalue.closed)
            std::fprintf(stderr, "{closed} %s\n", shown(upvalue.value).c_str());
        else
            std::fputs("{unresolved}\n", stderr);
    }
}

void trace_source(uc_trace_state& trace, const uc_frame& frame) {
    const uc_function& function = *frame.function();
    // Source is printed again only when the function or the position differs from the last one, so
    // several instructions of one expression can share an excerpt.
    const size_t position = uc_program_function_srcpos(function, frame.offset() + 1);
    if (&function == trace.function && position == trace.position)
        return;
    trace.function = &function;
    trace.position = position;
    std::fputs(uc_source_context_format(uc_program_function_source(function), position, true).c_str(), stderr);
}

// A jump shows its signed distance, so -18 becomes {-0x12}. Other operands are decimal when one
// byte wide and hexadecimal when wider: 255 reads {255} or {0xff}.
std::string format_operand(uc_op op, uint32_t operand) {
    if (op == uc_op::JMP || op == uc_op::JMPZ) {
        const int64_t distance = uc_jump::distance(operand);
        return strprintf(" {%c0x%x}", distance < 0 ? '-' : '+', static_cast<unsigned>(std::abs(distance)));
    }
    if (uc_info(op).operand_size == 0)
        return {};
    return strprintf(uc_info(op).operand_size == 1 ? " {%u}" : " {0x%x}", operand);
}

// The bounds check matters beyond bad opcodes: format_comment passes in an operation unpacked from
// whatever operand the instruction has.
const char* name_of(uc_op op) {
    return std::to_underlying(op) < uc_instructions.size() ? uc_info(op).name : "?";
}

std::string format_comment(const uc_frame& frame, uc_op op, uint32_t operand) {
    using enum uc_op;
    const auto& constants = frame.function()->program->constants;
    // Unpacked for every instruction, though only the update cases use it. UVAL has its operation
    // alone in one byte, so it is shifted into place first.
    const auto update = uc_update::unpack(op == UVAL ? operand << uc_update::operation_shift : operand);
    const std::string operation = concat('(', name_of(update.operation), ')');

    switch (op) {
    case LOAD:
    case LVAR:
    case SVAR:
        return "\t; " + shown(constants[operand]);
    case LLOC:
    case SLOC:
    case LUPV:
    case SUPV:
        return "\t; " + variable_name(frame, operand, op == LUPV || op == SUPV);
    case ULOC:
    case UUPV:
        return concat("\t; ", variable_name(frame, update.index, op == UUPV), ' ', operation);
    case UVAR:
        return concat("\t; ", shown(constants[update.index]), ' ', operation);
    case UVAL:
        return "\t; " + operation;
    default:
        return {};
    }
}

} // namespace

void uc_trace_instruction(uc_vm& vm) {
    uc_machine& machine = *vm.machine;
    const uc_frame& frame = machine.frames.back();

    trace_stack(machine);
    // The count is stored on every pass, also after a return. Going from two frames to one and
    // back to two therefore prints the new frame, while the return itself prints none.
    if (std::exchange(machine.trace.frame_count, machine.frames.size()) < machine.frames.size())
        trace_frame(machine);
    trace_source(machine.trace, frame);

    const uc_op op{*frame.ip};
    std::string details;
    // uc_info is consulted only for opcodes within the table; others are printed as "?" without
    // details.
    if (std::to_underlying(op) < uc_instructions.size()) {
        const uint32_t operand = uc_operand_value({frame.ip + 1, uc_info(op).operand_size});
        details = format_operand(op, operand) + format_comment(frame, op, operand);
    }
    std::fprintf(stderr, "%08zx  %s%s\n", frame.offset(), name_of(op), details.c_str());
}

uint32_t uc_vm_trace_get(uc_vm& vm) {
    return vm.machine->trace.level;
}

void uc_vm_trace_set(uc_vm& vm, uint32_t level) {
    // Replaces the whole state, so the next traced instruction shows the full stack again, even if
    // the level is unchanged.
    vm.machine->trace = {.level = level};
    if (level)
        vm.machine->attention |= uc_machine::tracing;
    else
        vm.machine->attention &= ~uc_machine::tracing;
}

} // namespace vx
