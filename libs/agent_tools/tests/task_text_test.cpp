// The pure pieces of the task tools: caps, times, masking, the one-line
// summaries, the lookup of a task and the daemon's refusal sentences.
#include <quorvane/agent_tools/tasks/daemon_client.hpp>
#include <quorvane/agent_tools/tasks/task_client.hpp>
#include <quorvane/agent_tools/tasks/task_text.hpp>
#include <quorvane/agent_tools/tasks/task_tools.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quorvane::agent_tools {
namespace {

using nlohmann::json;

// A std::string, so that it can be placed in JSON values and joined to literals with +.
const std::string kHidden(kHiddenValue);

TEST(TaskText, CapsIndentsAndDurations) {
    EXPECT_EQ(cap_text("0123456789", 10), "0123456789");
    EXPECT_EQ(cap_text("0123456789ab", 10), "0123456789\u2026 (2 more characters)");
    // The cap counts bytes and never splits a character. The text has 12 bytes and a cut at 10
    // would fall inside é, so it moves back to 9 and 12 - 9 = 3 are reported as left.
    EXPECT_EQ(cap_text("012345678\u00e9b", 10), "012345678\u2026 (3 more characters)");  // é spans bytes 9-10
    // A final newline adds no extra line and carriage returns are dropped, but empty lines inside
    // the text do get the indent.
    EXPECT_EQ(indent_lines("a\r\nb\n"), "  a\n  b");
    EXPECT_EQ(indent_lines(""), "");
    EXPECT_EQ(indent_lines("\n\nx"), "  \n  \n  x");
    // Below a minute the value is rounded to a tenth, so 59999 gives "60.0s" and not "1m 0s". From
    // a minute on it is cut down to two units: 25 hours and 61 seconds become "25h 1m", with no
    // step up to days.
    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "0.0s"},       {12345, "12.3s"},     {59999, "60.0s"},   {60000, "1m 0s"},
        {125000, "2m 5s"}, {3599999, "59m 59s"}, {3600000, "1h 0m"}, {(25 * 3600 + 61) * 1000LL, "25h 1m"},
    };
    for (const auto& [ms, text] : durations) EXPECT_EQ(duration_text(ms), text) << ms;
    for (const char* plain : {"src/main.rs", "a=b,c@d:e%f+g", "-x_1"}) EXPECT_TRUE(is_plain_shell_word(plain)) << plain;
    // The empty word is not plain, since unquoted it would vanish from a command line. Non-ASCII
    // letters are not plain either.
    for (const char* quoted : {"", "a b", "\u00e9t\u00e9", "$HOME"})
        EXPECT_FALSE(is_plain_shell_word(quoted)) << quoted;
}

// Below env every value is hidden and the keys stay; headers given as a string is hidden whole.
// Other members are judged by name, ignoring case and matching within the word, so "monkey" is
// hidden because it contains "key". An object under such a name is walked instead of replaced:
// Token keeps its id and loses only its secret.
TEST(TaskText, MaskingHidesSecretsAndKeepsTheInput) {
    const json input = {{"env", {{"PATH", "/bin"}}},
                        {"headers", "Bearer x"},
                        {"api_key", "sk"},
                        {"Token", {{"id", 1}, {"secret", "s"}}},
                        {"name", "n"},
                        {"monkey", 3},
                        {"list", {{{"password", "p"}}}}};
    // Taken before the call, to show that masking works on a copy and leaves the caller's task as
    // it was.
    const json copy = input;
    const json masked = mask_secrets(input);
    EXPECT_EQ(input, copy);
    EXPECT_EQ(masked, (json{{"env", {{"PATH", kHidden}}},
                            {"headers", kHidden},
                            {"api_key", kHidden},
                            {"Token", {{"id", 1}, {"secret", kHidden}}},
                            {"name", "n"},
                            {"monkey", kHidden},
                            {"list", {{{"password", kHidden}}}}}));
    // Object keys are sorted by byte value, so the capital T comes before the lower-case names.
    EXPECT_TRUE(compact_json(masked).starts_with("{\"Token\":"));
}

