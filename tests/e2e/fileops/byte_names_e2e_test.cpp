// File names that are not UTF-8. Linux names are bytes; the page and the
// index hold text, so such a name travels in an escaped form (each byte that
// belongs to no UTF-8 character as U+FFFD and two hex digits) that the
// routes read back to its bytes. Every name must come back as its own file:
// two such names must not meet in one text, nor one of them in the name of a
// real file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The name as a URL path segment, every byte but letters and digits escaped.
std::string url_segment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The files of a tree answer (the walked one and the index's one alike):
// the nodes without children.
void collect_files(const nlohmann::json& nodes, std::vector<std::string>& ids) {
    for (const auto& node : nodes) {
        if (node.contains("children"))
            collect_files(node["children"], ids);
        else
            ids.push_back(node.value("id", ""));
    }
}

class ByteNamesE2e : public ::testing::Test {
protected:
    World world;
    fs::path root;
    std::optional<Server> server;

    // Name on disk (bytes) -> the text the system names it by -> its content.
    struct Named {
        std::string bytes;
        std::string text;
        std::string content;
    };
    const std::vector<Named> files{
        {"\xE9.txt", kMark + "E9.txt", "latin-1 e acute\n"},
        {"\xE8.txt", kMark + "E8.txt", "latin-1 e grave\n"},
        {"sub\xFF/a.txt", "sub" + kMark + "FF/a.txt", "in a folder of a byte name\n"},
        // Real UTF-8 names: as they are, except that U+FFFD itself is escaped
        // so that no byte name can be mistaken for it.
        {kMark + ".txt", kMark + "EF" + kMark + "BF" + kMark + "BD.txt", "a real replacement character\n"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "plain UTF-8\n"},
        // A backslash is a name's own byte on Linux, while a client path may
        // use it between names: beside it, the file the same text with a
        // separator would name.
        {"a\\b.txt", "a\\b.txt", "a backslash in the name\n"},
        {"a/b.txt", "a/b.txt", "b in folder a\n"},
    };

    void SetUp() override {
        root = fs::canonical(world.home()) / "proj";
        fs::create_directories(root / "sub\xFF");
        fs::create_directories(root / "a");
        for (const auto& f : files) write_text(root / f.bytes, f.content);
        server.emplace(world, std::vector<std::string>{});
        ASSERT_NE(server->port(), 0);
        ASSERT_NO_FATAL_FAILURE(open_and_index(*server, root));
    }

    std::vector<std::string> tree_ids() {
        auto tree = server->send(Server::Call{.path = "/api/file-tree"});
        EXPECT_EQ(tree.status, 200) << tree.body;
        std::vector<std::string> ids;
        collect_files(body_json(tree), ids);
        return ids;
    }

    nlohmann::json read(const std::string& text) {
        auto reply = server->send(Server::Call{.path = "/api/file-content/" + url_segment(text)});
        EXPECT_EQ(reply.status, 200) << text << ": " << reply.body;
        return body_json(reply);
    }
};

TEST_F(ByteNamesE2e, EveryNameOfTheTreeOpensItsOwnFile) {
    const auto ids = tree_ids();
    const std::set<std::string> got(ids.begin(), ids.end());
    std::set<std::string> want;
    for (const auto& f : files) want.insert(f.text);
    EXPECT_EQ(got, want);
    EXPECT_EQ(ids.size(), want.size());
    for (const auto& f : files) {
        const auto file = read(f.text);
        EXPECT_EQ(file.value("content", ""), f.content) << f.text;
        EXPECT_EQ(file.value("path", ""), f.text);
    }
}

TEST_F(ByteNamesE2e, AFileTheWatcherTakesInKeepsItsName) {
    EventWatch events(*server);
    const std::string text = kMark + "E7.txt";
    write_text(root / "\xE7.txt", "arrived\n");
    ASSERT_TRUE(events.wait_for("WatchFileReindexed", [&](const nlohmann::json& payload) {
        return payload.value("path", "") == text;
    })) << "the new file was not reported under its own name";
    const auto ids = tree_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), text), 1);
    EXPECT_EQ(read(text).value("content", ""), "arrived\n");
}

