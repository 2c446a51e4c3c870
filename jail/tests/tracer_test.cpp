// What the tracer writes from what it counted.
#include "core/blobmsg_json.h"
#include "jail/trace/report.h"

#include <gtest/gtest.h>

namespace vx::jail {
namespace {

// Parses the policy text back and returns the names of its first rule, handing the default action
// out through the reference. The text must hold at least one rule, because the first child is
// dereferenced unchecked.
std::vector<std::string> policy_names(const std::string& text, std::string& default_action) {
    blob_buf policy;
    EXPECT_TRUE(blobmsg_add_json_from_string(policy, text)) << text;
    default_action = blobmsg_get_string(blobmsg_find(policy.head(), "defaultAction"));
    const blob_attr rules = blobmsg_find(policy.head(), "syscalls", BLOBMSG_TYPE_ARRAY);
    const auto rule = *blobmsg_children(rules).begin();
    EXPECT_EQ(blobmsg_get_string(blobmsg_find(rule, "action")), "SCMP_ACT_ALLOW");
    return blobmsg_get_strings(blobmsg_find(rule, "names"));
}

TEST(trace_report, names_the_calls_most_frequent_first) {
    syscall_counts counts;
    for (int i = 0; i < 3; ++i)
        counts.count(*syscall_number("read"));
    counts.count(*syscall_number("write"));
    counts.count(*syscall_number("write"));
    counts.count(0x0f0005); // set_tls
    counts.count(99999);    // outside the table
    // The same step that the program takes in trace mode before it writes a policy.
    for (const std::string_view name : always_allowed)
        counts.mark_used(name);
    counts.mark_used("read"); // counted already: stays at 3

    std::string default_action;
    const auto names = policy_names(counts.policy(false), default_action);
    EXPECT_EQ(default_action, "SCMP_ACT_KILL_PROCESS");
    // Eight is read, write, set_tls and the five calls that are always allowed; 99999 adds
    // nothing. The check is an ASSERT because the next lines index into the vector.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "read");
    EXPECT_EQ(names[1], "write");
    // These were all counted once, so only their presence is checked, not their order.
    for (const std::string_view name : {"set_tls", "rt_sigaction", "sigreturn", "rt_sigreturn", "exit_group", "exit"})
        EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
    EXPECT_EQ(counts.of(*syscall_number("read")), 3u);
}

TEST(trace_report, the_text_is_indented_and_ends_with_a_newline) {
    syscall_counts counts;
    // One counted call is enough to give the policy nested content, so a line that starts with a
    // tab must appear.
    counts.count(*syscall_number("getpid"));
    const std::string text = counts.policy(false);
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_NE(text.find("\n\t"), std::string::npos) << text;
}

} // namespace
} // namespace vx::jail
