/*
 * Tests the script interpreter with short scripts written as JSON. The fixture's handlers write
 * commands and errors to one trace, and run joins and empties it, so each table row compares a
 * script with the text it leaves. Conditions are tested by wrapping them in an 'if' whose branches
 * are the commands 'yes' and 'no'.
 */
#include "core/blobmsg_json.h"
#include "core/json_script.h"

#include <gmock/gmock.h>

namespace vx {
namespace {

// Only an object can be converted, so the value is wrapped in one and taken out again. The result
// owns its bytes, because the buffer ends with this function.
owned_blob parsed(std::string_view json) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, concat("{'value':", json, "}"))) << json;
    return owned_blob{blobmsg_find(buf.head(), "value")};
}

class rule_scripts : public testing::Test {
protected:
    rule_scripts() {
        engine.handle_command = [this](zstring_view name, blob_attr arguments, blob_attr) {
            // Assigned for each command, so any command but "abort" sets it to false again.
            engine.abort = name == "abort";
            // Starts a second run from inside a handler. The command itself is traced afterwards,
            // so the output of "leaf" comes first.
            if (name == "rerun")
                json_script_run(engine, "leaf", variables);
            trace.push_back(concat(name, blobmsg_children(arguments).empty() ? "" : *blobmsg_format_json(arguments)));
        };
        engine.handle_error = [this](zstring_view message, blob_attr) { trace.emplace_back(message); };
        engine.handle_variable = [](std::string_view name, blob_attr) {
            // ACTION is also in the variable table, which takes precedence: the handler's "extra"
            // is seen only for SUPPLIED.
            return name == "SUPPLIED" || name == "ACTION" ? std::optional<std::string>{"extra"} : std::nullopt;
        };
        engine.handle_file = [this](zstring_view name) { return load(name); };
    }

    std::optional<json_script_file> load(std::string_view name) {
        ++loads;
        if (name == "leaf")
            return json_script_file_from_blobmsg(parsed("['leaf','%ACTION%']"));
        if (name == "cycle")
            return json_script_file_from_blobmsg(parsed("[['before'],['include','cycle'],['after']]"));
        // A file of two scripts. The 'return' ends only the first, so 'two' and the includer's
        // later statements still run.
        if (name == "parts")
            return json_script_file{{parsed("[['one'],['return'],['never']]"), parsed("['two']")}};
        return std::nullopt;
    }

    std::string run(blob_attr script) {
        json_script_run_file(engine, json_script_file_from_blobmsg(script), variables);
        return join(std::exchange(trace, {}), "; ");
    }

    // Gives "yes" or "no", an error message, or an empty string when the condition is malformed
    // and neither branch runs.
    std::string test(std::string_view condition) {
        return run(parsed(concat("['if',", condition, ",['yes'],['no']]")));
    }

    json_script_engine engine;
    owned_blob variables = parsed("{'NUMBER':1,'ACTION':'add','DEV':'sda1','ROOT':'/'}");
    std::vector<std::string> trace;
    // Counts the calls of load, to show when the engine uses a file it already has.
    int loads = 0;
};

