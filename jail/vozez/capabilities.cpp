/*
 * Reads the capability sets of a bundle as 64-bit masks and applies them to the calling thread.
 * read_capabilities turns lists of names into masks, in which a missing list differs from an empty
 * one: the first leaves a set alone, the second asks for none. apply_capabilities then narrows the
 * bounding set, replaces the sets that capset(2) covers and adjusts the ambient set, and the
 * kernel's rules for each step dictate that order.
 */
#include "jail/vozez/capabilities.h"

#include "core/blobmsg.h"
#include "jail/vozez/log.h"

#include <array>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vx::jail {
namespace {

// The index is the kernel's capability number, so names may only be added at the end: cap_chown is
// 0 and cap_checkpoint_restore 40. Every view covers a whole literal, which is what lets the
// messages print data() with %s.
constexpr std::array<std::string_view, capability_count> names = {
    "cap_chown",
    "cap_dac_override",
    "cap_dac_read_search",
    "cap_fowner",
    "cap_fsetid",
    "cap_kill",
    "cap_setgid",
    "cap_setuid",
    "cap_setpcap",
    "cap_linux_immutable",
    "cap_net_bind_service",
    "cap_net_broadcast",
    "cap_net_admin",
    "cap_net_raw",
    "cap_ipc_lock",
    "cap_ipc_owner",
    "cap_sys_module",
    "cap_sys_rawio",
    "cap_sys_chroot",
    "cap_sys_ptrace",
    "cap_sys_pacct",
    "cap_sys_admin",
    "cap_sys_boot",
    "cap_sys_nice",
    "cap_sys_resource",
    "cap_sys_time",
    "cap_sys_tty_config",
    "cap_mknod",
    "cap_lease",
    "cap_audit_write",
    "cap_audit_control",
    "cap_setfcap",
    "cap_mac_override",
    "cap_mac_admin",
    "cap_syslog",
    "cap_wake_alarm",
    "cap_block_suspend",
    "cap_audit_read",
    "cap_perfmon",
    "cap_bpf",
    "cap_checkpoint_restore",
};

// The outer optional is empty when a name is unknown or not a string, the inner one when the
// member is missing. ["cap_chown", "cap_kill"] gives the bits of 0 and 5, and an empty list gives
// 0.
std::optional<std::optional<uint64_t>> read_set(blob_attr table, std::string_view member) {
    const blob_attr list = blobmsg_find(table, member, BLOBMSG_TYPE_ARRAY);
    // The type is spelled out because a bare std::nullopt would empty the outer optional and turn
    // a missing member into an error.
    if (!list)
        return std::optional<uint64_t>{};
    uint64_t mask = 0;
    for (const blob_attr name : blobmsg_children(list)) {
        const auto number =
            blobmsg_type_of(name) == BLOBMSG_TYPE_STRING ? capability_number(blobmsg_get_string(name)) : std::nullopt;
        if (!number)
            return std::nullopt;
        mask |= capability_bit(*number);
    }
    return mask;
}

// The form in which capget and capset pass the sets: version 3 splits each into two 32-bit words,
// low word first, and pid 0 means the calling thread. Bit 40 of a mask is bit 8 of data[1].
struct kernel_sets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};

    [[nodiscard]] uint64_t effective() const { return data[0].effective | uint64_t{data[1].effective} << 32; }
    [[nodiscard]] uint64_t permitted() const { return data[0].permitted | uint64_t{data[1].permitted} << 32; }
    [[nodiscard]] uint64_t inheritable() const { return data[0].inheritable | uint64_t{data[1].inheritable} << 32; }

    void set(uint32_t __user_cap_data_struct::* field, uint64_t value) {
        data[0].*field = static_cast<uint32_t>(value);
        data[1].*field = static_cast<uint32_t>(value >> 32);
    }
};