TEST(TaskText, TaskSummaries) {
    // The order of the checks decides: the first task is archived, proposed and enabled all at
    // once, and archived wins. Only a JSON true means on; the string "true" is off.
    const std::vector<std::pair<json, std::string>> states = {
        {{{"archived_at", "x"}, {"proposal", {{"by", "a"}}}, {"enabled", true}}, "archived"},
        {{{"proposal", {{"by", "a"}}}}, "proposed, waiting for the user's approval"},
        {{{"enabled", true}}, "on"},
        {{{"enabled", "true"}}, "off"},
        {nullptr, "off"},
    };
    for (const auto& [task, word] : states) EXPECT_EQ(task_state_word(task), word) << task.dump();
    // The project is shown by the last part of its path, after a trailing slash is removed. For
    // "/" nothing is left after the word project, and backslashes do not separate, so that path is
    // shown whole.
    const std::vector<std::pair<json, std::string>> scopes = {
        {"/home/u/shop/", "project shop"},
        {"shop", "project shop"},
        {"", "global"},
        {nullptr, "global"},
        {"/", "project "},
        {"C:\\w\\shop", "project C:\\w\\shop"},
    };
    for (const auto& [project, text] : scopes) {
        EXPECT_EQ(task_scope_text({{"scope", {{"project", project}}}}), text) << project.dump();
    }
    // The status must be exactly "pending"; with a capital letter there is no pending change.
    // Underscores in the action are shown as spaces.
    EXPECT_EQ(pending_change_text({{"change_request", {{"status", "Pending"}}}}), std::nullopt);
    EXPECT_EQ(pending_change_text({{"change_request", {{"status", "pending"}, {"change", {{"action", "run_now"}}}}}}),
              "run now");
    EXPECT_EQ(pending_change_text(
                  {{"change_request", {{"status", "pending"}, {"by", "agent:a"}, {"change", {{"action", "edit"}}}}}}),
              "edit, asked by agent:a");
}

// Members are compared exactly: the zone is added for "utc" but not for "UTC", and "START" is not
// "start", so that trigger reads as "ends". A known type with a missing or wrongly typed member
// shows ?, and anything else is printed as compact JSON.
TEST(TaskText, TriggerAndProblemLines) {
    const std::vector<std::pair<json, std::string>> triggers = {
        {{{"type", "cron"}, {"expr", "0 9 * * 1-5"}, {"tz", "utc"}}, "cron `0 9 * * 1-5` UTC"},
        {{{"type", "cron"}, {"expr", "0 9 * * 1-5"}, {"tz", "UTC"}}, "cron `0 9 * * 1-5`"},
        {{{"type", "cron"}}, "cron `?`"},
        {{{"type", "task"}, {"task", "nightly-build"}, {"on", "start"}}, "when task `nightly-build` starts"},
        {{{"type", "task"}, {"on", "START"}}, "when task `?` ends"},
        {{{"type", "webhook"}, {"slug", 7}}, "webhook `?`"},
        {{{"type", "event"}, {"topic", "build.done"}}, "event `build.done`"},
        {{{"type", "manual"}}, "{\"type\":\"manual\"}"},
        {"daily", "\"daily\""},
        {{{"type", 5}}, "{\"type\":5}"},
    };
    for (const auto& [trigger, phrase] : triggers) EXPECT_EQ(trigger_phrase(trigger), phrase) << trigger.dump();
    // Triggers that are not a list count as none.
    EXPECT_EQ(task_fires_text({{"triggers", json::object()}}), "by hand only");
    // The prefix "runner error: " is removed as often as it stands at the front, twice in the
    // second row, but stays in the middle of a message. Without a field the problem is put down to
    // the task.
    const std::vector<std::pair<json, std::string>> problems = {
        {{{"field", "triggers[0].expr"}, {"message", "runner error: bad"}}, "triggers[0].expr: bad"},
        {{{"message", "runner error: runner error: x"}}, "task: x"},
        {{{"field", "payload"}}, "payload: ?"},
        {3, "task: ?"},
        {{{"field", "f"}, {"message", "a runner error: b"}}, "f: a runner error: b"},
    };
    for (const auto& [problem, line] : problems) EXPECT_EQ(problem_line(problem), line) << problem.dump();
}

TEST(TaskText, RunLines) {
    // The brackets hold whatever details there are, joined by semicolons; an empty reason adds
    // none. A run closed by the sweeper gets a sentence of its own, because its end time is only a
    // bound.
    const std::vector<std::pair<json, std::string>> states = {
        {{{"state", "succeeded"}}, "succeeded"},
        {{{"state", "failed"}, {"exit_code", 1}, {"message", "boom"}}, "failed (exit 1; boom)"},
        {{{"state", "skipped"}, {"reason", ""}}, "skipped"},
        {{{"state", "timed_out"}}, "timed out"},
        {{{"state", "errored"}, {"reaped_by", "sweeper"}},
         "errored, but nobody saw it end: the sweeper closed it, so its end time is a bound"},
        {json::object(), "unknown"},
    };
    for (const auto& [state, text] : states) EXPECT_EQ(run_state_text(state), text) << state.dump();
    // The cause may be an object with a type or just the type as a string. The source follows in
    // brackets, which stay empty if there is none; with no cause, the source stands alone.
    const std::vector<std::pair<json, std::string>> causes = {
        {{{"source", "hook"}, {"cause", {{"type", "webhook"}}}}, "webhook (hook)"},
        {{{"cause", {{"type", "manual"}}}}, "by hand ()"},
        {{{"source", "ui"}, {"cause", "manual"}}, "by hand (ui)"},
        {{{"source", "s"}}, "s"},
        {{{"cause", {{"type", "task"}, {"task", "a"}, {"on", "start"}, {"link", 3}}}},
         "when task `a` started (link 3)"},
        {{{"cause", {{"type", "event"}}}}, "on event `?`"},
    };
    for (const auto& [fired, text] : causes) EXPECT_EQ(fire_cause_text(fired), text) << fired.dump();
    // A missing start and trigger leave their places empty instead of shifting the line. The cost
    // has two decimals here, so 0.004 shows as $0.00; the full run record below uses four.
    EXPECT_EQ(run_summary_line({{"id", "r"}, {"usage", {{"tool_calls", 0}, {"cost_usd", 0.004}}}}),
              "r \u2014 , unknown,  \u00b7 0 tool calls, $0.00");
}

