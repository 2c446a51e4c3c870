// Reading OCI bundles: mount options, cgroup values, the device program (run by a small eBPF interpreter), the
// checks that refuse a bundle, and the network configuration of a jail.
#include "config/uci.h"
#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/spawn.h"
#include "jail/vozez/bundle.h"
#include "jail/vozez/cgroups.h"
#include "jail/vozez/network.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace vx::jail {
namespace {

// Parses an object into a blob that owns its memory, so the result outlives the local buffer. Text
// that does not parse is reported as a failure but does not stop the test.
owned_blob json(std::string_view text) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, std::string{text})) << text;
    return owned_blob{buf.head()};
}

// Per-mount flags, propagation flags and the remaining text for the filesystem are kept apart. For
// example, "rbind" sets MS_BIND | MS_REC in the flags, while "rprivate" sets MS_PRIVATE | MS_REC
// in the propagation. "defaults" and "auto" leave no trace, and "nostrictatime" takes back an
// earlier "strictatime".
TEST(mount_options, fold_into_flags_propagation_and_text) {
    struct {
        const char* options;
        unsigned long flags;
        unsigned long propagation;
        const char* text;
    } cases[] = {
        {R"(["ro", "nosuid", "bind"])", MS_RDONLY | MS_NOSUID | MS_BIND, 0, ""},
        {R"(["bind", "ro"])", MS_BIND | MS_RDONLY, 0, ""},
        {R"(["rbind", "rprivate", "rw"])", MS_BIND | MS_REC, MS_PRIVATE | MS_REC, ""},
        {R"(["nodev", "defaults", "noexec", "mode=755", "size=65536k", "auto"])", MS_NOEXEC, 0, "mode=755,size=65536k"},
        {R"(["strictatime", "nostrictatime", "slave", "remount"])", MS_REMOUNT, MS_SLAVE, ""},
    };
    for (const auto& [options, flags, propagation, text] : cases) {
        // The list is wrapped in an object as its only member, and the first child is that list.
        // The blob is a temporary that ends with this declaration, so the parsed result must hold
        // its own text and not point into it.
        const auto parsed =
            parse_mount_options(*blobmsg_children(json(std::string{R"({"o": )"} + options + "}")).begin());
        EXPECT_EQ(parsed.flags, flags) << options;
        EXPECT_EQ(parsed.propagation, propagation) << options;
        EXPECT_EQ(parsed.options, text) << options;
    }
}

// Returns either the error number or the cgroup files with their values, so that one comparison in
// the table covers both outcomes. Device rules are read but dropped here.
std::variant<int, std::map<std::string, std::string>> values_of(std::string_view resources) {
    std::map<std::string, std::string> values;
    std::optional<device_rules> devices;
    if (const auto error = read_resources(json(resources), values, devices))
        return *error;
    return values;
}

using values = std::map<std::string, std::string>;

