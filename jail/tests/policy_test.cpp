// The policy compiler, judged by what its programs return for calls, through a small classic BPF interpreter.
#include "core/blobmsg_json.h"
#include "jail/seccomp/policy.h"
#include "jail/seccomp/syscalls.h"

#include <array>
#include <gtest/gtest.h>

namespace vx::jail {
namespace {

// A system call as a filter sees it, with just the low 32 bits of each argument, since the
// compiler's programs compare no more than that. The architecture is ARM unless a test says
// otherwise.
struct call {
    uint32_t nr;
    std::array<uint32_t, 6> args{};
    uint32_t arch = audit_arch_arm;
};

// Runs a program on a call as the kernel does, for the instructions that the compiler makes.
uint32_t run(const seccomp_program& program, const call& input) {
    // Classic BPF has one accumulator, which loads fill and comparisons use.
    uint32_t a = 0;
    for (size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& insn = program[pc];
        switch (insn.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            // Offsets follow the kernel's seccomp_data: the number at 0, the architecture at 4,
            // and the arguments from 16 in steps of eight. Offset 32 is therefore (32 - 16) / 8,
            // argument 2. An offset outside the six arguments makes at() throw.
            a = insn.k == 0 ? input.nr : insn.k == 4 ? input.arch : input.args.at((insn.k - 16) / 8);
            // Accepts the low word of an argument and fails for the high word, which lies four
            // bytes further on in a little-endian layout.
            EXPECT_TRUE(insn.k < 8 || (insn.k - 16) % 8 == 0) << insn.k;
            break;
        case BPF_ALU | BPF_AND | BPF_K:
            a &= insn.k;
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
            // Both distances count from the next instruction, and the loop's ++pc makes up that
            // step. A distance of 0 just goes on.
            pc += a == insn.k ? insn.jt : insn.jf;
            break;
        case BPF_JMP | BPF_JGE | BPF_K:
            pc += a >= insn.k ? insn.jt : insn.jf;
            break;
        case BPF_JMP | BPF_JGT | BPF_K:
            pc += a > insn.k ? insn.jt : insn.jf;
            break;
        case BPF_RET | BPF_K:
            return insn.k;
        // 0xdead is not the value of any action, so the comparison in the calling test fails too.
        default:
            ADD_FAILURE() << "instruction " << insn.code;
            return 0xdead;
        }
    }
    ADD_FAILURE() << "ran off the end";
    return 0xdead;
}

// The JSON itself must be valid, even in tests of bad policies, so that an empty result can mean
// only that the compiler refused the policy.
std::optional<seccomp_program> compile(std::string_view json, seccomp_options options = {}) {
    blob_buf policy;
    EXPECT_TRUE(blobmsg_add_json_from_string(policy, std::string{json})) << json;
    return compile_seccomp_policy(policy.head(), options);
}

// Throws for an unknown name, so a misspelt call fails the test instead of being looked up as some
// other number.
uint32_t nr(std::string_view name) {
    return syscall_number(name).value();
}

// The size is fixed at nine instructions, so comparing a name more than once, or returning
// separately for each name, would show.
TEST(seccomp_policy, a_rule_of_names_has_one_comparison_each) {
    const auto program = compile(R"({"defaultAction": "SCMP_ACT_KILL_PROCESS",
        "syscalls": [{"names": ["read", "write", "exit_group"], "action": "SCMP_ACT_ALLOW"}]})");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->size(), 9u);
    EXPECT_EQ(run(*program, {nr("read")}), seccomp_allow);
    EXPECT_EQ(run(*program, {nr("exit_group")}), seccomp_allow);
    EXPECT_EQ(run(*program, {nr("open")}), seccomp_kill_process);
    // The number alone would be allowed. The architecture is checked first, since numbers mean
    // different calls elsewhere, and a mismatch kills the thread whatever the policy's default is.
    EXPECT_EQ(run(*program, {nr("read"), {}, 0xc000003e}), seccomp_kill_thread); // another architecture
}

// A filter's result has the action in its upper half and data in its lower 16 bits. Errno 13 gives
// 0x00050000 | 0x0d, and the default errno is 1. 65537 is 0x10001, of which the lower 16 bits
// leave 1. An unknown action is treated as a kill, not as an allow or an error in the policy.
TEST(seccomp_policy, actions_and_errno_values) {
    struct {
        const char* rule;
        uint32_t result;
    } cases[] = {
        {R"("action": "SCMP_ACT_ERRNO")", seccomp_errno | 1},
        {R"("action": "SCMP_ACT_ERRNO", "errnoRet": 13)", 0x0005000d},
        {R"("action": "SCMP_ACT_ERROR", "errnoRet": 65537)", seccomp_errno | 1},
        {R"("action": "SCMP_ACT_TRAP")", seccomp_trap},
        {R"("action": "SCMP_ACT_TRACE")", seccomp_trace},
        {R"("action": "SCMP_ACT_LOG")", seccomp_log},
        {R"("action": "SCMP_ACT_KILL")", seccomp_kill_thread},
        {R"("action": "SCMP_ACT_WHATEVER")", seccomp_kill_thread},
    };
    for (const auto& [rule, result] : cases) {
        const auto program = compile(
            std::string{R"({"defaultAction": "SCMP_ACT_ALLOW", "syscalls": [{"names": ["getpid"], )"} + rule + "}]}");
        ASSERT_TRUE(program) << rule;
        EXPECT_EQ(run(*program, {nr("getpid")}), result) << rule;
        // A call outside the rule must still get the default, or a program that ignores the number
        // could pass.
        EXPECT_EQ(run(*program, {nr("getppid")}), seccomp_allow) << rule;
    }
}

// Each operator is tried at its boundary, so that taking LT for LE or GT for GE would show up.
TEST(seccomp_policy, argument_conditions_compare_the_low_word) {
    struct {
        const char* op;
        uint32_t value;
        uint32_t argument;
        bool matches;
    } cases[] = {
        {"SCMP_CMP_EQ", 1, 1, true},  {"SCMP_CMP_EQ", 1, 2, false}, {"SCMP_CMP_NE", 1, 2, true},
        {"SCMP_CMP_NE", 1, 1, false}, {"SCMP_CMP_LT", 5, 4, true},  {"SCMP_CMP_LT", 5, 5, false},
        {"SCMP_CMP_LE", 5, 5, true},  {"SCMP_CMP_LE", 5, 6, false}, {"SCMP_CMP_GE", 5, 5, true},
        {"SCMP_CMP_GE", 5, 4, false}, {"SCMP_CMP_GT", 5, 6, true},  {"SCMP_CMP_GT", 5, 5, false},
    };
    for (const auto& [op, value, argument, matches] : cases) {
        const auto program = compile(strprintf(R"({"defaultAction": "SCMP_ACT_ERRNO", "syscalls": [{"names": ["ioctl"],
            "action": "SCMP_ACT_ALLOW", "args": [{"index": 2, "value": %u, "op": "%s"}]}]})",
                                               value, op));
        ASSERT_TRUE(program) << op;
        call input{nr("ioctl")};
        // Just the argument named by "index" is set and the others stay 0, so a program that loads
        // the wrong one gives a wrong answer.
        input.args[2] = argument;
        EXPECT_EQ(run(*program, input), matches ? seccomp_allow : seccomp_errno | 1) << op << " " << argument;
    }

    // Masked, two conditions at once, and a value wider than 32 bits.
    const auto program = compile(R"({"defaultAction": "SCMP_ACT_KILL", "syscalls": [{"names": ["socket", "bind"],
        "action": "SCMP_ACT_ALLOW", "args": [{"index": 0, "value": 4294967298, "op": "SCMP_CMP_EQ"},
        {"index": 1, "value": 15, "valueTwo": 3, "op": "SCMP_CMP_MASKED_EQ"}]}]})");
    // 4294967298 is 2^32 + 2, so its low word is 2. For the masked comparison "value" is the mask
    // and "valueTwo" the expected result: 0x13 & 15 is 3 and matches, while 0x14 & 15 is 4 and
    // does not. Both conditions must hold, and they apply to each name in the rule.
    ASSERT_TRUE(program);
    EXPECT_EQ(run(*program, {nr("socket"), {2, 0x13}}), seccomp_allow);
    EXPECT_EQ(run(*program, {nr("bind"), {2, 0xf3}}), seccomp_allow);
    EXPECT_EQ(run(*program, {nr("socket"), {2, 0x14}}), seccomp_kill_thread);
    // The masked condition holds here, but 3 is not 2, so the rule as a whole does not match.
    EXPECT_EQ(run(*program, {nr("socket"), {3, 0x13}}), seccomp_kill_thread);
}

