#pragma once
// The memory and import routes' end-to-end fixture: a private HOME, a project
// to open, a fake remote service named by QUORVANE_API_URL and a transcripts
// folder named by CLAUDE_PROJECTS_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string error_of(const net::ClientResponse& response) {
    auto body = body_json(response);
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : response.body;
}

class MemoryE2e : public ::testing::Test {
protected:
    void SetUp() override {
        remote = quorvane::testing::start_fake([this](const quorvane::testing::RecordedRequest& request) {
            std::lock_guard lock(replies_mutex);
            for (auto& [prefix, queue] : replies) {
                if (request.path.starts_with(prefix) && !queue.empty()) {
                    auto reply = queue.front();
                    queue.pop_front();
                    return reply;
                }
            }
            return quorvane::testing::FakeReply::text("no scripted reply", 404);
        });
        project = dir.path() / "shop";
        fs::create_directories(project);
        std::ofstream(project / "README.md") << "# shop\n";
        project = fs::canonical(project);
        transcripts = dir.path() / "claude-projects";
        fs::create_directories(transcripts);
    }

    std::map<std::string, std::optional<std::string>> env() const {
        auto out = world.env();
        out["QUORVANE_API_URL"] = remote->url();
        out["QUORVANE_RUN_API_URL"] = std::nullopt;
        out["CLAUDE_PROJECTS_DIR"] = transcripts.string();
        out["TZ"] = "UTC";
        return out;
    }

    std::unique_ptr<Server> start_server() { return std::make_unique<Server>(world.home(), env()); }

    void open_project(const Server& server) const {
        auto opened = server.send(json_call("POST", "/api/projects/open", json{{"path", project.string()}}.dump()));
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    // A stored sign-in for the fake service.
    void sign_in(const std::string& token) const {
        const fs::path file = world.data() / "USER" / core::credentials_file_name(remote->url());
        fs::create_directories(file.parent_path());
        std::ofstream(file) << json{{"token", token}}.dump();
    }

    // A custom model chosen as the team's Primary model: the seat for sleep.
    void choose_seat_model(const Server& server, const std::string& api_key = "sk-own") const {
        auto made = server.send(json_call(
            "POST", "/api/custom-models",
            json{{"name", "Own"}, {"base_url", "http://127.0.0.1:9/v1"}, {"model_id", "own-1"}, {"api_key", api_key}}
                .dump()));
        ASSERT_EQ(made.status, 200) << made.body;
        const std::string id = body_json(made)["id"];
        auto chosen = server.send(json_call("PUT", "/api/ui-state/team.primaryModel", json(id).dump()));
        ASSERT_LT(chosen.status, 300) << chosen.body;
    }

    void save_prompt(const Server& server, const std::string& id, const std::string& text) const {
        const json body = {{"title", text},
                           {"messages", {{{"id", id + "-m1"}, {"kind", "user_prompt"}, {"text", text}}}}};
        auto saved = server.send(json_call("PUT", "/api/conversations/" + id, body.dump()));
        ASSERT_EQ(saved.status, 200) << saved.body;
    }

    // Queues the fake service's next answer to a request whose path begins with `prefix`.
    void answer(const std::string& prefix, quorvane::testing::FakeReply reply) {
        std::lock_guard lock(replies_mutex);
        replies[prefix].push_back(std::move(reply));
    }

    // The requests the fake service saw on a path (the server also reports
    // to the service on its own, e.g. its install report).
    std::vector<quorvane::testing::RecordedRequest> requests_to(const std::string& prefix) const {
        std::vector<quorvane::testing::RecordedRequest> out;
        for (auto& r : remote->requests()) {
            if (r.path.starts_with(prefix)) out.push_back(r);
        }
        return out;
    }

    std::vector<std::string> column(const fs::path& db, const std::string& sql) const {
        base::OpenOptions options;
        options.read_only = true;
        auto conn = base::Connection::open(db, options);
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
        if (!conn) return {};
        auto st = conn->prepare_uncached(sql);
        EXPECT_TRUE(st) << sql;
        std::vector<std::string> out;
        while (st && st->step().value_or(false)) out.push_back(st->column_is_null(0) ? "NULL" : st->column_text(0));
        return out;
    }

    World world;
    quorvane::testing::TempDir dir;
    fs::path project;
    fs::path transcripts;
    // Before `remote`: its responder reads them until it stops.
    std::mutex replies_mutex;
    std::map<std::string, std::deque<quorvane::testing::FakeReply>> replies;
    std::unique_ptr<quorvane::testing::FakeHttpServer> remote;
};

}  // namespace quorvane::server::e2e