// Checks how OCI resources written for cgroup v1 become cgroup v2 files. CPU shares are rescaled:
// 1 + (1024 - 2) * 9999 / 262142 gives 39 in whole numbers. The OCI swap limit counts memory and
// swap together while memory.swap.max counts swap alone, so limit 100 with swap 300 gives 200, and
// a swap limit below the memory limit is EINVAL. A limit of -1 becomes "max".
TEST(cgroup_values, from_resources) {
    struct {
        const char* resources;
        std::variant<int, values> expected;
    } cases[] = {
        {R"({"cpu": {"shares": 1024}})", values{{"cpu.weight", "39"}}},
        {R"({"cpu": {"quota": 50000, "period": 100000}})", values{{"cpu.max", "50000 100000"}}},
        {R"({"cpu": {"quota": -1}})", values{{"cpu.max", "max"}}},
        {R"({"cpu": {"period": 20000}})", values{{"cpu.max", "max 20000"}}},
        {R"({"cpu": {"shares": 1}})", ERANGE},
        {R"({"cpu": {"realtimeRuntime": 1}})", ENOTSUP},
        {R"({"cpu": {"cpus": "0-1", "mems": "0"}})", values{{"cpuset.cpus", "0-1"}, {"cpuset.mems", "0"}}},
        {R"({"memory": {"limit": 100, "swap": 300}})", values{{"memory.max", "100"}, {"memory.swap.max", "200"}}},
        {R"({"memory": {"limit": 300, "swap": 100}})", EINVAL},
        {R"({"memory": {"limit": -1, "swap": -1, "reservation": 50}})",
         values{{"memory.max", "max"}, {"memory.swap.max", "max"}, {"memory.low", "50"}}},
        {R"({"memory": {"swappiness": 10}})", ENOTSUP},
        {R"({"pids": {"limit": 32}})", values{{"pids.max", "32"}}},
        {R"({"pids": {}})", ENODATA},
        {R"({"blockIO": {"weight": 500, "weightDevice": [{"major": 8, "minor": 0, "weight": 300}]}})",
         values{{"io.bfq.weight", "default 500\n8:0 300\n"}}},
        {R"({"blockIO": {"weight": 10001}})", ERANGE},
        {R"({"blockIO": {"weightDevice": [{"major": 8, "minor": 0, "weight": 3, "leafWeight": 10}]}})", ENOTSUP},
        {R"({"blockIO": {"throttleReadBpsDevice": [{"major": 8, "minor": 16, "rate": 100}],
            "throttleWriteIOPSDevice": [{"major": 8, "minor": 16, "rate": 7}, {"major": 8, "minor": 0, "rate": 9}]}})",
         values{{"io.max", "8:0 wiops=9 \n8:16 rbps=100 wiops=7 \n"}}},
        {R"({"unified": {"memory.high": "400"}})", values{{"memory.high", "400"}}},
        {R"({"unified": {"cgroup.procs": "1"}})", EINVAL},
        {R"({"unified": {"../x": "1"}})", EINVAL},
        {R"({"hugepageLimits": []})", ENOTSUP},
    };
    // The throttle case names device 8:16 before 8:0 and in two lists, yet expects one line for
    // each device, in order of device number, with both limits of 8:16 joined. Keys under
    // "unified" are file names, so one with a path in it or one that moves processes is refused.
    for (const auto& [resources, expected] : cases)
        EXPECT_EQ(values_of(resources), expected) << resources;
}

// Runs a device program on a request, as the kernel's cgroup-device hook does.
int run_device_program(const std::vector<bpf_insn>& program, uint32_t type, uint32_t access, uint32_t major,
                       uint32_t minor) {
    // The layout of the kernel's bpf_cgroup_dev_ctx: the access bits in the upper half of the
    // first word and the device type in the lower half, then major and minor. A read of a
    // character device is 2 << 16 | 2, or 0x20002.
    const uint32_t context[3] = {access << 16 | type, major, minor};
    // The eleven eBPF registers, r0 to r10. No context pointer is placed in r1, because loads
    // below take the context directly whatever their source register.
    uint64_t r[11] = {};
    for (size_t pc = 0; pc < program.size(); ++pc) {
        const bpf_insn& insn = program[pc];
        switch (insn.code) {
        case BPF_LDX | BPF_MEM | BPF_W:
            // Offsets are in bytes and each field has four, so offset 8 is context[2], the minor
            // number.
            r[insn.dst_reg] = context[insn.off / 4];
            break;
        case BPF_ALU | BPF_AND | BPF_K:
            // 32-bit operations clear the upper half of the target register, which the casts
            // reproduce. Without that, the 64-bit comparisons below could see stale high bits.
            r[insn.dst_reg] = static_cast<uint32_t>(r[insn.dst_reg] & static_cast<uint32_t>(insn.imm));
            break;
        case BPF_ALU | BPF_RSH | BPF_K:
            r[insn.dst_reg] = static_cast<uint32_t>(r[insn.dst_reg]) >> insn.imm;
            break;
        case BPF_ALU | BPF_MOV | BPF_X:
            r[insn.dst_reg] = static_cast<uint32_t>(r[insn.src_reg]);
            break;
        case BPF_ALU64 | BPF_MOV | BPF_K:
            // The immediate is a signed 32-bit number and is sign-extended to 64 bits here and in
            // the comparison with an immediate, as eBPF defines it.
            r[insn.dst_reg] = static_cast<uint64_t>(insn.imm);
            break;
        case BPF_JMP | BPF_JNE | BPF_K:
            // Jump offsets count from the instruction after the jump. The loop's own ++pc supplies
            // that one step, so only the offset is added.
            if (r[insn.dst_reg] != static_cast<uint64_t>(insn.imm))
                pc += insn.off;
            break;
        case BPF_JMP | BPF_JNE | BPF_X:
            if (r[insn.dst_reg] != r[insn.src_reg])
                pc += insn.off;
            break;
        case BPF_JMP | BPF_EXIT:
            // The program's verdict is r0: 0 refuses the access and 1 lets it pass.
            return static_cast<int>(r[0]);
        default:
            // An instruction that the compiler did not use before has to be added to this switch
            // first. The -1 matches neither verdict, so the calling expectation fails as well.
            ADD_FAILURE() << "instruction " << int{insn.code};
            return -1;
        }
    }
    ADD_FAILURE() << "ran off the end";
    return -1;
}

