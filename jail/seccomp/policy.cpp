/*
 * Compiles a policy record in two stages: read_rule resolves names, actions and conditions into
 * plain rules, then emit_rule turns each into a block of BPF between the architecture check and
 * the default return. Every mismatch in a block jumps to the first instruction after it, so blocks
 * do not know of each other and the first matching rule wins. A malformed rule refuses the whole
 * policy, while an unknown system call name is merely dropped. Installing is a separate last step,
 * since the filter applies to the process from then on.
 */
#include "jail/seccomp/policy.h"

#include "core/blobmsg.h"
#include "jail/seccomp/syscalls.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace vx::jail {
namespace {

struct named_value {
    std::string_view name;
    uint32_t value;
};

// Both spellings of the errno action share a value whose low 16 bits seccomp_action fills in.
constexpr named_value actions[] = {
    {"SCMP_ACT_KILL", seccomp_kill_thread}, {"SCMP_ACT_KILL_PROCESS", seccomp_kill_process},
    {"SCMP_ACT_TRAP", seccomp_trap},        {"SCMP_ACT_ERRNO", seccomp_errno},
    {"SCMP_ACT_ERROR", seccomp_errno},      {"SCMP_ACT_TRACE", seccomp_trace},
    {"SCMP_ACT_ALLOW", seccomp_allow},      {"SCMP_ACT_LOG", seccomp_log},
};

// Serves only to report misspelt names; being listed here does not make an architecture
// acceptable.
constexpr std::string_view architectures[] = {
    "SCMP_ARCH_X86",         "SCMP_ARCH_X86_64",      "SCMP_ARCH_X32",    "SCMP_ARCH_ARM",       "SCMP_ARCH_AARCH64",
    "SCMP_ARCH_LOONGARCH64", "SCMP_ARCH_MIPS",        "SCMP_ARCH_MIPS64", "SCMP_ARCH_MIPS64N32", "SCMP_ARCH_MIPSEL",
    "SCMP_ARCH_MIPSEL64",    "SCMP_ARCH_MIPSEL64N32", "SCMP_ARCH_PPC",    "SCMP_ARCH_PPC64",     "SCMP_ARCH_PPC64LE",
    "SCMP_ARCH_S390",        "SCMP_ARCH_S390X",       "SCMP_ARCH_PARISC", "SCMP_ARCH_PARISC64",
};

enum class comparison : uint8_t { ne, lt, le, eq, ge, gt, masked_eq };

// Classic BPF can jump on equal, greater, and greater or equal, but has no opposite tests. Those
// are made by swapping the jump's two ways: "less than 5" tests for "at least 5" and leaves the
// rule when that holds.
struct operator_entry {
    std::string_view name;
    comparison kind;
    uint16_t jump;
    bool inverted; // a taken jump leaves the rule
};

constexpr operator_entry operators[] = {
    {"SCMP_CMP_NE", comparison::ne, BPF_JEQ, true},
    {"SCMP_CMP_LT", comparison::lt, BPF_JGE, true},
    {"SCMP_CMP_LE", comparison::le, BPF_JGT, true},
    {"SCMP_CMP_EQ", comparison::eq, BPF_JEQ, false},
    {"SCMP_CMP_GE", comparison::ge, BPF_JGE, false},
    {"SCMP_CMP_GT", comparison::gt, BPF_JGT, false},
    {"SCMP_CMP_MASKED_EQ", comparison::masked_eq, BPF_JEQ, false},
};

// One test of one argument. `op` points into the static `operators` table, so copies of a
// condition stay valid; `value_two` matters only to the masked comparison, where `value` is the
// mask.
struct condition {
    const operator_entry* op;
    uint32_t offset; // of the argument's low word in struct seccomp_data
    uint32_t value;
    uint32_t value_two;

