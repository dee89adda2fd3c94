#pragma once
// What the conversation store's end-to-end tests share: requests with JSON
// bodies, and a fixture with a private HOME, project folders to open and
// reads of the conversations.db the server wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/sqlite.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {

namespace fs = std::filesystem;
using nlohmann::json;

inline Server::Call put(std::string path, std::string body) {
    return json_call("PUT", std::move(path), std::move(body));
}
inline Server::Call post(std::string path, std::string body) {
    return json_call("POST", std::move(path), std::move(body));
}

class ConversationsE2e : public ::testing::Test {
protected:
    fs::path make_project(const std::string& name) {
        const fs::path folder = projects.path() / name;
        fs::create_directories(folder);
        std::ofstream(folder / "README.md") << "# " << name << "\n";
        return fs::canonical(folder);
    }

    static void open_project(const Server& server, const fs::path& project) {
        auto opened = server.send(Server::Call{.method = "POST",
                                               .path = "/api/projects/open",
                                               .headers = {{"Content-Type", "application/json"}},
                                               .body = json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    // Saves a conversation through the server and checks that it was stored.
    static void save(const Server& server, const std::string& id, const json& body) {
        auto saved = server.send(put("/api/conversations/" + id, body.dump()));
        ASSERT_EQ(saved.status, 200) << id << ": " << saved.body;
    }

    // The file the server wrote, read through a connection of the test's own.
    base::Connection database() const {
        base::OpenOptions options;
        options.read_only = true;
        auto conn = base::Connection::open(world.data() / "conversations.db", options);
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
        return std::move(*conn);
    }

    std::vector<std::string> column(const std::string& sql) const {
        base::Connection conn = database();
        auto st = conn.prepare_uncached(sql);
        EXPECT_TRUE(st) << sql;
        std::vector<std::string> out;
        while (st && st->step().value_or(false)) out.push_back(st->column_is_null(0) ? "NULL" : st->column_text(0));
        return out;
    }

    World world;
    quorvane::testing::TempDir projects;
};

}  // namespace quorvane::server::e2e
