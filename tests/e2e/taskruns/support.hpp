/*
 * Runs one task document through the real quorvane_task_run binary and turns what it prints into
 * values a test can compare. SetUp() starts the fake service and writes the token file before a
 * test scripts the fake or calls fire(). fire() runs the process to its end, sorts its JSON output
 * lines into events, run id and error, and then has stored_run() read the database left in the
 * same HOME. The fake keeps its own log of the requests, which requests_to() filters by path, so a
 * test can check both sides of a run.
 */
#pragma once
// What the task-run end-to-end tests share: a temp HOME, quorvane_task_run
// started with the fake remote service as its base, and the run's stored
// record and events read back from its output.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace taskruns {

using nlohmann::json;
namespace qt = quorvane::testing;

// The defaults describe a run that never got going: exit code -1, no run id, a null record. fire()
// returns them as they are when the process could not be run.
struct Fired {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::string run_id;
    std::vector<json> events;  // this run's events, in order
    json run;                  // the stored run record
    std::optional<std::string> fire_error;
};

class TaskRunsTest : public ::testing::Test {
protected:
    // A failed ASSERT here returns at once and gtest skips the test body, so tests may use remote
    // without checking it for null.
    void SetUp() override {
        auto started = qt::FakeHttpServer::start();
        ASSERT_TRUE(started);
        remote = std::move(*started);
        home.write(".quorvane/tasks/token", "qvp_test_token\n");
    }

    // A task document with the given kind, payload and execution.
    static json task(const std::string& id, const std::string& kind, json payload, json execution = json::object()) {
        // Nested braces of name and value pairs become a JSON object. The triggers list is empty,
        // so nothing in the document itself starts the task; fire() names it on the command line.
        return {{"id", id},
                {"schema_version", 1},
                {"name", "T"},
                {"kind", kind},
                {"payload", std::move(payload)},
                {"execution", std::move(execution)},
                {"triggers", json::array()},
                {"enabled", true},
                {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
    }

    // Blocks until the process ends. The document needs a string "id", because at() throws without
    // one, and extra arguments go after that id.
    Fired fire(const json& document, const std::vector<std::string>& extra = {}) {
        const auto tasks_file = work.write("tasks.json", json::array({document}).dump());
        std::vector<std::string> args = {QV_TASK_RUN_BIN, "--tasks", tasks_file.string(),
                                         "--events",      "fire",    document.at("id").get<std::string>()};
        args.insert(args.end(), extra.begin(), extra.end());
        quorvane::base::CommandOptions options;
        options.spawn.env["HOME"] = home.path().string();
        // The entry is set to no value, leaving QUORVANE_RUN_API_URL as the one address given
        // here.
        options.spawn.env["QUORVANE_API_URL"] = std::nullopt;
        options.spawn.env["QUORVANE_RUN_API_URL"] = remote->url();
        // This comes after the fixed entries so that a test's env can replace any of them, HOME
        // included. stored_run() still looks under home, so a test that moves HOME gets no record
        // from it.
        for (const auto& [name, value] : env) options.spawn.env[name] = value;
        options.timeout = std::chrono::seconds(120);
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        Fired fired;
        if (!ran) return fired;
        // A process that ended without an exit code reads as -1, the same as one that never ran.
        fired.exit_code = ran->status.code.value_or(-1);
        fired.out = ran->stdout_text;
        fired.err = ran->stderr_text;
        std::size_t start = 0;
        // Only text closed by a newline is looked at. With two full lines and a tail lacking its
        // newline, the loop takes two lines and leaves the tail in fired.out alone.
        for (std::size_t nl; (nl = fired.out.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = fired.out.substr(start, nl - start);
            if (!line.starts_with("{")) continue;
            // With exceptions off, a malformed line becomes a discarded value; contains() is false
            // for it, so the line is passed over like ordinary text.
            json value = json::parse(line, nullptr, false);
            if (value.contains("event"))
                fired.events.push_back(value["event"]);
            else if (value.contains("run"))
                fired.run_id = value["run"];
            else if (value.contains("error"))
                fired.fire_error = value["error"];
        }
        // Read only after the process has ended, so the row is the one it left behind. No run id
        // means no lookup, and run stays null.
        if (!fired.run_id.empty()) fired.run = stored_run(fired.run_id);
        return fired;
    }

    // Needs the sqlite3 command line tool on the machine. No output, as when no row has this id,
    // gives null; output that is not JSON gives a discarded value rather than an exception.
    json stored_run(const std::string& run_id) {
        quorvane::base::CommandOptions options;
        options.stdin_data = "SELECT row FROM runs WHERE id = '" + run_id + "';";
        auto ran = quorvane::base::run_command({"sqlite3", (home.path() / ".quorvane" / "tasks" / "tasks.db").string()},
                                               options);
        if (!ran || ran->stdout_text.empty()) return json();
        return json::parse(ran->stdout_text, nullptr, false);
    }

    // fire() stores each event line whatever run it names; the choice by run id is made here. An
    // event without a "type" shows up as an empty string.
    static std::vector<std::string> event_types(const Fired& fired) {
        std::vector<std::string> out;
        for (const auto& e : fired.events)
            if (e.value("run_id", "") == fired.run_id) out.push_back(e.value("type", ""));
        return out;
    }

    // The user's Quorvane Memory (Settings → Privacy) is on, as a worn memory needs: the account's
    // credentials for the fake service, whose user settings say so; `responder` answers the rest.
    void answer_with_memory_on(qt::FakeHttpServer::Responder responder) {
        home.write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json",
                   R"({"token":"acct"})");
        // Replaces the fake's earlier responder. The settings path is answered first, so the given
        // responder never sees those requests, though requests_to() still finds them in the log.
        remote->set_responder([responder = std::move(responder)](const qt::RecordedRequest& r) {
            if (r.path == "/api/v1/user-settings")
                return qt::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":true}})");
            return responder(r);
        });
    }

    std::vector<qt::RecordedRequest> requests_to(const std::string& path) const {
        std::vector<qt::RecordedRequest> out;
        for (auto& r : remote->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    qt::TempDir home;
    qt::TempDir work;
    std::map<std::string, std::string> env;  // more of quorvane_task_run's environment
    std::unique_ptr<qt::FakeHttpServer> remote;
};

}  // namespace taskruns
