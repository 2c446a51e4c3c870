// The instruction set. An instruction is one opcode byte and its operand, big-endian.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace vx {

// clang-format off
enum class uc_op : uint8_t {
    NOOP, LOAD, LOAD8, LOAD16, LOAD32, LTHIS, LREXP, LNULL, LTRUE, LFALSE,
    LLOC, LUPV, LVAR, LVAL, PVAL, CLFN, ARFN, SLOC, SUPV, SVAR,
    SVAL, ULOC, UUPV, UVAR, UVAL, NARR, PARR, MARR, NOBJ, SOBJ,
    MOBJ, BOR, BXOR, BAND, EQS, NES, EQ, NE, LT, LE,
    GT, GE, IN, LSHIFT, RSHIFT, ADD, SUB, MUL, DIV, MOD,
    EXP, NOT, COMPL, PLUS, MINUS, JMP, JMPZ, JMPNT, COPY, POP,
    CUPV, RETURN, CALL, PRINT, NEXTK, NEXTKV, DELETE, IMPORT, EXPORT, DYNLOAD,
};

struct uc_op_info {
    char name[8];
    uint8_t operand_size;
    // The effect on the stack, apart from what the operand adds to it.
    uint8_t pops;
    uint8_t pushes;
};

inline constexpr auto uc_instructions = std::to_array<uc_op_info>({
    {"NOOP", 0, 0, 0},   {"LOAD", 4, 0, 1},   {"LOAD8", 1, 0, 1},  {"LOAD16", 2, 0, 1}, {"LOAD32", 4, 0, 1},
    {"LTHIS", 0, 0, 1},  {"LREXP", 4, 0, 1},  {"LNULL", 0, 0, 1},  {"LTRUE", 0, 0, 1},  {"LFALSE", 0, 0, 1},
    {"LLOC", 4, 0, 1},   {"LUPV", 4, 0, 1},   {"LVAR", 4, 0, 1},   {"LVAL", 0, 2, 1},   {"PVAL", 0, 2, 2},
    {"CLFN", 4, 0, 1},   {"ARFN", 4, 0, 1},   {"SLOC", 4, 1, 1},   {"SUPV", 4, 1, 1},   {"SVAR", 4, 1, 1},
    {"SVAL", 0, 3, 1},   {"ULOC", 4, 1, 1},   {"UUPV", 4, 1, 1},   {"UVAR", 4, 1, 1},   {"UVAL", 1, 3, 1},
    {"NARR", 4, 0, 1},   {"PARR", 4, 1, 1},   {"MARR", 0, 2, 1},   {"NOBJ", 4, 0, 1},   {"SOBJ", 4, 1, 1},
    {"MOBJ", 0, 2, 1},   {"BOR", 0, 2, 1},    {"BXOR", 0, 2, 1},   {"BAND", 0, 2, 1},   {"EQS", 0, 2, 1},
    {"NES", 0, 2, 1},    {"EQ", 0, 2, 1},     {"NE", 0, 2, 1},     {"LT", 0, 2, 1},     {"LE", 0, 2, 1},
    {"GT", 0, 2, 1},     {"GE", 0, 2, 1},     {"IN", 0, 2, 1},     {"LSHIFT", 0, 2, 1}, {"RSHIFT", 0, 2, 1},
    {"ADD", 0, 2, 1},    {"SUB", 0, 2, 1},    {"MUL", 0, 2, 1},    {"DIV", 0, 2, 1},    {"MOD", 0, 2, 1},
    {"EXP", 0, 2, 1},    {"NOT", 0, 1, 1},    {"COMPL", 0, 1, 1},  {"PLUS", 0, 1, 1},   {"MINUS", 0, 1, 1},
    {"JMP", 4, 0, 0},    {"JMPZ", 4, 1, 0},   {"JMPNT", 4, 1, 1},  {"COPY", 1, 0, 1},   {"POP", 0, 1, 0},
    {"CUPV", 0, 1, 0},   {"RETURN", 0, 1, 0}, {"CALL", 4, 1, 1},   {"PRINT", 0, 1, 0},  {"NEXTK", 0, 2, 2},
    {"NEXTKV", 0, 2, 3}, {"DELETE", 0, 2, 1}, {"IMPORT", 4, 0, 0}, {"EXPORT", 4, 0, 0}, {"DYNLOAD", 4, 0, 1},
});
// clang-format on

