// The firmware validation runs beside the event loop, and a validator that hangs is ended.

#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/tests/run_until.h"
#include "init/varoz/system/firmware.h"

#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>

namespace vx::init {
namespace {

// Whether the process is gone, or only waits for its parent to take note.
bool ended(std::string_view pid) {
    const auto stat = read_file(concat("/proc/", pid, "/stat"));
    return !stat || stat->substr(stat->rfind(") ") + 2).starts_with('Z');
}

class validation : public testing::Test {
protected:
    // The validator is a shell script, which writes its pid, or that of the child it leaves behind, to a file.
    firmware_validation::result run(std::string_view script, milliseconds limit) {
        std::optional<firmware_validation::result> outcome;
        firmware_validation validation{
            [&outcome](firmware_validation::result&& result) { outcome = std::move(result); }, limit};
        const auto started = validation.start({"/bin/sh", "-c", std::string{script}, "sh", pid_file});
        if (!started)
            return std::unexpected{started.error()};
        run_until([&] { return outcome.has_value(); });
        return std::move(*outcome);
    }

    std::string left_behind() {
        run_until([&] { return read_file(pid_file).value_or("").ends_with('\n'); });
        return std::string{trim(*read_file(pid_file))};
    }

    void TearDown() override {
        const auto pid = parse_number<pid_t>(trim(read_file(pid_file).value_or("")));
        if (pid && *pid > 0 && !ended(std::to_string(*pid)))
            kill(*pid, SIGKILL);
        unlink(pid_file.c_str());
    }

    uloop_scope loop;
    std::string pid_file =
        concat(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp", "/validator-", std::to_string(getpid()));
};

TEST_F(validation, takes_the_first_value_without_waiting_for_the_end) {
    const auto result =
        run(R"(printf '{"image": "%0100d", ' 0; echo '"valid": true} [more'; echo $$ >"$1"; exec sleep 1000)",
            validation_time_limit);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(blobmsg_format_json(result->head()), R"({"image":")" + std::string(100, '0') + R"(","valid":true})");
    EXPECT_FALSE(ended(left_behind()));
}

TEST_F(validation, a_validator_that_hangs_is_killed_with_its_children) {
    const auto result = run(R"(printf '{"valid": '; sleep 1000 & echo $! >"$1"; wait)", 200ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Firmware image couldn't be validated: the validation script took too long");
    const std::string child = left_behind();
    run_until([&] { return ended(child); });
}

} // namespace
} // namespace vx::init
