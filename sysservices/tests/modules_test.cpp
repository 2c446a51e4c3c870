// The loader's decisions, with a kernel that only takes notes. The real one is in tests/system/sysservices.
#include "core/files.h"
#include "sysservices/modules/loader.h"

#include <elf.h>
#include <gtest/gtest.h>

// Makes this very program a module file, of 64 bits or of 32.
[[gnu::section(".modinfo"), gnu::used, gnu::retain]] const char own_info[] =
    "parmtype=a:int\0license=GPL\0\0\0parm=b:only: text\0parm=a:both\0alias=x=y";

namespace vx::kmodloader {
namespace {

TEST(module_file, gives_its_entries_and_joins_the_parameters) {
    const auto info = read_module_file(real_path("/proc/self/exe").value());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(format_info(*info), "license:\tGPL\nalias:\t\tx=y\nparm:\t\ta:both (int)\nparm:\t\tb:only: text\n");
}

TEST(module_file, damage_is_reported) {
    auto file = read_file(real_path("/proc/self/exe").value()).value().substr(0, 4096);
    EXPECT_EQ(parse_module_file(bytes_of(file), "m").error(), "failed to load the .modinfo section from m");
    file[EI_CLASS] = 3;
    EXPECT_EQ(parse_module_file(bytes_of(file), "m").error(), "unknown elf format 3");
    file[EI_DATA] = ELFDATA2MSB;
    EXPECT_EQ(parse_module_file(bytes_of(file), "m").error(), "invalid endianess: 2");
}

class loading : public testing::Test {
protected:
    void add(std::string_view name, const char* depends = "", const char* alias = "") {
        known.add(name, module_state::scanned, {{"depends", depends}, {"alias", alias}});
    }

    bool insert(const kernel_module& module) {
        attempts += concat(module.name, module.options.empty() ? "" : "(" + module.options + ")", " ");
        return failures[module.name]-- <= 0;
    }

    catalog known;
    loader modules{known, bind<&loading::insert>(this)};
    std::string attempts;
    std::map<std::string, int> failures;
};

TEST_F(loading, follows_dependencies_aliases_and_the_configuration) {
    add("a-top", "m_middle,z-base", "net-pf-1");
    add("m-middle", "z_base", "z-base");
    add("z_base", "-");
    add("banned");
    known.configure(" options a_top x=1  y=2 # comment\nblacklist banned\nfrob a-top\noptions\ta-top z=3\n");
    modules.read_list("list", "unknown\nnet_pf_1 w=4\n\nbanned\n");
    EXPECT_EQ(modules.load_marked(true), 0U);
    EXPECT_EQ(attempts, "z_base m-middle a-top(x=1  y=2 z=3 w=4) ");
}

TEST_F(loading, numbered_lists_go_line_by_line_and_failures_are_retried_at_the_end) {
    for (const char* name : {"a", "b", "c", "flaky"})
        add(name);
    failures["flaky"] = 1;
    modules.read_list("10-first", "flaky\nc\nb\n");
    modules.read_list("later", "a\nc\n");
    EXPECT_EQ(attempts, "flaky c b ");
    EXPECT_EQ(modules.load_marked(true), 0U);
    EXPECT_EQ(attempts, "flaky c b a flaky ");
}

TEST_F(loading, ends_whatever_cannot_be_loaded) {
    add("broken", "", "alias");
    add("needs_broken", "broken");
    add("needs_absent", "absent");
    add("chicken", "egg");
    add("egg", "chicken");
    add("sound");
    failures["broken"] = 100;
    modules.read_list("list", "needs_broken\nneeds_absent\negg\nsound\n");
    EXPECT_EQ(modules.load_marked(true), 5U);
    EXPECT_EQ(attempts, "broken sound broken ");
}

} // namespace
} // namespace vx::kmodloader
