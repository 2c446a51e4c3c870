// The cgroup of a container: the limits of an OCI bundle's resources as values of cgroup2 files, the device rules as
// a cgroup-device eBPF program, and how both are applied to the container's process.
#pragma once

#include "core/blob.h"
#include "jail/vozez/config.h"

#include <linux/bpf.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vx::jail {

inline constexpr size_t max_cgroup_path = 254;

// The cgroup directory of a container; nothing when it would be too long.
[[nodiscard]] std::optional<std::string> cgroup_directory(std::string_view name, std::optional<std::string_view> path);

struct device_rule {
    std::optional<uint32_t> major;
    std::optional<uint32_t> minor;
    uint8_t type = 0;   // 0 all, 1 block, 2 character
    uint8_t access = 7; // 1 mknod, 2 read, 4 write
    bool allow = false;
};

struct device_rules {
    std::vector<device_rule> rules; // the first is tried first
    bool default_allow = true;
};

// The values of a "resources" member, or the errno value of what is wrong with it.
[[nodiscard]] std::optional<int> read_resources(blob_attr resources, std::map<std::string, std::string>& values,
                                                std::optional<device_rules>& devices);

// Adds the built-in rules in front of the bundle's and compiles the list.
[[nodiscard]] std::vector<bpf_insn> compile_device_rules(device_rules rules, bool debug);

// Creates the cgroup, enables the controllers that its values need, writes them and attaches the device program. Gives
// the directory, into which the container's process is then born; nothing when the cgroup or its device filter cannot
// be had.
[[nodiscard]] std::optional<unique_fd> apply_cgroup(const jail_config& config);

} // namespace vx::jail
