// What only a long-lived user of the library sees; the uci command's tests cover the rest.
#include "config/syntax.h"
#include "config/uci.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vx {
namespace {

using enum uci_error_code;

// Gives each test a directory of its own with a package p, whose section s of type t has the list
// l with the single item 0.
class session_test : public testing::Test {
protected:
    session_test() {
        // mkdtemp() overwrites the X's in root_ itself, so every later path uses the real
        // directory name.
        EXPECT_TRUE(mkdtemp(root_.data()));
        std::ofstream(root_ + "/p") << "config t s\n list l 0\n";
    }
    ~session_test() override { std::filesystem::remove_all(root_); }

    // Sessions opened here share nothing but the directories, and so act like separate processes.
    std::unique_ptr<uci_session> open() const {
        auto session = uci_alloc_context();
        uci_set_confdir(*session, root_);
        uci_set_savedir(*session, root_ + "/saved");
        return session;
    }

    // Leaves the edit pending. The returned package belongs to the session and must not be used
    // after it.
    static uci_config_package& add_item(uci_session& session, const char* item) {
        uci_path_ref ref{.package = "p", .section = "@t[0]", .option = "l", .value = item};
        EXPECT_EQ(uci_add_list(session, ref), ok);
        return *ref.found.package;
    }

    static std::vector<std::string> items(uci_session& session) {
        uci_path_ref ref;
        EXPECT_EQ(uci_lookup_ptr(session, ref, "p.s.l"), ok);
        return ref.found.option->values;
    }

    std::string root_ = testing::TempDir() + "uci-XXXXXX";
};

// Both sessions load the list as {0}. Quick commits first, so slow's commit has to replay its own
// change on the newer file instead of writing back its outdated tree.
TEST_F(session_test, commit_merges_with_what_others_did_meanwhile) {
    const auto slow = open();
    const auto quick = open();
    auto& package = add_item(*slow, "slow");
    EXPECT_EQ(uci_commit(*quick, add_item(*quick, "quick")), ok);
    EXPECT_EQ(uci_commit(*slow, package), ok);

    EXPECT_EQ(items(*slow), (std::vector<std::string>{"0", "quick", "slow"}));
    EXPECT_EQ(items(*open()), items(*slow));
    // Commit read the sections anew, yet they must point to the package object that the caller
    // still holds.
    EXPECT_EQ(package.sections().front().package, &package);
}

TEST_F(session_test, overwriting_applies_saved_and_pending_changes_once) {
    const auto first = open();
    EXPECT_EQ(uci_save(*first, add_item(*first, "saved")), ok);
    const auto second = open();
    // The second session's tree already contains "saved" from the change file. If that change were
    // still applied after the overwrite, the new session below would see the item twice.
    EXPECT_EQ(uci_commit(*second, add_item(*second, "pending"), true), ok);
    EXPECT_EQ(items(*open()), (std::vector<std::string>{"0", "saved", "pending"}));
}

TEST_F(session_test, saving_a_package_that_has_no_file_writes_nothing) {
    const auto session = open();
    uci_tokenizer input{"package q\nconfig t s\n"};
    const auto imported = uci_import(*session, input);
    ASSERT_TRUE(imported && *imported);
    EXPECT_EQ(uci_save(*session, **imported), ok);
    // An imported package has no path, so saving succeeds but must create neither a package file
    // nor the directory for changes.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/q"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/saved"));
}

TEST_F(session_test, revert_drops_pending_changes_too) {
    const auto session = open();
    add_item(*session, "pending");
    // With no section named, the whole package is reverted.
    uci_path_ref ref{.package = "p"};
    EXPECT_EQ(uci_revert(*session, ref), ok);
    EXPECT_EQ(items(*session), std::vector<std::string>{"0"});
}

TEST_F(session_test, refuses_what_could_not_be_read_back) {
    const auto session = open();
    uci_path_ref bad_name{.package = "p", .section = "s", .option = "a b", .value = "1"};
    uci_path_ref bad_value{.package = "p", .section = "s", .option = "l", .value = "\x01"};
    for (const auto operation : {uci_set, uci_add_list}) {
        EXPECT_EQ(operation(*session, bad_name), invalid_argument);
        EXPECT_EQ(operation(*session, bad_value), invalid_argument);
    }
    // For a deletion the value is an item's index, which "\x01" cannot be.
    EXPECT_EQ(uci_delete(*session, bad_value), invalid_argument);
    EXPECT_EQ(uci_lookup_ptr(*session, bad_name, "p.@t[0]", uci_syntax::plain), invalid_argument);
    // The edits above have already loaded p, and a second load must not replace it.
    EXPECT_EQ(uci_load(*session, "p").error(), duplicate);
    // A refused edit must not leave a change behind that a later save would write out.
    EXPECT_TRUE(session->packages.front().pending_changes.empty());
}

} // namespace
} // namespace vx
