#include "sysservices/log/message.h"
#include "sysservices/log/ring.h"

#include <gtest/gtest.h>
#include <random>

namespace vx::dora {
namespace {

using namespace std::literals;

TEST(log_ring, holds_an_unbroken_run_of_the_newest_entries) {
    constexpr size_t size = 1024;
    constexpr size_t header = 32;
    constexpr int64_t after_2038 = int64_t{1} << 33;

    for (const size_t longest : {1U, 60U, 400U, 1100U}) {
        std::minstd_rand random{longest};
        auto ring = log_ring::create(size).value();
        std::vector<std::string> sent;
        while (sent.size() < 1000) {
            sent.emplace_back(random() % longest, static_cast<char>('a' + sent.size() % 26));
            ring.append({.seconds = after_2038, .message = sent.back()});

            std::vector<log_entry> held;
            ring.for_newest(UINT32_MAX, [&](const log_entry& entry) { held.push_back(entry); });
            ASSERT_FALSE(held.empty());
            size_t id = sent.size() - held.size();
            size_t used = 0;
            for (const auto& entry : held) {
                ASSERT_EQ(entry.id, id);
                ASSERT_EQ(entry.message, sent[id++].substr(0, size - header - 1));
                ASSERT_EQ(entry.seconds, after_2038);
                used += header + align_up(entry.message.size() + 1, 4);
            }
            // Less than an entry lies unused before the end, and less than one before the oldest.
            ASSERT_TRUE(held.size() == sent.size() || used + 2 * (header + longest + 4) > size);
        }
    }
}

TEST(log_message, loses_its_priority_timestamp_and_line_ends) {
    const std::tuple<std::string_view, uint32_t, std::string_view> cases[] = {
        {"<30>Jan  5 12:34:56 tag: text \t\n", 30, "tag: text"},
        {"Dec 26 12:34:56 two\nlines\0junk"sv, 0, "two lines"},
        {"<30>fifteen letters and more", 30, "fifteen letters and more"},
        {"<30>Jan  5 12:34:56 ", 30, "Jan  5 12:34:56"},
        {"<>text", 0, "text"},
        {"<3x>text", 0, "<3x>text"},
        {"\n", 0, ""},
    };
    for (const auto& [line, priority, text] : cases) {
        const auto message = parse_message(line, log_source::syslog);
        EXPECT_EQ(std::pair(message.priority, std::string_view{message.text}), std::pair(priority, text));
    }
    EXPECT_EQ(parse_message("<6>Jan  5 12:34:56 x", log_source::kernel).text, "Jan  5 12:34:56 x");
}

TEST(log_message, kernel_timestamp) {
    auto text = "[ 5000.000089] [1] up"sv;
    EXPECT_EQ(take_kernel_timestamp(text), 5000s + 89us);
    EXPECT_EQ(take_kernel_timestamp(text), std::nullopt);
    EXPECT_EQ(text, "[1] up");
}

} // namespace
} // namespace vx::dora