// Signal 9 matches the first rule. Signal 15 fails its condition and must go on to the second
// rule, which names the same call, rather than to the default.
TEST(seccomp_policy, rules_are_tried_in_order) {
    const auto program = compile(R"({"defaultAction": "SCMP_ACT_ALLOW", "syscalls": [
        {"names": ["kill"], "action": "SCMP_ACT_ERRNO", "errnoRet": 1, "args": [{"index": 1, "value": 9, "op": "SCMP_CMP_EQ"}]},
        {"names": ["kill", "tkill"], "action": "SCMP_ACT_LOG"}]})");
    ASSERT_TRUE(program);
    EXPECT_EQ(run(*program, {nr("kill"), {1, 9}}), seccomp_errno | 1);
    EXPECT_EQ(run(*program, {nr("kill"), {1, 15}}), seccomp_log);
    EXPECT_EQ(run(*program, {nr("tkill")}), seccomp_log);
}

// A classic BPF jump holds its distance in eight bits and so reaches at most 255 instructions.
// With 350 names the first comparison could not reach a return placed after the last.
TEST(seccomp_policy, a_rule_longer_than_a_jump_is_split) {
    std::string names;
    std::vector<uint32_t> numbers;
    for (const auto& entry : syscall_entries) {
        if (numbers.size() == 350)
            break;
        // Left out so that there is one known call which must fall through to the default at the
        // end.
        if (entry.name == "getpid")
            continue;
        names += (numbers.empty() ? "\"" : ", \"") + std::string{entry.name} + "\"";
        numbers.push_back(entry.number);
    }
    const auto program = compile(R"({"defaultAction": "SCMP_ACT_KILL_PROCESS", "syscalls": [{"names": [)" + names +
                                 R"(], "action": "SCMP_ACT_ALLOW"}]})");
    ASSERT_TRUE(program);
    for (const uint32_t number : numbers)
        ASSERT_EQ(run(*program, {number}), seccomp_allow) << number;
    EXPECT_EQ(run(*program, {nr("getpid")}), seccomp_kill_process);
}

