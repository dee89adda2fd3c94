// Two projects whose paths differ only in punctuation ("x-y" and "x/y") keep
// their conversations apart, and a project opened before keys were recorded
// keeps its key and its data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "conversations_e2e_support.hpp"
#include "event_watch.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }

std::vector<std::string> listed_ids(const Server& server) {
    std::vector<std::string> ids;
    for (const auto& row : body_json(server.send(get("/api/conversations")))) ids.push_back(row["id"]);
    return ids;
}

std::size_t search_hits(const Server& server, const std::string& word) {
    return body_json(server.send(get("/api/conversations/search?q=" + word))).size();
}

json conversation(const std::string& word) {
    return {{"title", word}, {"messages", {{{"id", word + "-m"}, {"kind", "user_prompt"}, {"text", word + " notes"}}}}};
}

TEST_F(ConversationsE2e, ProjectsWhosePathsDifferOnlyInPunctuationKeepTheirConversationsApart) {
    const fs::path dashed = make_project("x-y");
    const fs::path nested = make_project("x/y");
    ASSERT_EQ(core::project_id_for_root(dashed), core::project_id_for_root(nested));

    Server server(world);
    open_project(server, dashed);
    save(server, "dashed-talk", conversation("dashword"));
    open_project(server, nested);
    save(server, "nested-talk", conversation("nestword"));

    struct Side {
        fs::path root;
        std::string own, other, own_word, other_word;
    };
    for (const Side& side : {Side{nested, "nested-talk", "dashed-talk", "nestword", "dashword"},
                             Side{dashed, "dashed-talk", "nested-talk", "dashword", "nestword"}}) {
        SCOPED_TRACE(side.root.string());
        open_project(server, side.root);
        EXPECT_EQ(listed_ids(server), std::vector<std::string>{side.own});
        EXPECT_EQ(search_hits(server, side.own_word), 1u);
        EXPECT_EQ(search_hits(server, side.other_word), 0u);
        EXPECT_EQ(server.send(get("/api/conversations/" + side.own)).status, 200);
        EXPECT_EQ(server.send(get("/api/conversations/" + side.other)).status, 404);
    }

    // Each workspace folder names the root that owns it.
    const fs::path workspaces = world.data() / "WORKSPACE";
    const std::string plain = core::project_id_for_root(dashed);
    EXPECT_EQ(quorvane::testing::read_file(workspaces / plain / "project-root"), dashed.string());
    std::size_t owned_by_nested = 0;
    for (const auto& entry : fs::directory_iterator(workspaces)) {
        const fs::path record = entry.path() / "project-root";
        if (fs::exists(record) && quorvane::testing::read_file(record) == nested.string()) {
            ++owned_by_nested;
            EXPECT_TRUE(entry.path().filename().string().starts_with(plain + "-")) << entry.path();
        }
    }
    EXPECT_EQ(owned_by_nested, 1u);
}

TEST_F(ConversationsE2e, AProjectFromBeforeKeysWereRecordedKeepsItsKeyAndItsData) {
    const fs::path shop = make_project("my-shop");
    const fs::path plain_folder = world.data() / "WORKSPACE" / core::project_id_for_root(shop);
    {
        Server server(world);
        // The index names the root below: it is built before the server stops.
        open_and_index(server, shop);
        save(server, "old-talk", conversation("oldword"));
    }
    // An older version wrote no record: the index names the root instead.
    ASSERT_TRUE(fs::remove(plain_folder / "project-root"));
    ASSERT_TRUE(fs::exists(plain_folder / "index" / "quorvane.db"));

    // Another root with the same id asks first; it must not take the folder.
    const fs::path rival = make_project("my/shop");
    Server server(world);
    open_project(server, rival);
    EXPECT_TRUE(listed_ids(server).empty());
    open_project(server, shop);
    EXPECT_EQ(listed_ids(server), std::vector<std::string>{"old-talk"});
    EXPECT_EQ(search_hits(server, "oldword"), 1u);
    EXPECT_EQ(quorvane::testing::read_file(plain_folder / "project-root"), shop.string());
}

// The record is made first and written after: a crash or a power cut in
// between leaves it empty. An empty record names no root, so the project
// keeps its folder (by its index, or as the first to ask) and the record is
// written again, whoever asks first.
TEST_F(ConversationsE2e, AProjectWhoseRecordACutWriteLeftEmptyKeepsItsKeyAndItsData) {
    struct Case {
        const char* name;
        bool indexed;
        bool rival_first;
    };
    for (const Case& c : {Case{"indexed, a rival asks first", true, true}, Case{"never indexed", false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.indexed ? "indexed" : "plain";
        const fs::path shop = make_project(kind + "-shop");
        const fs::path plain_folder = world.data() / "WORKSPACE" / core::project_id_for_root(shop);
        {
            Server server(world);
            if (c.indexed)
                open_and_index(server, shop);
            else
                open_project(server, shop);
            save(server, kind + "-talk", conversation("keptword"));
        }
        ASSERT_TRUE(fs::exists(plain_folder / "project-root"));
        fs::resize_file(plain_folder / "project-root", 0);

        Server server(world);
        if (c.rival_first) {
            open_project(server, make_project("indexed/shop"));
            EXPECT_TRUE(listed_ids(server).empty());
        }
        open_project(server, shop);
        EXPECT_EQ(listed_ids(server), std::vector<std::string>{kind + "-talk"});
        EXPECT_EQ(quorvane::testing::read_file(plain_folder / "project-root"), shop.string());
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
