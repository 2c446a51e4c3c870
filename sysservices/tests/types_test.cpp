#include "core/text.h"
#include "sysservices/validate/expression.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(type_expression, accepts_and_refuses) {
    const std::string label(63, 'a');
    const struct {
        const char* type;
        std::string valid; // "|" between values
        std::string invalid;
    } cases[] = {
        {R"-('a,b', "c\")" , 1.5, port)-", "a,b|c\")|1.50|80", "a||1.5x"},
        {"and(uinteger, not(range(2, 3) ))", "1|4", "2|x"},
        {"not(port)", "x", "80"},
        {"list(neg(port))", "22 \t!80| ", "22 x|!!1|! 1"},
        {"neg(port)", "! 1|1", "!"},
        {"min(-1)", "-1|0x10|4294967296", "-2|1.5|99999999999999999999"},
        {"max(8)", "010|-4294967296", "9|4294967296"},
        {"min, range(1), not", "", "1"},
        {"minlength(2)", "ab", "a"},
        {"maxlength(2)", "ab", "abc"},
        {"rangelength(2, 3)", "ab|abc", "a|abcd"},
        {"integer", "-5|0x1f|-2147483649", "+5| 5|08|9223372036854775808"},
        {"uinteger", "0xffffffff|18446744073709551615", "-1|ff|18446744073709551616"},
        {"uinteger(16)", "ff|0xff", "fg"},
        {"integer(10)", "08", "0x8"},
        {"integer(1), integer(1e99)", "", "0"},
        {"float", "-1e3|.5", "1,5"},
        {"ufloat", "0|1.5", "-1|-0.5|nan"},
        {"bool", "Off|ENABLED|1", "2|y"},
        {"string(2)", "a b", "a"},
        {"hexstring(2, 4)", "0a|0aFF", "0aF|0g|001122"},
        {"cidr4", "1.2.3.4|255.255.255.255/032", "1.2.3.4/|255.255.255.255/0032|1.2.3.4/255.0.0.0"},
        {"ipmask", "1.2.3.4/255.254.0.0|::1/ffff:8000::|::1", "1.2.3.4/8|1.2.3.4/ff00::|::1/ff01::"},
        {"port", "0|65535", "65536|-1|0x10|+1|1 "},
        {"portrange", "0|1-1|1-65535", "2-1|0-|-1|1-65536|1-2-3"},
        {"macaddr", "00:11:22:aa:BB:cc|0:1:2:3:4:5",
         "0:1:2:3:4|0:1:2:3:4:5:6|0:1:2:3:4:55zz|0:1:2:3:4:5 x|0:1:2:3:4:0x5"},
        {"uciname", "a_1", "a-1"},
        {"wpakey", "1234567 |" + label + "|a" + label, "1234567|g" + label},
        {"wepkey", "s:abcde|0123456789|thirteen char", "s:abc|012345678g"},
        {"hostname", "a-b.c_d.|" + label + ".b",
         ".a|a..b|a b|a" + label + ".b|" + join(std::vector(4, label), ".") + "."},
        {"network", "lan|a.b|::1", "a/b"},
        {"phonedigit", "*1#!.", "+1"},
        {"directory", "/dev", "/dev/null"},
        {"device", "/dev/null", "/dev|/absent"},
        {"file", "/proc/self/stat", "/dev/null"},
        {R"-(regex("[a-c]+\\.(x|y)"))-", "ab.x", "abzx|ab.xx|dab.x"},
        {"regex('[')", "", "["},
    };
    for (const auto& [type, valid, invalid] : cases) {
        for (const auto value : split_words(valid, "|"))
            EXPECT_NE(dt_parse(type, std::string{value}.c_str()), 0) << type << " " << value;
        for (const auto value : split(invalid, '|'))
            EXPECT_EQ(check_value(parse_type_expression(type).value(), value), value_kind::none)
                << type << " " << value;
    }
}

TEST(type_expression, syntax_errors) {
    const auto numbers = [](size_t count) { return join(std::vector<std::string>(count, "1"), ","); };
    const std::pair<std::string, std::string> cases[] = {
        {"or(" + numbers(31) + ")", "expression too long"},
        {"'a\\'", "unterminated string"},
        {"port, ", "unexpected EOF"},
        {"list(port", "unexpected EOF"},
        {"list(ports)", "unrecognized function"},
        {"port)", "expected '(' or EOF after function label"},
        {"min(1 2)", "expected ',' after literal"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(parse_type_expression(text).error_or(""), "Syntax error, " + message) << text;
    EXPECT_TRUE(parse_type_expression(numbers(31)));
}

} // namespace
} // namespace vx
