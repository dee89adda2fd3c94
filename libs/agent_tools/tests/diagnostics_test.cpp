/*
 * Tests how compiler output is read and how checker runs are planned, without starting a compiler.
 * One parser takes a line of tsc text and another a line of cargo JSON; both give the same kind of
 * diagnostic, or nothing when the line is not one. The planner looks for tsconfig.json and
 * Cargo.toml from a path up to the workspace root and returns the commands to run. The last tests
 * cover two helpers, one that finds the references in a tsconfig and one that shortens folders for
 * display.
 */
#include <quorvane/agent_tools/diagnostics/check_errors.hpp>
#include <quorvane/agent_tools/diagnostics/diagnostic.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

#include <ostream>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// One line of compiler output and what the parser should make of it. An empty expected means that
// the line is no diagnostic. The name becomes part of the test's name, so it must be unique within
// its suite and hold only letters, digits and underscores.
struct ParseCase {
    std::string name;
    std::string line;
    std::optional<json> expected;  // the diagnostic's JSON
};

// GoogleTest finds this by argument lookup and uses it to print a parameter. Without it the report
// would show the case in a far less readable form.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The code key is left out when there is no code, not set to null, because the comparison covers
// the whole object.
json diag(std::string path, int line, int col, std::string severity, std::optional<std::string> code,
          std::string message) {
    json out{{"path", path}, {"line", line}, {"col", col}, {"severity", severity}, {"message", message}};
    if (code) out["code"] = *code;
    return out;
}

class TscLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TscLine, Reads) {
    const auto found = parse_tsc_line(GetParam().line);
    // Stops here when only one side has a value, so that the dereferences below hold. The message
    // shows a diagnostic that was not expected.
    ASSERT_EQ(found.has_value(), GetParam().expected.has_value()) << (found ? found->to_json().dump() : "");
    if (found) {
        EXPECT_EQ(found->to_json(), *GetParam().expected);
    }
}

