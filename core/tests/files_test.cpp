// Files and child processes.
#include "core/files.h"
#include "core/spawn.h"
#include "core/uloop.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/resource.h>

namespace vx {
namespace {

TEST(files, a_failed_replacement_leaves_the_old_file_and_nothing_else) {
    // mkdtemp writes the final name over the X's in place.
    std::string directory = testing::TempDir() + "files-XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
    const std::string path = directory + "/file";
    const std::string old_contents(20'000, 'o');
    ASSERT_TRUE(replace_file(path, old_contents));

    // The limit holds for a whole process, and with its hard value lowered too it may not be
    // raisable again, so a child takes it on. SIGXFSZ has to be ignored, or it would kill the
    // child before the write could fail with EFBIG.
    const auto child = fork_child([&] {
        constexpr rlimit small{100, 100};
        std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        // The error number becomes the exit status, with 0 for a replacement that unexpectedly
        // worked.
        return replace_file(path, std::string(200, 'n')).error_or(0);
    });
    EXPECT_EQ(child.and_then(wait_for_exit).transform(exit_code), EFBIG);
    EXPECT_EQ(read_file(path), old_contents);
    EXPECT_THAT(*list_directory(directory), testing::ElementsAre("file"));

    EXPECT_EQ(read_file(path, old_contents.size() - 1).error(), EFBIG);
    EXPECT_EQ(write_setting(directory + "/absent", "1").error(), ENOENT);
    EXPECT_EQ(run_command({"rm", "-r", directory}), 0);
}

TEST(spawn, the_child_gets_its_environment_descriptors_and_default_signals) {
    // The loop has SIGPIPE ignored in this process, so the shell can die of it only if the child
    // put it back to its default.
    const uloop_scope loop;
    const std::string environment[] = {"GREETING=a=b"};
    // With its input at /dev/null, cat ends at once and prints nothing.
    const auto output = capture_command(
        {"sh", "-c", "cat; echo $GREETING; echo lost >&2; kill -PIPE $$"},
        {.environment = environment, .input = spawn_options::dev_null, .error = spawn_options::dev_null});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "a=b\n");
    EXPECT_EQ(output->exit_code, 128 + SIGPIPE);
    // The fork succeeds, so the failed exec shows as an exit code and not as an error.
    EXPECT_EQ(run_command({"/no/such/program"}), 127);
}

} // namespace
} // namespace vx
