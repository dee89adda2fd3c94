/*
 * Reads JSON values into Run, Script and Package records and checks either the whole record or the
 * exact message of the refusal. The Run cases are a table fed to one parameterized test; Script
 * and Package, whose reader goes through the script reader's rules for each entry, are checked in
 * plain tests. Throughout, a member left out and a member set to null are separate cases, since
 * many members have a default but refuse null. The last test covers the text form of saved script
 * parameters and the comparison of saved names.
 */
#include <quorvane/agent_tools/scripts/listing.hpp>
#include <quorvane/agent_tools/scripts/saved_script_text.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace quorvane::agent_tools {
namespace {

using nlohmann::json;
using scripts::Package;
using scripts::read_package;
using scripts::read_run;
using scripts::read_script;
using scripts::Run;
using scripts::Script;

// One input and its outcome. The type held by the variant decides which branch the test takes, so
// a case cannot expect a record and a message at once.
struct RunCase {
    std::string name;
    json value;
    std::variant<Run, std::string> expected;  // the record, or the reader's message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase. A failure then shows the case name instead of a dump of the object's bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunReader : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunReader, ReadsOrSaysWhy) {
    const auto read = read_run(GetParam().value);
    // get_if gives null when the variant holds a Run. The fatal ASSERT in each branch keeps the
    // next line from reading an error or a value that is not there.
    if (const auto* message = std::get_if<std::string>(&GetParam().expected)) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, *message);
    } else {
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, std::get<scripts::Run>(GetParam().expected));
    }
}

// Leaves both times, the exit code and the url unset, which is what a record with only the
// required members must read as.
Run run(std::string dir, std::string script, std::string state) { return Run{dir, script, state, {}, {}, {}, {}}; }

Run with_exit(Run r, std::int32_t code) {
    r.exit_code = code;
    return r;
}