// Only removes, as the kernel offers no way to put a capability back: a wanted one that is missing
// is reported but doesn't fail the call. Those in extra are kept even if bounding lacks them.
bool drop_bounding(uint64_t bounding, uint64_t extra, bool debug) {
    for (unsigned cap = 0; cap < capability_count; ++cap) {
        const bool present = prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1;
        const bool wanted = (bounding & capability_bit(cap)) != 0;
        if (!present) {
            if (wanted)
                jail_error("jail: capability %s (%u) is not in bounding set\n", names[cap].data(), cap);
        } else if (!wanted && (extra & capability_bit(cap)) == 0) {
            jail_info("jail: dropping capability %s (%u) from bounding set\n", names[cap].data(), cap);
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) < 0) {
                jail_error("jail: prctl(PR_CAPBSET_DROP, %u) failed: %m\n", cap);
                return false;
            }
        } else if (debug) {
            jail_debug("jail: keeping capability %s (%u)\n", names[cap].data(), cap);
        }
    }
    return true;
}

bool set_ambient(uint64_t ambient, bool debug) {
    for (unsigned cap = 0; cap < capability_count; ++cap) {
        // A capability that the kernel doesn't know gives -1, which matches neither branch below
        // and is skipped.
        const int present = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0);
        const bool wanted = (ambient & capability_bit(cap)) != 0;
        if (present == 1 && !wanted) {
            if (debug)
                jail_debug("jail: dropping capability %s (%u) from ambient set\n", names[cap].data(), cap);
            if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0) < 0) {
                jail_error("jail: prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, %u) failed: %m\n", cap);
                return false;
            }
        } else if (present == 0 && wanted) {
            if (debug)
                jail_debug("jail: raising capability %s (%u) to ambient set\n", names[cap].data(), cap);
            if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) < 0) {
                jail_error("jail: prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, %u) failed: %m\n", cap);
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::string_view capability_name(unsigned capability) {
    return capability < capability_count ? names[capability] : std::string_view{};
}

// Case is ignored, so the upper-case names usual in OCI bundles match: "CAP_KILL" gives 5.
std::optional<unsigned> capability_number(std::string_view name) {
    for (unsigned cap = 0; cap < capability_count; ++cap)
        if (equal_ignoring_case(names[cap], name))
            return cap;
    return std::nullopt;
}

std::optional<capability_sets> read_capabilities(blob_attr table) {
    capability_sets sets;
    const std::pair<std::string_view, std::optional<uint64_t> capability_sets::*> members[] = {
        {"bounding", &capability_sets::bounding},
        {"effective", &capability_sets::effective},
        {"inheritable", &capability_sets::inheritable},
        {"permitted", &capability_sets::permitted},
        {"ambient", &capability_sets::ambient}};
    for (const auto& [name, field] : members) {
        const auto set = read_set(table, name);
        if (!set)
            return std::nullopt;
        sets.*field = *set;
    }
    return sets;
}

bool apply_capabilities(const capability_sets& sets, uint64_t extra, bool debug) {
    // Comes first because PR_CAPBSET_DROP needs CAP_SETPCAP in the effective set, which the capset
    // below may take away.
    if (sets.bounding && !drop_bounding(*sets.bounding, extra, debug))
        return false;

    // Starts from the thread's present sets, so that those the bundle leaves out go back to the
    // kernel unchanged.
    kernel_sets current;
    if (syscall(SYS_capget, &current.header, current.data.data()) < 0) {
        jail_error("jail: capget() failed\n");
        return false;
    }
    if (debug)
        jail_debug("jail: old capabilities: Pe=%016llx Pp=%016llx Pi=%016llx\n",
                   static_cast<unsigned long long>(current.effective()),
                   static_cast<unsigned long long>(current.permitted()),
                   static_cast<unsigned long long>(current.inheritable()));
    if (sets.effective)
        current.set(&__user_cap_data_struct::effective, *sets.effective | extra);
    if (sets.permitted)
        current.set(&__user_cap_data_struct::permitted, *sets.permitted | extra);
    if (sets.inheritable)
        current.set(&__user_cap_data_struct::inheritable, *sets.inheritable | extra);
    if (debug)
        jail_debug("jail: new capabilities: Pe=%016llx Pp=%016llx Pi=%016llx\n",
                   static_cast<unsigned long long>(current.effective()),
                   static_cast<unsigned long long>(current.permitted()),
                   static_cast<unsigned long long>(current.inheritable()));
    current.header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &current.header, current.data.data()) < 0) {
        jail_error("jail: capset() failed\n");
        return false;
    }
    // Comes last because the kernel raises an ambient capability only if it is already both
    // permitted and inheritable.
    return !sets.ambient || set_ambient(*sets.ambient, debug);
}

} // namespace vx::jail