// The same values as the kernel's BPF_DEVCG_DEV_* and BPF_DEVCG_ACC_* constants. The access values
// are single bits and may be combined, but the types are plain numbers.
constexpr uint32_t block = 1, character = 2, mknod_access = 1, read_access = 2, write_access = 4;

// Compiles a JSON list of device rules by way of read_resources, where an empty result means
// success. If no rules come back the program is empty, and running it then fails as having run off
// the end.
std::vector<bpf_insn> device_program(std::string_view rules) {
    std::map<std::string, std::string> ignored;
    std::optional<device_rules> devices;
    EXPECT_FALSE(read_resources(json(std::string{R"({"devices": )"} + std::string{rules} + "}"), ignored, devices));
    EXPECT_TRUE(devices);
    return devices ? compile_device_rules(*devices, false) : std::vector<bpf_insn>{};
}

// A deny-all rule still leaves the built-in rules in force. The expected size adds up to 8 + 12 +
// 45 + 4 = 69 instructions, so a new built-in rule, or a rule that compiles differently, must
// change that sum.
TEST(device_program, denies_all_but_the_built_in_devices) {
    const auto program = device_program(R"([{"allow": false}])");
    // The prologue, twelve rules and the end.
    EXPECT_EQ(program.size(), 8u + 2 * (2 + 1 + 3) + 9 * (2 + 1 + 1 + 1) + (2 + 1 + 1));
    // Character device 4:1 has no built-in rule, so the deny-all decides.
    EXPECT_EQ(run_device_program(program, character, read_access, 4, 1), 0);
    // 1:3 is /dev/null on Linux, which stays readable in spite of the deny-all.
    EXPECT_EQ(run_device_program(program, character, read_access, 1, 3), 1);
    EXPECT_EQ(run_device_program(program, character, read_access | write_access, 136, 7), 1);
    // Creating a device node passes even for 4:1, whose reading was refused above. Likewise, block
    // device 8:0 below may be created but not read.
    EXPECT_EQ(run_device_program(program, character, mknod_access, 4, 1), 1);
    EXPECT_EQ(run_device_program(program, block, mknod_access, 8, 0), 1);
    EXPECT_EQ(run_device_program(program, block, read_access, 8, 0), 0);
}

// Rules are tried from last to first and the first that fits decides, so a later rule overrides an
// earlier one.
TEST(device_program, the_last_rule_given_is_tried_first) {
    const auto program = device_program(R"([{"allow": false}, {"allow": true, "type": "c", "major": 4, "access": "r"},
        {"allow": false, "type": "c", "major": 4, "minor": 2}])");
    // Minor 1 does not fit the last rule, which wants minor 2, so the second rule allows it.
    EXPECT_EQ(run_device_program(program, character, read_access, 4, 1), 1);
    // Minor 2 fits both rules for major 4, and the later one refuses it.
    EXPECT_EQ(run_device_program(program, character, read_access, 4, 2), 0);
    EXPECT_EQ(run_device_program(program, character, write_access, 4, 1), 0);
    // An allowing rule has to cover every access asked for. "r" does not cover read and write
    // together, so the request falls through to the deny-all.
    EXPECT_EQ(run_device_program(program, character, read_access | write_access, 4, 1), 0);

    const auto open = device_program(R"([{"allow": false, "type": "b", "major": 8}])"); // the default stays allow
    // A rule with a type and a major number refuses just those devices. It is not taken for a new
    // default, so 4:1 below passes.
    EXPECT_EQ(run_device_program(open, block, read_access, 8, 0), 0);
    EXPECT_EQ(run_device_program(open, character, read_access, 4, 1), 1);

    std::map<std::string, std::string> ignored;
    std::optional<device_rules> devices;
    // Refused are a rule without "allow", an unknown device type, an unknown access letter, and an
    // access string that is there but empty. Just the presence of an error is checked, not which
    // one.
    for (const char* bad : {R"([{"type": "c"}])", R"([{"allow": true, "type": "x"}])",
                            R"([{"allow": true, "access": "rwmx"}])", R"([{"allow": true, "access": ""}])"})
        EXPECT_TRUE(read_resources(json(std::string{R"({"devices": )"} + bad + "}"), ignored, devices)) << bad;
}

