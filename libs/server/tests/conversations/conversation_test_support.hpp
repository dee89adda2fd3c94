#pragma once
// Shared pieces of the conversation store's tests: a private HOME with two
// project roots, bodies from JSON text, direct reads of the database, and the
// whole route stack over a server state.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server::conversation_testing {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path root = dir.path() / "shop";
    fs::path other_root = dir.path() / "garden";

    fs::path db_path() const { return dir.path() / ".quorvane" / "conversations.db"; }

    ConversationPaths paths(const fs::path& of) const {
        auto made = conversations_db_path(of);
        EXPECT_TRUE(made);
        return *made;
    }

    static ConversationInput input(const std::string& json) {
        auto read = ConversationInput::read(json);
        EXPECT_TRUE(read) << json << ": " << (read ? "" : read.error().message);
        return read ? std::move(*read) : ConversationInput{};
    }

    // A connection of the test's own, past the store's opening.
    base::Connection raw() const {
        auto conn = base::Connection::open(db_path());
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
        return std::move(*conn);
    }

    // The first column of every row of `sql`, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) const {
        base::Connection conn = raw();
        auto st = conn.prepare_uncached(sql);
        EXPECT_TRUE(st) << sql;
        std::vector<std::string> out;
        while (st && st->step().value_or(false)) out.push_back(st->column_is_null(0) ? "NULL" : st->column_text(0));
        return out;
    }

    std::string scalar(const std::string& sql) const {
        auto values = column(sql);
        return values.empty() ? "(no row)" : values.front();
    }
};

// A server state without an active project (activate() opens `root`), its
// route stack, and requests sent through it with the local token.
class RouteTest : public StoreTest {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        fs::create_directories(root);
        fs::create_directories(other_root);
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(registry())});
        router = build_router(*state);
    }

    fs::path registry() const { return dir.path() / "projects.json"; }

    void activate(const fs::path& project) {
        ActiveProject active;
        active.path = project.string();
        active.active = true;
        state->set_active_project(active);
    }
    void activate() { activate(root); }

    // Adds the folder to the project registry (projects.json).
    void register_project(const fs::path& project) {
        auto added = core::add_project(registry(), project, std::nullopt);
        ASSERT_TRUE(added) << added.error().message;
    }

    net::Response send(const std::string& method, const std::string& target, std::string body = {},
                       std::string content_type = "application/json") {
        net::Request request = testing::page_request(method, target, std::move(body), content_type);
        return router.dispatch(request);
    }
    net::Response get(const std::string& target) { return send("GET", target, {}, {}); }

    static nlohmann::json body_of(const net::Response& response) {
        return nlohmann::json::parse(response.body, nullptr, false);
    }
    // The shared error reply {"code","error"} of a status.
    static std::string error_reply(const std::string& code, const std::string& sentence) {
        return nlohmann::json{{"code", code}, {"error", sentence}}.dump();
    }

    fs::path companion = dir.path() / ".quorvane" / "companion-home";
    std::unique_ptr<AppState> state;
    net::Router router;
};

}  // namespace quorvane::server::conversation_testing