TEST(TaskClient, ListsLookupsAndZones) {
    // An entry without a doc is dropped, but a doc that is null is kept, so users of this list
    // have to cope with null tasks.
    EXPECT_EQ(
        task_docs(json_list_field({{"tasks", {{{"doc", {{"id", "a"}}}}, {{"x", 1}}, {{"doc", nullptr}}}}}, "tasks")),
        (std::vector<json>{{{"id", "a"}}, nullptr}));
    // A member that is not a list reads as empty, while a bare array is taken as the list itself.
    EXPECT_TRUE(json_list_field({{"tasks", json::object()}}, "tasks").empty());
    EXPECT_EQ(json_list_field(json::array({1}), "tasks").size(), 1u);

    const std::vector<json> docs = {{{"id", "b1"}, {"name", "Backup"}},
                                    {{"id", "b2"}, {"name", " backup "}},
                                    {{"id", "Nightly"}, {"name", "x"}},
                                    {{"id", "n"}, {"name", "Nightly Run"}}};
    // The id is compared exactly and the name without regard to case or outer blanks. "Nightly"
    // hits the third task's id, but "nightly" hits nothing: its case differs from that id, and
    // "Nightly Run" is not an equal name. Two equal names are refused with both ids, so that no
    // task is picked by chance.
    EXPECT_EQ(find_task(docs, " nightly run ")->at("id"), "n");
    EXPECT_EQ(find_task(docs, "Nightly")->at("id"), "Nightly");
    EXPECT_EQ(find_task(docs, "BACKUP").error().display(),
              "Invalid argument: 2 tasks are named \"BACKUP\"; ask again by id: b1, b2");
    EXPECT_EQ(find_task(docs, "nightly").error().display(),
              "Invalid argument: no task has the id or name \"nightly\" \u2014 list_tasks shows them (all: true for "
              "every project)");

    // The argument is trimmed and put in lower case before it is compared, which is why the
    // refusal quotes europe/paris. Blanks only count as not given.
    EXPECT_EQ(read_timezone_arg({{"timezone", "UTC "}}).value(), tasks::CronZone::Utc);
    EXPECT_EQ(read_timezone_arg({{"timezone", "   "}}).value(), std::nullopt);
    EXPECT_EQ(read_timezone_arg({{"timezone", "Europe/Paris"}}).error().display(),
              "Invalid argument: timezone \"europe/paris\" \u2014 use \"local\" or \"utc\"");
}

// The sentence comes from the most specific text available: the detail string, then the message
// inside a detail object, then the whole body if that object has no message. A body that is not
// JSON is used trimmed, and an empty one falls back to the status code and its standard phrase. A
// 400 is an internal error just like a 500.
TEST(TaskDaemon, RefusalSentences) {
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {400, R"({"detail":"a task needs a name"})", "save the proposal: a task needs a name"},
        {400, R"({"detail":{"message":"m"}})", "save the proposal: m"},
        {400, R"({"detail":{"code":1}})", "save the proposal: {\"detail\":{\"code\":1}}"},
        {400, R"({"detail":42})", "save the proposal: 42"},
        {500, "", "save the proposal: HTTP 500 Internal Server Error"},
        {502, "  bad gateway  ", "save the proposal: bad gateway"},
    };
    for (const auto& [status, body, sentence] : cases) {
        const Error error = daemon_failure("save the proposal", status, body);
        EXPECT_EQ(error.kind, Error::Kind::Internal);
        EXPECT_EQ(error.message, sentence) << body;
    }
}