// The last parenthesised group is the location, so "a (copy).ts(3,1)" keeps its own brackets. Each
// number is read alone and becomes 0 when it cannot be used: "+7, x" gives 7 and 0, and a line too
// large for the integer gives 0 while its column stays 2. "(7)" without a comma gives 0 for both,
// yet is still cut from the path. Later text such as ": warning TS2:" stays in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, TscLine,
    ::testing::Values(
        ParseCase{"located", "src/app.ts(12,5): error TS2304: Cannot find name 'x'.",
                  diag("src/app.ts", 12, 5, "error", "TS2304", "Cannot find name 'x'.")},
        ParseCase{"global", "error TS6053: File 'a.ts' not found.",
                  diag("", 0, 0, "error", "TS6053", "File 'a.ts' not found.")},
        ParseCase{"trailing_space_and_cr", "src/app.ts(12,5): error TS2304: Cannot find name 'x'.  \r",
                  diag("src/app.ts", 12, 5, "error", "TS2304", "Cannot find name 'x'.")},
        ParseCase{"parens_in_path",
                  "lib/a (copy).ts(3,1): warning TS6133: 'x' is declared but its value is never read.",
                  diag("lib/a (copy).ts", 3, 1, "warning", "TS6133", "'x' is declared but its value is never read.")},
        ParseCase{"no_location", "src/a.ts: error TS1005: ';' expected.",
                  diag("src/a.ts", 0, 0, "error", "TS1005", "';' expected.")},
        ParseCase{"odd_numbers", "a.ts(+7, x): error TS1: m", diag("a.ts", 7, 0, "error", "TS1", "m")},
        ParseCase{"no_comma", "a.ts(7): error TS1: m", diag("a.ts", 0, 0, "error", "TS1", "m")},
        ParseCase{"huge_line", "a.ts(99999999999999999999,2): error TS1: m", diag("a.ts", 0, 2, "error", "TS1", "m")},
        ParseCase{"error_wins", "a.ts(1,1): error TS1: says : warning TS2: too",
                  diag("a.ts", 1, 1, "error", "TS1", "says : warning TS2: too")},
        ParseCase{"no_message_separator", "src/a.ts(1,1): error TS2304", std::nullopt},
        ParseCase{"summary", "Found 2 errors.", std::nullopt}, ParseCase{"plain_text", "Version 5.4.0", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Wraps a compiler message in cargo's outer object. Only the reason compiler-message is read as a
// diagnostic, so the artifact case passes another one with an otherwise usable message.
std::string cargo(const json& message, std::string reason = "compiler-message") {
    return json{{"reason", reason}, {"message", message}}.dump();
}

// A source position as cargo reports it. A message may have several, and is_primary marks the one
// where the error is.
json span(std::string file, int line, int col, bool primary) {
    return {{"file_name", file}, {"line_start", line}, {"column_start", col}, {"is_primary", primary}};
}

class CargoLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CargoLine, Reads) {
    const auto found = parse_cargo_message(GetParam().line);
    ASSERT_EQ(found.has_value(), GetParam().expected.has_value()) << (found ? found->to_json().dump() : "");
    if (found) {
        EXPECT_EQ(found->to_json(), *GetParam().expected);
    }
}

// The primary span gives the position even when it is not the first, as with src/main.rs here;
// without a primary one the first is used. Numbers that are negative or fractional become 0, and a
// missing message becomes an empty string. Notes, messages without spans and spans without a file
// name give nothing. The too_deep case opens 5,000 arrays inside each other and has to end as "no
// diagnostic" like any other line that is not a cargo message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CargoLine,
    ::testing::Values(
        ParseCase{"error_with_code",
                  cargo({{"level", "error"},
                         {"message", "mismatched types"},
                         {"code", {{"code", "E0308"}}},
                         {"spans", {span("src/a.rs", 1, 1, false), span("src/main.rs", 4, 9, true)}}}),
                  diag("src/main.rs", 4, 9, "error", "E0308", "mismatched types")},
        ParseCase{
            "null_code",
            cargo({{"level", "error"}, {"message", "m"}, {"code", nullptr}, {"spans", {span("a.rs", 2, 3, true)}}}),
            diag("a.rs", 2, 3, "error", std::nullopt, "m")},
        ParseCase{"no_primary_takes_first",
                  cargo({{"level", "warning"},
                         {"message", "unused"},
                         {"code", {{"code", "unused_variables"}}},
                         {"spans", {span("b.rs", 5, 6, false), span("c.rs", 7, 8, false)}}}),
                  diag("b.rs", 5, 6, "warning", "unused_variables", "unused")},
        ParseCase{"negative_numbers",
                  cargo({{"level", "error"},
                         {"spans", {{{"file_name", "a.rs"}, {"line_start", -1}, {"column_start", 1.5}}}}}),
                  diag("a.rs", 0, 0, "error", std::nullopt, "")},
        ParseCase{"note", cargo({{"level", "note"}, {"message", "m"}, {"spans", {span("a.rs", 1, 1, true)}}}),
                  std::nullopt},
        ParseCase{"no_spans", cargo({{"level", "error"}, {"message", "m"}, {"spans", json::array()}}), std::nullopt},
        ParseCase{"empty_file", cargo({{"level", "error"}, {"message", "m"}, {"spans", {span("", 1, 1, true)}}}),
                  std::nullopt},
        ParseCase{"build_finished", json{{"reason", "build-finished"}, {"success", true}}.dump(), std::nullopt},
        ParseCase{"artifact", cargo({{"level", "error"}, {"spans", {span("a.rs", 1, 1, true)}}}, "compiler-artifact"),
                  std::nullopt},
        ParseCase{"plain_text", "   Compiling foo v0.1.0", std::nullopt},
        ParseCase{"too_deep", std::string(5000, '[') + std::string(5000, ']'), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Plans runs against the workspace and compares them as text, so one string shows the checker, the
// displayed folder, the command and the working folder together.
class CheckPlan : public test_support::Workspace {
protected:
    // Each planned run as "checker shown_dir | program args... @ folder relative to the root".
    std::vector<std::string> plan(const json& args) const {
        // On a failed plan the error is recorded and an empty list returned, so the test carries
        // on without touching a value that is not there.
        auto runs = plan_check_runs(context_, args);
        EXPECT_TRUE(runs) << (runs ? "" : runs.error().display());
        std::vector<std::string> out;
        if (!runs) return out;
        for (const auto& run : *runs) {
            std::string line = run.checker + " " + run.shown_dir + " | " + run.program;
            for (const auto& a : run.args) line += " " + a;
            // Works on the path text alone. The root itself comes out as ".".
            const auto folder = run.project_dir.lexically_relative(root()).string();
            out.push_back(line + " @ " + folder);
        }
        return out;
    }
    // Returns the error text. If the plan unexpectedly succeeds it returns an empty string, so the
    // caller's comparison fails too.
    std::string refused(const json& args) const {
        auto runs = plan_check_runs(context_, args);
        EXPECT_FALSE(runs);
        return runs ? std::string() : runs.error().display();
    }
};

// The command for a project that has neither references nor a TypeScript of its own in
// node_modules.
constexpr const char* kTscPlain = "npx --no-install tsc --incremental --noEmit --pretty false";

// Both markers lie in the root, so without a path both checkers run, tsc first. A path to a file
// narrows this by its extension: .rs leaves only cargo and .mjs only tsc. A given language decides
// instead, whatever its letter case.
TEST_F(CheckPlan, MarkersDecideTheLanguagesTypeScriptFirst) {
    dir_.write("tsconfig.json", "{}");
    dir_.write("Cargo.toml", "[package]\n");
    dir_.write("src/main.rs", "fn main() {}\n");
    dir_.write("web/app.mjs", "");
    EXPECT_THAT(plan(json::object()),
                ::testing::ElementsAre(std::string("tsc . | ") + kTscPlain + " @ .",
                                       "cargo . | cargo check --message-format=json --quiet @ ."));
    EXPECT_THAT(plan({{"path", "src/main.rs"}}),
                ::testing::ElementsAre("cargo . | cargo check --message-format=json --quiet @ ."));
    EXPECT_THAT(plan({{"path", "web/app.mjs"}}), ::testing::ElementsAre(std::string("tsc . | ") + kTscPlain + " @ ."));
    EXPECT_THAT(plan({{"language", "TypeScript"}, {"path", "src"}}),
                ::testing::ElementsAre(std::string("tsc . | ") + kTscPlain + " @ ."));
    // An empty string or a value of the wrong type counts as not given, so both checkers are
    // planned again.
    EXPECT_EQ(plan({{"language", ""}, {"path", ""}}).size(), 2u);
    EXPECT_EQ(plan({{"language", 5}, {"timeout_ms", "x"}}).size(), 2u);
    // An extension that selects a checker in a path is not thereby a language name. The refused
    // name is printed in lower case, as the Python case shows.
    EXPECT_EQ(refused({{"language", "mjs"}}), "Invalid argument: unknown language 'mjs' (use 'typescript' or 'rust')");
    EXPECT_EQ(refused({{"language", "Python"}}),
              "Invalid argument: unknown language 'python' (use 'typescript' or 'rust')");
    EXPECT_EQ(refused({{"path", "../elsewhere"}}),
              "Invalid argument: Path escapes the workspace boundary: ../elsewhere");
}

// The workspace here is the inner folder, and the Cargo.toml one level above it must not be found.
// A named language reports its own missing marker, while an open search lists both.
TEST_F(CheckPlan, NothingAboveTheRootIsLookedAt) {
    dir_.write("Cargo.toml", "[workspace]\n");
    dir_.write("inner/README.md", "");
    ToolContext inner(root() / "inner");
    auto runs = plan_check_runs(inner, {{"language", "rust"}});
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.error().display(), "Not found: no Cargo.toml found from the path up to the workspace root");
    runs = plan_check_runs(inner, {{"language", "ts"}});
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.error().display(), "Not found: no tsconfig.json found from the path up to the workspace root");
    runs = plan_check_runs(inner, json::object());
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.error().display(),
              "Not found: no recognized project found (looked for tsconfig.json / Cargo.toml from the path up to the "
              "workspace root)");
    // Planning fails before anything runs, even when another language was found.
    dir_.write("inner/tsconfig.json", "{}");
    // Without a language, the one marker found is enough for a plan. Asking for Rust still fails,
    // as tsc is no substitute for the checker that was requested.
    EXPECT_EQ(plan_check_runs(inner, json::object())->size(), 1u);
    EXPECT_FALSE(plan_check_runs(inner, {{"language", "rs"}}));
}

