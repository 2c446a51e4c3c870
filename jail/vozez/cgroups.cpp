/*
 * Turns the resources of a bundle into cgroup2 file names with their texts and an eBPF device
 * filter, and puts both into force. Parsing and applying are separate passes: read_resources()
 * runs the section readers, which fill one shared map through set_value(), while the device list
 * becomes rules for compile_device_rules(). apply_cgroup() then works from the finished
 * configuration alone: it makes the directory, enables controllers from the root down, writes the
 * map and attaches the filter. The readers return an errno value on bad input and an empty
 * optional on success, so a set result means failure.
 */
#include "jail/vozez/cgroups.h"

#include "core/blobmsg.h"
#include "core/files.h"
#include "jail/vozez/log.h"

#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace vx::jail {
namespace {

// No trailing slash: apply_cgroup() starts its walk over the parent directories at exactly this
// length.
constexpr std::string_view cgroup_base = "/sys/fs/cgroup";

// The largest block I/O weight taken from a bundle; a greater one is refused with ERANGE, not
// clamped.
constexpr uint32_t max_weight = 10000;

// Keeps one text per file, and the last assignment wins. The lookup is needed because emplace()
// would leave an existing entry unchanged. This is how a "unified" entry, read after the other
// sections, replaces a value derived from them.
void set_value(std::map<std::string, std::string>& values, std::string name, std::string value) {
    if (const auto found = values.find(name); found != values.end()) {
        if (debug_level)
            jail_debug("jail: overwriting previous cgroup2 assignment %s=\"%s\"\n", name.c_str(),
                       found->second.c_str());
        found->second = std::move(value);
        return;
    }
    values.emplace(std::move(name), std::move(value));
}

// Eight-bit values are left out because blobmsg stores booleans in that type, so a JSON true is
// not taken for the number 1.
bool is_integer(blob_attr value) {
    const auto type = blobmsg_type_of(value);
    return type == BLOBMSG_TYPE_INT64 || type == BLOBMSG_TYPE_INT32 || type == BLOBMSG_TYPE_INT16;
}

// Each member that is present must be an integer.
std::optional<int> integers(std::initializer_list<blob_attr> members) {
    // An absent member is passed over; whether it is required is for the caller to decide.
    for (const blob_attr member : members)
        if (member && !is_integer(member))
            return EINVAL;
    return std::nullopt;
}

// Collects the weights into one text and the throttles into another, and stores each only if it
// has content. The weights are already in the map when a bad throttle entry returns an error, so
// the map is usable only after success.
std::optional<int> read_block_io(blob_attr block, std::map<std::string, std::string>& values) {
    constexpr blobmsg_policy_entry policy[] = {{"weight", BLOBMSG_TYPE_UNSPEC},
                                               {"leafWeight", BLOBMSG_TYPE_UNSPEC},
                                               {"weightDevice", BLOBMSG_TYPE_ARRAY},
                                               {"throttleReadBpsDevice", BLOBMSG_TYPE_ARRAY},
                                               {"throttleWriteBpsDevice", BLOBMSG_TYPE_ARRAY},
                                               {"throttleReadIOPSDevice", BLOBMSG_TYPE_ARRAY},
                                               {"throttleWriteIOPSDevice", BLOBMSG_TYPE_ARRAY}};
    // The two weights have an open type in the policy, so that integers() can answer a value of
    // the wrong kind with EINVAL.
    const auto fields = blobmsg_fields(policy, block);
    if (const auto error = integers({fields[0], fields[1]}))
        return error;
    std::string weights;
    if (fields[0]) {
        if (blobmsg_cast_u64(fields[0]) > max_weight)
            return ERANGE;
        append_printf(weights, "default %d\n", static_cast<int>(blobmsg_cast_u64(fields[0])));
    }
    if (fields[1] && blobmsg_cast_u64(fields[1]) > max_weight)
        return ERANGE;
    for (const blob_attr entry : blobmsg_children(fields[2])) {
        constexpr blobmsg_policy_entry device[] = {{"major", BLOBMSG_CAST_INT64},
                                                   {"minor", BLOBMSG_CAST_INT64},
                                                   {"weight", BLOBMSG_CAST_INT64},
                                                   {"leafWeight", BLOBMSG_CAST_INT64}};
        const auto [major, minor, weight, leaf] = blobmsg_fields(device, entry);
        // A device needs both numbers and at least one weight. Since a leaf weight always returns
        // below, the code after it can rely on weight being present.
        if (!major || !minor || (!weight && !leaf))
            return ENODATA;
        // A leaf weight per device ends the parse even beside a normal weight: ERANGE if it is too
        // large, otherwise ENOTSUP.
        if (leaf)
            return blobmsg_cast_u64(leaf) > max_weight ? ERANGE : ENOTSUP;
        if (blobmsg_cast_u64(weight) > max_weight)
            return ERANGE;
        append_printf(weights, "%llu:%llu %u\n", static_cast<unsigned long long>(blobmsg_cast_u64(major)),
                      static_cast<unsigned long long>(blobmsg_cast_u64(minor)),
                      static_cast<unsigned>(blobmsg_cast_u64(weight)));
    }
    if (!weights.empty())
        set_value(values, "io.bfq.weight", weights);

    struct throttle {
        std::optional<uint64_t> rates[4];
    };
    // The bundle has one list per kind of limit, but the output has one line per device, so the
    // lists are merged here by major and minor. If a device occurs twice in the same list, its
    // later rate replaces the earlier one.
    std::map<std::pair<uint64_t, uint64_t>, throttle> devices;
    for (size_t list = 0; list < 4; ++list) {
        for (const blob_attr entry : blobmsg_children(fields[3 + list])) {
            constexpr blobmsg_policy_entry device[] = {
                {"major", BLOBMSG_CAST_INT64}, {"minor", BLOBMSG_CAST_INT64}, {"rate", BLOBMSG_CAST_INT64}};
            const auto [major, minor, rate] = blobmsg_fields(device, entry);
            if (!major || !minor || !rate)
                return ENODATA;
            devices[{blobmsg_cast_u64(major), blobmsg_cast_u64(minor)}].rates[list] = blobmsg_cast_u64(rate);
        }
    }
    std::string limits;
    // Same order as the four throttle lists in the policy, because rates[i] was read from fields[3
    // + i]. A device 8:0 with a read rate of 1048576 and 100 write operations gives "8:0
    // rbps=1048576 wiops=100 ".
    constexpr const char* keys[] = {"rbps=%llu ", "wbps=%llu ", "riops=%llu ", "wiops=%llu "};
    for (const auto& [device, limit] : devices) {
        append_printf(limits, "%llu:%llu ", static_cast<unsigned long long>(device.first),
                      static_cast<unsigned long long>(device.second));
        for (size_t i = 0; i < 4; ++i)
            if (limit.rates[i])
                append_printf(limits, keys[i], static_cast<unsigned long long>(*limit.rates[i]));
        limits += '\n';
    }
    if (!limits.empty())
        set_value(values, "io.max", limits);
    return std::nullopt;
}

// Realtime settings are refused outright with ENOTSUP. The other members are optional, and each
// that is absent leaves its file out of the map.
std::optional<int> read_cpu(blob_attr cpu, std::map<std::string, std::string>& values) {
    constexpr blobmsg_policy_entry policy[] = {{"shares", BLOBMSG_TYPE_UNSPEC},
                                               {"quota", BLOBMSG_TYPE_UNSPEC},
                                               {"period", BLOBMSG_TYPE_UNSPEC},
                                               {"realtimeRuntime"},
                                               {"realtimePeriod"},
                                               {"cpus", BLOBMSG_TYPE_STRING},
                                               {"mems", BLOBMSG_TYPE_STRING}};
    const auto [shares, quota, period, runtime, realtime_period, cpus, mems] = blobmsg_fields(policy, cpu);
    if (runtime || realtime_period)
        return ENOTSUP;
    if (const auto error = integers({shares, quota, period}))
        return error;
    // Maps shares from 2..262144 linearly onto weights 1..10000, rounding down: 2 gives 1, 1024
    // gives 1 + 1022 * 9999 / 262142 = 39, and 262144 gives 10000. The product can reach about 2.6
    // billion, more than a signed 32-bit integer holds, so the arithmetic stays in 64 bits.
    if (shares) {
        const int64_t value = blobmsg_cast_s64(shares);
        if (value < 2 || value > 262144)
            return ERANGE;
        set_value(values, "cpu.weight",
                  strprintf("%llu", static_cast<unsigned long long>(1 + (value - 2) * 9999 / 262142)));
    }
    // A period of 0 counts as absent. With a period, a missing or negative quota means no limit:
    // period 100000 alone gives "max 100000", and with quota 50000 it gives "50000 100000".
    const uint64_t period_value = period ? blobmsg_cast_u64(period) : 0;
    if (period_value != 0) {
        if (quota && blobmsg_cast_s64(quota) >= 0)
            set_value(values, "cpu.max",
                      strprintf("%lld %llu", static_cast<long long>(blobmsg_cast_s64(quota)),
                                static_cast<unsigned long long>(period_value)));
        else
            set_value(values, "cpu.max", strprintf("max %llu", static_cast<unsigned long long>(period_value)));
    } else if (quota) {
        // Without a period only the first field is written, and the kernel keeps the period
        // already in force. A negative quota other than -1 produces no assignment here.
        const int64_t value = blobmsg_cast_s64(quota);
        if (value >= 0)
            set_value(values, "cpu.max", strprintf("%lld", static_cast<long long>(value)));
        else if (value == -1)
            set_value(values, "cpu.max", "max");
    }
    if (cpus)
        set_value(values, "cpuset.cpus", std::string{blobmsg_get_string(cpus)});
    if (mems)
        set_value(values, "cpuset.mems", std::string{blobmsg_get_string(mems)});
    return std::nullopt;
}

// Bundles write -1 for unlimited, where cgroup2 expects the word "max".
std::string limit_text(int64_t value) {
    return value == -1 ? std::string{"max"} : strprintf("%lld", static_cast<long long>(value));
}

// Members without a counterpart here are refused with ENOTSUP, except kernel and kernelTCP, which
// are accepted without effect. The swap value is worked out last because it depends on the memory
// limit.
std::optional<int> read_memory(blob_attr memory, std::map<std::string, std::string>& values) {
    constexpr blobmsg_policy_entry policy[] = {{"limit"},      {"reservation"},      {"swap"},
                                               {"swappiness"}, {"disableOOMKiller"}, {"useHierarchy"},
                                               {"kernel"},     {"kernelTCP"}};
    const auto [limit, reservation, swap, swappiness, no_oom, hierarchy, kernel, kernel_tcp] =
        blobmsg_fields(policy, memory);
    (void)kernel;
    (void)kernel_tcp;
    if (swappiness || no_oom || hierarchy)
        return ENOTSUP;
    if (const auto error = integers({limit, reservation, swap}))
        return error;
    if (limit)
        set_value(values, "memory.max", limit_text(blobmsg_cast_s64(limit)));
    if (reservation)
        set_value(values, "memory.low", limit_text(blobmsg_cast_s64(reservation)));
    if (swap) {
        // The bundle's swap is memory and swap together; the kernel's file holds the swap alone.
        const int64_t total = blobmsg_cast_s64(swap);
        // A missing limit is treated like -1. With a limit of 512 MiB and a total of 768 MiB, the
        // swap file gets 256 MiB; with no limit there is nothing to subtract and the total is
        // written as it stands. A total below the limit is a contradiction and gives EINVAL.
        const int64_t memory_limit = limit ? blobmsg_cast_s64(limit) : -1;
        if (total == -1)
            set_value(values, "memory.swap.max", "max");
        else if (memory_limit < 0)
            set_value(values, "memory.swap.max", strprintf("%lld", static_cast<long long>(total)));
        else if (total < memory_limit)
            return EINVAL;
        else
            set_value(values, "memory.swap.max", strprintf("%lld", static_cast<long long>(total - memory_limit)));
    }
    return std::nullopt;
}

// Takes file names and texts straight from the bundle. A slash is refused so that a name cannot
// lead into another directory, and the listed control files are refused because they steer
// processes and controllers instead of holding limits.
std::optional<int> read_unified(blob_attr unified, std::map<std::string, std::string>& values) {
    for (const blob_attr member : blobmsg_children(unified)) {
        const std::string_view name = blobmsg_name(member);
        if (blobmsg_type_of(member) != BLOBMSG_TYPE_STRING || name.contains('/') || name == "cgroup.subtree_control" ||
            name == "cgroup.procs" || name == "cgroup.threads" || name == "cgroup.freeze")
            return EINVAL;
        set_value(values, std::string{name}, std::string{blobmsg_get_string(member)});
    }
    return std::nullopt;
}

// Builds the list in reverse, so that the bundle's last matching rule decides although the
// compiled program stops at its first match. A rule for all devices makes everything before it
// irrelevant.
std::optional<int> read_device_rules(blob_attr list, device_rules& rules) {
    for (const blob_attr entry : blobmsg_children(list)) {
        constexpr blobmsg_policy_entry policy[] = {{"allow", BLOBMSG_TYPE_BOOL},
                                                   {"type", BLOBMSG_TYPE_STRING},
                                                   {"major", BLOBMSG_CAST_INT64},
                                                   {"minor", BLOBMSG_CAST_INT64},
                                                   {"access", BLOBMSG_TYPE_STRING}};
        const auto [allow, type, major, minor, access] = blobmsg_fields(policy, entry);
        if (!allow)
            return ENODATA;
        device_rule rule{.allow = blobmsg_get_bool(allow)};
        const std::string_view type_text = type ? std::string_view{blobmsg_get_string(type)} : "a";
        // Only the first letter counts. The '?' sends an empty string to the default case, since
        // front() must not be called on an empty view.
        switch (type_text.empty() ? '?' : type_text.front()) {
        case 'a':
            rule.type = 0;
            break;
        case 'b':
            rule.type = 1;
            break;
        case 'c':
            rule.type = 2;
            break;
        default:
            return EINVAL;
        }
        if (access) {
            const std::string_view letters = blobmsg_get_string(access);
            if (letters.empty() || letters.size() > 3)
                return EINVAL;
            // The field starts as 7, all access, so it must be cleared before the letters are
            // added; "rw" then gives 2 | 4 = 6.
            rule.access = 0;
            for (const char letter : letters) {
                const uint8_t bit = letter == 'm' ? 1 : letter == 'r' ? 2 : letter == 'w' ? 4 : 0;
                if (bit == 0)
                    return EINVAL;
                rule.access |= bit;
            }
        }
        // A negative number leaves the field unset, which matches any major; the minor below works
        // the same way.
        if (major && blobmsg_cast_s64(major) >= 0)
            rule.major = static_cast<uint32_t>(blobmsg_cast_s64(major));
        if (minor && blobmsg_cast_s64(minor) >= 0)
            rule.minor = static_cast<uint32_t>(blobmsg_cast_s64(minor));
        // Drops the earlier rules and becomes the new default. Deny all followed by allow c 1:3
        // thus ends as default deny with one rule.
        if (rule.type == 0) {
            rules.rules.clear();
            rules.default_allow = rule.allow;
        } else {
            rules.rules.insert(rules.rules.begin(), rule);
        }
    }
    return std::nullopt;
}

// The register fields are four bits wide, hence the masks.
bpf_insn instruction(uint8_t code, uint8_t dst, uint8_t src, int16_t off, int32_t imm) {
    bpf_insn insn{};
    insn.code = code;
    insn.dst_reg = dst & 0xf;
    insn.src_reg = src & 0xf;
    insn.off = off;
    insn.imm = imm;
    return insn;
}

// Prints the default first, then the rules in the order they are tried, built-in ones included; -1
// stands for any number.
void dump(const device_rules& rules, const std::vector<bpf_insn>& program) {
    fprintf(stderr, "cgroup devices:\na > devices.%s\n", rules.default_allow ? "allow" : "deny");
    for (const device_rule& rule : rules.rules)
        fprintf(stderr, "%c %d:%d %s%s%s > devices.%s\n", rule.type == 1 ? 'b' : 'c',
                rule.major ? static_cast<int>(*rule.major) : -1, rule.minor ? static_cast<int>(*rule.minor) : -1,
                rule.access & 2 ? "r" : "", rule.access & 4 ? "w" : "", rule.access & 1 ? "m" : "",
                rule.allow ? "allow" : "deny");
    fprintf(stderr, "generated cgroup-devices eBPF program:\n [idx]\tcode\t dest\t src\t off\t imm\n");
    for (size_t i = 0; i < program.size(); ++i)
        fprintf(stderr, " [%03zu]\t%02hhx\t%3hhu\t%3hhu\t%04hx\t%d\n", i, program[i].code,
                static_cast<uint8_t>(program[i].dst_reg), static_cast<uint8_t>(program[i].src_reg),
                static_cast<uint16_t>(program[i].off), program[i].imm);
}

// Reports its own failures, so callers may ignore the result. The error is copied into errno first
// because %m in the message reads it from there.
bool write_value(const std::string& path, std::string_view value) {
    auto fd = open_file(path, O_WRONLY);
    if (!fd) {
        errno = fd.error();
        jail_error("jail: can't open %s: %m\n", path.c_str());
        return false;
    }
    if (const auto written = write_all(fd->get(), value); !written) {
        errno = written.error();
        jail_error("jail: can't write to %s: %m\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

// For a container "web", no path gives /sys/fs/cgroup/containers/web/web, the path "app" gives
// /sys/fs/cgroup/containers/web/app, and "/app" gives /sys/fs/cgroup/app.
std::optional<std::string> cgroup_directory(std::string_view name, std::optional<std::string_view> path) {
    std::string directory;
    if (!path)
        directory = concat(cgroup_base, "/containers/", name, "/", name);
    else if (path->starts_with('/'))
        directory = concat(cgroup_base, *path);
    else
        directory = concat(cgroup_base, "/containers/", name, "/", *path);
    // Parent steps are refused as well as excess length, because they could lead out of the cgroup
    // tree.
    if (directory.size() > max_cgroup_path || directory.contains("/../") || directory.ends_with("/.."))
        return std::nullopt;
    return directory;
}

// Stops at the first error, with values and devices possibly half filled, so the caller must
// discard both on failure. "unified" comes after the sections that derive values, which lets it
// override them.
std::optional<int> read_resources(blob_attr resources, std::map<std::string, std::string>& values,
                                  std::optional<device_rules>& devices) {
    constexpr blobmsg_policy_entry policy[] = {{"hugepageLimits"},
                                               {"intelRdt"},
                                               {"network"},
                                               {"rdma"},
                                               {"blockIO", BLOBMSG_TYPE_TABLE},
                                               {"cpu", BLOBMSG_TYPE_TABLE},
                                               {"memory", BLOBMSG_TYPE_TABLE},
                                               {"pids", BLOBMSG_TYPE_TABLE},
                                               {"unified", BLOBMSG_TYPE_TABLE},
                                               {"devices", BLOBMSG_TYPE_ARRAY}};
    const auto fields = blobmsg_fields(policy, resources);
    if (fields[0] || fields[1] || fields[2] || fields[3])
        return ENOTSUP;
    if (fields[4])
        if (const auto error = read_block_io(fields[4], values))
            return error;
    if (fields[5])
        if (const auto error = read_cpu(fields[5], values))
            return error;
    if (fields[6])
        if (const auto error = read_memory(fields[6], values))
            return error;
    // The limit is mandatory once the table is there. Any negative number means unlimited, while 0
    // is written as 0.
    if (fields[7]) {
        const blob_attr limit = blobmsg_find(fields[7], "limit");
        if (!limit)
            return ENODATA;
        if (!is_integer(limit))
            return EINVAL;
        const int64_t value = blobmsg_cast_s64(limit);
        set_value(values, "pids.max",
                  value < 0 ? std::string{"max"} : strprintf("%llu", static_cast<unsigned long long>(value)));
    }
    if (fields[8])
        if (const auto error = read_unified(fields[8], values))
            return error;
    if (fields[9]) {
        // Engaged even for an empty array, so the caller can tell a bundle with an empty list from
        // one without a list.
        devices.emplace();
        if (const auto error = read_device_rules(fields[9], *devices))
            return error;
    }
    return std::nullopt;
}

// Works on its own copy of the rules. The program tests them in order and returns at the first
// match, 1 to allow and 0 to deny.
std::vector<bpf_insn> compile_device_rules(device_rules rules, bool debug) {
    const auto builtin = [&rules](uint8_t type, std::optional<uint32_t> major, std::optional<uint32_t> minor,
                                  uint8_t access) {
        rules.rules.insert(rules.rules.begin(), {major, minor, type, access, true});
    };
    // Inserted at the front, the built-in rules are tried before the bundle's, so a bundle cannot
    // deny what they allow. These two permit creating any character or block node; a request that
    // also reads or writes does not match them and goes on to later rules.
    builtin(2, std::nullopt, std::nullopt, 1);
    builtin(1, std::nullopt, std::nullopt, 1);
    const std::pair<uint32_t, std::optional<uint32_t>> devices[] = {
        {1, 3}, {1, 8}, {1, 7}, {5, 0}, {1, 5}, {1, 9}, {5, 1}, {136, std::nullopt}, {5, 2}, {10, 200}};
    for (const auto& [major, minor] : devices)
        builtin(2, major, minor, 7);

    constexpr uint8_t load_word = BPF_LDX | BPF_MEM | BPF_W;
    // Unpacks the context once for all rules: r2 gets the device type from the low 16 bits of the
    // first word, r3 the requested access from the high 16, r4 the major and r5 the minor.
    // Register r1 is free for scratch use afterwards.
    std::vector<bpf_insn> program = {
        instruction(load_word, 2, 1, 0, 0), instruction(BPF_ALU | BPF_AND | BPF_K, 2, 0, 0, 0xffff),
        instruction(load_word, 3, 1, 0, 0), instruction(BPF_ALU | BPF_RSH | BPF_K, 3, 0, 0, 16),
        instruction(load_word, 4, 1, 4, 0), instruction(load_word, 5, 1, 8, 0),
    };
    for (const device_rule& rule : rules.rules) {
        const bool partial_access = rule.access != 7;
        // Counts the instructions of this rule: two for the verdict plus those for each test, all
        // of which must be included here. A jump offset is relative to the next instruction, so
        // each step takes one off first. Character rule 1:3 with full access has 5 instructions,
        // and its three jumps carry 4, 3 and 2.
        int16_t remaining = static_cast<int16_t>(2 + (rule.type ? 1 : 0) + (partial_access ? 3 : 0) +
                                                 (rule.major ? 1 : 0) + (rule.minor ? 1 : 0));
        // Each jump leads past the rest of the rule.
        const auto skip = [&] { return --remaining; };
        if (rule.type) {
            const int16_t off = skip();
            program.push_back(instruction(BPF_JMP | BPF_JNE | BPF_K, 2, 0, off, rule.type));
        }
        // The rule matches only if it covers every requested bit: a request of 6 against access 2
        // leaves 2, which differs from 6, so the rule is skipped. Full access needs no test.
        if (partial_access) {
            skip();
            program.push_back(instruction(BPF_ALU | BPF_MOV | BPF_X, 1, 3, 0, 0));
            skip();
            program.push_back(instruction(BPF_ALU | BPF_AND | BPF_K, 1, 0, 0, rule.access));
            const int16_t off = skip();
            program.push_back(instruction(BPF_JMP | BPF_JNE | BPF_X, 1, 3, off, 0));
        }
        if (rule.major) {
            const int16_t off = skip();
            program.push_back(instruction(BPF_JMP | BPF_JNE | BPF_K, 4, 0, off, static_cast<int32_t>(*rule.major)));
        }
        if (rule.minor) {
            const int16_t off = skip();
            program.push_back(instruction(BPF_JMP | BPF_JNE | BPF_K, 5, 0, off, static_cast<int32_t>(*rule.minor)));
        }
        program.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, rule.allow ? 1 : 0));
        program.push_back(instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
    }
    // Reached when no rule matched; every path through the program must set r0 before it exits.
    program.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, rules.default_allow ? 1 : 0));
    program.push_back(instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
    if (debug)
        dump(rules, program);
    return program;
}

// Requires cgroup_path to be set, as it is dereferenced unchecked. Failed value writes are logged
// but do not stop the container, unlike a missing directory or device filter.
std::optional<unique_fd> apply_cgroup(const jail_config& config) {
    const std::string& directory = *config.cgroup_path;
    if (config.debug)
        jail_debug("jail: using cgroup path %s\n", directory.c_str());
    auto group = mkdir_p(directory, 0700) ? open_file(directory, O_RDONLY | O_DIRECTORY) : last_error();
    if (!group) {
        errno = group.error();
        jail_error("jail: can't create %s: %m\n", directory.c_str());
        return std::nullopt;
    }
    // The dot in each prefix keeps "cpuset.cpus" from also requesting the cpu controller.
    constexpr std::pair<std::string_view, std::string_view> controllers[] = {
        {"cpuset.", "+cpuset"}, {"cpu.", "+cpu"},   {"hugetlb.", "+hugetlb"}, {"io.", "+io"},
        {"memory.", "+memory"}, {"pids.", "+pids"}, {"rdma.", "+rdma"}};
    std::vector<std::string_view> needed;
    for (const auto& [prefix, word] : controllers)
        if (std::ranges::any_of(config.cgroup_values,
                                [&](const auto& value) { return value.first.starts_with(prefix); }))
            needed.push_back(word);
    const std::string control = join(needed, " ");
    if (!control.empty()) {
        if (config.debug)
            jail_debug("jail: recursively applying cgroup.subtree_control = \"%s\"\n", control.c_str());
        // A controller's files appear in a cgroup only after its parent has enabled the
        // controller, so this runs from the root down and before the values are written. For
        // /sys/fs/cgroup/containers/web/web it covers the root, containers and containers/web, but
        // not the last directory, which is to hold the process.
        for (size_t slash = cgroup_base.size(); slash != std::string::npos && slash < directory.size();
             slash = directory.find('/', slash + 1)) {
            const std::string file = directory.substr(0, slash) + "/cgroup.subtree_control";
            if (config.debug)
                jail_debug("jail:  * %s\n", file.c_str());
            write_value(file, control);
        }
    }
    for (const auto& [name, value] : config.cgroup_values) {
        if (config.debug)
            jail_debug("jail: applying cgroup2 %s=\"%s\"\n", name.c_str(), value.c_str());
        write_value(directory + "/" + name, value);
    }
    if (!config.device_program.empty()) {
        static constexpr char licence[] = "GPL";
        bpf_attr load{};
        load.prog_type = BPF_PROG_TYPE_CGROUP_DEVICE;
        load.insn_cnt = static_cast<uint32_t>(config.device_program.size());
        load.insns = reinterpret_cast<uintptr_t>(config.device_program.data());
        load.license = reinterpret_cast<uintptr_t>(licence);
        const long program = syscall(SYS_bpf, BPF_PROG_LOAD, &load, sizeof load);
        bpf_attr attach{};
        attach.target_fd = static_cast<uint32_t>(group->get());
        attach.attach_bpf_fd = static_cast<uint32_t>(program);
        attach.attach_type = BPF_CGROUP_DEVICE;
        // The short circuit keeps a failed load, whose -1 was cast into attach_bpf_fd, from
        // reaching the attach call.
        const bool attached = program >= 0 && syscall(SYS_bpf, BPF_PROG_ATTACH, &attach, sizeof attach) == 0;
        // Once attached, the cgroup holds its own reference to the program, so this descriptor can
        // be closed in either case.
        if (program >= 0)
            close(static_cast<int>(program));
        // Without its filter the container would reach every device that its bundle denies.
        if (!attached) {
            jail_error("jail: failed to load the cgroup device program: %m\n");
            return std::nullopt;
        }
    }
    return std::move(*group);
}

} // namespace vx::jail
