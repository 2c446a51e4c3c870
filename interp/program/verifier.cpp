// Follows every path through a function, knowing how many values are on the stack at each instruction.
//
// An unknown opcode and a jump out of the function end a path: the VM raises an exception for those.
#include "core/text.h"
#include "interp/program/opcodes.h"
#include "interp/program/program.h"

namespace vx {
namespace {

// Keeping every accepted depth below this also keeps the additions to a depth from wrapping.
constexpr uint32_t max_stack_size = 1 << 25;

// Checks one function with a worklist: check_instruction takes an offset, works out the depth
// after the instruction and hands it to the successors through branch. An offset is queued only
// when first reached, so loops in the code do not keep the check from ending.
class verifier {
public:
    explicit verifier(uc_function& function)
        : function_(function), program_(*function.program), depth_at_(function.chunk.code.size()) {}

    bool verify() {
        require(!depth_at_.empty() && (function_.parameter_count > 0 || !function_.vararg));
        // The function's own slot and its parameters: with two parameters the code starts at depth
        // 3.
        branch(0, 1U + function_.parameter_count);
        // Catch blocks are entered by exceptions, not by jumps, so they are starting points of
        // their own, with one value more than `slot`. The limit is tested first so that the + 1
        // cannot wrap.
        for (const uc_exception_range& range : function_.chunk.exception_ranges) {
            require(range.slot > 0 && range.slot < max_stack_size);
            branch(range.target, range.slot + 1);
        }

        // Stops at the first failure, which leaves offset_ at the instruction to report.
        while (sound_ && !pending_.empty()) {
            offset_ = pending_.back();
            pending_.pop_back();
            check_instruction();
        }
        return sound_;
    }

    size_t offset() const { return offset_; }

private:
    // Once false, sound_ stays false. Arguments are still evaluated after a failure, so callers
    // test sound_ themselves before they use an unchecked index.
    void require(bool condition) { sound_ = sound_ && condition; }

    void branch(int64_t target, uint32_t depth) {
        // Recorded before the target is looked at, so the depth counts even where the path ends.
        function_.stack_size = std::max(function_.stack_size, depth);
        if (target < 0 || std::cmp_greater_equal(target, depth_at_.size()))
            return;
        const auto offset = static_cast<size_t>(target);
        // 0 can mean "not reached" because slot 0 keeps real depths at 1 or more.
        const uint32_t known = std::exchange(depth_at_[offset], depth);
        if (!known)
            pending_.push_back(offset);
        // Paths that meet must agree on the depth. A loop that leaves one value behind on each
        // turn returns with 4 where 3 is known, and fails.
        require((!known || known == depth) && depth < max_stack_size);
    }

    // Slot 0, the function itself, always stays.
    void pop(uint32_t count) {
        require(count < depth_);
        // After a failed check nothing is taken off, as the unsigned depth would wrap.
        depth_ -= sound_ ? count : 0;
    }

    void require_string(uint32_t index) {
        require(index < program_.constants.size() && program_.constants[index].is_string());
    }

    void require_strings(uint32_t count) {
        for (; sound_ && count > 0; count--) {
            require_string(code_.u32());
            // Ends the loop as soon as the code runs out, however large the count that was read
            // from it.
            require(code_.ok());
        }
    }

    void check_instruction() {
        code_ = byte_reader(byte_view(function_.chunk.code).subspan(offset_));
        depth_ = depth_at_[offset_];

        const uint8_t opcode = code_.u8();
        if (opcode >= uc_instructions.size())
            return;
        const auto op = static_cast<uc_op>(opcode);
        const uint32_t operand = uc_operand_value(code_.bytes(uc_info(op).operand_size));

        // check_operand comes first, since it needs the depth before the instruction and takes off
        // what the operand adds. A CALL with 2 plain arguments at depth 5 drops to 3 there, to 2
        // by the table, and ends at 3 with its result.
        check_operand(op, operand);
        pop(uc_info(op).pops);
        depth_ += uc_info(op).pushes;
        // Catches an operand or following words cut short by the end of the code, before any
        // successor is queued.
        require(code_.ok());

        const auto start = static_cast<int64_t>(offset_);
        if (op == uc_op::JMP || op == uc_op::JMPZ)
            branch(start + uc_jump::distance(operand), depth_);
        // JMPZ gets both successors. JMPNT has queued its jump in check_type_jump, at another
        // depth, and only falls through here.
        if (op != uc_op::JMP && op != uc_op::RETURN) {
            // Running on past the last byte is an error, unlike a jump out of the code.
            require(!code_.empty());
            // The reader has passed the operand and any words after it, so its offset is the
            // length of the instruction.
            branch(start + static_cast<int64_t>(code_.offset()), depth_);
        }
    }