// A rule left with no known name must vanish. If it stayed without any comparison it would match
// every call, and "open" below would be allowed.
TEST(seccomp_policy, unknown_names_shrink_their_rule_and_a_rule_without_any_is_dropped) {
    const auto program = compile(R"({"defaultAction": "SCMP_ACT_ERRNO", "syscalls": [
        {"names": ["no_such_call"], "action": "SCMP_ACT_ALLOW"},
        {"names": ["nor_this", "getpid", "set_tls"], "action": "SCMP_ACT_ALLOW"}]})");
    ASSERT_TRUE(program);
    EXPECT_EQ(run(*program, {nr("getpid")}), seccomp_allow);
    // The ARM private call set_tls, which lies far above the ordinary numbers but is found by name
    // all the same.
    EXPECT_EQ(run(*program, {0x0f0005}), seccomp_allow);
    EXPECT_EQ(run(*program, {nr("open")}), seccomp_errno | 1);
}

// With the option set, either killing default becomes a trace, so a call outside the policy can be
// observed.
TEST(seccomp_policy, a_killing_default_can_trace_instead) {
    for (const char* action : {"SCMP_ACT_KILL", "SCMP_ACT_KILL_PROCESS"}) {
        const auto program = compile(strprintf(R"({"defaultAction": "%s", "syscalls": [{"names": ["read"],
            "action": "SCMP_ACT_KILL"}]})",
                                               action),
                                     {.trace_kill_default = true});
        ASSERT_TRUE(program);
        EXPECT_EQ(run(*program, {nr("write")}), seccomp_trace);
        EXPECT_EQ(run(*program, {nr("read")}), seccomp_kill_thread); // only the default changes
    }
}

