// Staging files with what they need, against the build's own programs and libraries.
#include "core/files.h"
#include "core/spawn.h"
#include "jail/vozez/log.h"
#include "jail/vozez/mounts.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace vx::jail {
namespace {

// Each test gets a new fixture, so scratch directory, mount list and stager are never shared. The
// stager is built from a reference to the mount list, so mounts has to stay declared before files:
// members are constructed in declaration order and destroyed in reverse.
class staging : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char directory[] = "/tmp/staging-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(directory));
        scratch = directory;
    }

    void TearDown() override { run_command({"rm", "-rf", scratch}).value(); }

    [[nodiscard]] bool has(std::string_view target) const { return mounts.contains(target); }

    std::string scratch;
    mount_list mounts;
    stager files{mounts};
};

TEST_F(staging, a_program_brings_its_loader_and_libraries) {
    files.add_library_directories();
    const std::string shell = real_path("/bin/sh").value();
    // The second argument asks for a read-only target, which shows up below as MS_RDONLY in the
    // flags of the library that came along; the script test passes false and gets MS_BIND alone.
    ASSERT_TRUE(files.stage(shell, true));
    EXPECT_TRUE(has(shell));
    EXPECT_TRUE(files.libraries().contains("libc.so.6"));
    const std::string libc = files.libraries().at("libc.so.6");
    ASSERT_TRUE(has(libc));
    EXPECT_EQ(mounts.entries().at(libc).flags, MS_BIND | MS_RDONLY);
    EXPECT_TRUE(
        std::ranges::any_of(mounts.entries(), [](const auto& entry) { return entry.first.contains("ld-linux"); }));
}

TEST_F(staging, a_script_brings_its_interpreter_and_targets_can_differ) {
    files.add_library_directories();
    const std::string script = scratch + "/script";
    ASSERT_TRUE(write_file(script, "#!/bin/sh\nexit 0\n", 0755));
    // A colon splits source from target: the entry is keyed by /usr/bin/inside, and the scratch
    // path survives only as its source.
    ASSERT_TRUE(files.stage(script + ":/usr/bin/inside", false));
    EXPECT_EQ(mounts.entries().at("/usr/bin/inside").source, script);
    EXPECT_EQ(mounts.entries().at("/usr/bin/inside").flags, MS_BIND);
    EXPECT_TRUE(has("/bin/sh"));

    ASSERT_TRUE(write_file(scratch + "/bad", "#!nowhere\n"));
    EXPECT_FALSE(files.stage(scratch + "/bad", true));
    EXPECT_FALSE(files.stage("relative/path", true));
    EXPECT_TRUE(files.stage(scratch + "/missing", true)); // skipped
    EXPECT_FALSE(has(scratch + "/missing"));
}

TEST_F(staging, debugging_names_the_file_whose_elf_parts_are_missing) {
    // 52 bytes is the size of a 32-bit ELF header. After the magic come class 1 (32-bit), data 1
    // (little-endian) and version 1; all the rest is zero, so the header announces no program
    // headers and there is no load segment to find.
    std::string header(52, '\0');
    header.replace(0, 7,
                   "\x7f"
                   "ELF\x01\x01\x01");
    const std::string file = scratch + "/headless";
    ASSERT_TRUE(write_file(file, header));
    debug_level = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(files.stage(file, true));
    const std::string said = testing::internal::GetCapturedStderr();
    // The level is a global, so it goes back to 0 before the checks, and a failing one can't leave
    // later tests with debug output.
    debug_level = 0;
    EXPECT_NE(said.find("jail: failed to load the .load section from " + file + "\n"), std::string::npos) << said;
    EXPECT_TRUE(has(file));
}

TEST_F(staging, the_first_entry_for_a_target_wins) {
    // This entry is writable. Staging the same target read-only still succeeds, and the flags
    // without MS_RDONLY show that the earlier entry was kept.
    mounts.add_bind("/etc/hosts", "/etc/hosts", false, false);
    ASSERT_TRUE(files.stage("/etc/hosts", true));
    EXPECT_EQ(mounts.entries().at("/etc/hosts").flags, MS_BIND);
}

TEST_F(staging, libraries_come_from_the_loader_configuration_and_its_includes) {
    mkdir_p(scratch + "/lib-a").value();
    mkdir_p(scratch + "/lib-b").value();
    mkdir_p(scratch + "/conf.d").value();
    ASSERT_TRUE(write_file(scratch + "/ld.so.conf", "# comment\n\n" + scratch + "/lib-a\ninclude " + scratch +
                                                        "/conf.d/*.conf\n" + scratch + "/missing\n"));
    ASSERT_TRUE(write_file(scratch + "/conf.d/b.conf", scratch + "/lib-b\n"));
    ASSERT_TRUE(write_file(scratch + "/lib-b/libonly-b.so", "not an ELF file"));
    files.add_library_directories(scratch + "/ld.so.conf");
    const auto& directories = files.library_directories();
    // Other directories may come first, so only the last two are checked. The missing directory is
    // listed after the include; had it been kept, it would be at the back in place of lib-b.
    ASSERT_GE(directories.size(), 2u);
    EXPECT_EQ(directories[directories.size() - 2], scratch + "/lib-a");
    EXPECT_EQ(directories.back(), scratch + "/lib-b");
    EXPECT_EQ(files.find_library("libonly-b.so"), scratch + "/lib-b/libonly-b.so");
    EXPECT_FALSE(files.find_library("libnowhere.so"));
    EXPECT_TRUE(files.stage_library("libnowhere.so")); // skipped
    EXPECT_TRUE(files.stage_library("libonly-b.so"));
    EXPECT_TRUE(has(scratch + "/lib-b/libonly-b.so"));
}

} // namespace
} // namespace vx::jail