    // A load and a jump, with an AND between them for the masked form. This must equal what
    // emit_rule pushes, because its jump distances are computed from it.
    [[nodiscard]] size_t length() const { return op->kind == comparison::masked_eq ? 3 : 2; }
};

// One block of the program: any of the numbers matches, then all of the conditions must hold.
struct rule {
    std::vector<uint32_t> numbers;
    std::vector<condition> conditions;
    uint32_t action;
};

// Leaves room for the conditions behind the names, whose jumps reach the next rule.
constexpr size_t max_names_per_rule = 255;
// Counted in instructions, so 125 plain or 83 masked conditions fit. The last name's mismatch
// jumps this many plus one, at most 251, which still fits the 8-bit jump field.
constexpr size_t max_condition_length = 250;

constexpr uint32_t data_nr_offset = 0;
constexpr uint32_t data_arch_offset = 4;
// The 8-byte instruction pointer lies between the architecture and the arguments.
constexpr uint32_t data_args_offset = 16;

sock_filter statement(uint16_t code, uint32_t k) {
    return {code, 0, 0, k};
}

// Distances count from the following instruction and are cut to 8 bits, so callers must keep them
// within 255; the two limits above see to that.
sock_filter jump(uint16_t code, uint32_t k, size_t taken, size_t not_taken) {
    return {code, static_cast<uint8_t>(taken), static_cast<uint8_t>(not_taken), k};
}

std::optional<uint32_t> find_value(std::span<const named_value> table, std::string_view name) {
    for (const auto& [entry, value] : table)
        if (entry == name)
            return value;
    return std::nullopt;
}

std::optional<condition> read_condition(blob_attr entry) {
    constexpr blobmsg_policy_entry policy[] = {{"index", BLOBMSG_CAST_INT64},
                                               {"value", BLOBMSG_CAST_INT64},
                                               {"valueTwo", BLOBMSG_CAST_INT64},
                                               {"op", BLOBMSG_TYPE_STRING}};
    const auto [index, value, value_two, op] = blobmsg_fields(policy, entry);
    if (!index || !value || !op)
        return std::nullopt;
    const int64_t argument = blobmsg_cast_s64(index);
    // A system call has six arguments, numbered from 0.
    if (argument < 0 || argument > 5)
        return std::nullopt;
    const auto found = std::ranges::find(operators, blobmsg_get_string(op), &operator_entry::name);
    if (found == std::end(operators)) {
        fprintf(stderr, "jail: unknown seccomp op %s\n", blobmsg_get_string(op).c_str());
        return std::nullopt;
    }
    // Each argument takes 8 bytes with its low word first on little-endian ARM: argument 2 is
    // loaded from 16 + 2 * 8 = 32.
    return condition{found, data_args_offset + static_cast<uint32_t>(argument) * 8,
                     static_cast<uint32_t>(blobmsg_cast_u64(value)),
                     static_cast<uint32_t>(blobmsg_cast_u64(value_two))};
}

// False for an invalid rule; a rule without known names gives none.
bool read_rule(blob_attr entry, bool debug, std::vector<rule>& rules) {
    constexpr blobmsg_policy_entry policy[] = {{"names", BLOBMSG_TYPE_ARRAY},
                                               {"action", BLOBMSG_TYPE_STRING},
                                               {"errnoRet", BLOBMSG_CAST_INT64},
                                               {"args", BLOBMSG_TYPE_ARRAY}};
    if (blobmsg_type_of(entry) != BLOBMSG_TYPE_TABLE)
        return false;
    const auto [names, action_name, errno_ret, args] = blobmsg_fields(policy, entry);
    const std::string_view action_text = action_name ? std::string_view{blobmsg_get_string(action_name)} : "";
    const uint32_t action =
        seccomp_action(action_text, errno_ret ? static_cast<uint32_t>(blobmsg_cast_u64(errno_ret)) : 1);
    // An errnoRet is accepted only with an errno action. The mask strips the errno from the low
    // half: 13 gives 0x0005000d, which compares as 0x00050000, whereas an allow action with an
    // errnoRet refuses the policy.
    if (errno_ret && (action & 0xffff0000) != seccomp_errno)
        return false;

    rule read{.action = action};
    for (const blob_attr name : blobmsg_children(names)) {
        const auto number = syscall_number(blobmsg_get_string(name));
        if (number)
            read.numbers.push_back(*number);
        else if (debug)
            fprintf(stderr, "jail: unknown syscall '%s'\n", blobmsg_get_string(name).c_str());
    }
    size_t condition_length = 0;
    for (const blob_attr arg : blobmsg_children(args)) {
        const auto found = read_condition(arg);
        // Skipping a bad condition would leave a rule that matches more calls than the policy
        // says, so the policy is refused.
        if (!found)
            return false;
        condition_length += found->length();
        read.conditions.push_back(*found);
    }
    if (condition_length > max_condition_length)
        return false;

    // A rule without any known name would otherwise match every call.
    for (size_t first = 0; first < read.numbers.size(); first += max_names_per_rule) {
        // With 600 names the parts take 255, 255 and 90. Each part carries all the conditions, so
        // it makes no difference in which one a name lands.
        const size_t count = std::min(max_names_per_rule, read.numbers.size() - first);
        rules.push_back({{read.numbers.begin() + static_cast<ptrdiff_t>(first),
                          read.numbers.begin() + static_cast<ptrdiff_t>(first + count)},
                         read.conditions,
                         read.action});
    }
    return true;
}

// Needs at least one name. With two names and one plain condition the block is: 0 load number, 1
// and 2 compare names, 3 load argument, 4 compare, 5 return. A match at 1 skips one instruction to
// reach 3, a mismatch at 2 skips three to reach 6, the next block, and a failed condition at 4
// skips one to get there too.
void emit_rule(const rule& rule, seccomp_program& program) {
    size_t condition_length = 0;
    for (const condition& check : rule.conditions)
        condition_length += check.length();
    const size_t names = rule.numbers.size();

    // Loaded afresh for each rule, because an earlier rule's conditions may have left an argument
    // in the accumulator.
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, data_nr_offset));
    for (size_t i = 0; i < names; ++i) {
        const bool last = i + 1 == names;
        // A match goes on to the conditions, the last mismatch past the rule's return.
        program.push_back(
            jump(BPF_JMP | BPF_JEQ | BPF_K, rule.numbers[i], names - 1 - i, last ? condition_length + 1 : 0));
    }
    size_t remaining = condition_length;
    for (const condition& check : rule.conditions) {
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, check.offset));
        uint32_t compared = check.value;
        if (check.op->kind == comparison::masked_eq) {
            // The accumulator now holds the masked argument, to be compared with the second value:
            // 0x1241 under the mask 0xff must equal 0x41.
            program.push_back(statement(BPF_ALU | BPF_AND | BPF_K, check.value));
            compared = check.value_two;
        }
        // Subtracted first, so that only later conditions are counted. Of two plain conditions the
        // first leaves by skipping 2 + 1 = 3, the second by skipping 1.
        remaining -= check.length();
        const size_t leave = remaining + 1; // past the other conditions and the return
        program.push_back(check.op->inverted ? jump(BPF_JMP | check.op->jump | BPF_K, compared, leave, 0)
                                             : jump(BPF_JMP | check.op->jump | BPF_K, compared, 0, leave));
    }
    program.push_back(statement(BPF_RET | BPF_K, rule.action));
}

