/*
 * Checks the package text format by importing text and comparing its export, or the error message,
 * with an exact string. Each case runs in a new session under the package name "p", so most texts
 * need no "package" line. Commands are often shortened to one letter, and ";" puts several on a
 * line.
 */
#include "config/syntax.h"
#include "config/uci.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// The text as it is exported again, or the error.
std::string reread(std::string_view text, bool strict = true, std::string_view name = "p") {
    uci_session session;
    session.flags.strict = strict;
    // Generated names appear in the output, so tests can compare them.
    session.flags.export_names = true;
    uci_tokenizer input(text);
    if (!uci_import(session, input, {.name = name, .single = true})) {
        // A failed import must leave no half-read package in the session.
        EXPECT_TRUE(session.packages.empty());
        return uci_get_errorstr(session);
    }
    std::string out;
    uci_export(session, out, nullptr, false);
    return out;
}

// A backslash outside single quotes yields the next byte as it is, so \b gives b; before a line
// end it joins the lines. Adjacent quoted and bare pieces form one word.
TEST(package_file, words) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("a"'b'c)", "abc"},
        {"", ""},
        {"'' # comment", ""},
        {"a#b", "a"},
        {R"('a\b #;"')", R"(a\b #;")"},
        {R"("a\"\\\b")", R"(a"\b)"},
        {R"(a\ \#\;)", "a #;"},
        {"'a\n\n b'", "a\n\n b"},
        {"\"a\nb\"", "a\nb"},
        {"\"a\\\nb\\\r\nc\"", "abc"},
        {"a\\\nb", "ab"},
        {"\\\n  b", "b"},
        {"a\\", "a"},
        {"\v\fa\r\n\r\n", "a"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(reread("config t s\noption o " + text), "\nconfig t 's'\n\toption o '" + value + "'\n\n") << text;
}

// The second "c t s" reopens the section. Option a turns into a list that keeps 1 and gains 4,
// while list b is replaced by the string 5 but stays between a and c.
TEST(package_file, repeated_names_extend_and_replace_in_place) {
    EXPECT_EQ(reread("p other; c t s; o a 1; l b 2; o c 3;\nc t s; l a 4; o b 5"),
              "\nconfig t 's'\n\tlist a '1'\n\tlist a '4'\n\toption b '5'\n\toption c '3'\n\n");
}

TEST(package_file, generated_names_are_fixed_and_never_swallow_a_named_section) {
    // The two digits after "cfg" count the sections created so far, named ones too. The repeated
    // "c t s" creates none, so u gets 03, and its empty name makes it anonymous.
    EXPECT_EQ(reread("c interface; c t s; c t s; c u ''; c rule"),
              "\nconfig interface 'cfg016d96'\n\nconfig t 's'\n\nconfig u 'cfg03b61a'\n\nconfig rule 'cfg0492bd'\n\n");
    // The named section already holds the name that rule would get as number 2, so rule moves on
    // to 03.
    EXPECT_EQ(reread("c t cfg0292bd; c rule"), "\nconfig t 'cfg0292bd'\n\nconfig rule 'cfg0392bd'\n\n");
    // Here rule is first given cfg0192bd and must yield it when a section asks for that name,
    // without losing its place.
    EXPECT_EQ(reread("c rule; c t cfg0192bd"), "\nconfig rule 'cfg0292bd'\n\nconfig t 'cfg0192bd'\n\n");
}

// The byte is the count already consumed in the line, so it points just behind the offending word:
// "config a b-c" reports 12.
TEST(package_file, errors_say_why_and_where) {
    const std::pair<std::string, std::string> cases[] = {
        {"\n  conf a\n", "(invalid command) at line 2, byte 6"},
        {"package\n", "(package without name) at line 1, byte 7"},
        {"config \n", "(config without name) at line 1, byte 6"},
        {"c t\nlist", "(option without name) at line 2, byte 4"},
        {"config ''", "(insufficient arguments) at line 1, byte 9"},
        {"config 'a b'", "(invalid character in type field) at line 1, byte 12"},
        {"config a b-c", "(invalid character in name field) at line 1, byte 12"},
        {"c t; o a \x01", "(invalid character in value field) at line 1, byte 10"},
        {"option a b", "(option/list command found before the first section) at line 1, byte 6"},
        {"c t; o a b c", "(too many arguments) at line 1, byte 12"},
        {"c t s\nc u s", "(section of different type overwrites prior section with same name) at line 2, byte 5"},
        {"c t\no a 'b\nc", "(EOF with unterminated ') at line 3, byte 1"},
        {"c t\no a \"b\\", "(EOF with unterminated \") at line 2, byte 7"},
    };
    for (const auto& [text, detail] : cases)
        EXPECT_EQ(reread(text), "Parse error " + detail) << text;
    EXPECT_EQ(reread("config t", true, ""),
              "Parse error (attempting to import a file without a package name) at line 1, byte 6");
}

// The bad name a- takes "o b 2" down with it. On the next line only the surplus word is ignored,
// so c and d both survive.
TEST(package_file, lenient_parsing_skips_the_rest_of_a_bad_line) {
    EXPECT_EQ(reread("c t s\no a- 1; o b 2\no c 3 extra; o d 4", false),
              "\nconfig t 's'\n\toption c '3'\n\toption d '4'\n\n");
}

} // namespace
} // namespace vx