// TZ is fixed and tzset makes the C library read it again, so that local times cannot vary with
// the machine. The setting stays in force for tests that run later in the same process.
TEST(TaskRender, ATaskInFull) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Even a null task renders, with ? for its unknown parts. The empty list of runs says that it
    // has never run, which is different from the error passed in below.
    EXPECT_EQ(render_task(nullptr, std::vector<json>(), std::nullopt),
              "Task ? (id ?) \u2014 ?, off, global\nFires: by hand only\nRuns with no folder set\nIt has never run.\n"
              "read_task_run shows what a run did, step by step.");
    // Without a name the id takes its place. The timeout of 5400 seconds becomes 1h 30m. Model and
    // prompt have lines of their own, so the Payload line holds only what is left, with the env
    // value masked. The keys of the result shape come out sorted.
    const json agent = {
        {"id", "t"},
        {"kind", "agent"},
        {"enabled", true},
        {"payload", {{"model", "m"}, {"prompt", "one\ntwo"}, {"env", {{"K", "v"}}}, {"temperature", 1}}},
        {"execution", {{"workdir", "/w"}, {"timeout_secs", 5400}, {"overlap", "skip"}}},
        {"change_request", {{"status", "rejected"}, {"change", {{"action", "run_now"}}}}},
        {"result", {{"mode", "data"}, {"shape", {{"b", 1}, {"a", 2}}}}}};
    EXPECT_EQ(
        render_task(agent, std::unexpected(internal_error("read the runs: HTTP 502 Bad Gateway")), std::pair(3u, 1u)),
        "Task t (id t) \u2014 agent, on, global\n"
        "Last change asked: run now, rejected\n"
        "Fires: by hand only\n"
        "Runs in /w, stopped after 1h 30m, when it fires while still running: skip\n"
        "Model: m\n"
        "Memory: none \u2014 each run starts fresh (the user can give it one in the Task Manager)\n"
        "Prompt:\n  one\n  two\n"
        "Payload: {\"env\":{\"K\":\"" +
            kHidden +
            "\"},\"temperature\":1}\n"
            "Returns data (set_result), with the keys: a, b\n"
            "History: 3 runs, 1 of them executed\n"
            "Its runs could not be read: Internal error: read the runs: HTTP 502 Bad Gateway\n"
            "read_task_run shows what a run did, step by step.");
}

TEST(TaskRender, RunRecordSteps) {
    const json run = {{"id", "run-1-1"}, {"state", {{"state", "running"}}}, {"usage", {{"legs", 3}}}};
    // Tool steps come in two shapes, tool_finished and the BeforeToolCall and AfterToolCall pair,
    // and both render as arrows. A result without a success member counts as ok. From a custom
    // payload, type and run_id are left out; if nothing else remains, the word custom stands
    // alone. The run_started step has no line in the text.
    const std::vector<json> steps = {
        {{"seq", 7},
         {"event_type", "tool_finished"},
         {"payload", {{"name", "read_file"}, {"duration_ms", 12}, {"result_preview", "ok"}}}},
        {{"seq", 8},
         {"event_type", "BeforeToolCall"},
         {"payload", {{"node_id", "n1"}, {"tool_name", "grep"}, {"tool_args", "x"}}}},
        {{"seq", 9},
         {"event_type", "AfterToolCall"},
         {"payload", {{"node_id", "n1"}, {"tool_name", "grep"}, {"success", false}}}},
        {{"seq", 10}, {"event_type", "custom"}, {"payload", {{"type", "t"}, {"run_id", "r"}}}},
        {{"seq", 11}, {"event_type", "custom"}, {"payload", {{"type", "t"}, {"n", 1}}}},
        {{"event_type", "run_started"}},
    };
    // The last argument is the number of the step already seen: 6 makes the text say that the
    // record starts at step 7.
    EXPECT_EQ(render_run_record(run, steps, 6),
              "Run run-1-1 of task ? (id ?) \u2014 running\nStarted , \n"
              "Used: 3 model calls, 0 tool calls, 0 tokens in / 0 out, $0.0000\n"
              "(the record from step 7 on)\n\n"
              "7 \u2190 read_file ok, 12 ms: ok\n"
              "8 \u2192 [n1] grep(x)\n"
              "9 \u2190 [n1] grep error: \n"
              "10 custom\n"
              "11 custom: {\"n\":1}\n"
              "It is still running; read it again later for the rest.\n");
    // With -1 the record is read from its start, so an empty list means that no steps were
    // recorded. With 0 it only means that nothing came after that step, and the notice must not
    // appear.
    const json done = {{"id", "r"}, {"state", {{"state", "succeeded"}}}, {"output_tail", "out\n"}};
    EXPECT_TRUE(
        render_run_record(done, {}, -1)
            .ends_with(
                "No steps were recorded for this run (a shell task records only its output; an older run's record may have "
                "expired).\n\nIts output (the tail):\n  out\n"));
    EXPECT_FALSE(render_run_record(done, {}, 0).contains("No steps were recorded"));
}

}  // namespace
}  // namespace quorvane::agent_tools
