// The task tools through quorvane_tool_run: reading tasks and runs from the
// remote service, proposing tasks and changes through the task daemon.
#include <quorvane/testing/private_network.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "remote_tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The port is fixed, so tests cannot move to a free one. That is why SetUp asks for a private
// network, where nothing else can hold it.
constexpr std::uint16_t kDaemonPort = 8056;

// Builds a task document in the form the daemon lists. `extra` replaces top-level keys whole and
// does not merge into them: an extra payload of {"api_key": "k"} would leave no "cmd" behind.
json daemon_task(const std::string& id, const std::string& name, bool enabled, const json& extra = json::object()) {
    json task = {{"schema_version", 1},
                 {"id", id},
                 {"name", name},
                 {"kind", "shell"},
                 {"payload", {{"cmd", "make"}}},
                 {"execution", {{"timeout_secs", 600}}},
                 {"triggers", json::array()},
                 {"enabled", enabled},
                 {"origin", {{"created_by", "user"}, {"created_at", "2025-01-01T00:00:00Z"}}}};
    task.update(extra);
    return task;
}

class TaskToolRun : public MemoryToolRun {
protected:
    // The fake's threads answer with this fixture's members, some declared
    // after it: they stop before those members go.
    ~TaskToolRun() override {
        // daemon_ is null in a test that never started it, and also when SetUp skipped.
        if (daemon_) daemon_->stop();
    }

    void SetUp() override {
        if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace";
        sign_in();
        // The tool reads its token from this file. The newline is not part of it: the header is
        // later expected to be exactly "door-7".
        home_.write(".quorvane/tasks/door-token", "door-7\n");
    }
    // The daemon stand-in on its fixed address; routes as for the service.
    void start_daemon() {
        // value() throws when the port cannot be taken, so a test does not go on without its
        // daemon.
        daemon_ = FakeHttpServer::start(kDaemonPort).value();
        daemon_->set_responder([this](const RecordedRequest& request) {
            std::lock_guard lock(daemon_mutex_);
            // Routes are keyed by method and full target, query included; a request without a
            // route gets an empty 404.
            auto it = daemon_routes_.find(request.method + " " + request.target);
            if (it == daemon_routes_.end()) return FakeReply::text("", 404);
            FakeReply reply = it->second.front();
            // Replies are used up in order until one is left, and that one repeats: with two
            // lists, the first GET gets the first and every later GET the second.
            if (it->second.size() > 1) it->second.erase(it->second.begin());
            return reply;
        });
    }
    // Replaces all replies of the line, so a test can change an answer midway. `replies` must not
    // be empty, since the responder takes its front.
    void daemon_route(const std::string& line, std::vector<FakeReply> replies) {
        std::lock_guard lock(daemon_mutex_);
        daemon_routes_[line] = std::move(replies);
    }
    void daemon_json(const std::string& line, const json& body, int status = 200) {
        daemon_route(line, {FakeReply::json(body.dump(), status)});
    }
    // Needs start_daemon() first. Requests add up over the whole test, so a count here includes
    // those of earlier calls.
    std::vector<RecordedRequest> daemon_seen(const std::string& line) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : daemon_->requests()) {
            if (r.method + " " + r.target == line) out.push_back(r);
        }
        return out;
    }
    // The service wraps each task as {"doc": ...}, whereas the daemon lists the bare documents.
    void account_tasks(const json& docs) {
        json tasks = json::array();
        for (const auto& doc : docs) tasks.push_back({{"doc", doc}});
        route_json("GET /api/v1/tasks", {{"tasks", tasks}});
    }

    std::unique_ptr<FakeHttpServer> daemon_;
    // Guards daemon_routes_, which the test thread fills while the daemon's threads read it and
    // use up replies.
    std::mutex daemon_mutex_;
    std::map<std::string, std::vector<FakeReply>> daemon_routes_;
};