// Each reference gets its own run with -p, started in the folder of the tsconfig. The comment and
// the trailing commas in the file would defeat a strict JSON parser. References that begin with a
// dash are dropped, since tsc would take them for options.
TEST_F(CheckPlan, TsconfigReferencesMakeOneRunEach) {
    dir_.write("web/tsconfig.json",
               "{\n  // a comment\n  \"references\": [{ \"path\": \"./a\" }, {\"path\" : \"./b\"},\n"
               "  {\"path\": \"--generateTrace\"}, {\"path\": \"-x\"}],\n}\n");
    dir_.write("web/src/a.ts", "");
    // The search starts at the file and stops at web/tsconfig.json. The displayed folder joins web
    // and the reference as written, so "./" stays in "web/./a".
    EXPECT_THAT(plan({{"path", "web/src/a.ts"}}),
                ::testing::ElementsAre(
                    "tsc web/./a | npx --no-install tsc -p ./a --incremental --noEmit --pretty false @ web",
                    "tsc web/./b | npx --no-install tsc -p ./b --incremental --noEmit --pretty false @ web"));
    // A references list that is present but empty gives a single run in build mode, -b, instead of
    // the plain check.
    dir_.write("web/tsconfig.json", "{\"references\": []}");
    EXPECT_THAT(plan({{"path", "web"}}),
                ::testing::ElementsAre("tsc web/. | npx --no-install tsc -b --pretty false @ web"));
    // Once the project has its own compiler, it is started through node by its absolute path, and
    // npx is no longer used.
    dir_.write("web/node_modules/typescript/bin/tsc", "");
    const std::string local = (root() / "web/node_modules/typescript/bin/tsc").string();
    EXPECT_THAT(plan({{"path", "web"}}),
                ::testing::ElementsAre("tsc web/. | node " + local + " -b --pretty false @ web"));
    // This plan starts at the root and so uses the root's tsconfig. The compiler under web is not
    // considered for it, and the command goes back to npx.
    dir_.write("tsconfig.json", "{\"references\": [{\"path\": \"./packages/a\"}]}");
    EXPECT_THAT(plan(json::object()),
                ::testing::ElementsAre("tsc ./packages/a | npx --no-install tsc -p ./packages/a --incremental "
                                       "--noEmit --pretty false @ ."));
}

