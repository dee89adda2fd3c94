// The scripts and stats tools through quorvane_tool_run --doors: scripted
// ScriptsDoor and StatsDoor answers, and the calls they logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "remote_tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// A door's script is a list of answers, each an object with "ok" or "err". This builds the common
// list of one success: ok(true) is [{"ok": true}].
json ok(json value) { return json::array({{{"ok", std::move(value)}}}); }

// A project with a single npm package whose dir is empty, which the tools' answers call "root".
// Both of its scripts are fixed, and only the runs differ between tests.
json listing(json runs) {
    return {{"packages",
             {{{"dir", ""},
               {"manager", "npm"},
               {"scripts", {{{"name", "build"}, {"command", "tsc"}}, {{"name", "dev"}, {"command", "vite"}}}}}}},
            {"runs", std::move(runs)}};
}

// Every text() or error() call writes the script file again and starts the program once; the first
// expects exit code 0, the second 1.
class ScriptToolRun : public DoorsToolRun {
protected:
    std::string text(const json& script, const std::string& tool, const json& args) {
        return text_of(call({"--doors", doors_file(script).string()}, tool, args));
    }
    std::string error(const json& script, const std::string& tool, const json& args) {
        return error_of(call({"--doors", doors_file(script).string()}, tool, args));
    }
    // Joins door and operation, as in "scripts.list", so a test can pin the order of the calls and
    // also that one was never made.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c["door"].get<std::string>() + "." + c["op"].get<std::string>());
        return out;
    }
};

TEST_F(ScriptToolRun, ErrorLinesOfARunsOutput) {
    std::string output;
    for (int i = 0; i < 20; ++i)
        output += (i == 0 || i == 10 ? "error TS2304: line " : "fine ") + std::to_string(i) + "\n";
    // The run lasts from 1000 to 13000 ms, hence the 12s in the answer. It has no exit_code, and
    // the state "done" alone is reported as exit 0.
    const json script = {
        {"scripts.list",
         ok(listing(
             {{{"dir", ""}, {"script", "build"}, {"state", "done"}, {"started_at", 1000}, {"ended_at", 13000}}}))},
        {"scripts.output", ok(output)}};
    const std::string answer = text(script, "read_script_output", {{"script", "build"}, {"errors_only", true}});
    EXPECT_TRUE(answer.starts_with("root/build: finished cleanly (exit 0) after 12s, ")) << answer;
    const std::string tail =
        " 2 lines of its recent output look like errors:\n"
        "! error TS2304: line 0\n  fine 1\n  fine 2\n  \u2026\n"
        "! error TS2304: line 10\n  fine 11\n  fine 12";
    EXPECT_TRUE(answer.ends_with(tail)) << answer;
    // The empty second argument is the dir of the root package.
    EXPECT_EQ(calls().back()["args"], (json{root().string(), "", "build", 262144}));

    // The listing holds a run of build only, so dev exists as a script but has no output to read.
    EXPECT_EQ(error(script, "read_script_output", {{"script", "dev"}}),
              "Invalid argument: 'dev' (root) has not been started since the project was opened, so it has no output. "
              "Start it with run_script.");
    // A name of blanks counts as empty.
    EXPECT_EQ(error(script, "read_script_output", {{"script", "  "}}),
              "Invalid argument: script is empty; name one, as list_scripts shows it ('dev').");
}

TEST_F(ScriptToolRun, RunningAndStoppingScriptsAreLeftAlone) {
    const json script = {{"scripts.list", ok(listing({{{"dir", ""}, {"script", "dev"}, {"state", "stopping"}}}))}};
    // The package is matched after dropping blanks and slashes and ignoring case, so " /ROOT/ "
    // still means the root package.
    EXPECT_EQ(text(script, "run_script", {{"script", "dev"}, {"package", " /ROOT/ "}}),
              "root/dev is already stopping. Left as it is; restart_script restarts it.");
    // Only the listing was asked for: nothing was started or stopped.
    EXPECT_THAT(ops(), ::testing::ElementsAre("scripts.list"));
}