// Refused are a missing default action, an architecture list without ARM, an empty or missing
// syscall list, an errnoRet beside an action other than an error, an argument index above 5, an
// unknown operator, and a condition without a value.
TEST(seccomp_policy, invalid_policies_compile_to_nothing) {
    const char* cases[] = {
        R"({"syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW"}]})",
        R"({"defaultAction": "SCMP_ACT_KILL", "architectures": ["SCMP_ARCH_X86_64"],
            "syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW"}]})",
        R"({"defaultAction": "SCMP_ACT_KILL", "syscalls": []})",
        R"({"defaultAction": "SCMP_ACT_KILL"})",
        R"({"defaultAction": "SCMP_ACT_KILL", "syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW",
            "errnoRet": 1}]})",
        R"({"defaultAction": "SCMP_ACT_KILL", "syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW",
            "args": [{"index": 6, "value": 1, "op": "SCMP_CMP_EQ"}]}]})",
        R"({"defaultAction": "SCMP_ACT_KILL", "syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW",
            "args": [{"index": 0, "value": 1, "op": "SCMP_CMP_SOMETIMES"}]}]})",
        R"({"defaultAction": "SCMP_ACT_KILL", "syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW",
            "args": [{"index": 0, "op": "SCMP_CMP_EQ"}]}]})",
    };
    for (const char* policy : cases)
        EXPECT_FALSE(compile(policy)) << policy;

    // Other architectures may be listed as long as ARM is among them, and an empty list of flags
    // is accepted.
    EXPECT_TRUE(compile(R"({"defaultAction": "SCMP_ACT_KILL", "architectures": ["SCMP_ARCH_X86", "SCMP_ARCH_ARM"],
        "flags": [], "syscalls": [{"names": ["read"], "action": "SCMP_ACT_ALLOW"}]})"));
}

// Looks up names and numbers in both directions. The private calls start at 0x0f0001, far from the
// ordinary ones, so the table cannot be a plain array over all numbers.
TEST(syscall_table, follows_the_kernel_and_has_the_private_calls) {
    const std::pair<std::string_view, uint32_t> known[] = {{"restart_syscall", 0},   {"exit", 1},
                                                           {"clone3", 435},          {"close_range", 436},
                                                           {"breakpoint", 0x0f0001}, {"get_tls", 0x0f0006}};
    for (const auto& [name, number] : known) {
        EXPECT_EQ(syscall_number(name), number) << name;
        EXPECT_EQ(syscall_name(number), name);
    }
    EXPECT_FALSE(syscall_number("no_such_call"));
    // The limit lies one past the ordinary numbers and so has no name.
    EXPECT_FALSE(syscall_name(syscall_limit));
    EXPECT_GE(syscall_limit, 453u);
    // Counters number the calls without the large gap before the private ones. Going to a call's
    // number and back must give the same counter for each index.
    for (uint32_t counter = 0; counter < syscall_counter_count; ++counter)
        ASSERT_EQ(syscall_counter(counter_syscall(counter)), counter);
    // The first number after the private calls has no counter.
    EXPECT_FALSE(syscall_counter(0x0f0007));
}

} // namespace
} // namespace vx::jail