// dir may be missing and becomes "", but null is refused; the times and the url accept null as
// unset. Whole numbers must fit their type: exit code 2147483647 passes and 2147483648 does not.
// 18446744073709551615 is held unsigned by the JSON library, and a bare cast to i64 would turn it
// into -1. An array is read by position: six values leave the url unset, one lacks the required
// script, eight are too many. The case names become part of the test names, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunReader,
    ::testing::Values(
        RunCase{"service_members_ignored",
                json{{"dir", "web"},
                     {"script", "dev"},
                     {"state", "running"},
                     {"pid", 42},
                     {"project", "/p"},
                     {"command", "vite"},
                     {"started_at", 1700000000000},
                     {"url", "http://localhost:5173"}},
                Run{"web", "dev", "running", 1700000000000, std::nullopt, std::nullopt, "http://localhost:5173"}},
        RunCase{"no_dir", json{{"script", "dev"}, {"state", "done"}}, run("", "dev", "done")},
        RunCase{"no_script", json{{"state", "done"}}, "missing field `script`"},
        RunCase{"no_state", json{{"script", "dev"}}, "missing field `state`"},
        RunCase{"started_null", json{{"script", "s"}, {"state", "done"}, {"started_at", nullptr}, {"url", nullptr}},
                run("", "s", "done")},
        RunCase{"started_fraction", json{{"script", "s"}, {"state", "done"}, {"started_at", 1.5}},
                "invalid type: floating point `1.5`, expected i64"},
        RunCase{"started_text", json{{"script", "s"}, {"state", "done"}, {"ended_at", "5"}},
                "invalid type: string \"5\", expected i64"},
        RunCase{"exit_max", json{{"script", "s"}, {"state", "failed"}, {"exit_code", 2147483647}},
                with_exit(run("", "s", "failed"), 2147483647)},
        RunCase{"exit_over", json{{"script", "s"}, {"state", "failed"}, {"exit_code", 2147483648LL}},
                "invalid value: integer `2147483648`, expected i32"},
        RunCase{"exit_negative", json{{"script", "s"}, {"state", "failed"}, {"exit_code", -1}},
                with_exit(run("", "s", "failed"), -1)},
        RunCase{"started_over_i64", json{{"script", "s"}, {"state", "done"}, {"started_at", 18446744073709551615ULL}},
                "invalid value: integer `18446744073709551615`, expected i64"},
        RunCase{"dir_null", json{{"dir", nullptr}, {"script", "s"}, {"state", "done"}},
                "invalid type: null, expected a string"},
        RunCase{"positional", json::array({"web", "dev", "done", 1, 2, 0}),
                Run{"web", "dev", "done", 1, 2, 0, std::nullopt}},
        RunCase{"positional_short", json::array({"web"}), "invalid length 1, expected struct Run with 7 elements"},
        RunCase{"positional_long", json::array({"", "s", "done", 1, 2, 0, "u", "extra"}),
                "invalid length 8, expected fewer elements in array"},
        RunCase{"not_a_record", json("x"), "invalid type: string \"x\", expected struct Run"}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptAndPackage, ReadWithTheirDefaults) {
    // Every member of a package has a default, so an empty object is a valid one.
    EXPECT_EQ(*read_package(json::object()), Package{});
    // Scripts may be objects or arrays, mixed in one list. The array holding just "build" leaves
    // the command at its default, the empty string.
    const auto package = read_package(
        json{{"dir", "web"},
             {"manager", "pnpm"},
             {"scripts",
              {{{"name", "dev"}, {"command", "vite"}}, json::array({"build"}), json::array({"lint", "eslint ."})}}});
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(*package, (Package{"web", "pnpm", {{"dev", "vite"}, {"build", ""}, {"lint", "eslint ."}}}));

    EXPECT_EQ(*read_script(json{{"name", "t"}}), (Script{"t", ""}));
    // The command may be absent but not null, and the name has no default. The empty array reports
    // its length, whereas the empty object reports the missing field.
    const std::vector<std::pair<json, std::string>> refused = {
        {json{{"name", "t"}, {"command", nullptr}}, "invalid type: null, expected a string"},
        {json::array(), "invalid length 0, expected struct Script with 2 elements"},
        {json::object(), "missing field `name`"},
        {json::array({"a", "b", "c"}), "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& [value, message] : refused) {
        const auto read = read_script(value);
        ASSERT_FALSE(read) << value.dump();
        EXPECT_EQ(read.error().message, message);
    }
    // The first script that fails fails the package.
    EXPECT_EQ(read_package(json{{"scripts", {{{"name", "ok"}}, {{"command", "x"}}}}}).error().message,
              "missing field `name`");
    EXPECT_EQ(read_package(json{{"scripts", "dev"}}).error().message,
              "invalid type: string \"dev\", expected a sequence");
    EXPECT_EQ(read_package(json{{"manager", nullptr}}).error().message, "invalid type: null, expected a string");
    // Unlike Run and Script, a package has no form by position: even an empty array is refused as
    // the wrong type.
    EXPECT_EQ(read_package(json::array()).error().message, "invalid type: sequence, expected struct Package");
}

// A string value is taken without quotes, and anything else becomes compact JSON. So the string
// "release" stays release, while a list keeps the quotes around the strings inside it.
TEST(SavedScriptText, ParameterValuesAndNames) {
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"profile", "release", "release"},
        {"jobs", 4, "4"},
        {"fast", true, "true"},
        {"x", nullptr, "null"},
        {"list", json::array({"a", 1}), "[\"a\",1]"},
        {"o", json{{"k", "v"}}, "{\"k\":\"v\"}"},
    };
    for (const auto& [name, value, text] : cases) {
        EXPECT_EQ(param_value_text(name, value), std::make_pair(name, text));
    }
    // Only ASCII letters are compared without regard to case. The two bytes of Ä and ä differ in
    // the second, 84 against a4, so those names stay distinct, and a trailing space is not trimmed
    // away.
    EXPECT_TRUE(saved_name_matches("Build", "BUILD"));
    EXPECT_TRUE(saved_name_matches("deploy-1", "Deploy-1"));
    EXPECT_FALSE(saved_name_matches("\xc3\x84rger", "\xc3\xa4rger"));  // Ärger / ärger
    EXPECT_FALSE(saved_name_matches("build", "build "));
}

}  // namespace
}  // namespace quorvane::agent_tools