TEST_F(ScriptToolRun, AFailedRunIsAnsweredWithItsErrorLines) {
    const json before = listing(json::array());
    const json after = listing({{{"dir", ""}, {"script", "build"}, {"state", "failed"}, {"exit_code", 1}}});
    // The two listings are answered in turn: the look before the start finds no run, and the look
    // after it finds the failed one.
    const json script = {{"scripts.list", {{{"ok", before}}, {{"ok", after}}}},
                         {"scripts.run", ok(nullptr)},
                         {"scripts.output", ok("compiling\nsrc/a.ts(1,1): error TS2322: no\nat a\ndone\n")}};
    const std::string answer = text(script, "run_script", {{"script", "build"}, {"wait", 5}});
    // "compiling" comes before the first error and is left out. The error's two following lines
    // end the output, so no ellipsis appears.
    EXPECT_EQ(answer,
              "root/build: FAILED, exit code 1. Lines that look like errors:\n"
              "! src/a.ts(1,1): error TS2322: no\n  at a\n  done");
    // The output is fetched last, after the second listing has shown the failure.
    EXPECT_THAT(ops(), ::testing::ElementsAre("scripts.list", "scripts.run", "scripts.list", "scripts.output"));
    EXPECT_EQ(calls()[1]["args"], (json{root().string(), "", "build"}));

    // An "err" answer makes the door call itself fail. The tool then exits with 1 and passes the
    // text on behind "Internal error: ", unlike a script that ran and failed, which is a normal
    // answer.
    const json refused = {{"scripts.list", ok(before)},
                          {"scripts.run", json::array({{{"err", "no folder \"x\" in the project"}}})}};
    EXPECT_EQ(error(refused, "run_script", {{"script", "build"}}), "Internal error: no folder \"x\" in the project");
}

TEST_F(ScriptToolRun, ListAndStop) {
    const json running =
        listing({{{"dir", ""}, {"script", "dev"}, {"state", "running"}, {"url", "http://localhost:5173"}}});
    // The third listing has no runs, which is how the stopped script disappears from view.
    const json script = {{"scripts.list", {{{"ok", running}}, {{"ok", running}}, {{"ok", listing(json::array())}}}},
                         {"scripts.output", ok("ready\nError: boom\n")},
                         {"scripts.stop", ok(true)}};
    const std::string list = text(script, "list_scripts", json::object());
    // The run has no started_at, so its duration is not predictable here. The text is checked up
    // to "running for " and again from the address on.
    EXPECT_THAT(list, HasSubstr("root (npm)\n  build: not run (tsc)\n  dev: running for "));
    EXPECT_TRUE(
        list.ends_with(" at http://localhost:5173; 1 line of its recent output looks like an error\n\n"
                       "1 script needs a look: read_script_output with errors_only shows the error lines."))
        << list;
    EXPECT_EQ(text(script, "stop_script", {{"script", "dev"}}), "root/dev stopped.");
    // Stopping something that never ran is answered in words with exit code 0, not as an error.
    EXPECT_EQ(text({{"scripts.list", ok(listing(json::array()))}}, "stop_script", {{"script", "build"}}),
              "root/build is not running: it has not been started since the project was opened.");
}

TEST_F(ScriptToolRun, SavedScripts) {
    // Agents are allowed to run this one, yet the dangerous mark wins.
    const json dangerous = {
        {"id", "s1"}, {"title", "Wipe"}, {"command", "rm -rf {dir}"}, {"dangerous", true}, {"agents_may_run", true}};
    const json fine = {{"id", "s2"},
                       {"title", "Who holds port"},
                       {"command", "lsof -i :{port}\necho done"},
                       {"shell", "powershell"},
                       {"params", {{"port", "3000"}}},
                       {"agents_may_run", true}};
    const json script = {{"scripts.list_saved", ok({dangerous, fine})},
                         {"scripts.list", ok(listing(json::array()))},
                         {"scripts.run_saved", ok(nullptr)},
                         {"scripts.save", ok(fine)}};
    // "wipe" finds the title "Wipe", so case does not matter; further down the same argument takes
    // the id "s2". The refusal is an ordinary answer with exit code 0.
    EXPECT_EQ(text(script, "run_saved_script", {{"script", "wipe"}}),
              "'Wipe' is the user's to run (it is marked dangerous): ask them to press Run on it in the Scripts "
              "window's Saved tab.");
    // Checked before the next call, which does run a saved script.
    EXPECT_THAT(ops(), ::testing::Not(::testing::Contains("scripts.run_saved")));

    // The door accepts the start, but the scripted listing never shows a run, so the tool can only
    // say that it does not see it.
    EXPECT_EQ(
        text(script, "run_saved_script", {{"script", "s2"}, {"params", {{"port", 8080}, {"x", "a b"}}}, {"wait", 1}}),
        "'Who holds port' was started, but the Studio does not list it: look again with list_scripts.");
    json run_saved;
    // Looked up by operation rather than taken from the end of the log, since the tool also
    // consults the listing.
    for (const auto& c : calls()) {
        if (c["op"] == "run_saved") run_saved = c["args"];
    }
    // Parameter values reach the door as strings: the number 8080 becomes "8080". The name x goes
    // along too, although the script declares only port.
    EXPECT_EQ(run_saved, (json{root().string(), "s2", {{"port", "8080"}, {"x", "a b"}}, false}));

    // A command of several lines gets one "$" line for each, and the parameters are listed with
    // their stored values.
    EXPECT_EQ(
        text(script, "list_saved_scripts", json::object()),
        "Wipe (id s1) \u2014  in root; DANGEROUS: the user's only\n  $ rm -rf {dir}\n"
        "Who holds port (id s2) \u2014 PowerShell in root; agents may run it\n  $ lsof -i :{port}\n  $ echo done\n"
        "  parameters: {port} = 3000");
    // The answer describes what the door returned, here the scripted s2, and not what was sent.
    EXPECT_EQ(text(script, "save_script",
                   {{"title", "Who holds port"},
                    {"command", "c"},
                    {"shell", " PWSH "},
                    {"folder", "./"},
                    {"dangerous", "yes"},
                    {"params", {{"port", 3000}}}}),
              "Saved 'Who holds port' (id s2), PowerShell in root. It is in the Scripts window's Saved tab. Agents may "
              "run it (run_saved_script); the user can turn that off.");
    // The input is normalised before it is saved: " PWSH " becomes "powershell", "./" becomes the
    // empty root dir and 3000 becomes "3000". The dangerous argument is not among the fields
    // passed on.
    EXPECT_EQ(calls().back()["args"][1], (json{{"command", "c"},
                                               {"dir", ""},
                                               {"params", {{"port", "3000"}}},
                                               {"shell", "powershell"},
                                               {"title", "Who holds port"}}));
    EXPECT_EQ(error(script, "save_script", {{"title", "t"}, {"command", "c"}, {"shell", "zsh"}}),
              "Invalid argument: shell is 'zsh'; send 'powershell', 'bash', 'cmd' or 'sh'.");
}