void dump(const seccomp_program& program) {
    printf("jail: generated seccomp-bpf program:\n");
    // The title goes to standard output and the rows to standard error; flushing keeps the title
    // ahead of them.
    fflush(stdout);
    fprintf(stderr, " [idx]\tcode\t jt\t jf\tk\n");
    for (size_t i = 0; i < program.size(); ++i)
        fprintf(stderr, " [%03zu]\t%04hx\t%3hhu\t%3hhu\t%08x\n", i, program[i].code, program[i].jt, program[i].jf,
                program[i].k);
}

} // namespace

uint32_t seccomp_action(std::string_view name, uint32_t errno_value) {
    const auto value = find_value(actions, name);
    if (!value) {
        // A string_view need not end in a null, so its length is passed along.
        fprintf(stderr, "jail: unknown seccomp action %.*s\n", static_cast<int>(name.size()), name.data());
        return seccomp_kill_thread;
    }
    // Only the low 16 bits of a return value carry the errno; a larger number must not spill into
    // the action.
    return *value == seccomp_errno ? seccomp_errno | (errno_value & 0xffff) : *value;
}

std::optional<seccomp_program> compile_seccomp_policy(blob_attr policy, seccomp_options options) {
    constexpr blobmsg_policy_entry members[] = {{"defaultAction", BLOBMSG_TYPE_STRING},
                                                {"architectures", BLOBMSG_TYPE_ARRAY},
                                                {"syscalls", BLOBMSG_TYPE_ARRAY}};
    const auto [default_name, architecture_list, syscalls] = blobmsg_fields(members, policy);
    if (!default_name) {
        fprintf(stderr, "jail: seccomp: no default action set\n");
        return std::nullopt;
    }
    // Without a list the policy is taken to suit this system. With one, ARM must be among its
    // entries, and unknown names are only reported.
    if (architecture_list) {
        bool native = false;
        for (const blob_attr architecture : blobmsg_children(architecture_list)) {
            const std::string_view name = blobmsg_get_string(architecture);
            if (std::ranges::find(architectures, name) == std::end(architectures))
                fprintf(stderr, "jail: unknown seccomp architecture %s\n", blobmsg_get_string(architecture).c_str());
            native = native || name == "SCMP_ARCH_ARM";
        }
        if (!native) {
            fprintf(stderr, "jail: seccomp architecture doesn't match system\n");
            return std::nullopt;
        }
    }

    std::vector<rule> rules;
    // Counts entries, not compiled rules. An entry whose names are all unknown adds no rule but
    // still counts, so such a policy compiles to its default action, while one without any entry
    // is refused.
    size_t rule_objects = 0;
    for (const blob_attr entry : blobmsg_children(syscalls)) {
        ++rule_objects;
        if (!read_rule(entry, options.debug, rules))
            return std::nullopt;
    }
    if (rule_objects == 0)
        return std::nullopt;

    uint32_t default_action = seccomp_action(blobmsg_get_string(default_name));
    // Only the default is turned into a trace; a rule that names a kill action still kills.
    if (options.trace_kill_default && (default_action == seccomp_kill_thread || default_action == seccomp_kill_process))
        default_action = seccomp_trace;

    seccomp_program program;
    // System call numbers mean something only within one architecture, so this check precedes
    // every comparison of numbers.
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, data_arch_offset));
    // A match skips the kill that follows.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, audit_arch_arm, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, seccomp_kill_thread));
    for (const rule& each : rules)
        emit_rule(each, program);
    program.push_back(statement(BPF_RET | BPF_K, default_action));
    // The three instructions of the architecture check and the default return count too, leaving
    // 4092 for the rules.
    if (program.size() > seccomp_max_instructions) {
        fprintf(stderr, "jail: failed to allocate memory for seccomp filter\n");
        return std::nullopt;
    }
    if (options.debug)
        dump(program);
    return program;
}

int apply_seccomp_program(std::span<const sock_filter> program) {
    // The kernel refuses a filter from an unprivileged process that has not set this. The flag
    // cannot be cleared again, so it stays set even if the installation below fails.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) {
        // Saved before the print, which may change errno.
        const int error = errno;
        fprintf(stderr, "jail: prctl(PR_SET_NO_NEW_PRIVS) failed: %m\n");
        return error;
    }
    sock_fprog filter{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) < 0) {
        const int error = errno;
        fprintf(stderr, "jail: prctl(PR_SET_SECCOMP) failed: %m\n");
        return error;
    }
    return 0;
}

} // namespace vx::jail