TEST_F(TaskToolRun, ProposeChecksThenSavesUnderTheNextFreeId) {
    start_daemon();
    // "Report" gives the id "report", which is taken, as is "report-2", so the next free one is
    // "report-3".
    daemon_json("GET /api/tasks", {daemon_task("report", "Report", true), daemon_task("report-2", "Report", true)});
    daemon_json("POST /api/tasks/validate", {{"ok", true}});
    // Only this id has a save route; a save under any other would get a 404.
    daemon_json("PUT /api/tasks/report-3", {{"ok", true}});
    const Outcome out = call({"--agent", "a1"}, "propose_task",
                             {{"name", "Report"}, {"kind", "shell"}, {"reason", "r"}, {"command", "make"}});
    const std::string text = text_of(out);
    EXPECT_TRUE(text.starts_with("Proposed \"Report\" (id report-3) \u2014 a shell task, by hand only.")) << text;
    // Equal names are allowed and only noted; the ids are what must differ.
    EXPECT_THAT(text, HasSubstr("Note: a task with this name already exists (id report)"));
    EXPECT_EQ(out.answer["data"]["proposal"]["runs"], "make");

    const auto checks = daemon_seen("POST /api/tasks/validate");
    const auto saves = daemon_seen("PUT /api/tasks/report-3");
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(saves.size(), 1u);
    // The daemon must be asked about exactly what is then stored, so the two bodies are compared
    // as text.
    EXPECT_EQ(checks[0].body, saves[0].body);
    EXPECT_EQ(saves[0].headers.get("x-quorvane-tasksd-token"), "door-7");
    const json doc = json::parse(saves[0].body);
    // A proposal is stored switched off.
    EXPECT_EQ(doc["enabled"], false);
    EXPECT_EQ(doc["schema_version"], 1);
    // No timeout_minutes was given, so this is the default of ten minutes.
    EXPECT_EQ(doc["execution"]["timeout_secs"], 600);
    EXPECT_EQ(doc["execution"]["overlap"], "skip");
    EXPECT_EQ(doc["execution"]["workdir"], root().string());
    EXPECT_EQ(doc["payload"], (json{{"cmd", "make"}}));
    // The name comes from the --agent flag; without the flag it is plain "agent". There is no
    // --conversation flag here, so that id is null.
    EXPECT_EQ(doc["proposal"]["by"], "agent:a1");
    EXPECT_TRUE(doc["proposal"]["conversation_id"].is_null());
    // Both fields come from one reading of the clock; two readings could differ.
    EXPECT_EQ(doc["origin"]["created_at"], doc["proposal"]["proposed_at"]);
    EXPECT_TRUE(doc["origin"]["created_at"].get<std::string>().ends_with("+00:00"));
}

TEST_F(TaskToolRun, AnIdTakenBetweenTheCheckAndTheSaveIsNotOverwritten) {
    start_daemon();
    // The first list is empty, so "nightly" looks free. The second, read before the save, shows it
    // taken by another task, so the id has to be chosen again.
    daemon_route("GET /api/tasks", {FakeReply::json(json::array().dump()),
                                    FakeReply::json(json::array({daemon_task("nightly", "Other", true)}).dump())});
    daemon_json("POST /api/tasks/validate", json::object());
    daemon_json("PUT /api/tasks/nightly-2", json::object());
    EXPECT_THAT(text_of(call({}, "propose_task",
                             {{"name", "Nightly"},
                              {"kind", "agent"},
                              {"reason", "r"},
                              {"prompt", "p"},
                              {"schedule", "0 6 * * *"},
                              {"timezone", "UTC"},
                              {"scope", "global"}})),
                HasSubstr("(id nightly-2) \u2014 a agent task, on schedule `0 6 * * *` UTC."));
    const json doc = json::parse(daemon_seen("PUT /api/tasks/nightly-2").at(0).body);
    EXPECT_EQ(doc["id"], "nightly-2");
    // The zone is stored in lower case although the sentence to the user says "UTC".
    EXPECT_EQ(doc["triggers"], (json{{{"expr", "0 6 * * *"}, {"type", "cron"}, {"tz", "utc"}}}));
    // A global task is stored with an empty scope object, not with the word "global".
    EXPECT_EQ(doc["scope"], json::object());
    EXPECT_EQ(doc["proposal"]["by"], "agent");
    // Had the first choice of id been kept, this save would have replaced the other task.
    EXPECT_TRUE(daemon_seen("PUT /api/tasks/nightly").empty());
}