TEST_F(ByteNamesE2e, SaveRenameAndDeleteActOnTheNamedFile) {
    const auto& first = files[0];
    const auto& second = files[1];
    const auto& real = files[3];

    auto saved = server->send(json_call("PUT", "/api/file-content/" + url_segment(first.text),
                                        nlohmann::json{{"content", "saved\n"}}.dump()));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(read_text(root / first.bytes), "saved\n");
    EXPECT_FALSE(fs::exists(root / first.text)) << "a save never makes a file of the escaped name";
    EXPECT_EQ(read_text(root / real.bytes), real.content);

    auto renamed = server->send(
        json_call("POST", "/api/files/rename", nlohmann::json{{"src", first.text}, {"name", "renamed.txt"}}.dump()));
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_FALSE(fs::exists(root / first.bytes));
    EXPECT_EQ(read_text(root / "renamed.txt"), "saved\n");

    // And back to a byte name given in the escaped form.
    auto back = server->send(
        json_call("POST", "/api/files/rename", nlohmann::json{{"src", "renamed.txt"}, {"name", first.text}}.dump()));
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(read_text(root / first.bytes), "saved\n");

    auto deleted = server->send(json_call("POST", "/api/files/delete", nlohmann::json{{"path", second.text}}.dump()));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_FALSE(fs::exists(root / second.bytes));
    EXPECT_TRUE(fs::exists(root / first.bytes));
    EXPECT_EQ(read_text(root / real.bytes), real.content);

    const auto ids = tree_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), second.text), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), first.text), 1);
}

TEST_F(ByteNamesE2e, ABackslashNameIsSavedRenamedAndDeletedAsItself) {
    const auto& backslash = files[5];
    const auto& beside = files[6];
    auto saved = server->send(json_call("PUT", "/api/file-content/" + url_segment(backslash.text),
                                        nlohmann::json{{"content", "saved\n"}}.dump()));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(read_text(root / backslash.bytes), "saved\n");
    EXPECT_EQ(read_text(root / beside.bytes), beside.content) << "the save went to the folder's file";
    EXPECT_EQ(read(backslash.text).value("content", ""), "saved\n");

    // A name with a backslash that names no file still reads it as a
    // separator, as a client path may use it.
    write_text(root / "a/c.txt", "in the folder\n");
    EXPECT_EQ(read("a\\c.txt").value("content", ""), "in the folder\n");

    auto renamed = server->send(
        json_call("POST", "/api/files/rename", nlohmann::json{{"src", backslash.text}, {"name", "plain.txt"}}.dump()));
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_FALSE(fs::exists(root / backslash.bytes));
    EXPECT_EQ(read_text(root / "plain.txt"), "saved\n");
    EXPECT_EQ(read_text(root / beside.bytes), beside.content);

    write_text(root / backslash.bytes, "again\n");
    auto deleted =
        server->send(json_call("POST", "/api/files/delete", nlohmann::json{{"path", backslash.text}}.dump()));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_FALSE(fs::exists(root / backslash.bytes));
    EXPECT_EQ(read_text(root / beside.bytes), beside.content) << "the delete took the folder's file";
}

TEST_F(ByteNamesE2e, ACheckpointsChangesNameTheFilesAsTheTreeDoes) {
    auto made = server->send(json_call("POST", "/api/checkpoints", nlohmann::json{{"label", "before"}}.dump()));
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id = body_json(made)["checkpoint"]["id"];
    write_text(root / files[0].bytes, "changed\n");
    fs::remove(root / files[1].bytes);

    auto diff = server->send(Server::Call{.path = "/api/checkpoints/" + id + "/diff"});
    ASSERT_EQ(diff.status, 200) << diff.body;
    std::map<std::string, std::string> actions;
    for (const auto& change : body_json(diff)) actions[change["path"]] = change["action"];
    EXPECT_EQ(actions, (std::map<std::string, std::string>{{files[0].text, "overwrite"}, {files[1].text, "create"}}));
}

}  // namespace
}  // namespace quorvane::server::e2e
