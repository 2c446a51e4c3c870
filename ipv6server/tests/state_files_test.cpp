// The lease, hosts and prefix files.
#include "core/files.h"
#include "ipv6server/state/state_files.h"
#include "ipv6server/tests/fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vx::dorozo {
namespace {

using namespace testing;

// Every test starts from one interface with a /56 prefix and two bound leases: an address with a
// valid host name and a delegated prefix with a name unfit for a hosts file. Tests then change
// single fields, relying on the address being first and the delegation last.
class state_files_test : public ::testing::Test {
protected:
    void SetUp() override {
        serve(iface, {address("2001:db8::1/56")});
        iface.settings.first_domain = "lan";
        iface.ignore = false;
        dhcpv6_binding& na = iface.bindings.emplace_back();
        na.flags = binding_na;
        na.length = 128;
        // Written in hexadecimal in the lease file, and the host part of the address there:
        // 2001:db8::42.
        na.assigned = 0x42;
        na.bound = true;
        na.valid_until = test_now + 100;
        na.iaid = 1;
        na.duid = {0, 3, 0, 1, 2, 0, 0, 0, 0, 9};
        na.hostname = "laptop";
        na.hostname_valid = true;
        dhcpv6_binding& pd = iface.bindings.emplace_back();
        pd.flags = binding_pd;
        pd.length = 62;
        // Numbers the subnet within the /56. A /62 spans four /64 networks, so usable values are
        // multiples of 4, here giving 2001:db8:0:4::/62.
        pd.assigned = 4;
        pd.bound = true;
        pd.iaid = 2;
        pd.duid = {1, 2, 3};
        // Written raw, the space would split a field and the newline would start another line; the
        // lease file shows them as \x20 and \x0a behind a "broken" mark.
        pd.hostname = "evil name\n#";
    }

    std::string lease_file() {
        const dorozo_interface* list[] = {&iface};
        // The last argument is added to the end time itself, not to the time left: the lease
        // ending at test_now + 100 prints as 1700001100, which puts test_now at 1000.
        return render_leases(list, test_now, 1700000000).lease_file;
    }

    dorozo_interface iface;
};

TEST_F(state_files_test, lease_lines_and_hosts_file) {
    EXPECT_EQ(lease_file(), "# br-lan 00030001020000000009 1 laptop 1700001100 42 128 2001:db8::42/128\n"
                            "# br-lan 010203 2 broken\\x20evil\\x20name\\x0a# -1 4 62 2001:db8:0:4::/62\n");
    const dorozo_interface* list[] = {&iface};
    const lease_snapshot snapshot = render_leases(list, test_now, 0);
    ASSERT_EQ(snapshot.hosts_files.size(), 1U);
    EXPECT_EQ(snapshot.hosts_files[0].first, "dorozo.hosts.lan");
    EXPECT_EQ(snapshot.hosts_files[0].second, "2001:db8::42\tlaptop.lan\tlaptop\n");

    // A delegation does not change the names, and so not the digest.
    const md5_digest before = snapshot.digest;
    // The next free /62 after 4, as 5 to 7 lie inside the first one.
    iface.bindings.back().assigned = 8;
    EXPECT_EQ(render_leases(list, test_now, 0).digest, before);
    iface.bindings.front().hostname = "desktop";
    EXPECT_NE(render_leases(list, test_now, 0).digest, before);
}

// The first lease is unbound, the second ended a second ago and the third has nothing but a
// length. With none left the file is empty, without any heading.
TEST_F(state_files_test, unbound_expired_and_border_bindings_are_left_out) {
    iface.bindings.front().bound = false;
    iface.bindings.back().valid_until = test_now - 1;
    iface.bindings.emplace_back().length = 64;
    EXPECT_EQ(lease_file(), "");
}

TEST_F(state_files_test, a_file_that_cannot_be_written_whole_leaves_the_old_one) {
    // The process id keeps test runs side by side out of each other's directory.
    const std::string directory = ::testing::TempDir() + "/state" + std::to_string(getpid());
    ASSERT_TRUE(mkdir_p(directory));
    const unique_fd fd{open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_TRUE(write_state_file(fd.get(), "leases", "old\n"));
    EXPECT_EQ(read_file(directory + "/leases").value(), "old\n");

    // The temporary name is taken by something that is not a file.
    ASSERT_EQ(mkdir((directory + "/.dorozo.tmp").c_str(), 0755), 0);
    // A directory in the way makes the write fail even for root, which permission bits would not.
    EXPECT_FALSE(write_state_file(fd.get(), "leases", "new\n"));
    EXPECT_EQ(read_file(directory + "/leases").value(), "old\n");
}

TEST_F(state_files_test, prefix_files_round_trip_and_drop_what_has_expired) {
    pio_state pio;
    // An end of 0 means no expiry: the entry is written without a "time" and survives every later
    // reading.
    pio.list = {{*ip_address::parse("2001:db8::"), 64, 0},
                {*ip_address::parse("2001:db8:1::"), 64, test_now + 500},
                {*ip_address::parse("2001:db8:2::"), 64, test_now - 5}};
    const std::string text = render_pio_file(pio, test_now, 1700000000);
    EXPECT_EQ(text, R"({"slaac":[{"prefix":"2001:db8::","length":64},)"
                    R"({"prefix":"2001:db8:1::","length":64,"time":1700001500}]})");
    EXPECT_EQ(parse_pio_file(text, "br-lan", test_now, 1700000000).value(),
              (std::vector<announced_prefix>{pio.list[0], pio.list[1]}));
    // At test_now + 600 the entry that ended at test_now + 500 is dropped on reading too.
    EXPECT_EQ(parse_pio_file(text, "br-lan", test_now + 600, 1700000000)->size(), 1U);
    EXPECT_FALSE(parse_pio_file("{", "br-lan", test_now, 0));
    EXPECT_FALSE(parse_pio_file(R"({"slaac": 5})", "br-lan", test_now, 0));
    // Unlike broken JSON or a "slaac" that is no array, bad entries are skipped one by one,
    // leaving an empty list rather than no result.
    EXPECT_EQ(parse_pio_file(R"({"slaac": [{"prefix": null, "length": 64}, {"prefix": "::", "length": "x"}, 7]})",
                             "br-lan", test_now, 0)
                  ->size(),
              0U);
}

} // namespace
} // namespace vx::dorozo
