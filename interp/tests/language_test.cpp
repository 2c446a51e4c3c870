// The language and its library, from the tables in cases/. A case is some lines of code and then a line "=> outcome".
#include <gtest/gtest.h>

#include "core/files.h"
#include "interp/tests/script.h"

namespace vx::test {
namespace {

// The tables give an outcome on a single line, so output such as "1\n2\n" has to be compared as "1
// 2".
std::string on_one_line(std::string text) {
    std::ranges::replace(text, '\n', ' ');
    return std::string(trim(text));
}

// A program that compiles runs twice, once directly and once after being written with debug
// information and loaded again, and both must agree. A syntax error has nothing to write and is
// compared once.
void check_case(const std::string& code, std::string_view expected) {
    SCOPED_TRACE(code);
    const uc_program_result program = compile(code);
    EXPECT_EQ(on_one_line(outcome(program)), expected);
    if (program) {
        EXPECT_EQ(on_one_line(outcome(compile(precompiled(*program, true)))), expected) << "when precompiled";
    }
}

std::string repeated(std::string_view text, size_t count) {
    std::string all;
    while (count-- > 0)
        all += text;
    return all;
}

class Cases : public testing::TestWithParam<const char*> {};

TEST_P(Cases, GiveTheirOutcomes) {
    // The path is relative, so the tests depend on the directory they are started in.
    const auto table = read_file(concat("tests/cases/", GetParam(), ".txt"));
    ASSERT_TRUE(table);

    std::string code;
    for (std::string_view line : split_words(*table, "\n")) {
        // A match also removes the marker, leaving the outcome in `line`. The exchange empties
        // `code` for the next case.
        if (consume_prefix(line, "=>"))
            check_case(std::exchange(code, {}), trim(line));
        else
            code += concat(line, '\n');
    }
    EXPECT_EQ(code, "") << "a case without an outcome";
}

// Each name serves as file name and as test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Language, Cases,
                         testing::Values("literals", "operators", "statements", "functions", "syntax_errors", "modules",
                                         "memory", "library"),
                         [](const auto& test) { return test.param; });

TEST(Templates, CopyTextAndRunBlocks) {
    // In the third case the indent before the first block and one newline after it go, while the
    // second newline stays; the expression block keeps its newline, and the plus sign keeps the
    // two spaces before the last block.
    const std::pair<const char*, const char*> cases[] = {
        {"a{b}{{ 1 + 1; }}{# {{ no }} #}{{ null }}{{ [1, 'x'] }}{{ 1.0 }}{", "a{b}2[ 1, \"x\" ]1{"},
        {"a \n{%- -%}\n b {{- 1 -}} c{# -#}  d", "ab1cd"},
        {"a\n \t{% x = 1 %}\n\n{{ x }}\n  {%+ %}b", "a\n\n1\n  b"},
        {"{{ '{{' }}{{ {a: {b: 1}}}}{{ `${ {c: 2}.c }}}` }}", "{{{ \"a\": { \"b\": 1 } }2}}"},
        {"{% for (i, v in [4, 5, 6]): if (i == 0): %}a{% elif (v == 5): %}b{% else: %}c{% endif; endfor %}", "abc"},
        {"{% if (false): if (true) x = 1; else: %}outer{% endif %}", "outer"},
        {"{% function row(n): %}<{{ n }}>{% endfunction; let i = 0; while (i < 2): row(i++); endwhile %}", "<0><1>"},
        {"{% switch (2) { %}{% case 1: %}a{% case 2: %}b{% } if (1) { if (1) { %}c{% }} print('d'); let end", "bcd"},
        {"#!/usr/bin/davi\ntext", "text"},
        {"a{% 'use strict' %}{{ b }}", "aReference error: access to undeclared variable b"},
        {"{{ }}", "Syntax error: Expecting expression"},
        {"{{ 1", "Syntax error: Unterminated template block"},
        {"{# 1", "Syntax error: Unterminated template block"},
        {"{{ 1 {% 2 %} }}", "Syntax error: Template blocks may not be nested"},
    };
    const uc_parse_config config{.lstrip_blocks = true, .trim_blocks = true};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(outcome(compile(text, config), config), expected) << text;

    // With both options off, the indent and the newline around the same kind of block stay.
    EXPECT_EQ(outcome(compile("a\n  {% %}\nb", {})), "a\n  \nb");
}

TEST(Limits, AreErrorsAndNotCrashes) {
    // 65535 is the largest count that fits 16 bits; the trailing comma adds no argument.
    EXPECT_EQ(outcome(compile("max(" + repeated("1,", 65535) + ")")), "1");
    EXPECT_EQ(outcome(compile("max(" + repeated("1,", 65536) + ")")), "Syntax error: Too many function call arguments");
    // The optional access has to jump over the whole rest of the chain when `a` is null, and 6000
    // members make that distance too long.
    EXPECT_EQ(outcome(compile("a?.b" + repeated(".c", 6000))), "Syntax error: Jump address too far");
    // A long else-if chain is not deep nesting and must reach its last branch. The openers below
    // are never closed, so the depth limit has to stop the parser before it exhausts the native
    // stack.
    EXPECT_EQ(outcome(compile(repeated("if (0) 1; else ", 2000) + "print(2);")), "2");
    for (const char* opener : {"(", "[", "{", "-", "x => ", "if (1) ", "function f() {"})
        EXPECT_EQ(outcome(compile(repeated(concat(opener, ' '), 50000))), "Syntax error: Too deeply nested") << opener;
}

TEST(SyntaxErrors, PointAtTheirPlace) {
    EXPECT_EQ(compile("#!/bin/zeder\n1;\n\t) x\n").error(),
              "Syntax error: Expecting expression\nIn line 3, byte 2:\n\n `    ) x`\n      ^-- Near here\n\n\n");
    // Further to the right, the label moves to the left of the caret.
    EXPECT_EQ(compile("let answer = 4 2;").error(),
              "Syntax error: Unexpected token\nExpecting ';'\nIn line 1, byte 16:\n"
              "\n `let answer = 4 2;`\n  Near here -----^\n\n\n");
    // A line this long is shown shortened, while the position still counts all 257 spaces.
    EXPECT_EQ(compile(repeated(" ", 257) + "@\n1").error(),
              "Syntax error: Unexpected character\nIn line 1, byte 258:\n\n `...  @`\n       ^-- Near here\n\n\n");
}

} // namespace
} // namespace vx::test