// Gives each test a directory with an empty rootfs, and a config and mount list that read fills.
// GoogleTest makes a new object for each test, so nothing carries over between tests, but several
// reads within one test share the same config and mounts.
class bundle : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char directory[] = "/tmp/bundle-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(directory));
        path = directory;
        mkdir_p(path + "/rootfs").value();
        config.name = "box";
    }

    void TearDown() override { run_command({"rm", "-rf", path}).value(); }

    // Puts the given members behind a set of valid defaults. A test may name "process" or "mounts"
    // again to replace the default, because the later of two equal keys is the one that counts.
    // The relative root path is resolved against the bundle's directory.
    std::optional<int> read(std::string_view members) {
        return read_bundle_config(json(concat(R"({"ociVersion": "1.0.2", "process": {"args": ["/bin/sh"]},
            "root": {"path": "rootfs", "readonly": true}, "mounts": [], )",
                                              members, "}")),
                                  path, config, mounts);
    }

    std::string path;
    jail_config config;
    mount_list mounts;
};

// One bundle that uses most features at once, to see that each part reaches its field. Numbers are
// decimal as JSON has no octal: umask 18 is 022 and fileMode 438 is 0666.
TEST_F(bundle, a_full_bundle) {
    ASSERT_EQ(read(R"("hostname": "inside", "annotations": {"a": "b"},
        "process": {"args": ["/bin/sh", "-c", "true"], "env": ["PATH=/bin"], "cwd": "/tmp", "noNewPrivileges": true,
            "oomScoreAdj": 100, "rlimits": [{"type": "RLIMIT_NOFILE", "soft": 64, "hard": 128}],
            "user": {"uid": 1000, "gid": 100, "umask": 18, "additionalGids": [100, 20]},
            "capabilities": {"bounding": ["CAP_NET_RAW"], "effective": ["cap_net_raw"]}},
        "mounts": [{"destination": "/proc", "type": "proc", "source": "proc", "options": ["nosuid"]},
                   {"destination": "/data", "type": "bind", "source": "/srv", "options": ["ro", "nofail"]}],
        "hooks": {"poststart": [{"path": "/bin/true", "timeout": 3}], "prestart": [{"path": "/bin/false"}]},
        "linux": {"cgroupsPath": "/custom/box", "resources": {"pids": {"limit": 10}},
            "sysctl": {"net.ipv4.ip_forward": "1"},
            "namespaces": [{"type": "pid"}, {"type": "mount"}, {"type": "network"}, {"type": "uts"}],
            "devices": [{"type": "c", "path": "/dev/fuse", "major": 10, "minor": 229, "fileMode": 438}],
            "uidMappings": [{"containerID": 0, "hostID": 100000, "size": 65536}],
            "maskedPaths": ["/proc/kcore"], "readonlyPaths": ["/proc/sys"]}})"),
              std::nullopt);
    // The command of the repeated "process" member replaces the default one, which had just
    // "/bin/sh".
    EXPECT_EQ(config.command, (std::vector<std::string>{"/bin/sh", "-c", "true"}));
    EXPECT_EQ(config.environment, std::vector<std::string>{"PATH=/bin"});
    EXPECT_EQ(config.hostname, "inside");
    EXPECT_TRUE(config.no_new_privs);
    EXPECT_TRUE(config.read_only_root);
    // Compared by real path, since the temporary directory may itself be reached through a
    // symbolic link.
    EXPECT_EQ(config.extroot, real_path(path + "/rootfs").value());
    EXPECT_EQ(config.uid, 1000u);
    // The bundle lists groups 100 and 20, but 100 is already the primary gid and is left out.
    EXPECT_EQ(config.additional_gids, std::vector<gid_t>{20});
    EXPECT_EQ(config.oom_score_adj, 100);
    // The size is asserted before the first element is used, as indexing an empty vector would be
    // undefined.
    ASSERT_EQ(config.rlimits.size(), 1u);
    EXPECT_EQ(config.rlimits[0].resource, RLIMIT_NOFILE);
    // CAP_NET_RAW is capability 13, so its mask is 1 << 13. The bundle writes the name in upper
    // case for one set and in lower case for another, and both are accepted.
    EXPECT_EQ(config.capabilities.bounding, uint64_t{1} << 13);
    // A capability set that the bundle does not mention stays empty.
    EXPECT_FALSE(config.capabilities.ambient);
    EXPECT_EQ(config.hooks[static_cast<size_t>(hook_stage::poststart)].size(), 1u);
    // An absolute cgroupsPath goes directly below the cgroup mount, without the directory for
    // containers.
    EXPECT_EQ(config.cgroup_path, "/sys/fs/cgroup/custom/box");
    EXPECT_EQ(config.cgroup_values, (values{{"pids.max", "10"}}));
    EXPECT_EQ(config.sysctl.at("net.ipv4.ip_forward"), "1");
    EXPECT_EQ(config.namespaces, static_cast<unsigned>(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS));
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.uid_mappings.size(), 1u);
    // Masked paths become entries of the same mount list as ordinary mounts, with a kind of their
    // own.
    EXPECT_EQ(mounts.entries().at("/proc/kcore").type, mount_entry::kind::mask);
    // The options hold just "ro" and "nofail", so MS_BIND comes from the mount's type.
    EXPECT_EQ(mounts.entries().at("/data").flags, MS_BIND | MS_RDONLY);
    // "nofail" adds no mount flag. It clears the mark that makes a failed mount fatal.
    EXPECT_FALSE(mounts.entries().at("/data").required);
    EXPECT_EQ(mounts.entries().at("/proc").filesystem, "proc");
    EXPECT_TRUE(config.annotations);
}

