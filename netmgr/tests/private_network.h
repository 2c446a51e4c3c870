// A test that has the kernel to itself: a network namespace of its own, with the /proc and /sys that go with it.
// iproute2 sets the scene and is the witness.
#pragma once

#include "core/files.h"
#include "core/tests/run_until.h"
#include "netmgr/kernel/control.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>

namespace vx::netmgr {

// The output of a command that must succeed.
inline std::string shell(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r"); // NOLINT(cert-env33-c)
    const std::string output = read_all(fileno(pipe)).value_or("");
    EXPECT_EQ(pclose(pipe), 0) << command;
    return std::string{trim(output)};
}

inline std::string setting(const std::string& path) {
    return std::string{trim(read_file(path).value_or("absent"))};
}

class private_network : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        for (const auto& [type, place] : {std::pair{"sysfs", "/sys"}, {"proc", "/proc"}, {"tmpfs", "/tmp"}})
            ASSERT_EQ(mount(type, place, type, 0, nullptr), 0) << place;
        ASSERT_TRUE(kernel.open());
    }

    // A device with carrier whenever it is up.
    static void plug(const std::string& name) {
        shell("ip link add " + name + " type veth peer name " + name + "-far && ip link set " + name + "-far up");
    }

    uloop_scope loop;
    system_control kernel;
};

} // namespace vx::netmgr