TEST_F(ScriptToolRun, StatsArgumentsAndAnswers) {
    const json script = {{"stats.query", ok({{"summary", "S"}, {"b", 1}, {"a", 2}})}, {"stats.session", ok(nullptr)}};
    // A metrics string is split at commas, trimmed, and loses blanks and repeats, so four pieces
    // become cost_usd and runs. The summary is printed first and the remaining fields follow as
    // one line of JSON with sorted keys.
    EXPECT_EQ(text(script, "stats_query", {{"metrics", "cost_usd, runs, , cost_usd"}, {"period", " today "}}),
              "S\n{\"a\":2,\"b\":1}");
    // The caller gave no limit; the tool filled in 50.
    EXPECT_EQ(calls().back()["args"][1],
              (json{{"limit", 50}, {"metrics", {"cost_usd", "runs"}}, {"window", {{"period", "today"}}}}));

    // Each row pairs arguments with the sentence that refuses them. The edges are a metrics value
    // of the wrong type, which counts as none, five metrics against a maximum of four, "Today"
    // failing on its capital although blanks around "today" are accepted, and a month without its
    // leading zero.
    const std::vector<std::pair<json, std::string>> refusals = {
        {{{"metrics", "runs"}, {"group_by", "tool"}},
         "\"runs\" can't be split by tool: only tool_calls and tool_errors split by tool \u2014 ask for it in a "
         "separate query"},
        {{{"metrics", {"prompts"}}, {"group_by", "model"}},
         "\"prompts\" can't be split by model: provider and model belong to runs, not to prompts or tool calls "
         "\u2014 ask for it in a separate query"},
        {{{"metrics", {"tool_calls", "prompts"}}, {"model", "opus"}},
         "the provider and model filters apply to run measures only, not to tool_calls, prompts"},
        {{{"metrics", 3}}, "give at least one metric, e.g. [\"cost_usd\"]"},
        {{{"metrics", {"runs", "sessions", "prompts", "cost_usd", "tool_calls"}}}, "at most 4 metrics in one query"},
        {{{"metrics", "runs"}, {"period", "Today"}},
         "period \"Today\" is not one of: today, yesterday, 7d, 30d, 90d, this_week, last_week, this_month, "
         "last_month, this_year, all"},
        {{{"metrics", "runs"}, {"from", "2026-1-16"}}, "from \"2026-1-16\" is not a day like 2026-10-16"},
    };
    for (const auto& [args, sentence] : refusals) {
        EXPECT_EQ(error(script, "stats_query", args), "Invalid argument: " + sentence) << args.dump();
    }
    // The door answers null for an unknown session. The tool turns that into advice with exit code
    // 0 and quotes the title without its blanks.
    EXPECT_EQ(text(script, "session_detail", {{"session", " refactor "}}),
              "no session has the id or a title containing \"refactor\" \u2014 list_sessions shows them");
}

}  // namespace
}  // namespace quorvane::tool_run_test