// The paths are picked out of the text in order, and duplicates are kept.
TEST(TsconfigReferences, ScannedWithoutJson) {
    EXPECT_THAT(tsconfig_reference_paths("{\"references\":[{\"path\":\"a\"},{\"path\":\"a\"},{\"path\":\"b\"}]}"),
                ::testing::ElementsAre("a", "a", "b"));
    // A path that stands before the references is not taken, and a string without its closing
    // quote ends the scan while the paths already found are kept.
    EXPECT_THAT(
        tsconfig_reference_paths("{\"path\":\"before\", \"references\": [{\"path\": \"x\"}, {\"path\": \"unclosed}"),
        ::testing::ElementsAre("x"));
    // The key "paths" must not pass for "path", and without references the result is empty.
    EXPECT_THAT(tsconfig_reference_paths("{\"compilerOptions\":{\"paths\":{}}}"), ::testing::IsEmpty());
}

// The root is removed from the front, but the remainder is not normalised, so "web/." and
// "./packages/a" keep their dots. The root itself, with or without a final "/.", is shown as ".".
TEST(DisplayProjectDir, RelativeAndUnnormalised) {
    EXPECT_EQ(display_project_dir("/w", "/w"), ".");
    EXPECT_EQ(display_project_dir("/w", "/w/."), ".");
    EXPECT_EQ(display_project_dir("/w", "/w/web/."), "web/.");
    EXPECT_EQ(display_project_dir("/w", "/w/./packages/a"), "./packages/a");
    // A folder outside the root is shown whole, without its leading slash.
    EXPECT_EQ(display_project_dir("/w", "/elsewhere/x"), "elsewhere/x");
}

}  // namespace
}  // namespace quorvane::agent_tools