TEST_F(TaskToolRun, ProblemsRefusalsAndAnAbsentDaemon) {
    // Runs before start_daemon(), so nothing listens on the port. The text in brackets is the
    // system's own reason, hence the pattern.
    EXPECT_THAT(error_of(call({}, "propose_task", {{"name", "R"}, {"kind", "shell"}, {"reason", "r"}})),
                ::testing::MatchesRegex("Internal error: read the Task Manager: the Task Manager service is not "
                                        "running on this machine \\(.+\\) \u2014 tell the user the task could not be "
                                        "proposed until it is"));

    start_daemon();
    daemon_json("GET /api/tasks", json::array());
    // The problems come with status 200, so the tool has to look into the body and cannot go by
    // the status alone.
    daemon_json("POST /api/tasks/validate",
                {{"problems",
                  {{{"field", "payload.cmd"}, {"message", "runner error: runner error: cmd is empty"}},
                   {{"message", "no schedule"}}}}});
    // "Shell" is accepted as "shell". The repeated "runner error: " prefix is cut from the
    // message, and a problem without a field is put under "task".
    EXPECT_EQ(error_of(call({}, "propose_task", {{"name", "R"}, {"kind", "Shell"}, {"reason", "r"}})),
              "Invalid argument: nothing was proposed \u2014 the task could not run as written:\n\u2022 payload.cmd: "
              "cmd is empty\n\u2022 task: no schedule\nFix these and propose again.");
    // "R" gives the id "r", so this is where a save would have gone.
    EXPECT_TRUE(daemon_seen("PUT /api/tasks/r").empty());

    // Unlike the kind, the scope is case-sensitive: "Global" is refused. The zone is quoted in
    // lower case. 1441 is one minute past the limit of a day, 24 * 60 = 1440.
    const std::vector<std::pair<json, std::string>> refusals = {
        {{{"kind", "shell"}, {"reason", "r"}}, "\"name\" is required"},
        {{{"name", "n"}, {"kind", "flow"}, {"reason", "r"}},
         "kind \"flow\" can't be proposed \u2014 use \"agent\", \"shell\" or \"api\""},
        {{{"name", "n"}, {"kind", "agent"}, {"reason", "r"}, {"prompt", "p"}, {"command", "c"}},
         "\"command\" belongs to shell tasks, not agent ones"},
        {{{"name", "n"}, {"kind", "shell"}, {"reason", "r"}, {"memory", "new"}},
         "memory is for agent tasks \u2014 a shell task has none"},
        {{{"name", "n"}, {"kind", "shell"}, {"reason", "r"}, {"scope", "Global"}},
         "scope \"Global\" \u2014 use \"project\" or \"global\""},
        {{{"name", "n"}, {"kind", "shell"}, {"reason", "r"}, {"timeout_minutes", 1441}},
         "timeout_minutes 1441 \u2014 give 1 to 1440"},
        {{{"name", "n"}, {"kind", "shell"}, {"reason", "r"}, {"timezone", "Europe/Paris"}},
         "timezone \"europe/paris\" \u2014 use \"local\" or \"utc\""},
    };
    // The validate route still answers with problems, so getting one of these sentences shows that
    // the arguments are checked before the daemon is asked to validate.
    for (const auto& [args, sentence] : refusals) {
        EXPECT_EQ(error_of(call({}, "propose_task", args)), "Invalid argument: " + sentence) << args.dump();
    }
    // A refused save names the daemon's own words.
    daemon_json("POST /api/tasks/validate", json::object());
    // Here "detail" is an object with a message; in the 409 test further down it is a plain
    // string. The tool reads both.
    daemon_json("PUT /api/tasks/r", {{"detail", {{"message", "disk full"}}}}, 507);
    EXPECT_EQ(error_of(call({}, "propose_task", {{"name", "R"}, {"kind", "shell"}, {"reason", "r"}})),
              "Internal error: save the proposal: disk full");
}

// Another local user's program that took the daemon's fixed port first is
// sent neither the door token nor a document: the tool says why.
TEST_F(TaskToolRun, AnotherUsersProgramOnTheDaemonPortIsSentNothing) {
    // The listening socket is its creator's: made under another effective user id.
    ASSERT_EQ(::seteuid(65534), 0);
    start_daemon();
    // Only the effective id was changed, so a test started as root can go back to 0. The tool then
    // runs as root and finds the port held by uid 65534.
    ASSERT_EQ(::seteuid(0), 0);
    // All routes would succeed, so a refusal can only come from the check of who owns the port.
    daemon_json("GET /api/tasks", json::array());
    daemon_json("POST /api/tasks/validate", {{"ok", true}});
    daemon_json("PUT /api/tasks/r", {{"ok", true}});
    EXPECT_EQ(
        error_of(call({}, "propose_task", {{"name", "R"}, {"kind", "shell"}, {"reason", "r"}, {"command", "make"}})),
        "Internal error: read the Task Manager: port 8056 of 127.0.0.1 is held by a program of another user "
        "(uid 65534), so nothing was sent to it \u2014 tell the user the task could not be proposed until the "
        "Task Manager service runs there");
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(daemon_->requests().empty()) << daemon_->requests().front().target;
}