static_assert(uc_instructions.size() == std::to_underlying(uc_op::DYNLOAD) + 1);

constexpr const uc_op_info& uc_info(uc_op op) {
    return uc_instructions[std::to_underlying(op)];
}

// Reads an operand of verified code, and steps over it.
template <class T>
[[gnu::always_inline]] inline T uc_fetch(const uint8_t*& ip) {
    T operand;
    std::memcpy(&operand, ip, sizeof operand);
    ip += sizeof operand;
    return std::byteswap(operand);
}

constexpr uint32_t uc_operand_value(std::span<const uint8_t> bytes) {
    uint32_t operand = 0;
    for (const uint8_t byte : bytes)
        operand = operand << 8 | byte;
    return operand;
}

// The operands that pack several things into their word.

// JMP, JMPZ: the distance from the start of the jump.
struct uc_jump {
    static constexpr uint32_t bias = INT32_MAX;
    static constexpr size_t size = 5;

    static constexpr int32_t distance(uint32_t word) { return static_cast<int32_t>(word - bias); }
};

// JMPNT: unless the top value has one of the types, `pops` + 1 values become one null and the jump is taken.
struct uc_type_jump {
    static constexpr int32_t bias = INT16_MAX;

    int32_t distance;
    uint32_t types; // a bit for each type number
    uint32_t pops;

    static constexpr uc_type_jump unpack(uint32_t word) {
        return {static_cast<int32_t>(word & 0xffff) - bias, word >> 16 & 0x1fff, word >> 29};
    }
    constexpr uint32_t pack() const { return static_cast<uint32_t>(distance + bias) | types << 16 | pops << 29; }
};

// CALL: for each spread argument, its position counted from the last one follows in 16 bits.
struct uc_call_shape {
    static constexpr uint32_t max_arguments = 0xffff;
    static constexpr uint32_t max_spreads = 0x7fff;

    uint32_t arguments;
    uint32_t spreads;
    bool method;

    static constexpr uc_call_shape unpack(uint32_t word) {
        return {word & max_arguments, word >> 16 & max_spreads, word >> 31 != 0};
    }
    constexpr uint32_t pack() const { return arguments | spreads << 16 | uint32_t{method} << 31; }
};

// ULOC, UUPV, UVAR: the variable, and in the top byte the opcode of the operator that the variable and the popped
// value go through. UVAL has the top byte alone.
struct uc_update {
    static constexpr uint32_t max_index = 0xffffff;
    static constexpr unsigned operation_shift = 24;

    uint32_t index;
    uc_op operation;

    static constexpr uc_update unpack(uint32_t word) {
        return {word & max_index, static_cast<uc_op>(word >> operation_shift)};
    }
    constexpr uint32_t pack() const { return index | uint32_t{std::to_underlying(operation)} << operation_shift; }
};

// IMPORT binds export `low` to the upvalue. Without one, a count and that many names follow, and the exports from
// `low` on are pushed as a namespace.
// DYNLOAD binds `low` names to the upvalues from `upvalue` on; the module's name and the names follow.
struct uc_binding {
    static constexpr uint32_t no_upvalue = 0xffff;

    uint32_t low;
    uint32_t upvalue;

    static constexpr uc_binding unpack(uint32_t word) { return {word & 0xffff, word >> 16}; }
    constexpr uint32_t pack() const { return low | upvalue << 16; }
};

// CLFN, ARFN: one such word follows for each upvalue, except for a module body, whose upvalues are its imports.
struct uc_capture {
    uint32_t index;
    bool is_local; // else an upvalue of the running closure

    static constexpr uc_capture unpack(uint32_t word) { return {word >> 31 ? ~word : word, word >> 31 != 0}; }
    constexpr uint32_t pack() const { return is_local ? ~index : index; }
};

// LREXP: the first byte of the constant; the pattern follows.
struct uc_regexp_flags {
    static constexpr char global = 1;
    static constexpr char icase = 2;
    static constexpr char newline = 4;
};

} // namespace vx
