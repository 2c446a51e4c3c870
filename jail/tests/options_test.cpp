// The command line of vozez: what each option asks for, and what is refused before anything is set up.
#include "jail/vozez/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vx::jail {
namespace {

struct parsed {
    bool ok;
    jail_config config;
};

// Parses words as main would receive them, with the program's name in front. The closing null
// pointer lies just past the span and is not counted, as getopt expects of argv.
parsed parse(std::vector<const char*> words) {
    words.insert(words.begin(), "vozez");
    words.push_back(nullptr);
    parsed result;
    result.ok = parse_options({words.data(), words.size() - 1}, result.config);
    return result;
}

// Options that need a namespace switch it on themselves: mounts and a new root need a mount
// namespace, a host name needs a UTS one. Capabilities and a seccomp policy work without any, so
// their case expects 0.
TEST(vozez_options, imply_their_namespaces) {
    struct {
        std::vector<const char*> words;
        unsigned namespaces;
    } cases[] = {
        {{"-r", "/etc/hosts", "--", "/bin/cat"}, CLONE_NEWNS},
        {{"-h", "box", "--", "/bin/true"}, CLONE_NEWUTS},
        {{"-N", "-f", "-F", "--", "/bin/true"}, CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWCGROUP},
        {{"-R", "/", "--", "/bin/true"}, CLONE_NEWNS},
        {{"-T", "1M", "--", "/bin/true"}, CLONE_NEWNS},
        {{"-C", "/etc/caps.json", "-S", "/etc/policy.json", "--", "/bin/true"}, 0},
    };
    for (const auto& [words, namespaces] : cases) {
        const auto result = parse(words);
        ASSERT_TRUE(result.ok) << words.front();
        EXPECT_EQ(result.config.namespaces, namespaces) << words.front();
    }
}

// Parsing stops at "--". The "-n" after it belongs to ntpd and must not replace the jail's name.
TEST(vozez_options, the_program_keeps_its_own_options) {
    const auto result = parse({"-n", "ntpd", "-t", "7", "-U", "ntp", "-e", "HOME", "--", "/usr/sbin/ntpd", "-n", "-x"});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.config.command, (std::vector<std::string>{"/usr/sbin/ntpd", "-n", "-x"}));
    EXPECT_EQ(result.config.term_timeout, std::chrono::seconds{7});
    EXPECT_EQ(result.config.user, "ntp");
    EXPECT_EQ(result.config.env_names, std::vector<std::string>{"HOME"});
}

// An existing path loses its ".." and trailing slash. One that does not exist is kept as given, so
// parsing succeeds and check_options can refuse it later.
TEST(vozez_options, an_external_root_is_taken_by_its_real_path) {
    for (const auto& [given, taken] : {std::pair{"/etc/../tmp/", "/tmp"}, {"/no/such/dir", "/no/such/dir"}}) {
        const auto result = parse({"-R", given, "--", "/bin/true"});
        ASSERT_TRUE(result.ok) << given;
        EXPECT_EQ(result.config.extroot, taken) << given;
    }
}

TEST(vozez_options, joining_namespaces_is_all_or_nothing) {
    // This process's own namespaces are sure to exist and to be readable.
    const std::string own = strprintf("%d:network,ipc", getpid());
    const auto joined = parse({"-j", own.c_str(), "--", "/bin/true"});
    ASSERT_TRUE(joined.ok);
    EXPECT_TRUE(joined.config.joins(ns::net));
    EXPECT_TRUE(joined.config.joins(ns::ipc));
    EXPECT_FALSE(joined.config.joins(ns::uts));

    // One bad entry spoils the whole list: an unknown or unsupported type, a type given twice, no
    // list at all, or a process that does not exist. The ":uts" case fails because "-h" already
    // asks for a new UTS namespace, which cannot go together with joining one.
    for (const char* list : {":net,bogus", ":time", ":net,net", ":uts", "", ":no-such-file"}) {
        // 999999999 is above the highest pid that Linux hands out, so no such process can exist.
        const std::string argument =
            std::string_view{list} == ":no-such-file" ? "999999999:net" : strprintf("%d%s", getpid(), list);
        const auto result = parse({"-h", "name", "-j", argument.c_str(), "--", "/bin/true"});
        EXPECT_FALSE(result.ok) << argument;
    }
}

// All these command lines parse, and check_options is what refuses them. Usage is shown where the
// program to run is missing or nothing is asked of the jail, but not for a bad value. A tmpfs size
// may have eight characters but not nine, and a name may not be a path or "..".
TEST(vozez_options, checks_before_set_up) {
    struct {
        std::vector<const char*> words;
        bool ok;
        bool usage;
    } cases[] = {
        {{"--", "/bin/true"}, false, true},
        {{"-r", "/etc/hosts"}, false, true},
        {{"-N", "--", "/bin/true"}, false, false},
        {{"-T", "123456789", "--", "/bin/true"}, false, false},
        {{"-T", "12345678", "--", "/bin/true"}, true, false},
        {{"-R", "/no/such/dir", "--", "/bin/true"}, false, false},
        {{"-O", "/no/such/dir", "--", "/bin/true"}, false, false},
        {{"-n", "x", "-N", "--", "/bin/true"}, true, false},
        {{"-n", "../../etc", "-N", "--", "/bin/true"}, false, false},
        {{"-n", "..", "-N", "--", "/bin/true"}, false, false},
        {{"-S", "/etc/policy.json", "--", "/bin/true"}, true, false},
    };
    for (const auto& [words, ok, usage] : cases) {
        const auto result = parse(words);
        ASSERT_TRUE(result.ok);
        // Reset for each case, so a usage request from one case cannot show up in the next.
        bool show_usage = false;
        EXPECT_EQ(check_options(result.config, show_usage), ok) << words.front() << " " << words[1];
        EXPECT_EQ(show_usage, usage) << words.front();
    }
}

} // namespace
} // namespace vx::jail