using table = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// NUMBER is an integer and expands to nothing, as the unset NONE does, so the path stays
// "/dev/sda1"; the nested array is passed on unexpanded. Most errors are reported and the next
// statement runs. 'return' ends the script even from inside an 'if' or 'case', whereas an abort
// stops the enclosing lists as well.
TEST_F(rule_scripts, statements) {
    for (const auto& [script, expected] : table{
             {"['c','/dev/%DEV%%NONE%%NUMBER%','100%%','%SUPPLIED%',7,['%DEV%']]",
              R"(c["/dev/sda1","100%","extra",7,["%DEV%"]])"},
             {"[['c','%DEV'],['next']]", "Unterminated variable reference in string; next"},
             {"[[],['a'],5,[['b']]]", "a; Unexpected element type; b"},
             {"[['if',['and'],[['a'],['return'],['b']]],['c']]", "a"},
             {"['if',1,['and'],'skipped',['a']]", "a"},
             {"[['if',['or'],['a']],['if',['and']],['b']]", "b"},
             {"['case','ACTION',{'remove':['r'],'add':['a']}]", "a"},
             {"[['case','NONE',{'':['a']}],['case','DEV',{'x':['b']}],['case','DEV']]", ""},
             {"[['case','ACTION',{'add':['return']}],['b']]", ""},
             {"[['include','leaf'],['include','absent'],['include','leaf']]", R"(leaf["add"]; leaf["add"])"},
             {"['include','cycle']", "before; Recursive include; after"},
             {"[['include','parts'],['three']]", "one; two; three"},
             {"[[['abort'],['a']],['b']]", "abort"},
             {"['rerun','kept']", R"(leaf["add"]; rerun["kept"])"},
         })
        EXPECT_EQ(run(parsed(script)), expected) << script;
}

// 'and' and 'or' stop at the first operand that decides, so the unknown 'odd' is an error only
// when it is reached. An error runs neither branch, even where a later operand would be true. A
// list of values matches if one of them does, and a pattern that does not compile, like '(', is
// passed over.
TEST_F(rule_scripts, conditions) {
    for (const auto& [condition, expected] : table{
             {"['eq','ACTION','add']", "yes"},
             {"['eq','ACTION',['ad','add']]", "yes"},
             {"['eq','ACTION','extra']", "no"},
             {"['eq','NONE','']", "no"},
             {"['eq','ACTION']", ""},
             {"['eq','ACTION',['x',1]]", "Unexpected element type"},
             {"['regex','DEV',['(','^(sd|hd)[a-z]+']]", "yes"},
             {"['regex','DEV','^da']", "no"},
             {"['has',['NONE','SUPPLIED']]", "yes"},
             {"['has','NUMBER']", "no"},
             {"['and',['has','DEV'],['or'],['odd']]", "no"},
             {"['or',['or'],['and'],['odd']]", "yes"},
             {"['or',['odd'],['and']]", "Unknown expression type"},
             {"['and','text']", "Unexpected element type"},
             {"['not',['or']]", "yes"},
             {"['not',['odd']]", "Unknown expression type"},
             {"['not']", ""},
             {"['isdir','%ROOT%dev']", "yes"},
             {"['isdir','/dev/null']", "no"},
             {"[1]", "Unexpected element type"},
         })
        EXPECT_EQ(test(condition), expected) << condition;

    // Set only after the table, whose rows rely on 'odd' being unknown. 'even' is false here, so
    // its negation holds.
    engine.handle_condition = [](zstring_view name, blob_attr, blob_attr) { return name == "odd"; };
    EXPECT_EQ(test("['and',['odd'],['not',['even']]]"), "yes");
}

TEST_F(rule_scripts, are_loaded_once_until_freed) {
    json_script_run(engine, "leaf", variables);
    json_script_run(engine, "leaf", variables);
    EXPECT_EQ(loads, 1);
    json_script_free(engine);
    json_script_run(engine, "leaf", variables);
    EXPECT_EQ(loads, 2);
    // All three runs executed the script; only the loading was saved.
    EXPECT_EQ(trace.size(), 3U);
}

TEST_F(rule_scripts, endless_nesting_is_refused) {
    blob_buf buf;
    // Opened in order from the front and closed from the back, innermost first, without recursion
    // in the test itself.
    std::vector<blob_cookie> open(100'000);
    std::ranges::generate(open, [&] { return blobmsg_open_nested(buf, {}, true); });
    for (; !open.empty(); open.pop_back())
        blob_nest_end(buf, open.back());
    // Only the one message is left: the interpreter gives up with an error instead of exhausting
    // the stack.
    EXPECT_EQ(run(*blobmsg_children(buf.head()).begin()), "Script nested too deeply");
}

} // namespace
} // namespace vx
