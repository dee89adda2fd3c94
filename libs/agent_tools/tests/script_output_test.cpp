// How the scripts tools cut a run's output and phrase a run.
#include <quorvane/agent_tools/scripts/script_output.hpp>
#include <quorvane/agent_tools/scripts/script_tools.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::agent_tools {
namespace {

using ::testing::ElementsAre;

// Carriage returns go, and so do blank lines at either end. Inside the text a run of blank lines
// shrinks to its first one, kept as it is: in the third input the line of two spaces stays and the
// empty line after it is dropped.
TEST(ScriptOutput, LinesAndErrorLines) {
    EXPECT_TRUE(output_lines(" \n\t\n").empty());
    EXPECT_THAT(output_lines("a\r\n\r\n\r\nb\n\n"), ElementsAre("a", "", "b"));
    EXPECT_THAT(output_lines("\n\nx\n  \n\ny"), ElementsAre("x", "  ", "y"));
    // The false rows are near misses: a count of zero, the plain plural without a colon, a
    // warning. They keep a successful build's summary from being shown as a failure.
    const std::pair<const char*, bool> lines[] = {
        {"TypeError: x is not a function", true},
        {" FAIL src/a.test.ts", true},
        {"Error: listen EADDRINUSE: address already in use :::3000", true},
        {"error TS2304: Cannot find name", true},
        {"npm ERR! missing script", true},
        {"\u2716 build broke", true},
        {"Unhandled promise rejection", true},
        {"error: 0", false},
        {"Build finished: 0 error(s), 2 warning(s)", false},
        {"warning: deprecated option", false},
        {"terror: nothing", true},  // \w* takes the t
        {"errors were seen earlier", false},
        {"\u00c9RROR: nope", false},  // not the word error
    };
    for (const auto& [line, error] : lines) EXPECT_EQ(looks_like_error(line), error) << line;
}

TEST(ScriptOutput, ErrorViewGroupsAndCounts) {
    std::string output;
    for (int i = 0; i < 20; ++i) output += (i == 0 || i == 10 ? "error: at " : "ok ") + std::to_string(i) + "\n";
    const ErrorLinesView view = error_lines_view(output, 80);
    EXPECT_EQ(view.count, 2u);
    EXPECT_EQ(view.text, "! error: at 0\n  ok 1\n  ok 2\n  \u2026\n! error: at 10\n  ok 11\n  ok 12");
    // The limit keeps the end of the finished view, here its last line, but the count still covers
    // both errors in the output.
    const ErrorLinesView last = error_lines_view(output, 1);
    EXPECT_EQ(last.text, "  ok 12");
    EXPECT_EQ(last.count, 2u);

    std::string near;
    for (int i = 0; i < 9; ++i) near += (i == 3 || i == 5 ? "error: " : "ok ") + std::to_string(i) + "\n";
    EXPECT_EQ(error_lines_view(near, 80).text, "! error: 3\n  ok 4\n! error: 5\n  ok 6\n  ok 7");
    EXPECT_EQ(error_lines_view("ok\nerror: end", 80).text, "! error: end");
    // marked_tail does no grouping: it takes the last two lines as they are and only adds the
    // marks.
    EXPECT_EQ(marked_tail("a\nerror: b\nc\n", 2), "! error: b\n  c");
    EXPECT_EQ(marked_tail("", 2), "");
}

// Durations round down, and a smaller unit of zero is left out, so 3600000 gives "1h". The task
// tools have another duration_text, outside the scripts namespace, which gives "1h 0m" for the
// same value.
TEST(ScriptOutput, DurationsAndRunPhrases) {
    const std::pair<std::int64_t, const char*> durations[] = {
        {59999, "59s"}, {60000, "1m"}, {3599999, "59m"}, {3600000, "1h"}, {5400000, "1h 30m"}, {-5, "0s"},
    };
    for (const auto& [ms, text] : durations) EXPECT_EQ(scripts::duration_text(ms), text) << ms;

    // The members are dir, script, state, start, end, exit code and url, with times in
    // milliseconds, and the second argument of run_phrase is the current time. So 13000 - 1000
    // gives 12s, and 193000 - 13000 gives 3m ago.
    scripts::Run done{"", "build", "done", 1000, 13000, std::nullopt, std::nullopt};
    EXPECT_EQ(scripts::run_phrase(done, 193000), "finished cleanly (exit 0) after 12s, 3m ago");
    scripts::Run failed{"", "build", "failed", std::nullopt, std::nullopt, 1, std::nullopt};
    EXPECT_EQ(scripts::run_phrase(failed, 5000), "FAILED, exit code 1");
    scripts::Run served{"", "dev", "running", 1000, std::nullopt, std::nullopt, "http://localhost:5173"};
    EXPECT_EQ(scripts::run_phrase(served, 4000), "running for 3s at http://localhost:5173");
    scripts::Run other{"", "dev", "paused", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(scripts::run_phrase(other, 0), "paused");

    // Whole numbers from zero up are clamped to 1 through 120 seconds. A negative number, a
    // fraction or a string is not clamped but replaced by the default of 10, so -3 does not become
    // 1.
    const std::pair<nlohmann::json, std::uint64_t> waits[] = {
        {{{"wait", 0}}, 1}, {{{"wait", 500}}, 120}, {{{"wait", -3}}, 10}, {{{"wait", 2.5}}, 10}, {{{"wait", "30"}}, 10},
    };
    for (const auto& [args, seconds] : waits) EXPECT_EQ(scripts::read_wait(args), seconds) << args.dump();
}

// An empty package name and a missing one differ. "root" in either case shown and "." become "",
// the root package; "/" and blanks count as nothing given. In choose_package, nullopt searches all
// packages, while "" looks in the root alone.
TEST(ScriptOutput, TargetsAndPackages) {
    const auto target = [](nlohmann::json args) { return scripts::read_script_target(args).value(); };
    EXPECT_EQ(target({{"script", " dev "}, {"package", " /studio/ "}}).package, "studio");
    for (const char* root : {"ROOT", "root", "."}) EXPECT_EQ(target({{"script", "d"}, {"package", root}}).package, "");
    for (const char* none : {"/", "   "}) EXPECT_EQ(target({{"script", "d"}, {"package", none}}).package, std::nullopt);

    scripts::Listing listing;
    listing.packages = {{"", "npm", {{"dev", "vite"}}}, {"studio", "pnpm", {{"dev", "vite"}, {"test", "vitest"}}}};
    // Both packages declare dev, so the choice is handed back to the caller instead of taking the
    // first. Only studio declares test, so that name needs no package.
    EXPECT_EQ(scripts::choose_package(listing, {"dev", std::nullopt}).error().display(),
              "Invalid argument: more than one package declares 'dev': root, studio; say which with package.");
    EXPECT_EQ(scripts::choose_package(listing, {"test", std::nullopt}).value(), "studio");
    EXPECT_EQ(scripts::choose_package(listing, {"test", ""}).error().display(),
              "Invalid argument: no package.json in 'root' declares a script named 'test'; list_scripts shows them "
              "all. Only declared scripts can be run, by name.");
}

}  // namespace
}  // namespace quorvane::agent_tools