// Each case breaks one thing in an otherwise valid bundle and expects the matching errno: ENODATA
// for something missing, ENOTSUP for a known but unsupported request, EINVAL for contradictions,
// duplicates and unknown names, and ERANGE for a cgroup path that is too long. The namespace of
// type "net" fails because its path leads to a UTS namespace.
TEST_F(bundle, refusals) {
    struct {
        const char* members;
        int error;
    } cases[] = {
        {R"("ociVersion": "1.1.0")", ENOTSUP},
        {R"("process": {})", ENODATA},
        {R"("process": {"args": ["/bin/sh"], "rlimits": [{"type": "RLIMIT_CPU", "soft": 1, "hard": 1},
            {"type": "RLIMIT_CPU", "soft": 2, "hard": 2}]})",
         EINVAL},
        {R"("process": {"args": ["/bin/sh"], "rlimits": [{"type": "RLIMIT_BOGUS", "soft": 1, "hard": 1}]})", EINVAL},
        {R"("process": {"args": ["/bin/sh"], "capabilities": {"bounding": ["cap_bogus"]}})", EINVAL},
        {R"("linux": {"namespaces": [{"type": "pid"}, {"type": "pid"}]})", EINVAL},
        {R"("linux": {"namespaces": [{"type": "time"}]})", ENOTSUP},
        {R"("linux": {"namespaces": [{"type": "net", "path": "/proc/self/ns/uts"}]})", EINVAL},
        {R"("linux": {"resources": {"blockIO": {"weightDevice": [{"major": 1, "minor": 2, "leafWeight": 5}]}}})",
         ENOTSUP},
        {R"("linux": {"cgroupsPath": ")"
         "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}",
         ERANGE},
        {R"("linux": {"seccomp": {"syscalls": []}})", EINVAL},
    };
    for (const auto& [members, error] : cases) {
        // A refused bundle may have filled part of the config before its error was found. Both
        // objects start afresh so that leftovers cannot cause or hide the next error.
        config = {};
        config.name = "box";
        mounts = {};
        EXPECT_EQ(read(members), error) << members;
    }

    // Calls the reader directly, because the read helper puts a "mounts" member into every bundle.
    // A missing list is an error, whereas an empty one is accepted.
    const auto without_mounts = read_bundle_config(
        json(R"({"ociVersion": "1.0.2", "process": {"args": ["/bin/sh"]}, "root": {"path": "rootfs"}})"), path, config,
        mounts);
    EXPECT_EQ(without_mounts, ENODATA);
}