    void check_operand(uc_op op, uint32_t operand) {
        using enum uc_op;
        if (op == ULOC || op == UUPV || op == UVAR)
            operand = uc_update::unpack(operand).index;

        switch (op) {
        case LOAD:
            return require(operand < program_.constants.size());
        case LREXP:
            require_string(operand);
            // The first byte holds the flags, so the constant cannot be empty. Testing sound_
            // first protects the index.
            return require(sound_ && ucv_string_length(program_.constants[operand]) > 0);
        case LVAR:
        case SVAR:
        case UVAR:
            return require_string(operand);
        case LLOC:
        case SLOC:
        case ULOC:
        case COPY:
        case EXPORT:
            return require(operand < depth_);
        case LUPV:
        case SUPV:
        case UUPV:
            return require(operand < function_.upvalue_count);
        case SOBJ:
            require(operand % 2 == 0);
            return pop(operand);
        case PARR:
            return pop(operand);
        case CLFN:
        case ARFN:
            return check_closure(operand);
        case JMPNT:
            return check_type_jump(uc_type_jump::unpack(operand));
        case CALL:
            return check_call(uc_call_shape::unpack(operand));
        case IMPORT:
            return check_import(uc_binding::unpack(operand));
        case DYNLOAD:
            return check_dynamic_import(uc_binding::unpack(operand));
        default:
            return;
        }
    }

    void check_closure(uint32_t index) {
        require(index < program_.functions.size());
        // No capture words follow for a module body, so reading them would eat into the next
        // instruction.
        if (!sound_ || program_.functions[index]->module)
            return;
        for (size_t left = program_.functions[index]->upvalue_count; left > 0 && code_.ok(); left--) {
            // A function captures the slot that it is about to be pushed into, in order to call itself.
            const auto capture = uc_capture::unpack(code_.u32());
            // At depth 3 the slots 0 to 2 are in use and the closure goes into slot 3, hence <=
            // for locals.
            require(capture.is_local ? capture.index <= depth_ : capture.index < function_.upvalue_count);
        }
    }

    void check_type_jump(uc_type_jump jump) {
        require(jump.pops + 1 < depth_);
        if (sound_)
            branch(static_cast<int64_t>(offset_) + jump.distance, depth_ - jump.pops);
    }

    void check_call(uc_call_shape call) {
        uint32_t previous = call.arguments;
        for (uint32_t left = call.spreads; sound_ && left > 0; left--) {
            const uint32_t position = code_.u16();
            // Positions must fall strictly, starting below the argument count. For 3 arguments, 2
            // then 0 passes; 0 then 2, or 1 twice, fails.
            require(position < std::exchange(previous, position));
        }
        pop(call.arguments + call.method);
    }

    void check_import(uc_binding binding) {
        if (binding.upvalue != uc_binding::no_upvalue)
            return require(binding.upvalue < function_.upvalue_count);
        require_strings(code_.u32());
        // The table lists no push for IMPORT, because only this form leaves a value, the
        // namespace.
        depth_++;
    }

    void check_dynamic_import(uc_binding binding) {
        // Both halves are 16 bits wide, so the sum cannot wrap.
        require(binding.upvalue + binding.low <= function_.upvalue_count);
        require_strings(1 + binding.low);
    }

    uc_function& function_;
    const uc_program& program_;
    std::vector<uint32_t> depth_at_; // 0 for an instruction not reached yet
    std::vector<size_t> pending_;
    bool sound_ = true;

    // The instruction being checked.
    size_t offset_ = 0;
    uint32_t depth_ = 0;
    byte_reader code_{{}};
};

} // namespace

// Besides checking, this fills in each function's stack_size, so it has to run before that is
// relied on. It stops at the first function that fails, leaving later ones unchecked.
std::optional<std::string> uc_program_verify(uc_program& program) {
    for (size_t index = 0; index < program.functions.size(); index++) {
        if (verifier check(*program.functions[index]); !check.verify())
            return strprintf("Invalid byte code in function #%zu at instruction %zu\n", index, check.offset());
    }
    return {};
}

} // namespace vx
