// What a bundle may set of the kernel: a sysctl or a host name only where a namespace of the container's own holds it,
// so that nothing reaches the host. Joined namespaces are told apart by the kernel's own query, which runs natively.
#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/spawn.h"
#include "jail/vozez/bundle.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vx::jail {
namespace {

// A process in a UTS namespace of its own, which a bundle may join.
struct other_namespace {
    // Starts a child whose UTS namespace differs from the caller's and returns once that shows in
    // /proc. The child shares the caller's namespace until unshare has run, so the link is polled,
    // about 1 ms apart for up to 5000 tries. An unreadable link counts as unchanged through
    // value_or(own). When the tries run out the constructor returns all the same, so a test has to
    // compare the two links itself.
    other_namespace() {
        pid = spawn({"unshare", "--uts", "sleep", "60"}).value();
        const std::string own = read_link("/proc/self/ns/uts").value_or("");
        for (int tries = 0; tries < 5000 && read_link(path()).value_or(own) == own; ++tries)
            usleep(1000);
    }
    // The child would sleep for up to 60 seconds, so it is killed, and then reaped so that no
    // zombie stays behind.
    ~other_namespace() {
        kill(pid, SIGKILL);
        (void)wait_for_exit(pid);
    }
    // A copy would kill and reap the same pid a second time, when that pid may already belong to
    // another process.
    other_namespace(const other_namespace&) = delete;
    other_namespace& operator=(const other_namespace&) = delete;

    [[nodiscard]] std::string path() const { return strprintf("/proc/%d/ns/uts", pid); }
    pid_t pid;
};

// Gives read_bundle_config a bundle of fixed valid parts followed by the given members, which must
// not end in a comma. The result is empty when the bundle is accepted and an errno value when it
// is refused.
std::optional<int> read(std::string_view members) {
    blob_buf bundle;
    EXPECT_TRUE(blobmsg_add_json_from_string(
        bundle, concat(R"({"ociVersion": "1.0.2", "process": {"args": ["/bin/sh"]}, "root": {"path": "/"},
            "mounts": [], )",
                       members, "}")));
    jail_config config;
    config.name = "box";
    mount_list mounts;
    return read_bundle_config(bundle.head(), "/", config, mounts);
}

TEST(bundle_namespaces, hold_what_it_sets) {
    const other_namespace other;
    // If the child still shared this process's namespace, the cases that join it would test the
    // wrong thing, so the test stops here.
    ASSERT_NE(read_link(other.path()).value_or(""), read_link("/proc/self/ns/uts").value_or(""));
    const std::string joined = R"({"type": "uts", "path": ")" + other.path() + R"("})";
    struct {
        std::string sysctl;
        std::string hostname;
        std::string namespaces;
        // Empty where the bundle must be accepted.
        std::optional<int> error;
    } cases[] = {
        {R"({"net.ipv4.ip_forward": "0"})", "", R"({"type": "pid"}, {"type": "mount"})", EPERM},
        {R"({"net.ipv4.ip_forward": "0"})", "", R"({"type": "network"})", std::nullopt},
        {R"({"net.ipv4.ip_forward": "0"})", "", R"({"type": "network", "path": "/proc/self/ns/net"})", EPERM},
        {R"({"vm.swappiness": "10"})", "", R"({"type": "network"}, {"type": "ipc"}, {"type": "uts"})", EPERM},
        {R"({"kernel.panic": "1"})", "", R"({"type": "network"}, {"type": "ipc"}, {"type": "uts"})", EPERM},
        {R"({"kernel.shmmax": "4096", "fs.mqueue.msg_max": "20"})", "", R"({"type": "ipc"})", std::nullopt},
        {R"({"kernel.shmmax": "4096"})", "", R"({"type": "uts"})", EPERM},
        {R"({"kernel.domainname": "inside"})", "", R"({"type": "uts"})", std::nullopt},
        {R"({"kernel.domainname": "inside"})", "", R"({"type": "ipc"})", EPERM},
        {"{}", "box", R"({"type": "pid"}, {"type": "mount"}, {"type": "network"})", EPERM},
        {"{}", "box", R"({"type": "uts"})", std::nullopt},
        {"{}", "box", R"({"type": "uts", "path": "/proc/self/ns/uts"})", EPERM},
        {"{}", "box", joined, std::nullopt},
        {R"({"kernel.hostname": "box"})", "", joined, std::nullopt},
        {"{}", "", R"({"type": "pid"})", std::nullopt},
    };
    // A namespace given with the path of this process's own one counts as the host's and is
    // refused with EPERM, while the child's path is accepted. An empty hostname leaves the whole
    // member out instead of passing an empty string.
    for (const auto& [sysctl, hostname, namespaces, error] : cases) {
        const std::string members = concat(hostname.empty() ? "" : R"("hostname": ")" + hostname + R"(", )",
                                           R"("linux": {"sysctl": )", sysctl, R"(, "namespaces": [)", namespaces, "]}");
        EXPECT_EQ(read(members), error) << members;
    }
}

} // namespace
} // namespace vx::jail