TEST_F(TaskToolRun, ChangeRequestsKeepTheDocumentAsTheDaemonHasIt) {
    start_daemon();
    // x_extra is a field the tool has no use for; it checks that a document is saved back with
    // everything it came with.
    json archived =
        daemon_task("old", "Old", false, {{"archived_at", "2025-02-01T00:00:00Z"}, {"x_extra", {{"k", 1}}}});
    // One task for each state that limits a request: switched off, archived, and still a proposal.
    daemon_json("GET /api/tasks",
                {daemon_task("off", "Nightly", false), archived,
                 daemon_task("prop", "Prop", false,
                             {{"proposal", {{"by", "agent"}, {"proposed_at", "2025-01-01T00:00:00Z"}}}})});
    daemon_json("PUT /api/tasks/old", json::object());
    const std::vector<std::string> flags = {"--conversation", "c9"};
    // Both the task name and the change are matched without regard to case: "nightly" finds
    // "Nightly", and "Run" is understood.
    EXPECT_EQ(error_of(call(flags, "propose_task_change", {{"task", "nightly"}, {"change", "Run"}, {"reason", "r"}})),
              "Invalid argument: \"Nightly\" is off, so it could not run \u2014 propose \"enable\" instead");
    // "bogus" is no valid change, yet the answer is about the proposal: the state of the task is
    // looked at first.
    EXPECT_EQ(error_of(call(flags, "propose_task_change", {{"task", "prop"}, {"change", "bogus"}, {"reason", "r"}})),
              "Invalid argument: \"Prop\" is still a proposal waiting for the user's approval \u2014 it can't be "
              "changed until they decide");
    EXPECT_EQ(error_of(call(flags, "propose_task_change", {{"task", "Old"}, {"change", "enable"}, {"reason", "r"}})),
              "Invalid argument: \"Old\" is archived \u2014 the user put it away. Tell them; only they can restore it "
              "(Task Manager \u2192 Archived)");

    // An archived task may be deleted, though it could not be enabled just above.
    const Outcome out = call(flags, "propose_task_change", {{"task", "old"}, {"change", "delete"}, {"reason", "tidy"}});
    ASSERT_EQ(out.exit_code, 0) << out.answer.dump();
    EXPECT_TRUE(text_of(out).starts_with("Asked to delete \"Old\" (id old). Nothing changes until the user approves"));
    EXPECT_EQ(out.answer["data"]["change"]["lines"], (json{"delete it (its run history stays)"}));
    const auto saves = daemon_seen("PUT /api/tasks/old");
    ASSERT_EQ(saves.size(), 1u);
    const json saved = json::parse(saves[0].body);
    EXPECT_EQ(saved["x_extra"], (json{{"k", 1}}));
    // The document itself is not touched, not even to clear the archive date; the wish is held in
    // change_request alone.
    EXPECT_EQ(saved["archived_at"], "2025-02-01T00:00:00Z");
    const json& request = saved["change_request"];
    EXPECT_EQ(request["status"], "pending");
    EXPECT_EQ(request["change"], (json{{"action", "delete"}}));
    EXPECT_EQ(request["conversation_id"], "c9");
    EXPECT_EQ(request["reason"], "tidy");
    EXPECT_TRUE(request["id"].get<std::string>().starts_with("cr-"));
    // A delete leaves nothing to run, so the daemon is not asked to validate.
    EXPECT_TRUE(daemon_seen("POST /api/tasks/validate").empty());
}

