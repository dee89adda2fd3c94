// Tasks fired through quorvane_vizede's own fire route, in a private network
// namespace (the daemon's port is fixed): a flow run that completes, a start
// the tool check refuses with 500, Codex turns through the real agent runner
// beside the daemon with tests/fixtures/acp/codex-acp first on PATH, and the
// agent switches set through the real quorvane_server holding for every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "../server/support.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace qt = quorvane::testing;
namespace base = quorvane::base;
namespace net = quorvane::net;

// The address is the same for every test, so two daemons cannot serve at once: an old one has to
// be gone before start_daemon runs again.
constexpr const char* kBase = "http://127.0.0.1:8056";

// Gives each test its own home, work folder, remote service, model server and daemon. The usual
// path is to queue a model reply, store task "tf" with a put_ helper, call fire(), and follow the
// run by reading the daemon's SQLite ledger. The helpers that assert return only from themselves,
// so a test goes on after a failed put_ call.
class DaemonFireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest still calls TearDown after a skip here, with no daemon started; that is one
        // reason why daemon is optional.
        if (!qt::in_private_network()) GTEST_SKIP() << "needs a private network namespace";
        auto remote_started = qt::FakeHttpServer::start();
        auto model_started = qt::FakeHttpServer::start();
        ASSERT_TRUE(remote_started && model_started);
        remote = std::move(*remote_started);
        model = std::move(*model_started);
        // The first match answers, so the heartbeat has to come before the prefix test: its path
        // also starts with "/api/v1/tasks/" and would otherwise get "{}" with no account_id. The
        // bare "/api/v1/tasks" lacks the final slash and needs its own line.
        remote->set_responder([](const qt::RecordedRequest& r) {
            if (r.path == "/api/v1/tasks/devices/heartbeat") return qt::FakeReply::json(R"({"account_id":"acct-1"})");
            if (r.path == "/api/v1/tasks") return qt::FakeReply::json("[]");
            if (r.path.starts_with("/api/v1/tasks/")) return qt::FakeReply::json("{}");
            return qt::FakeReply::text("");
        });
        home.write(".quorvane/tasks/token", "tok-1\n");
        // The id "m1" is what the flows below name as their model; the base_url sends its calls to
        // the fake model server, so a test decides each answer by pushing replies there.
        home.write(
            ".quorvane/USER/custom-models.json",
            json::array({{{"id", "m1"}, {"base_url", model->url("/v1")}, {"api_key", "sk-d"}, {"model_id", "up"}}})
                .dump());

        // Comes last because the environment carries the remote's URL and the home must already
        // hold the token and the model list. A failed assertion inside is fatal, so GoogleTest
        // then leaves out the test body.
        start_daemon();
    }

    // quorvane_vizede on this test's home, answering on its port.
    void start_daemon(const std::map<std::string, std::string>& extra_env = {}) {
        base::SpawnOptions options;
        // The files named here lie under the temporary home, so a run does not touch those of the
        // user who runs the tests, and a second start on the same home finds the ledger that the
        // first one left.
        options.env = {{"HOME", home.path().string()},
                       {"QUORVANE_RUN_API_URL", std::nullopt},
                       {"QUORVANE_API_URL", remote->url()},
                       {"QUORVANE_RADU_CONFIG", (home.path() / "radu" / "jobs.toml").string()},
                       {"QUORVANE_RADU_DB", (home.path() / "radu" / "radu.db").string()},
                       {"QUORVANE_RADU_SOCKET", (home.path() / "sock" / "radu.sock").string()},
                       {"NO_COLOR", "1"}};
        // Applied last, so a test's value replaces a default of the same name.
        for (const auto& [name, value] : extra_env) options.env[name] = value;
        auto child = base::ChildProcess::spawn({QV_VIZEDE_BIN}, options);
        ASSERT_TRUE(child) << child.error().message;
        daemon.emplace(std::move(*child));
        ASSERT_TRUE(qt::wait_until(
            [&] {
                // On a first start the token file appears while the daemon comes up, and send()
                // can add the token header only once it exists. On a restart the file is already
                // there from the previous start, so the 200 is what shows that the new daemon
                // answers.
                return std::filesystem::exists(home.path() / ".quorvane/tasks/door-token") &&
                       send("GET", "/api/status").status == 200;
            },
            30s));
    }

    void TearDown() override {
        // A test may have ended and collected the daemon itself. Its process id may then belong to
        // another process, so no signal is sent to it. Otherwise the whole group is killed, and
        // the wait leaves no zombie behind.
        if (daemon && !daemon->reaped()) {
            (void)daemon->kill_group(SIGKILL);
            (void)daemon->wait();
        }
    }

    std::string door_token() const {
        std::string line = qt::read_file(home.path() / ".quorvane/tasks/door-token");
        // The file holds a label, a colon and a space, then 64 characters of token. With "x: " in
        // front, find gives 1 and the token is taken from position 3; the fixed length leaves out
        // a line end after it.
        return line.substr(line.find(": ") + 2, 64);
    }

    // A request that got no answer comes back as a default response, not an error, so polling
    // callers can simply try again and the others fail on their status check.
    net::ClientResponse send(const std::string& method, const std::string& target, std::string body = {}) {
        net::ClientRequest request;
        request.method = method;
        request.url = std::string(kBase) + target;
        // The token is read again for each request, so requests after a restart use what the file
        // holds by then.
        if (std::filesystem::exists(home.path() / ".quorvane/tasks/door-token"))
            request.headers.set("x-quorvane-tasksd-token", door_token());
        // Has to stand before the move of the body in the next statement, since a moved-from
        // string no longer tells whether there was content.
        request.headers.set("Content-Type", body.empty() ? "" : "application/json");
        request.body = std::move(body);
        auto answer = client.send(request);
        return answer ? *answer : net::ClientResponse{};
    }

    // Stores a flow of two nodes, a message trigger leading to one agent, and the task "tf" that
    // runs it. agent_config goes into the agent node unchanged. A caller that passes its own
    // payload must keep flowId "f1", the id of the flow written here.
    void put_flow_task(const json& agent_config, json execution = json::object(), json payload = {{"flowId", "f1"}}) {
        // The lists are spelled json::array because nlohmann reads braces by shape: a list whose
        // items are all pairs starting with a string becomes an object, and a list of one element
        // is easily taken for the element itself.
        const json flow = {{"id", "f1"},
                           {"name", "F"},
                           {"description", ""},
                           {"nodes", json::array({{{"id", "trigger"},
                                                   {"type", "message_trigger"},
                                                   {"position", {{"x", 0}, {"y", 0}}},
                                                   {"data", {{"name", "Message"}}}},
                                                  {{"id", "writer"},
                                                   {"type", "agent"},
                                                   {"position", {{"x", 1}, {"y", 0}}},
                                                   {"data", {{"name", "Writer"}, {"agentConfig", agent_config}}}}})},
                           {"edges", json::array({{{"id", "e1"}, {"source", "trigger"}, {"target", "writer"}}})}};
        // The flow goes straight into the home as a file, while the task goes through the daemon's
        // API; in this order the stored task does not name a flow that is still absent.
        home.write(".quorvane/flows/f1.json", flow.dump());
        const json task = {{"schema_version", 1},
                           {"id", "tf"},
                           {"name", "Flow"},
                           {"kind", "agent_flow"},
                           {"payload", std::move(payload)},
                           {"execution", std::move(execution)},
                           {"triggers", json::array()},
                           {"enabled", true},
                           {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
        auto put = send("PUT", "/api/tasks/tf", task.dump());
        ASSERT_EQ(put.status, 200) << put.body;
    }

    // An agent task of a Codex model working in `work`, with the fake agent
    // first on PATH and Codex switched on.
    void put_codex_task(const json& payload) {
        // Kept apart from put_agent_task because the switch test sets this state through the
        // server and must not have it overwritten here.
        home.write(".quorvane/USER/cli-providers.json", R"({"acp:codex":true})");
        put_agent_task(payload);
    }

    // An agent task working in `work`, with the fake agents (Codex's and
    // Claude Code's) first on PATH.
    void put_agent_task(const json& payload, json triggers = json::array()) {
        const std::filesystem::path bin = work.path() / "bin";
        // create_symlink throws when the name is taken, and one test stores several tasks in the
        // same work folder. The link is named "claude" because a program is looked up on PATH by
        // its name.
        if (!std::filesystem::exists(bin / "claude")) {
            std::filesystem::create_directories(bin);
            std::filesystem::create_symlink(std::filesystem::path(QV_FIXTURES_DIR) / "coding_agents/fake_claude.py",
                                            bin / "claude");
        }
        // PATH is searched from the left: the bin folder gives "claude", the fixtures' acp folder
        // the Codex agent, and the inherited PATH whatever else the fakes need. The two log
        // variables tell the fakes where to record what they were asked.
        const json execution = {
            {"workdir", work.path().string()},
            {"timeout_secs", 60},
            {"env",
             {{"PATH", bin.string() + ":" + std::string(QV_FIXTURES_DIR) + "/acp:" + std::getenv("PATH")},
              {"FAKE_ACP_LOG", acp_log().string()},
              {"FAKE_AGENT_LOG", claude_log().string()}}}};
        const json task = {{"schema_version", 1},
                           {"id", "tf"},
                           {"name", "Agent"},
                           {"kind", "agent"},
                           {"payload", payload},
                           {"execution", execution},
                           {"triggers", std::move(triggers)},
                           {"enabled", true},
                           {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
        auto put = send("PUT", "/api/tasks/tf", task.dump());
        ASSERT_EQ(put.status, 200) << put.body;
    }

    // Lies in the home, not in the work folder the agent runs in. A test can take the file's
    // absence to mean that the fake did not start.
    std::filesystem::path claude_log() const { return home.path() / "claude-log.jsonl"; }

    // The stored runs of task `id`, in no order.
    std::vector<json> runs_of(const std::string& id) {
        // Reads the ledger with the sqlite3 program, one JSON row per output line. The id is put
        // into the SQL as it is, so it must contain no single quote. If sqlite3 cannot be run, the
        // result is empty, just as for a task without runs.
        base::CommandOptions options;
        options.stdin_data = "SELECT row FROM runs WHERE task_id = '" + id + "';";
        auto ran = base::run_command({"sqlite3", (home.path() / ".quorvane/tasks/tasks.db").string()}, options);
        std::vector<json> out;
        if (!ran) return out;
        std::istringstream lines(ran->stdout_text);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(json::parse(line, nullptr, false));
        return out;
    }

    std::filesystem::path acp_log() const { return home.path() / "acp-log.jsonl"; }

    // The JSON-RPC messages the fake agent read, by method.
    std::vector<json> acp_requests(const std::string& method) const {
        std::vector<json> out;
        std::ifstream in(acp_log());
        for (std::string line; std::getline(in, line);) {
            // Parsing without exceptions turns a line the agent is still writing into a discarded
            // value; contains() is false for it, so it is passed over. If there is no log yet, the
            // loop does not run and the result is empty.
            const json record = json::parse(line, nullptr, false);
            if (record.contains("in") && record["in"].value("method", "") == method)
                out.push_back(record["in"]["params"]);
        }
        return out;
    }

    // Polls the ledger until the run has left "running", whether it succeeded or failed, so
    // callers still have to check the state. It uses EXPECT because ASSERT cannot return from a
    // function with a result; on a timeout the caller gets the last row seen.
    json finished_run(const std::string& run) {
        json stored;
        EXPECT_TRUE(qt::wait_until(
            [&] {
                stored = stored_run(run);
                // The type check has to come first: stored is null until the row exists, and
                // indexing a null value would quietly turn it into an object.
                return stored.is_object() && stored["state"]["state"] != "running";
            },
            60s))
            << stored;
        return stored;
    }

    // Fires until the gate has seen the signed-in heartbeat.
    net::ClientResponse fire() {
        // Only answers that contain "fire refused" are tried again. A runner error, such as a 500
        // from the tool check, ends the wait and is returned, which lets tests of refused starts
        // use this too. So does a request without an answer, as its body is empty; the caller's
        // status check catches that.
        net::ClientResponse answer;
        EXPECT_TRUE(qt::wait_until(
            [&] {
                answer = send("POST", "/api/tasks/tf/fire");
                return answer.body.find("fire refused") == std::string::npos;
            },
            30s))
            << answer.body;
        return answer;
    }

    // Gives null when the query fails or the run has no row yet, and a discarded value when the
    // row does not parse. Neither is an object, which is what the waiting callers test for.
    json stored_run(const std::string& run_id) {
        base::CommandOptions options;
        options.stdin_data = "SELECT row FROM runs WHERE id = '" + run_id + "';";
        auto ran = base::run_command({"sqlite3", (home.path() / ".quorvane/tasks/tasks.db").string()}, options);
        if (!ran || ran->stdout_text.empty()) return json();
        return json::parse(ran->stdout_text, nullptr, false);
    }

    // Members are destroyed in reverse order, so the daemon's handle goes before the servers and
    // folders that the daemon works with.
    qt::TempDir home;
    qt::TempDir work;
    std::unique_ptr<qt::FakeHttpServer> remote;
    std::unique_ptr<qt::FakeHttpServer> model;
    // Empty before the first start, and again for a moment when a test drops a killed daemon to
    // start the next one.
    std::optional<base::ChildProcess> daemon;
    // The daemon's standard output, once a test reads it (kept open until the
    // daemon is gone, so that its next line does not meet a closed pipe).
    std::optional<base::LineReader> daemon_said;
    net::HttpClient client;
};

TEST_F(DaemonFireTest, AFiredFlowRunsToItsSummary) {
    // A streamed chat completion: one chunk with the text, one with an empty delta and the finish
    // reason, then the end marker. It is queued before the fire, since the run may call the model
    // at once.
    std::vector<std::string> events = {
        json{{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Done."}}}, {"finish_reason", nullptr}}})}}
            .dump(),
        json{{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}}.dump(),
        "[DONE]"};
    model->push(qt::FakeReply::sse(events));
    put_flow_task({{"model", "m1"}});
    auto fired = fire();
    ASSERT_EQ(fired.status, 200) << fired.body;
    const std::string run = json::parse(fired.body)["run"];
    json stored;
    ASSERT_TRUE(qt::wait_until(
        [&] {
            stored = stored_run(run);
            return stored.is_object() && stored["state"]["state"] != "running";
        },
        60s))
        << stored;
    EXPECT_EQ(stored["state"], json({{"state", "succeeded"}}));
    // The expected text stops after "Completed in " because the time that follows differs from run
    // to run.
    EXPECT_NE(stored["output_tail"].get<std::string>().find(
                  "Done.\n---\nstatus: Completed · steps: 1\n  1. Writer — Completed in "),
              std::string::npos)
        << stored;
}

// The daemon stopped with SIGTERM while a flow's agent runs a command that
// left a child in the background: the command's whole group ends with the
// daemon, and the run is closed as stopped by the daemon's end.
TEST_F(DaemonFireTest, AStoppedDaemonEndsTheCommandAFlowIsRunning) {
    const auto pid_file = work.path() / "tool.pid";
    std::optional<pid_t> group;
    // Set up before the group is known, so that an assertion that leaves the test early still
    // passes through this guard. It is declared after group and therefore destroyed before it.
    const qt::KillGroupAtEnd leftovers(group);
    // $$ is the shell's own id, which the test uses as the id of the command's process group. The
    // "true" after each sleep keeps a shell from replacing itself with its last command. The
    // sleeps outlast all the waits below, so an empty group means that they were ended, not that
    // they finished.
    const std::string script = "echo $$ > '" + pid_file.string() + "'; (sleep 301; true) & sleep 302; true";
    // The arguments are a string holding JSON, as the chat completions format has it, hence the
    // inner dump().
    const json call = {{"index", 0},
                       {"id", "call-1"},
                       {"type", "function"},
                       {"function",
                        {{"name", "run_command"},
                         {"arguments", json({{"command", "sh"}, {"args", json::array({"-c", script})}}).dump()}}}};
    // One reply is enough: the command is still running when the daemon is stopped, so the agent
    // has no result to send back to the model.
    model->push(qt::FakeReply::sse(
        {json{{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}}.dump(),
         json{{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}}
             .dump(),
         "[DONE]"}));
    // The flow's tools are checked against the task's permission mode before the run starts, so
    // the payload has to name a mode that lets run_command through.
    put_flow_task({{"model", "m1"}, {"tools", json::array({"run_command"})}}, {{"workdir", work.path().string()}},
                  {{"flowId", "f1"}, {"permission", "bypassPermissions"}});
    auto fired = fire();
    ASSERT_EQ(fired.status, 200) << fired.body;
    const std::string run = json::parse(fired.body)["run"];
    ASSERT_TRUE(qt::wait_until(
        [&] {
            group = qt::read_pid_file(pid_file);
            if (!group) return false;
            // Shell, background subshell and two sleeps make four. With three present, at least
            // one belongs to the background part, beside the shell and the sleep in front.
            return qt::process_group_members(*group).size() >= 3;
        },
        30s))
        << stored_run(run);

    // Signals only the daemon's own process, not its group, so the command's end has to be the
    // daemon's doing.
    ASSERT_EQ(::kill(daemon->pid(), SIGTERM), 0);
    const auto ended = daemon->wait_for(20s);
    ASSERT_TRUE(ended) << "the daemon did not exit on SIGTERM";
    EXPECT_EQ(ended->code, 0);
    EXPECT_TRUE(qt::wait_until([&] { return qt::process_group_members(*group).empty(); }, 10s))
        << "the command's background child outlived the daemon";
    // The daemon has exited by now, so the ledger is read once without polling. The whole state
    // object is compared, so an extra or missing field fails as well.
    EXPECT_EQ(stored_run(run)["state"], (json{{"state", "errored"},
                                              {"message", "orphaned: daemon stopped while the run was in flight"},
                                              {"reaped_by", "device"}}))
        << stored_run(run);
}

// The daemon killed with SIGKILL (a crash, the OOM killer) while a run's
// program that the daemon started itself has a child in the background: a
// command a flow's agent runs through its tools, and the Codex pass of an
// agent task's memory sleep. Each group is ended by the next start's sweep,
// as a run process's group is, before the run is closed.
TEST_F(DaemonFireTest, AKilledDaemonsNextStartEndsWhatItsRunsStartedInside) {
    struct Case {
        std::string name;
        // Fires the run; gives the id of a process left in the background.
        std::function<std::optional<pid_t>()> start;
    };
    const auto pid_file = work.path() / "tool.pid";
    const std::vector<Case> cases = {
        {"a flow's tool command",
         [&]() -> std::optional<pid_t> {
             const std::string script = "echo $$ > '" + pid_file.string() + "'; (sleep 301; true) & sleep 302; true";
             const json call = {
                 {"index", 0},
                 {"id", "call-1"},
                 {"type", "function"},
                 {"function",
                  {{"name", "run_command"},
                   {"arguments", json({{"command", "sh"}, {"args", json::array({"-c", script})}}).dump()}}}};
             model->push(qt::FakeReply::sse(
                 {json{{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}}
                      .dump(),
                  json{{"choices",
                        json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}}
                      .dump(),
                  "[DONE]"}));
             put_flow_task({{"model", "m1"}, {"tools", json::array({"run_command"})}},
                           {{"workdir", work.path().string()}},
                           {{"flowId", "f1"}, {"permission", "bypassPermissions"}});
             // EXPECT, because a lambda with a result cannot use ASSERT. After a failure the loop
             // below still checks that it was given a group.
             EXPECT_EQ(fire().status, 200);
             std::optional<pid_t> group;
             EXPECT_TRUE(qt::wait_until(
                 [&] {
                     group = qt::read_pid_file(pid_file);
                     return group && qt::process_group_members(*group).size() >= 3;
                 },
                 30s));
             return group;
         }},
        {"the Codex pass of a memory's sleep",
         [&]() -> std::optional<pid_t> {
             // The stand-in agent runner: its sleep pass ("hang") leaves a helper.
             const auto log = home.path() / "runner-log.jsonl";
             const std::filesystem::path fixtures = std::filesystem::path(QV_FIXTURES_DIR) / "coding_agents";
             (void)daemon->kill_group(SIGKILL);
             (void)daemon->wait();
             start_daemon({{"QUORVANE_NODE", "python3"},
                           {"QUORVANE_SDK_RUNNER", (fixtures / "fake_runner.py").string()},
                           {"FAKE_AGENT_LOG", log.string()}});
             // The user's Quorvane Memory is on: the task wears its memory.
             home.write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json",
                        R"({"token":"acct"})");
             // Replaces the responder from SetUp, so it repeats its answers. Order counts here
             // too: the settings path has to come before the general GET answer, or a GET of it
             // would receive a list of tools and the memory setting would not arrive.
             remote->set_responder([](const qt::RecordedRequest& r) {
                 if (r.path == "/api/v1/tasks/devices/heartbeat")
                     return qt::FakeReply::json(R"({"account_id":"acct-1"})");
                 if (r.path == "/api/v1/tasks") return qt::FakeReply::json("[]");
                 if (r.path.starts_with("/api/v1/tasks/")) return qt::FakeReply::json("{}");
                 if (r.path == "/api/v1/user-settings")
                     return qt::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":true}})");
                 if (r.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":""})");
                 if (r.method == "GET") return qt::FakeReply::json(R"({"tools":[]})");
                 if (r.path.ends_with("/sleep/prompt"))
                     return qt::FakeReply::json(R"({"instruction":"I","message":"hang"})");
                 return qt::FakeReply::json(R"({"agent_name":"Mem","created":0,"updated":0})");
             });
             put_codex_task({{"prompt", "p"}, {"model", "acp:codex:gpt-x"}, {"memory_agent", "a1"}});
             EXPECT_EQ(fire().status, 200);
             std::optional<pid_t> helper;
             EXPECT_TRUE(qt::wait_until(
                 [&] {
                     // The log is read from its start on each try, so a line that was half written
                     // last time is seen whole the next time.
                     std::ifstream in(log);
                     for (std::string line; std::getline(in, line);) {
                         const json note = json::parse(line, nullptr, false);
                         if (note.contains("helper")) helper = note["helper"].get<pid_t>();
                     }
                     return helper.has_value();
                 },
                 30s));
             if (!helper) return std::nullopt;
             // The helper need not lead its group, so the group is asked for. getpgid gives -1 if
             // the helper is already gone; such a value must not go on as a group, because kill()
             // gives 0 and negative numbers special meanings.
             const pid_t group = ::getpgid(*helper);
             if (group <= 0) return std::nullopt;
             return group;
         }},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case's leftovers are dealt with before the next case
        // begins.
        std::optional<pid_t> group;
        const qt::KillGroupAtEnd leftovers(group);
        group = c.start();
        ASSERT_TRUE(group) << c.name;
        ASSERT_EQ(::kill(daemon->pid(), SIGKILL), 0);  // the daemon alone, as a crash ends it
        ASSERT_TRUE(daemon->wait_for(20s));
        // Nothing ends the background children with the daemon.
        ASSERT_FALSE(qt::process_group_members(*group).empty()) << c.name;
        daemon.reset();
        // The killed daemon was waited for above, so the fixed port is free again. The same home
        // is used, and its ledger still holds the unfinished run.
        start_daemon();
        EXPECT_TRUE(qt::wait_until([&] { return qt::process_group_members(*group).empty(); }, 10s))
            << c.name << ": a background child outlived the killed daemon's next start";
        for (const auto& run : runs_of("tf")) EXPECT_NE(run["state"]["state"], "running") << c.name << ": " << run;
    }
}

// Another program (a backup, a database browser) holds the runs ledger's
// write lock past the daemon's 5-second busy wait just as a run ends: the
// run's end is stored once the lock is free, not lost with the run left
// "running" (which would also keep an overlap-skip task from firing again).
TEST_F(DaemonFireTest, ARunThatEndsWhileTheLedgerIsLockedIsStoredOnceItIsFree) {
    std::optional<base::ChildProcess> locker;
    // Atomic because the lock is taken from a hook of the fake server's reply while the test polls
    // this flag.
    std::atomic<bool> locked = false;
    const auto ledger = (home.path() / ".quorvane/tasks/tasks.db").string();
    auto take_lock = [&] {
        base::SpawnOptions options;
        options.stdin_mode = base::Stdio::Pipe;
        auto child = base::ChildProcess::spawn({"sqlite3", ledger}, options);
        if (!child) return;
        // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, while
        // others can still read. The SELECT comes after it, so its line shows that sqlite3 is past
        // that step.
        const std::string begin = "BEGIN IMMEDIATE;\nSELECT 'locked';\n";
        if (::write(child->stdin_pipe().get(), begin.data(), begin.size()) < 0) return;
        base::LineReader lines(std::move(child->stdout_pipe()));
        auto line = lines.next_line(std::chrono::seconds(10));
        // Keeping the child keeps its input pipe open. At the end of its input sqlite3 exits, and
        // the lock goes with it.
        locker.emplace(std::move(*child));
        // Set last: the test uses locker only after it has seen true, so locker must be in place
        // by then. The tests on line tell a failed read, the end of the output and a real line
        // apart.
        locked = line && *line && **line == "locked";
    };
    // The stream's frames are written out by hand, each closed by an empty line. The lock hangs on
    // the first chunk, ahead of the one that finishes the answer, so the run has started but has
    // not ended when the ledger is locked.
    std::vector<qt::FakeChunk> chunks = {
        {"data: " +
             json{{"choices",
                   json::array({{{"index", 0}, {"delta", {{"content", "Done."}}}, {"finish_reason", nullptr}}})}}
                 .dump() +
             "\n\n",
         {},
         take_lock},
        {"data: " +
         json{{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}}.dump() +
         "\n\ndata: [DONE]\n\n"}};
    model->push(qt::FakeReply::chunked(std::move(chunks), "text/event-stream"));
    put_flow_task({{"model", "m1"}});
    auto fired = fire();
    ASSERT_EQ(fired.status, 200) << fired.body;
    const std::string run = json::parse(fired.body)["run"];
    ASSERT_TRUE(qt::wait_until([&] { return locked.load(); }, 30s)) << "the ledger was locked";
    // The lock is held until the daemon says the busy wait of the run's end
    // gave up (however slowly the machine gets there), then let go.
    daemon_said.emplace(std::move(daemon->stdout_pipe()));
    bool refused = false;
    // Reads the daemon's output in steps of at most five seconds, for about two minutes in all. A
    // timeout only leads to the next try; any other error, or the end of the output, stops the
    // loop with refused still false.
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         !refused && std::chrono::steady_clock::now() < until;) {
        auto line = daemon_said->next_line(5s);
        if (!line && line.error().kind != quorvane::Error::Kind::Timeout) break;
        if (line && !*line) break;
        if (line) refused = (*line)->find("its end was not stored") != std::string::npos;
    }
    ASSERT_TRUE(refused) << "the daemon said the run's end could not be stored";
    // Closing the input ends sqlite3, and its open transaction is rolled back. Waiting for it
    // makes sure that the lock is gone before the run is awaited.
    locker->stdin_pipe().reset();
    (void)locker->wait();
    const json stored = finished_run(run);
    EXPECT_EQ(stored["state"], json({{"state", "succeeded"}})) << stored;
    EXPECT_NE(stored.value("output_tail", "").find("Done.\n---\nstatus: Completed"), std::string::npos) << stored;
}

TEST_F(DaemonFireTest, AToolTheModeDoesNotGrantRefusesTheFire) {
    // The payload names no permission, so the mode is "default", as the expected message shows.
    put_flow_task({{"model", "m1"}, {"tools", json::array({"edit_file"})}}, {{"workdir", work.path().string()}});
    auto fired = fire();
    EXPECT_EQ(fired.status, 500);
    EXPECT_EQ(fired.body,
              "runner error: this flow declares the tool \"edit_file\", which the task's permission mode \"default\" "
              "does not grant — set the task's permission to \"acceptEdits\"");
    // The refusal comes before the agent's first turn: no call reached the model.
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(DaemonFireTest, ACodexTaskRunsThroughTheAgentRunnerInItsFolder) {
    put_codex_task({{"prompt", "say hello"}, {"model", "acp:codex:m1"}});
    auto fired = fire();
    ASSERT_EQ(fired.status, 200) << fired.body;
    const json stored = finished_run(json::parse(fired.body)["run"]);
    EXPECT_EQ(stored["state"], json({{"state", "succeeded"}})) << stored;
    // The fake's answer names the model it was given, so this shows that "acp:codex:m1" reached
    // the agent as "m1".
    EXPECT_TRUE(stored["output_tail"].get<std::string>().starts_with("hello from codex m1")) << stored;

    const auto sessions = acp_requests("session/new");
    ASSERT_EQ(sessions.size(), 1u);
    // The agent's folder has to be the task's workdir, not the daemon's own folder or the home.
    EXPECT_EQ(sessions[0]["cwd"], work.path().string());
    ASSERT_EQ(sessions[0]["mcpServers"].size(), 1u) << sessions[0];
    EXPECT_EQ(sessions[0]["mcpServers"][0]["name"], "quorvane");
    const auto models = acp_requests("session/set_config_option");
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]["value"], "m1");
}

TEST_F(DaemonFireTest, ACodexTaskUnderTheDefaultPermissionRefusesAShellCommand) {
    put_codex_task({{"prompt", "rm please"}, {"model", "acp:codex:m0"}, {"permission", "default"}});
    auto fired = fire();
    ASSERT_EQ(fired.status, 200) << fired.body;
    const json stored = finished_run(json::parse(fired.body)["run"]);
    // The number in brackets is the count of refused requests, one here.
    EXPECT_NE(stored["output_tail"].get<std::string>().find("--- refused by this task's permission (1)"),
              std::string::npos)
        << stored;
    std::ifstream in(acp_log());
    // Keeps the last permission outcome in the log, and stays empty if the agent never asked,
    // which then fails the comparison.
    std::string outcome;
    for (std::string line; std::getline(in, line);) {
        const json record = json::parse(line, nullptr, false);
        if (record.contains("permission")) outcome = record["outcome"].dump();
    }
    // nlohmann sorts an object's keys when it writes them, so the text is the same whatever order
    // the agent received them in.
    EXPECT_EQ(outcome, R"({"optionId":"no-once","outcome":"selected"})");
}

// The switches of the command-line agents, set in the settings (the real
// server's switch route), hold for every run of a task on this machine: fired
// by hand from the Task Manager, or by another task's end as a schedule fires
// it, a run of an agent switched off fails with the switch's sentence in its
// record and starts nothing; switched on, the same task runs.
TEST_F(DaemonFireTest, AnAgentSwitchedOffRunsNoTaskUntilItIsSwitchedOn) {
    // Server and daemon share one home, and that is how a switch set through the server reaches
    // the daemon. Both API addresses point to a loopback port where this test starts nothing.
    quorvane::server::e2e::Server server(home.path(), {{"HOME", home.path().string()},
                                                       {"QUORVANE_API_URL", "http://127.0.0.1:9"},
                                                       {"QUORVANE_RUN_API_URL", "http://127.0.0.1:9"},
                                                       {"NO_COLOR", "1"}});
    ASSERT_NE(server.port(), 0);
    auto switch_to = [&](const std::string& provider, bool on) {
        const auto answer = server.send(quorvane::server::e2e::json_post(
            "/api/claude/providers/enabled?provider=" + provider, json{{"enabled", on}}));
        ASSERT_EQ(answer.status, 200) << answer.body;
    };
    // The lead task does nothing but end, which fires "tf" through its trigger. It is stored once,
    // since the cleanup after each case removes only "tf".
    ASSERT_EQ(send("PUT", "/api/tasks/lead",
                   json{{"schema_version", 1},
                        {"id", "lead"},
                        {"name", "Lead"},
                        {"kind", "shell"},
                        {"payload", {{"cmd", "true"}}},
                        {"execution", json::object()},
                        {"triggers", json::array()},
                        {"enabled", true},
                        {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}}
                       .dump())
                  .status,
              200);

    struct Case {
        std::string provider;
        json payload;
        std::string said;  // how the run's answer begins once the agent is on
    };
    // The first case names no model and is still expected to be held by the claude_code switch, so
    // the default agent is covered as well as the named ones.
    const Case cases[] = {
        {"claude_code", {{"prompt", "say hello"}}, "Final answer"},
        {"claude_code", {{"prompt", "say hello"}, {"model", "claude_code:claude-x"}}, "Final answer"},
        {"acp:codex", {{"prompt", "say hello"}, {"model", "acp:codex:m1"}}, "hello from codex m1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        // The previous case ended with a successful run that left a log. Without this the check
        // that nothing started would find the old file; removing a file that is not there is no
        // error.
        std::filesystem::remove(claude_log());
        std::filesystem::remove(acp_log());
        switch_to(c.provider, false);
        // Storing the task has to work while the agent is off; only its runs are refused.
        put_agent_task(c.payload, json::array({{{"type", "task"}, {"task", "lead"}, {"on", "end"}}}));
        // For the Codex case this gives "runner error: acp:codex is switched off (Settings →
        // Providers)". The same text is expected as the body of the answer and as the message in
        // the stored run.
        const std::string refusal = "runner error: " + c.provider + " is switched off (Settings \u2192 Providers)";
        const json errored = {{"state", "errored"}, {"message", refusal}};

        // By hand: the fire is refused, and its run is kept as failed.
        auto by_hand = fire();
        EXPECT_EQ(by_hand.status, 500);
        EXPECT_EQ(by_hand.body, refusal);
        auto runs = runs_of("tf");
        // Exactly one: tries that fire() repeated while the gate was closed must not have left
        // runs of their own.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]["state"], errored) << runs[0];

        // Fired by the end of the lead task's run.
        auto lead = send("POST", "/api/tasks/lead/fire");
        // A plain send is enough here, since the fire by hand has already got past the gate.
        ASSERT_EQ(lead.status, 200) << lead.body;
        // Its run is recorded as running before the runner's start refuses it.
        ASSERT_TRUE(qt::wait_until(
            [&] {
                const auto now = runs_of("tf");
                // Two runs are expected, the one by hand and the one from the trigger. Both tests
                // use the same snapshot, so the count and the states belong together.
                return now.size() == 2 && std::none_of(now.begin(), now.end(), [](const json& run) {
                           return run["state"].value("state", "") == "running";
                       });
            },
            60s));
        // The rows come in no fixed order, so the run fired by the trigger is found by its
        // recorded cause, not by its position.
        for (const auto& run : runs_of("tf")) {
            EXPECT_EQ(run["state"], errored) << run;
            if (run["fired_by"]["cause"].value("type", "") == "task") {
                EXPECT_EQ(run["fired_by"]["cause"]["task"], "lead");
            }
        }
        EXPECT_FALSE(std::filesystem::exists(claude_log()));
        EXPECT_FALSE(std::filesystem::exists(acp_log()));

        // The stored task is left as it is, so the switch alone makes the difference between the
        // refused runs and this one.
        switch_to(c.provider, true);
        auto on = fire();
        ASSERT_EQ(on.status, 200) << on.body;
        const json stored = finished_run(json::parse(on.body)["run"]);
        EXPECT_EQ(stored["state"], json({{"state", "succeeded"}})) << stored;
        EXPECT_TRUE(stored["output_tail"].get<std::string>().starts_with(c.said)) << stored;

        // Every case uses the id "tf" and counts its runs from zero. The task goes first, then its
        // rows are deleted directly in the ledger; a row left over would make the next case count
        // two where it expects one.
        ASSERT_EQ(send("DELETE", "/api/tasks/tf").status, 200);
        base::CommandOptions clear;
        clear.stdin_data = "DELETE FROM runs WHERE task_id = 'tf';";
        ASSERT_TRUE(base::run_command({"sqlite3", (home.path() / ".quorvane/tasks/tasks.db").string()}, clear));
    }
}

}  // namespace