// Without a path the jail's name serves twice, as the container's directory and as the group
// within it. A relative path replaces just the second.
TEST(cgroup_directory, is_below_the_containers_unless_absolute) {
    EXPECT_EQ(cgroup_directory("box", std::nullopt), "/sys/fs/cgroup/containers/box/box");
    EXPECT_EQ(cgroup_directory("box", "/elsewhere"), "/sys/fs/cgroup/elsewhere");
    EXPECT_EQ(cgroup_directory("box", "sub"), "/sys/fs/cgroup/containers/box/sub");
    // A path with ".." could lead out of the cgroup tree, so no directory is returned.
    EXPECT_FALSE(cgroup_directory("box", "/../../etc"));
}

// Builds the jail's network configuration from the host's. Of the three sections just the one
// whose "jail" option is "box" is copied. Its jail_device becomes the device seen inside, the
// former device is kept as host_device, and the jail and ifname options disappear.
TEST(container_network, takes_the_sections_of_its_jail) {
    char directory[] = "/tmp/network-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    ASSERT_TRUE(write_file(concat(directory, "/network"), R"(
config interface 'lan'
	option device 'br-lan'
	option proto 'static'

config interface 'jailed'
	option jail 'box'
	option jail_device 'eth1'
	option device 'veth0'
	option ifname 'old'
	option proto 'dhcp'
	list dns '192.0.2.1'

config interface 'other'
	option jail 'another'
	option device 'veth1'
)"));
    uci_session session;
    // The directory has to be set before the load, or uci would read the system's own
    // configuration.
    uci_set_confdir(session, directory);
    const auto host = uci_load(session, "network");
    ASSERT_TRUE(host);
    // Compared as a whole, so the order of sections and options and the blank line after each
    // section are part of what is checked. The loopback section comes first.
    EXPECT_EQ(container_network_config(**host, "box"),
              "config interface 'loopback'\n\toption device 'lo'\n\toption proto 'static'\n"
              "\toption ipaddr '127.0.0.1'\n\toption netmask '255.0.0.0'\n\n"
              "config interface 'jailed'\n\toption device 'eth1'\n\toption host_device 'veth0'\n"
              "\toption proto 'dhcp'\n\tlist dns '192.0.2.1'\n\n");
    run_command({"rm", "-rf", directory}).value();
}

// What counts is the name that the interface has inside the jail. Device "lo" renamed to "eth1"
// leaves the jail without a loopback, so a section is added. "veth0" renamed to "lo", or "lo" kept
// without a new name, already supplies one. The older ifname and jail_ifname options follow the
// same rule.
TEST(container_network, has_a_loopback_section_unless_the_jail_gets_lo) {
    struct {
        const char* options;
        bool added;
    } cases[] = {
        {"\toption device 'lo'\n\toption jail_device 'eth1'\n", true},
        {"\toption device 'veth0'\n\toption jail_device 'lo'\n", false},
        {"\toption device 'lo'\n", false},
        {"\toption ifname 'veth0'\n\toption jail_ifname 'lo'\n", false},
    };
    char directory[] = "/tmp/network-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    for (const auto& [options, added] : cases) {
        ASSERT_TRUE(write_file(concat(directory, "/network"),
                               concat("config interface 'jailed'\n\toption jail 'box'\n", options)));
        // The file is rewritten for each case, so each takes a session of its own, in which no
        // package from an earlier case is loaded.
        uci_session session;
        uci_set_confdir(session, directory);
        const auto host = uci_load(session, "network");
        ASSERT_TRUE(host);
        EXPECT_EQ(container_network_config(**host, "box").starts_with("config interface 'loopback'\n"), added)
            << options;
    }
    run_command({"rm", "-rf", directory}).value();
}

} // namespace
} // namespace vx::jail