TEST_F(TaskToolRun, AnEditIsCheckedOnAPatchedCopyAndCarriedInTheRequest) {
    start_daemon();
    // Two triggers, so that taking the schedule away can be told from taking all triggers away.
    json task =
        daemon_task("n", "Nightly", true,
                    {{"triggers", {{{"type", "cron"}, {"expr", "0 6 * * *"}}, {{"type", "event"}, {"topic", "t"}}}}});
    daemon_json("GET /api/tasks", json::array({task}));
    daemon_json("POST /api/tasks/validate", json::object());
    daemon_json("PUT /api/tasks/n", json::object());
    const Outcome out = call({}, "propose_task_change",
                             {{"task", "n"},
                              {"change", "edit"},
                              {"reason", "r"},
                              {"schedule", "None"},
                              {"timeout_minutes", 30},
                              {"command", "make all"}});
    ASSERT_EQ(out.exit_code, 0) << out.answer.dump();
    EXPECT_EQ(
        out.answer["data"]["change"]["lines"],
        (json{"cmd: make \u2192 make all", "schedule: `0 6 * * *` \u2192 by hand", "timeout: 10 min \u2192 30 min"}));
    // The check gets a copy with the patch applied, since the daemon can judge only a full
    // document.
    const json checked = json::parse(daemon_seen("POST /api/tasks/validate").at(0).body);
    EXPECT_EQ(checked["payload"]["cmd"], "make all");
    // "None" as schedule drops the cron trigger and leaves the event trigger in place.
    EXPECT_EQ(checked["triggers"], (json{{{"topic", "t"}, {"type", "event"}}}));
    const json saved = json::parse(daemon_seen("PUT /api/tasks/n").at(0).body);
    EXPECT_EQ(saved["payload"]["cmd"], "make");  // the task itself stays as it is
    // Minutes are turned into the seconds of the document: 30 * 60 = 1800.
    EXPECT_EQ(saved["change_request"]["change"]["patch"]["timeout_secs"], 1800);

    // A name is given, but it is the one the task already has, so nothing is left to change.
    EXPECT_EQ(error_of(call({}, "propose_task_change",
                            {{"task", "n"}, {"change", "edit"}, {"reason", "r"}, {"name", "Nightly"}})),
              "Invalid argument: an edit needs at least one thing to change \u2014 name, schedule, timezone, "
              "timeout_minutes, or the kind's own fields");
}

// A change request is saved over the copy it was read with, named as its
// base: when the user saved the task in the Task Manager in between (the
// daemon refuses with 409), the request is made again over the copy the
// daemon holds then, and a second refusal is the agent's answer.
TEST_F(TaskToolRun, AChangeRequestNeverWritesOverTheUsersSaveInBetween) {
    // Three copies of one task with the same id and name; only the command differs, which shows
    // whose copy a save was built on.
    const json read = daemon_task("n", "Nightly", false);
    const json users = daemon_task("n", "Nightly", false, {{"payload", {{"cmd", "make users"}}}});
    const json theirs_again = daemon_task("n", "Nightly", false, {{"payload", {{"cmd", "make again"}}}});
    const std::string stale =
        "this task was changed since it was loaded (in another window, or by an agent), so nothing was saved \u2014 "
        "load it again to see the change";
    struct Case {
        std::vector<json> reads;  // what GET /api/tasks answers, one after another
        std::vector<FakeReply> saves;
        std::string error;  // none: the request is saved over the last copy read
    };
    // The first case is refused once and then saved. The second is refused twice, with another
    // copy read in between, and ends in the daemon's sentence word for word.
    const std::vector<Case> cases = {
        {{read, users}, {FakeReply::json(json{{"detail", stale}}.dump(), 409), FakeReply::json("{}")}, ""},
        {{read, users, theirs_again},
         {FakeReply::json(json{{"detail", stale}}.dump(), 409), FakeReply::json(json{{"detail", stale}}.dump(), 409)},
         "Internal error: save the proposal: " + stale},
    };
    start_daemon();
    for (const auto& c : cases) {
        // Both cases share one daemon, whose requests add up: the second case starts with the two
        // saves of the first already there, and they are cut off below.
        const std::size_t earlier = daemon_seen("PUT /api/tasks/n").size();
        std::vector<FakeReply> lists;
        // Each copy becomes a one-task list of its own, so successive reads see successive
        // versions.
        for (const auto& doc : c.reads) lists.push_back(FakeReply::json(json::array({doc}).dump()));
        daemon_route("GET /api/tasks", std::move(lists));
        daemon_route("PUT /api/tasks/n", c.saves);
        const Outcome out = call({}, "propose_task_change", {{"task", "n"}, {"change", "enable"}, {"reason", "r"}});
        auto saves = daemon_seen("PUT /api/tasks/n");
        saves.erase(saves.begin(), saves.begin() + static_cast<std::ptrdiff_t>(earlier));
        // Two saves in both cases: a refusal is retried once, and there is no third attempt.
        ASSERT_EQ(saves.size(), 2u) << out.answer.dump();
        for (std::size_t i = 0; i < saves.size(); ++i) {
            const json saved = json::parse(saves[i].body);
            EXPECT_EQ(saved["base"], c.reads[i]) << i;
            // Without the two keys that the request adds, the rest must equal the copy just read.
            // On the second attempt that means the user's new command is kept.
            json kept = saved;
            kept.erase("base");
            kept.erase("change_request");
            EXPECT_EQ(kept, c.reads[i]) << i;
            EXPECT_EQ(saved["change_request"]["change"], (json{{"action", "enable"}})) << i;
        }
        if (c.error.empty()) {
            ASSERT_EQ(out.exit_code, 0) << out.answer.dump();
            EXPECT_TRUE(text_of(out).starts_with("Asked to switch on \"Nightly\" (id n).")) << text_of(out);
        } else {
            EXPECT_EQ(error_of(out), c.error);
        }
    }
}

