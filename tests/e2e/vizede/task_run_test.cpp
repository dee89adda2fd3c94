// quorvane_task_run from outside: fires through real /bin/sh, the runs ledger
// read back with the sqlite3 program, and the task door against a loopback
// fake of the remote service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/group_stamp.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace qt = quorvane::testing;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class TaskRunTest : public ::testing::Test {
protected:
    Outcome task_run(std::vector<std::string> args, std::optional<std::string> api = std::nullopt) {
        args.insert(args.begin(), QV_TASK_RUN_BIN);
        quorvane::base::CommandOptions options;
        options.spawn.env["HOME"] = home.path().string();
        options.spawn.env["QUORVANE_RUN_API_URL"] = std::nullopt;
        options.spawn.env["QUORVANE_API_URL"] = api.value_or("http://127.0.0.1:9");
        options.timeout = 120s;
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        if (!ran) return {};
        return Outcome{ran->status.code.value_or(-1), ran->stdout_text, ran->stderr_text};
    }

    std::string db() const { return (home.path() / ".quorvane" / "tasks" / "tasks.db").string(); }

    // Runs SQL with the sqlite3 program; its output.
    std::string sql(const std::string& statements) {
        quorvane::base::CommandOptions options;
        options.stdin_data = statements;
        auto ran = quorvane::base::run_command({"sqlite3", db()}, options);
        EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_text : ran.error().message);
        return ran ? ran->stdout_text : "";
    }

    json stored(const std::string& run_id) {
        const std::string row = sql("SELECT row FROM runs WHERE id = '" + run_id + "';");
        return row.empty() ? json() : json::parse(row);
    }

    // Writes the task documents (shell tasks unless said otherwise) and
    // gives the --tasks argument.
    std::vector<std::string> with_tasks(const std::vector<json>& tasks) {
        json list = json::array();
        for (const auto& t : tasks) {
            json doc = {{"schema_version", 1},
                        {"name", "T"},
                        {"kind", "shell"},
                        {"execution", json::object()},
                        {"triggers", json::array()},
                        {"enabled", true},
                        {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
            doc.update(t);
            list.push_back(doc);
        }
        return {"--tasks", work.write("tasks.json", list.dump()).string()};
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }

    // The fire lines, without the ledger's purge line of the opening.
    static std::vector<std::string> fire_lines(const std::string& text) {
        std::vector<std::string> out;
        for (auto& line : lines(text))
            if (line.starts_with("{")) out.push_back(line);
        return out;
    }

    static std::string run_of(const std::string& fire_line) { return json::parse(fire_line).at("run"); }

    qt::TempDir home;
    qt::TempDir work;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(TaskRunTest, LedgerReadsSweepPurgeAndADamagedRow) {
    // Reading never makes or changes a ledger.
    const Outcome none = task_run({"runs"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_FALSE(std::filesystem::exists(db()));
    ASSERT_EQ(task_run({"sweep"}).exit_code, 0);  // creates the ledger

    auto row = [](const std::string& id, const std::string& state) {
        return json{{"id", id},
                    {"task_id", "t"},
                    {"task_name", "T"},
                    {"task_kind", "shell"},
                    {"fired_by", {{"source", "cli"}, {"cause", {{"type", "manual"}, {"initiator", "me"}}}}},
                    {"started_at", "2024-01-15T12:00:00Z"},
                    {"finished_at", nullptr},
                    {"state", {{"state", state}}},
                    {"output_tail", "so far"}}
            .dump();
    };
    std::string inserts;
    for (const auto& [id, state] : std::vector<std::pair<std::string, std::string>>{
             {"f1", "succeeded"}, {"f2", "cancelled"}, {"f3", "timed_out"}, {"live", "running"}}) {
        inserts += "INSERT INTO runs VALUES ('" + id + "', 't', " + (state == "running" ? "1" : "0") + ", '" +
                   row(id, state) + "');";
    }
    sql(inserts);

    const Outcome listed = task_run({"runs"});
    EXPECT_EQ(listed.exit_code, 0);
    ASSERT_EQ(lines(listed.out).size(), 1u) << listed.out;
    EXPECT_EQ(json::parse(lines(listed.out)[0]).size(), 4u) << "finished runs are listed, not purged";
    EXPECT_EQ(sql("SELECT COUNT(*) FROM runs;"), "4\n");

    sql("INSERT INTO runs VALUES ('broken', 't', 1, '{not json');"
        "INSERT INTO runs VALUES ('later', 't', 1, '" +
        row("later", "running") + "');");
    const Outcome strict = task_run({"runs"});
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_TRUE(strict.err.starts_with("store error: ")) << strict.err;

    const Outcome sweep = task_run({"sweep"});
    EXPECT_EQ(sweep.exit_code, 0) << sweep.err;
    EXPECT_TRUE(sweep.out.starts_with("ledger: purged 3 finished run(s) — history lives in the cloud\n")) << sweep.out;
    EXPECT_NE(sweep.out.find("boot sweep: closed orphaned run live\n"), std::string::npos) << sweep.out;
    EXPECT_NE(sweep.out.find("boot sweep: closed orphaned run later\n"), std::string::npos) << sweep.out;
    EXPECT_NE(sweep.err.find("broken"), std::string::npos) << sweep.err;
    const json closed = stored("live");
    EXPECT_EQ(closed["state"], (json{{"state", "errored"},
                                     {"message", "orphaned: daemon stopped while the run was in flight"},
                                     {"reaped_by", "device"}}));
    EXPECT_EQ(closed["output_tail"], "so far");
    EXPECT_FALSE(closed["finished_at"].is_null());
}

TEST_F(TaskRunTest, TheSweepKillsOnlyTheGroupsThatAreStillTheRunsOwn) {
    ASSERT_EQ(task_run({"sweep"}).exit_code, 0);  // creates the ledger
    // Three live groups of our own, each standing for what a run left behind.
    std::vector<quorvane::base::ChildProcess> groups;
    for (int i = 0; i < 3; ++i) {
        auto child = quorvane::base::ChildProcess::spawn({"sleep", "301"}, {});
        ASSERT_TRUE(child);
        groups.push_back(std::move(*child));
    }
    const std::string boot = quorvane::base::current_boot_id().value();
    auto start = [](const quorvane::base::ChildProcess& c) {
        return std::to_string(quorvane::base::process_start_time(c.pid()).value());
    };
    const std::string live_row = json{
        {"id", "r"},
        {"task_id", "t"},
        {"task_name", "T"},
        {"task_kind", "shell"},
        {"fired_by", {{"source", "cli"}, {"cause", {{"type", "manual"}, {"initiator", "me"}}}}},
        {"started_at", "2024-01-15T12:00:00Z"},
        {"finished_at", nullptr},
        {"state",
         {{"state", "running"}}}}.dump();
    std::string inserts;
    for (const char* id : {"ours", "other-boot", "recycled"}) {
        json row = json::parse(live_row);
        row["id"] = id;
        inserts += "INSERT INTO runs VALUES ('" + std::string(id) + "', 't', 1, '" + row.dump() + "');";
    }
    inserts += "INSERT INTO run_groups VALUES ('ours', " + std::to_string(groups[0].pid()) + ", " + start(groups[0]) +
               ", '" + boot + "');";
    inserts += "INSERT INTO run_groups VALUES ('other-boot', " + std::to_string(groups[1].pid()) + ", " +
               start(groups[1]) + ", 'another-boot');";
    inserts += "INSERT INTO run_groups VALUES ('recycled', " + std::to_string(groups[2].pid()) + ", " +
               start(groups[2]) + " + 1, '" + boot + "');";
    sql(inserts);

    const Outcome sweep = task_run({"sweep"});
    EXPECT_EQ(sweep.exit_code, 0) << sweep.err;
    EXPECT_NE(sweep.out.find("boot sweep: closed orphaned run ours (killed its process group " +
                             std::to_string(groups[0].pid()) + ", still running)\n"),
              std::string::npos)
        << sweep.out;
    EXPECT_NE(sweep.out.find("boot sweep: closed orphaned run other-boot\n"), std::string::npos) << sweep.out;
    EXPECT_NE(sweep.out.find("boot sweep: closed orphaned run recycled\n"), std::string::npos) << sweep.out;
    EXPECT_TRUE(qt::wait_until([&] { return groups[0].try_wait().has_value(); }, 20s));
    EXPECT_FALSE(groups[1].try_wait().has_value()) << "a group of another boot is not ours";
    EXPECT_FALSE(groups[2].try_wait().has_value()) << "a leader with another start time is not ours";
    EXPECT_EQ(sql("SELECT COUNT(*) FROM runs WHERE running = 1;"), "0\n");
}

TEST_F(TaskRunTest, ShellRunsEndAsTheirProcessesDid) {
    const std::string pidfile = (work.path() / "bg.pid").string();
    auto tasks = with_tasks({
        {{"id", "big"}, {"payload", {{"cmd", "head -c 8999 /dev/zero | tr '\\0' a; printf b"}}}},
        {{"id", "three"}, {"payload", {{"cmd", "exit 3"}}}},
        {{"id", "slow"},
         {"payload", {{"cmd", "sleep 30 & echo $! > " + pidfile + "; sleep 30"}}},
         {"execution", {{"timeout_secs", 1}}}},
    });
    const auto started = std::chrono::steady_clock::now();
    const Outcome fired = task_run(tasks + std::vector<std::string>{"fire", "big", "three", "slow"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_EQ(fired.exit_code, 0) << fired.err;
    const auto out = lines(fired.out);
    ASSERT_EQ(out.size(), 3u);

    const json big = stored(run_of(out[0]));
    EXPECT_EQ(big["state"], (json{{"state", "succeeded"}}));
    EXPECT_EQ(big["output_tail"], "[...truncated...]\n" + std::string(8191, 'a') + "b");
    EXPECT_EQ(stored(run_of(out[1]))["state"], (json{{"state", "failed"}, {"exit_code", 3}}));
    EXPECT_EQ(stored(run_of(out[2]))["state"], (json{{"state", "timed_out"}}));
    const pid_t background = std::stoi(work.read("bg.pid"));
    EXPECT_TRUE(qt::wait_until([&] { return qt::process_ended(background); }, 10s));
}

TEST_F(TaskRunTest, ChainLimitAndOverlapRefusals) {
    auto tasks = with_tasks({{{"id", "t"}, {"payload", {{"cmd", "sleep 1"}}}}});
    auto cause = [](int link) {
        return json{{"source", "tasks"},
                    {"cause", {{"type", "task"}, {"task", "a"}, {"run", "run-1-1"}, {"on", "end"}, {"link", link}}}}
            .dump();
    };
    const Outcome ten = task_run(tasks + std::vector<std::string>{"fire", "t", "--fired-by", cause(10)});
    EXPECT_EQ(ten.exit_code, 0) << ten.out << ten.err;

    const Outcome eleven = task_run(tasks + std::vector<std::string>{"fire", "t", "--fired-by", cause(11)});
    EXPECT_EQ(eleven.exit_code, 1);
    const std::string reason =
        "chain stopped: this would be run 11 in a row started by another task's run (the limit is 10) — fire it "
        "yourself to start again";
    ASSERT_EQ(fire_lines(eleven.out).size(), 1u) << eleven.out;
    EXPECT_EQ(json::parse(fire_lines(eleven.out)[0]),
              (json{{"error", "fire refused for task t: " + reason}, {"fire", "t"}}));
    EXPECT_EQ(sql("SELECT json_extract(row, '$.state.state') || '|' || json_extract(row, '$.state.reason') "
                  "FROM runs;"),
              "skipped|" + reason + "\n");

    const Outcome twice = task_run(tasks + std::vector<std::string>{"fire", "t", "t"});
    EXPECT_EQ(twice.exit_code, 1);
    const auto out = fire_lines(twice.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(json::parse(out[0]).contains("run"));
    EXPECT_EQ(json::parse(out[1]), (json{{"error", "task already running (overlap=skip): t"}, {"fire", "t"}}));

    auto long_task = with_tasks({{{"id", "long"}, {"payload", {{"cmd", "sleep 30"}}}}});
    const Outcome cancelled = task_run(long_task + std::vector<std::string>{"fire", "long", "--cancel-after-ms", "100",
                                                                            "--cancel-reason", "paused at the cap"});
    EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
    EXPECT_EQ(sql("SELECT json_extract(row, '$.state') FROM runs WHERE task_id = 'long' ORDER BY rowid;"),
              "{\"state\":\"cancelled\"}\n{\"state\":\"skipped\",\"reason\":\"paused at the cap\"}\n");
}

TEST_F(TaskRunTest, ResultFilesLandWithTheirProblemsUnderTheTail) {
    const std::string runs = (work.path() / "runs").string();
    auto tasks = with_tasks({
        {{"id", "five"},
         {"payload", {{"cmd", "echo '{\"data\":5}' > \"$QUORVANE_TASK_DATA_DIR/result.json\""}}},
         {"execution", {{"data_dir", runs}}}},
        {{"id", "escape"},
         {"payload",
          {{"cmd",
            "echo done; echo '{\"data\":1,\"files\":[{\"path\":\"../x\"}]}' > \"$QUORVANE_TASK_DATA_DIR/result.json\""}}},
         {"execution", {{"data_dir", runs}}}},
        {{"id", "shaped"},
         {"payload", {{"cmd", "echo '{\"data\":{\"b\":1,\"c\":2}}' > \"$QUORVANE_TASK_DATA_DIR/result.json\""}}},
         {"execution", {{"data_dir", runs}}},
         {"result", {{"mode", "data"}, {"shape", {{"a", 0}, {"b", 0}}}}}},
    });
    const Outcome fired = task_run(tasks + std::vector<std::string>{"fire", "five", "escape", "shaped"});
    ASSERT_EQ(fired.exit_code, 0) << fired.err;
    const auto out = lines(fired.out);
    ASSERT_EQ(out.size(), 3u);

    const json five = stored(run_of(out[0]));
    EXPECT_EQ(five["result"], (json{{"data", 5}}));
    EXPECT_TRUE(five["output_tail"].is_null());
    EXPECT_EQ(stored(run_of(out[1]))["output_tail"],
              "done\n\nfiles[0] dropped — ../x: \"..\" is not allowed — paths stay inside the run folder");
    EXPECT_EQ(stored(run_of(out[2]))["output_tail"],
              "\"data\" is missing keys the task's shape asks for: a\n"
              "\"data\" has keys the task's shape does not: c");
}

TEST_F(TaskRunTest, TaskDoorRequests) {
    auto fake = qt::FakeHttpServer::start();
    ASSERT_TRUE(fake);
    home.write(".quorvane/tasks/token", "  tok-1\n");
    const std::string doc_path =
        work.write("doc.json", json{{"schema_version", 1},
                                    {"id", "a b/c"},
                                    {"name", "T"},
                                    {"kind", "shell"},
                                    {"payload", nullptr},
                                    {"execution", json::object()},
                                    {"triggers", json::array()},
                                    {"enabled", true},
                                    {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}}
                                   .dump())
            .string();
    const std::string api = (*fake)->url();

    (*fake)->push(qt::FakeReply::json("{}", 201));
    EXPECT_EQ(task_run({"door", "put", doc_path}, api).exit_code, 0);
    (*fake)->push(qt::FakeReply::json(R"({"detail":"no"})", 401));
    const Outcome refused = task_run({"door", "put", doc_path}, api);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "put door: server said 401: {\"detail\":\"no\"}\n");
    (*fake)->push(qt::FakeReply::json("{}", 200));
    EXPECT_EQ(task_run({"door", "delete", "a b/c"}, api).exit_code, 0);

    const auto requests = (*fake)->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/v1/tasks/a%20b%2Fc");
    EXPECT_EQ(requests[0].headers.value_or("authorization", ""), "Bearer tok-1");
    EXPECT_TRUE(requests[0].body.starts_with("{\n  \"schema_version\": 1,\n  \"id\": \"a b/c\"")) << requests[0].body;
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].body, "");

    const json good = json::parse(work.read("doc.json"));
    json bad = good;
    bad["id"] = "x";
    bad.erase("name");
    (*fake)->push(qt::FakeReply::json(json::array({{{"doc", bad}}, {{"doc", good}}, {{"other", 1}}}).dump()));
    const Outcome listed = task_run({"door", "list"}, api);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(listed.err.starts_with("hydration: skipping unparseable task doc x: ")) << listed.err;
    const json docs = json::parse(listed.out);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["id"], "a b/c");

    home.write(".quorvane/tasks/token", " \n");
    const Outcome no_token = task_run({"door", "list"}, api);
    EXPECT_EQ(no_token.exit_code, 1);
    EXPECT_NE(no_token.err.find("token — the task list lives behind the server door"), std::string::npos);
}

}  // namespace
