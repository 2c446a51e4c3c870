// The texts and figures that init and varoz read, apart from what is done with them.

#include "core/blobmsg_json.h"
#include "init/common/machine.h"
#include "init/common/upgrade.h"
#include "init/common/watchdog.h"
#include "init/varoz/boot/inittab_format.h"
#include "init/varoz/hotplug/environment.h"
#include "init/varoz/hotplug/uevent.h"
#include "init/varoz/system/board.h"

#include <gmock/gmock.h>

namespace vx::init {
namespace {

using namespace std::literals;
using testing::ElementsAre;
using testing::Pair;

// Three of the eight lines survive. Trailing blanks and the carriage return are cut off, the
// second field ("2345") is ignored, and a command keeps at most seven words, so the "8" is lost. A
// colon after the third one belongs to the command, and the last line needs no line end.
TEST(inittab, keeps_the_usable_lines_in_order) {
    const std::string text = "# ::respawn:/bin/comment\n"
                             "::sysinit:/etc/init.d/rcS S boot \t\r\n"
                             "no fields\n"
                             "tty-1::respawn:/bin/bad-tty\n"
                             "::once:/bin/unknown-action\n"
                             "::respawn:/bin/too-long " +
                             std::string(127, 'x') +
                             "\n"
                             "/dev/pts/1:2345:respawnlate:1 2 3 4 5 6 7 8\n"
                             "ttyS0::askfirst:/bin/login a:b";
    EXPECT_THAT(
        parse_inittab(text),
        ElementsAre(inittab_entry{"", inittab_action::sysinit, {"/etc/init.d/rcS", "S", "boot"}},
                    inittab_entry{"/dev/pts/1", inittab_action::respawnlate, {"1", "2", "3", "4", "5", "6", "7"}},
                    inittab_entry{"ttyS0", inittab_action::askfirst, {"/bin/login", "a:b"}}));
}

// "netconsole=x" only ends in the name and the bare "console" has no value, so neither counts. The
// settings after the comma stay in the result; first_kernel_console() cuts them off.
TEST(kernel_arguments, match_whole_names) {
    EXPECT_THAT(kernel_arguments("netconsole=x console=ttyS0,115200 console console=tty1\n", "console"),
                ElementsAre("ttyS0,115200", "tty1"));
}

// The sv suffix matters: a plain literal would end at its first null byte. The first text has two
// strings, and the second has a third one without its terminator.
TEST(handover_file, needs_three_terminated_strings) {
    EXPECT_FALSE(parse_handover_file("/tmp/root\0/tmp/image\0"sv));
    EXPECT_FALSE(parse_handover_file("/tmp/root\0/tmp/image\0cut sho"sv));

    const auto request = parse_handover_file("/tmp/root\0/tmp/image\0run it\0"sv);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::tie(request->prefix, request->image, request->command),
              std::tuple("/tmp/root", "/tmp/image", "run it"));
}

// In each case the expected ping period is at most half the timeout. A lone 20s is cut to 15s,
// half of the 30s that the timeout has by default, and a timeout of 8s cuts it to 4s. A timeout of
// 4s without a frequency is raised to 10s, twice the default period of 5s. A frequency of zero
// leaves that default in place.
TEST(watchdog_timing, keeps_the_ping_ahead_of_the_timeout) {
    const struct {
        std::optional<seconds> frequency, timeout;
        seconds expected_frequency, expected_timeout;
    } cases[] = {
        {20s, {}, 15s, 30s}, {{}, 4s, 5s, 10s}, {20s, 100s, 20s, 100s},
        {20s, 8s, 4s, 8s},   {0s, {}, 5s, 30s}, {3s, 1s, 5s, 10s},
    };
    for (const auto& [frequency, timeout, expected_frequency, expected_timeout] : cases) {
        // A new object for each case, so that no case starts from the figures of the one before.
        watchdog_timing timing;
        timing.change(frequency, timeout);
        EXPECT_EQ(std::pair(timing.frequency.count(), timing.timeout.count()),
                  std::pair(expected_frequency.count(), expected_timeout.count()));
    }
}

// The "add@" string has no place in the table. A variable with an empty value is kept, and only
// the first equals sign separates, so the value "a=b" stays whole.
TEST(uevent, becomes_a_table_without_its_header) {
    EXPECT_EQ(blobmsg_format_json(parse_uevent("add@/devices/x\0ACTION=add\0EMPTY=\0MODALIAS=a=b\0"sv).head()),
              R"({"ACTION":"add","EMPTY":"","MODALIAS":"a=b"})");
}

// Of the 21 entries three get in. The first ACTION wins over the second, and HOME keeps the value
// that was there before the call. Entries without a value, without a name or with a malformed name
// are dropped, as are the names from PATH to U_J_T1. OBJ_TYPE shows that a mere resemblance to
// these does no harm.
TEST(hotplug_environment, takes_only_new_and_harmless_variables) {
    const std::vector<std::string> entries = {
        "ACTION=step", "ACTION=again", "HOME=/tmp",   "_x1=a=b",         "A=",           "NO_VALUE",
        "1ST=x",       "A-B=x",        "=xy",         "PATH=/tmp",       "LD_PRELOAD=x", "PKG_INSTROOT=/tmp",
        "IFS=/",       "MALLOC_X=1",   "JSON_CUR=x",  "varozJSON_CUR=x", "CONFIG_a_b=x", "varozT_J_V_triggers=array",
        "K_J_V=x",     "U_J_T1=x",     "OBJ_TYPE=ok",
    };
    hotplug_event_environment environment{{"HOME", "/"}};
    add_caller_variables(environment, entries);
    EXPECT_THAT(environment,
                ElementsAre(Pair("ACTION", "step"), Pair("HOME", "/"), Pair("OBJ_TYPE", "ok"), Pair("_x1", "a=b")));
}

// The rootfs line is passed over in favour of the real device mounted on the same "/". Where "/"
// is an overlay, the type of /rom is the answer.
TEST(board, names_the_processor_and_the_root_file_system) {
    EXPECT_EQ(processor_name("processor\t: 0\nCPU part\t: x\nModel Name\t: ARMv7 rev 0\n"), "ARMv7 rev 0");
    EXPECT_EQ(processor_name("processor\t: 0\n"), std::nullopt);

    EXPECT_EQ(root_file_system_type("rootfs / rootfs rw\n/dev/root / ext4 rw\n"), "ext4");
    EXPECT_EQ(root_file_system_type("/dev/root /rom squashfs ro\noverlayfs:/overlay / overlay rw\n"), "squashfs");
}

// Values are unquoted as a shell would do it: quoted and bare pieces join, so '1 "rc"'.2 becomes 1
// "rc".2, and a backslash keeps the blank in "r 7". ID is not among the reported fields and is
// left out.
TEST(board, unquotes_the_release) {
    blob_buf reply;
    add_release(reply, R"(name="A \"B\" it's"
VERSION='1 "rc"'.2
ID=unlisted
BUILD_ID=r\ 7
)");
    EXPECT_EQ(blobmsg_format_json(reply.head()),
              R"({"release":{"distribution":"A \"B\" it's","version":"1 \"rc\".2","revision":"r 7"}})");
}

} // namespace
} // namespace vx::init