TEST_F(TaskToolRun, ReadingTasksHidesSecretsAndPointsOnward) {
    route_json("GET /api/v1/tasks", {{"tasks", json::array()}});
    EXPECT_EQ(text_of(call({}, "list_tasks", {{"all", true}})),
              "The user has no tasks yet. They are made in the Task Manager.");

    // The payload mixes a command that may be shown with two values that may not, one of them
    // nested under env.
    json task = daemon_task("t1", "Deploy", true,
                            {{"payload", {{"cmd", "deploy"}, {"api_key", "sk-123"}, {"env", {{"TOKEN", "abc"}}}}}});
    account_tasks(json::array({task}));
    // get_task asks for the last five runs only; the totals come from the separate stats route.
    route_json("GET /api/v1/tasks/runs?task_id=t1&limit=5",
               {{"runs",
                 {{{"id", "run-1-1"},
                   {"started_at", "2025-01-02T12:00:00Z"},
                   {"finished_at", "2025-01-02T12:02:05Z"},
                   {"state", {{"state", "failed"}, {"exit_code", 2}}},
                   {"fired_by", {{"source", "cron"}, {"cause", {{"type", "cron"}}}}},
                   {"usage", {{"tool_calls", 12}, {"cost_usd", 0.04}}}}}}});
    route_json("GET /api/v1/tasks/runs/stats", {{"stats", {{{"task_id", "t1"}, {"total", 3}, {"executed", 2}}}}});
    // Run times are shown in local time, so the zone is fixed to make "12:00" hold on any machine.
    extra_env_["TZ"] = "UTC";
    // The name is trimmed and matched without regard to case, so " DEPLOY " finds "Deploy".
    const std::string text = text_of(call({}, "get_task", {{"task", " DEPLOY "}}));
    EXPECT_TRUE(text.starts_with("Task Deploy (id t1) \u2014 shell, on, global\n")) << text;
    EXPECT_THAT(text, HasSubstr("Command: deploy\n"));
    // The command has a line of its own and is left out here. Field names stay readable, and only
    // their values are hidden, at any depth.
    EXPECT_THAT(
        text, HasSubstr("Payload: {\"api_key\":\"\u00abhidden\u00bb\",\"env\":{\"TOKEN\":\"\u00abhidden\u00bb\"}}\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("sk-123")));
    // From 12:00:00 to 12:02:05 is 125 seconds, shown as 2m 5s.
    EXPECT_THAT(text, HasSubstr("History: 3 runs, 2 of them executed\nLast runs, newest first:\n  run-1-1 \u2014 "
                                "2025-01-02 12:00, failed (exit 2), took 2m 5s, on schedule \u00b7 12 tool calls, "
                                "$0.04\n"));
    EXPECT_TRUE(text.ends_with("read_task_run shows what a run did, step by step.")) << text;
    // A blank argument counts as a missing one.
    EXPECT_EQ(error_of(call({}, "get_task", {{"task", "   "}})),
              "Invalid argument: a \"task\" argument (its id or name) is required");
}

TEST_F(TaskToolRun, ListTasksShowsThisProjectAndCountsTheRest) {
    // The project path of the first task ends in a slash, which must not keep it from matching
    // this project. The second belongs elsewhere and is only counted.
    account_tasks({daemon_task("a", "A", true, {{"scope", {{"project", root().string() + "/"}}}}),
                   daemon_task("b", "B", true, {{"scope", {{"project", "/elsewhere"}}}})});
    route_json("GET /api/v1/tasks/runs?task_id=a&limit=1", {{"runs", json::array()}});
    // The stats call fails on purpose: the list must still come out whole without the numbers.
    route("GET /api/v1/tasks/runs/stats", {FakeReply::text("", 500)});
    EXPECT_EQ(text_of(call({}, "list_tasks")),
              "1 task for this project and global; 1 more in other projects (all: true lists them):\n\n\u2022 A (id a) "
              "\u2014 shell, on, project " +
                  root().filename().string() + "\n  fires: by hand only\n  last run: it has never run\n");
}

TEST_F(TaskToolRun, ALongRunRecordComesInPages) {
    account_tasks(json::array({daemon_task("t1", "Deploy", true)}));
    json runs = {{{"id", "run-5-1"}, {"task_id", "t1"}, {"task_name", "Deploy"}, {"state", {{"state", "succeeded"}}}}};
    route_json("GET /api/v1/tasks/runs?task_id=t1&limit=1", {{"runs", runs}});
    // 200 steps of 300 characters are 60,000 characters of text, well over the page limit of
    // 20,000, so the record has to be cut.
    json steps = json::array();
    for (int seq = 1; seq <= 200; ++seq) {
        steps.push_back({{"seq", seq}, {"event_type", "llm_text"}, {"payload", {{"text", std::string(300, 'w')}}}});
    }
    // The request below asks for after_seq -5, and only -1 has a route, so the number must be
    // raised to -1, which stands before the first step.
    route_json("GET /api/v1/tasks/runs/run-5-1/events?after_seq=-1&limit=2000", {{"events", steps}});
    const std::string text = text_of(call({}, "read_task_run", {{"task", "deploy"}, {"after_seq", -5}}));
    // 20,000 for the record, and some room for the closing sentence that follows it.
    EXPECT_LE(text.size(), 20000u + 200u);
    const std::string tail =
        "\n\u2026 the record goes on. Call read_task_run again with run: \"run-5-1\" and after_seq: ";
    const auto at = text.rfind(tail);
    ASSERT_NE(at, std::string::npos) << text.substr(text.size() - 300);
    // stoi stops at the full stop after the number.
    const int last = std::stoi(text.substr(at + tail.size()));
    // The number offered for the next call is the last step shown, and the one after it is not on
    // this page. Going on from there neither repeats nor loses a step.
    EXPECT_THAT(text, HasSubstr("\n" + std::to_string(last) + " agent: "));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("\n" + std::to_string(last + 1) + " agent: ")));
    EXPECT_TRUE(text.ends_with(std::to_string(last) + ".\n"));

    // A run id without a task is looked up just before its own instant.
    route_json("GET /api/v1/tasks/runs?limit=20&before=1970-01-01T00%3A00%3A00.006Z", {{"runs", runs}});
    route_json("GET /api/v1/tasks/runs/run-5-1/events?after_seq=40&limit=2000", {{"events", json::array()}});
    // The 5 in "run-5-1" is read as milliseconds since 1970. The lookup asks for runs before 6 ms,
    // one more, so that the run itself is still included.
    const std::string page = text_of(call({}, "read_task_run", {{"run", "run-5-1"}, {"after_seq", 40}}));
    // after_seq names the last step already read, so 40 gives a page that starts at step 41, even
    // when no events are left.
    EXPECT_EQ(page,
              "Run run-5-1 of task Deploy (id t1) \u2014 succeeded\nStarted , \n(the record from step 41 on)\n\n");
    EXPECT_EQ(error_of(call({}, "read_task_run", {{"run", "job-5"}})),
              "Invalid argument: no run \"job-5\" on this account \u2014 get_task lists a task's last runs");
}

}  // namespace
}  // namespace quorvane::tool_run_test
