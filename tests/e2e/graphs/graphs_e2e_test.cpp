// The code graph, go-to-definition and symbol-card routes of the real server.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "quorvane/languages/registry.hpp"
#include "quorvane/testing/gunzip.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using nlohmann::json;

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Indexes `files` (relative paths) of `root` the way the index build stores
// them, into the project's index under HOME = `home`.
void index_project(const std::filesystem::path& home, const std::filesystem::path& root,
                   const std::vector<std::string>& files) {
    quorvane::testing::ScopedEnv home_env("HOME", home.string());
    auto opened = core::Store::open_for_project(root);
    ASSERT_TRUE(opened) << opened.error().display();
    core::Store& store = opened->store;
    const auto source_root = core::SourceRoot::open(opened->root);
    ASSERT_TRUE(source_root) << source_root.error().display();
    for (const auto& relative : files) {
        auto parsed = core::parse_file(*source_root, opened->root / relative, languages::language_registry());
        ASSERT_TRUE(parsed) << parsed.error().display();
        std::optional<std::int64_t> folder;
        if (const auto cut = relative.rfind('/'); cut != std::string::npos) {
            folder = store.ensure_directory_chain(relative.substr(0, cut)).value();
        }
        const auto id = store.upsert_file((opened->root / relative).string(), parsed->language,
                                          parsed->language_version, parsed->hash, parsed->mtime, folder);
        ASSERT_TRUE(id) << id.error().display();
        const auto symbols = core::insert_symbols(store, *id, parsed->symbols, parsed->parents);
        ASSERT_TRUE(symbols) << symbols.error().display();
        ASSERT_TRUE(core::insert_relations(store, parsed->relations, *symbols));
    }
}

// A project whose index was made outside the server is not marked indexed
// in its registry: the server builds it again on start and swaps the new
// index in (with other row ids). Waits for that build, so that the reads
// that follow are of one index.
void wait_until_indexed(const Server& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const json active = body_json(server.send({.path = "/api/projects/active"}));
        if (active.is_object() && active.value("indexed", false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the server's first build of the project did not end";
}

std::string paths_body(std::size_t count) {
    json paths = json::array();
    for (std::size_t i = 0; i < count; ++i) paths.push_back("level/" + std::to_string(i));
    return json{{"paths", paths}}.dump();
}

Server::Call post_json(std::string path, std::string body) {
    return Server::Call{.method = "POST",
                        .path = std::move(path),
                        .headers = {{"Content-Type", "application/json"}},
                        .with_token = true,
                        .body = std::move(body)};
}

TEST(GraphsWithoutAProject, ThePlaceholderIndexAnswersEmptyGraphsNullCardsAndNotFound) {
    World world;
    Server server(world);
    ASSERT_NE(server.port(), 0);

    auto directory = server.send({.path = "/api/graph/directory?path=src"});
    EXPECT_EQ(directory.status, 200);
    EXPECT_EQ(directory.body, R"({"edges":[],"graph":"directory","nodes":[],"path":"src",)"
                              R"("stats":{"directories":0,"edges":0,"files":0},"unindexed":true})");
    EXPECT_EQ(server.send({.path = "/api/graph/overview"}).body,
              R"({"edges":[],"graph":"overview","nodes":[],"stats":{"edges":0,"files":0}})");

    auto card = server.send({.path = "/api/symbol-intel?file=src/main.rs&line=3&col=12&token=add"});
    EXPECT_EQ(card.status, 200);
    EXPECT_EQ(card.body, "null");

    auto definition = server.send({.path = "/api/goto-definition?file=src/main.rs&line=3"});
    EXPECT_EQ(definition.status, 404);
    EXPECT_EQ(body_json(definition), (json{{"code", "NOT_FOUND"}, {"error", "No definition found"}}));

    auto symbol = server.send({.path = "/api/graph/symbol/nope"});
    EXPECT_EQ(symbol.status, 404);
    EXPECT_EQ(body_json(symbol), (json{{"code", "NOT_FOUND"}, {"error", "No symbol named 'nope' found in the index"}}));

    auto levels = server.send(post_json("/api/graph/directories", paths_body(2)));
    EXPECT_EQ(levels.status, 200);
    EXPECT_EQ(body_json(levels)["levels"]["level/1"]["unindexed"], true);
}

class GraphsOfAProject : public ::testing::Test {
protected:
    void SetUp() override {
        root = world.home() / "proj";
        write(root / "src/util/math.rs", "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n");
        write(root / "src/main.rs", "mod util;\n\nfn main() {\n    let x = add(1, 2);\n    println!(\"{}\", x);\n}\n");
        index_project(world.home(), root, {"src/util/math.rs", "src/main.rs"});
        server.emplace(world, std::vector<std::string>{root.string()});
        ASSERT_NE(server->port(), 0);
        wait_until_indexed(*server);
    }

    World world;
    std::filesystem::path root;
    std::optional<Server> server;
};

TEST_F(GraphsOfAProject, ACallInOneFileResolvesToItsDefinitionInAnother) {
    auto definition = server->send({.path = "/api/goto-definition?file=src/main.rs&line=4&col=12"});
    ASSERT_EQ(definition.status, 200) << definition.body;
    EXPECT_EQ(definition.body, R"({"file":"src/util/math.rs","kind":"function","line":1,"name":"add"})");

    const json card = body_json(server->send({.path = "/api/symbol-intel?file=src/main.rs&line=4&col=12"}));
    EXPECT_EQ(card["name"], "add");
    EXPECT_EQ(card["location"], (json{{"line", 1}, {"path", "src/util/math.rs"}}));
    EXPECT_EQ(card["relationLabel"], "callers");
    EXPECT_EQ(card["callersCount"], 1);
    EXPECT_EQ(card["topRefs"],
              (json::array({{{"kind", "calls"}, {"line", 4}, {"name", "main"}, {"path", "src/main.rs"}}})));

    // The same call seen in the graphs: a file edge and a dependency between folders' parts.
    const json overview = body_json(server->send({.path = "/api/graph/overview"}));
    EXPECT_EQ(overview["stats"], (json{{"directories", 2}, {"edges", 4}, {"files", 2}}));
    const json src = body_json(server->send({.path = "/api/graph/directory?path=src"}));
    ASSERT_FALSE(src["edges"].empty()) << src.dump();
    EXPECT_EQ(src["edges"][0]["kind"], "dependency");
    EXPECT_EQ(src["edges"][0]["weight"], 1);
    const json symbol = body_json(server->send({.path = "/api/graph/symbol/add"}));
    EXPECT_EQ(symbol["stats"]["edges_incoming"], 1);
}

// The head and body of a GET as they came over the wire (the project's own
// client takes every coding and decodes it).
std::pair<std::string, std::string> raw_get(const Server& server, const std::string& path, const std::string& accept) {
    auto connection = quorvane::testing::RawConnection::open(static_cast<std::uint16_t>(server.port()));
    if (!connection) return {};
    connection->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-quorvane-token: " + server.door_token() +
                     "\r\nAccept-Encoding: " + accept + "\r\nConnection: close\r\n\r\n");
    const std::string whole = connection->read_until_closed(std::chrono::seconds(60));
    const auto cut = whole.find("\r\n\r\n");
    if (cut == std::string::npos) return {whole, {}};
    return {whole.substr(0, cut), whole.substr(cut + 4)};
}

// Many files, so that the overview is large enough to be coded.
TEST(GraphsOfALargerProject, AGzipClientReadsTheSameGraphsAndTheRootLevelFollowsAWrite) {
    World world;
    const auto root = world.home() / "proj";
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i) {
        files.push_back("src/part" + std::to_string(i % 2) + "/file" + std::to_string(i) + ".py");
        write(root / files.back(), "def handler_" + std::to_string(i) + "():\n    return helper()\n");
    }
    index_project(world.home(), root, files);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    for (const std::string path : {"/api/graph/overview", "/api/graph/directory?path=src/part1"}) {
        const auto [plain_head, plain] = raw_get(server, path, "identity");
        ASSERT_NE(plain_head.find("200 OK"), std::string::npos) << plain_head;
        EXPECT_EQ(plain_head.find("content-encoding"), std::string::npos) << plain_head;
        ASSERT_GT(plain.size(), 32u * 1024) << path;
        const auto [coded_head, coded] = raw_get(server, path, "gzip, deflate, br");
        EXPECT_NE(coded_head.find("content-encoding: gzip"), std::string::npos) << coded_head;
        EXPECT_LT(coded.size(), plain.size() / 4) << path;
        EXPECT_EQ(testing::gunzip(coded), plain) << path;
    }

    // The kept root level is read again once the index changes.
    const auto before = body_json(server.send({.path = "/api/graph/directory?path="}));
    const auto written = server.send({.method = "PUT",
                                      .path = "/api/files/raw?path=top.py",
                                      .headers = {{"Content-Type", "application/octet-stream"}},
                                      .body = "def top():\n    return 1\n"});
    ASSERT_TRUE(written.ok()) << written.body;
    const auto after = body_json(server.send({.path = "/api/graph/directory?path="}));
    EXPECT_EQ(after["stats"]["files"], before["stats"]["files"].get<int>() + 1) << after["stats"];
}

// The whole-index graph of a project larger than the page draws: asked with
// a limit, it holds that many nodes (files first, then symbols, each in path
// order), the edges between them, and what it leaves out; without one, or
// with one past the whole, it is the whole graph.
TEST(GraphsOfALargerProject, TheFullGraphAskedWithALimitHoldsThatManyNodesAndSaysWhatIsLeft) {
    World world;
    const auto root = world.home() / "proj";
    std::vector<std::string> files{"a/helper.py"};
    write(root / files.front(), "def helper():\n    return 1\n\n\ndef twice():\n    return helper() + helper()\n");
    for (int i = 0; i < 300; ++i) {
        files.push_back("b/file" + std::to_string(1000 + i) + ".py");
        write(root / files.back(), "def handler_" + std::to_string(i) + "():\n    return helper()\n");
    }
    index_project(world.home(), root, files);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    const auto whole_answer = server.send({.path = "/api/graph/full"});
    ASSERT_EQ(whole_answer.status, 200) << whole_answer.body;
    const json whole = body_json(whole_answer);
    ASSERT_EQ(whole["nodes"]["files"].size(), 301u);
    ASSERT_EQ(whole["nodes"]["symbols"].size(), 302u);
    EXPECT_FALSE(whole.contains("more"));
    const std::size_t relations = whole["edges"]["relations"].size();
    struct Case {
        int limit;
        std::size_t files, symbols, relations, containment;
        json more;  // null: the whole graph
    };
    const std::vector<Case> cases = {
        // files only: no symbol, so no edge
        {100, 100, 0, 0, 0, json{{"files", 201}, {"relations", relations}, {"symbols", 302}}},
        {301, 301, 0, 0, 0, json{{"files", 0}, {"relations", relations}, {"symbols", 302}}},
        // helper.py's two functions: twice() calls helper() twice
        {303, 301, 2, 2, 2, json{{"files", 0}, {"relations", relations - 2}, {"symbols", 300}}},
        {603, 301, 302, relations, 302, nullptr},
        {1000000, 301, 302, relations, 302, nullptr},
    };
    for (const auto& c : cases) {
        const std::string ask = "/api/graph/full?limit=" + std::to_string(c.limit);
        SCOPED_TRACE(ask);
        const auto answer = server.send({.path = ask});
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json graph = body_json(answer);
        EXPECT_EQ(graph["stats"], whole["stats"]);
        EXPECT_EQ(graph["nodes"]["files"].size(), c.files);
        EXPECT_EQ(graph["nodes"]["symbols"].size(), c.symbols);
        EXPECT_EQ(graph["edges"]["relations"].size(), c.relations);
        EXPECT_EQ(graph["edges"]["containment"].size(), c.containment);
        if (c.more.is_null()) {
            EXPECT_EQ(answer.body, whole_answer.body);
            continue;
        }
        EXPECT_EQ(graph.value("more", json()), c.more);
        // the nodes are the first of the whole graph's, the edges join them
        for (const auto* list : {"files", "symbols"}) {
            for (std::size_t i = 0; i < graph["nodes"][list].size(); ++i)
                EXPECT_EQ(graph["nodes"][list][i], whole["nodes"][list][i]) << list << " " << i;
        }
        std::set<std::string> ids;
        for (const auto* list : {"files", "symbols"}) {
            for (const auto& node : graph["nodes"][list]) ids.insert(node["id"].get<std::string>());
        }
        for (const auto* list : {"relations", "containment"}) {
            for (const auto& edge : graph["edges"][list]) {
                EXPECT_TRUE(ids.contains(edge["source"].get<std::string>())) << edge;
                EXPECT_TRUE(edge["target"].is_string() && ids.contains(edge["target"].get<std::string>())) << edge;
            }
        }
    }
}

// The overview of a project larger than the page draws (the root tab's
// graph): asked with a limit, it holds that many nodes (files, then folders,
// each in path order), the edges whose two ends it holds, and what it leaves
// out; with a limit the whole fits, it is the whole overview.
TEST(GraphsOfALargerProject, TheOverviewAskedWithALimitHoldsThatManyNodesAndSaysWhatIsLeft) {
    World world;
    const auto root = world.home() / "proj";
    std::vector<std::string> files{"a/helper.py"};
    write(root / files.front(), "def helper():\n    return 1\n");
    for (int i = 0; i < 300; ++i) {
        files.push_back("b/c/file" + std::to_string(1000 + i) + ".py");
        write(root / files.back(),
              "from a.helper import helper\n\n\ndef handler_" + std::to_string(i) + "():\n    return helper()\n");
    }
    index_project(world.home(), root, files);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    const auto whole_answer = server.send({.path = "/api/graph/overview"});
    ASSERT_EQ(whole_answer.status, 200) << whole_answer.body;
    const json whole = body_json(whole_answer);
    ASSERT_EQ(whole["stats"]["files"], 301);
    ASSERT_EQ(whole["stats"]["directories"], 3);  // a, b, b/c
    EXPECT_FALSE(whole.contains("more"));
    const auto relations = [](const json& graph) {
        return std::count_if(graph["edges"].begin(), graph["edges"].end(),
                             [](const json& edge) { return edge["kind"] != "contains"; });
    };
    ASSERT_GE(relations(whole), 300) << "every handler's file calls helper's";
    struct Case {
        int limit;
        std::size_t files, directories;
        bool whole;
    };
    const std::vector<Case> cases = {
        {100, 100, 0, false},                        // files only: the relations between them, no folder
        {301, 301, 0, false}, {303, 301, 2, false},  // a and b: helper.py is in its folder, b/c's files are not
        {304, 301, 3, true},  {1000000, 301, 3, true},
    };
    for (const auto& c : cases) {
        const std::string ask = "/api/graph/overview?limit=" + std::to_string(c.limit);
        SCOPED_TRACE(ask);
        const auto answer = server.send({.path = ask});
        ASSERT_EQ(answer.status, 200) << answer.body;
        if (c.whole) {
            EXPECT_EQ(answer.body, whole_answer.body);
            continue;
        }
        const json graph = body_json(answer);
        ASSERT_LT(answer.body.size(), whole_answer.body.size());
        EXPECT_EQ(graph["stats"], whole["stats"]);
        // the nodes are the first of the whole overview's; the edges are the
        // whole's between them, in its order
        ASSERT_EQ(graph["nodes"].size(), c.files + c.directories);
        std::set<std::string> ids;
        std::size_t files = 0;
        for (std::size_t i = 0; i < graph["nodes"].size(); ++i) {
            EXPECT_EQ(graph["nodes"][i], whole["nodes"][i]) << i;
            ids.insert(graph["nodes"][i]["id"].get<std::string>());
            files += graph["nodes"][i]["type"] == "file" ? 1 : 0;
        }
        EXPECT_EQ(files, c.files);
        json between = json::array();
        for (const auto& edge : whole["edges"]) {
            if (ids.contains(edge["source"].get<std::string>()) && ids.contains(edge["target"].get<std::string>()))
                between.push_back(edge);
        }
        EXPECT_EQ(graph["edges"], between);
        EXPECT_EQ(graph.value("more", json()),
                  (json{{"directories", 3 - c.directories},
                        {"edges", whole["stats"]["edges"].get<std::size_t>() - between.size()},
                        {"files", 301 - c.files}}));
    }
}

// A name defined in more files than a symbol graph holds: every page holds
// the same first 500 definitions (path, then line) with their relations, and
// says how many it leaves out; a name with no more than that is whole.
TEST(GraphsOfALargerProject, ASymbolGraphOfANameWithManyDefinitionsHoldsTheFirstOnesAndSaysWhatIsLeft) {
    World world;
    const auto root = world.home() / "proj";
    std::vector<std::string> files{"main.c"};
    write(root / "main.c", "int twin(void);\n\nint main(void) {\n    return twin();\n}\n");
    for (int i = 0; i < 620; ++i) {
        files.push_back("parts/part" + std::to_string(1000 + i) + ".c");
        std::string text = "int twin(void) {\n    return " + std::to_string(i) + ";\n}\n";
        if (i < 500) text += "\nint pair(void) {\n    return twin();\n}\n";
        write(root / files.back(), text);
    }
    index_project(world.home(), root, files);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    struct Case {
        std::string ask;
        std::size_t matches;
        json left;  // null: none left out
    };
    const std::vector<Case> cases = {
        // main.c's prototype and 620 definitions
        {"/api/graph/symbol/twin", 500, 121},
        {"/api/graph/symbol/twin?offset=50&limit=50", 500, 121},
        {"/api/graph/symbol/twin?limit=1", 500, 121},
        {"/api/graph/symbol/pair", 500, nullptr},
    };
    std::set<std::string> first_centers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        const auto answer = server.send({.path = c.ask});
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
        const json graph = body_json(answer);
        EXPECT_EQ(graph["stats"]["matches"], c.matches);
        EXPECT_EQ(graph.value("matches_left", json()), c.left);
        std::vector<std::string> centers;
        std::set<std::string> ids;
        for (const auto& node : graph["nodes"]) {
            ids.insert(node["id"].get<std::string>());
            if (node.value("role", "") == "center") centers.push_back(node["file"].get<std::string>());
        }
        ASSERT_EQ(centers.size(), c.matches);
        // the first definitions in path order: main.c, then parts/part1000.c on
        EXPECT_TRUE(std::is_sorted(centers.begin(), centers.end()));
        if (c.ask.find("twin") != std::string::npos) {
            EXPECT_TRUE(centers.front().ends_with("main.c")) << centers.front();
            EXPECT_TRUE(centers.back().ends_with("parts/part1498.c")) << centers.back();
            if (first_centers.empty()) first_centers = {centers.begin(), centers.end()};
            EXPECT_EQ((std::set<std::string>{centers.begin(), centers.end()}), first_centers);
        }
        // every edge starts or ends at a held definition
        for (const auto& edge : graph["edges"]) {
            EXPECT_TRUE(ids.contains(edge["source"].get<std::string>()) ||
                        ids.contains(edge["target"].get<std::string>()))
                << edge;
        }
    }
}

// The file graph of a file larger than the page draws (a generated or
// amalgamated source): asked with a limit, it holds that many symbols in
// line order and the relations between them (the edges a view draws), and
// says what it leaves out; the whole graph's stats and panel stay.
TEST(GraphsOfALargerProject, AFileGraphAskedWithALimitHoldsThatManySymbolsAndTheRelationsBetweenThem) {
    World world;
    const auto root = world.home() / "proj";
    std::string text = "import os\n\n";
    for (int i = 0; i < 30; ++i) {
        text += "\ndef f" + std::to_string(i) + "():\n    os.getcwd()\n    return f" + std::to_string((i + 1) % 30) +
                "()\n\n";
    }
    write(root / "chain.py", text);
    index_project(world.home(), root, {"chain.py"});
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    const auto whole_answer = server.send({.path = "/api/graph/file/chain.py"});
    ASSERT_EQ(whole_answer.status, 200) << whole_answer.body;
    const json whole = body_json(whole_answer);
    ASSERT_EQ(whole["nodes"].size(), 30u);
    ASSERT_GE(whole["edges"].size(), 60u) << "each function calls the next and os.getcwd";
    EXPECT_FALSE(whole.contains("more"));
    struct Case {
        int limit;
        std::size_t symbols, drawn_relations;
    };
    const std::vector<Case> cases = {
        {10, 10, 9},   // f0 -> f1 ... f8 -> f9
        {30, 30, 30},  // every call of the next; the outside calls left out
        {1000000, 30, 30},
    };
    for (const auto& c : cases) {
        const std::string ask = "/api/graph/file/chain.py?limit=" + std::to_string(c.limit);
        SCOPED_TRACE(ask);
        const auto answer = server.send({.path = ask});
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_LT(answer.body.size(), whole_answer.body.size());
        const json graph = body_json(answer);
        EXPECT_EQ(graph["stats"], whole["stats"]);
        EXPECT_EQ(graph["panel"], whole["panel"]);
        EXPECT_EQ(graph["file"], whole["file"]);
        ASSERT_EQ(graph["nodes"].size(), c.symbols);
        std::set<std::string> ids;
        for (std::size_t i = 0; i < c.symbols; ++i) {
            EXPECT_EQ(graph["nodes"][i], whole["nodes"][i]) << i;
            ids.insert(graph["nodes"][i]["id"].get<std::string>());
        }
        json between = json::array();
        for (const auto& edge : whole["edges"]) {
            if (edge["target"].is_string() && ids.contains(edge["source"].get<std::string>()) &&
                ids.contains(edge["target"].get<std::string>()))
                between.push_back(edge);
        }
        EXPECT_EQ(between.size(), c.drawn_relations);
        EXPECT_EQ(graph["edges"], between);
        EXPECT_EQ(graph.value("more", json()),
                  (json{{"relations", whole["edges"].size() - between.size()}, {"symbols", 30 - c.symbols}}));
    }
}

// A folder of more files than the page draws: its level asked with a limit
// holds its first children (folders, then files, each in path order), then
// the folder itself and the level above, whatever the limit, and the edges
// between them; it says what it leaves out.
TEST(GraphsOfALargerProject, AFolderLevelAskedWithALimitKeepsTheFolderAndTheLevelAbove) {
    World world;
    const auto root = world.home() / "proj";
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back("gen/sub" + std::to_string(i) + "/inner.py");
        write(root / files.back(), "def inner_" + std::to_string(i) + "():\n    return 1\n");
    }
    for (int i = 0; i < 40; ++i) {
        files.push_back("gen/mod" + std::to_string(1000 + i) + ".py");
        write(root / files.back(), "from gen.mod" + std::to_string(1000 + (i + 1) % 40) + " import f" +
                                       std::to_string((i + 1) % 40) + "\n\n\ndef f" + std::to_string(i) +
                                       "():\n    return f" + std::to_string((i + 1) % 40) + "()\n");
    }
    index_project(world.home(), root, files);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    const auto whole_answer = server.send({.path = "/api/graph/directory?path=gen"});
    ASSERT_EQ(whole_answer.status, 200) << whole_answer.body;
    const json whole = body_json(whole_answer);
    ASSERT_EQ(whole["nodes"].size(), 45u);  // 3 folders, 40 files, gen itself, the level above
    EXPECT_EQ(whole["nodes"][43]["id"], whole["edges"].back()["target"]) << "gen, which the level above contains";
    EXPECT_FALSE(whole.contains("more"));
    struct Case {
        int limit;
        std::size_t folders, files;
        bool whole;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, false},  // gen and the level above all the same
        {10, 3, 5, false}, {44, 3, 39, false}, {45, 3, 40, true}, {1000000, 3, 40, true},
    };
    for (const auto& c : cases) {
        const std::string ask = "/api/graph/directory?path=gen&limit=" + std::to_string(c.limit);
        SCOPED_TRACE(ask);
        const auto answer = server.send({.path = ask});
        ASSERT_EQ(answer.status, 200) << answer.body;
        if (c.whole) {
            EXPECT_EQ(answer.body, whole_answer.body);
            continue;
        }
        const json graph = body_json(answer);
        EXPECT_EQ(graph["stats"], whole["stats"]);
        json nodes = json::array();
        for (std::size_t i = 0; i < c.folders + c.files; ++i) nodes.push_back(whole["nodes"][i]);
        nodes.push_back(whole["nodes"][43]);
        nodes.push_back(whole["nodes"][44]);
        EXPECT_EQ(graph["nodes"], nodes);
        std::set<std::string> ids;
        for (const auto& node : nodes) ids.insert(node["id"].get<std::string>());
        json between = json::array();
        for (const auto& edge : whole["edges"]) {
            if (ids.contains(edge["source"].get<std::string>()) && ids.contains(edge["target"].get<std::string>()))
                between.push_back(edge);
        }
        EXPECT_EQ(graph["edges"], between);
        EXPECT_EQ(graph.value("more", json()), (json{{"directories", 3 - c.folders},
                                                     {"edges", whole["edges"].size() - between.size()},
                                                     {"files", 40 - c.files}}));
    }

    // Several levels asked at once with a limit share it: each level is held
    // to an equal part of it, as one level asked alone with that part.
    const auto level = [&](const std::string& ask) { return body_json(server.send({.path = ask})); };
    struct Levels {
        std::string ask;
        json gen, sub0;
    };
    const std::vector<Levels> together = {
        {"/api/graph/directories?limit=20", level("/api/graph/directory?path=gen&limit=10"),
         level("/api/graph/directory?path=gen/sub0")},
        {"/api/graph/directories", whole, level("/api/graph/directory?path=gen/sub0")},
    };
    for (const auto& c : together) {
        SCOPED_TRACE(c.ask);
        const auto answer = server.send(post_json(c.ask, R"({"paths":["gen","gen/sub0","gen"]})"));
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(body_json(answer), (json{{"levels", {{"gen", c.gen}, {"gen/sub0", c.sub0}}}}));
    }
}

// A file's lines as the editor shows them, whatever ends them: an old Mac
// file's lone CRs end lines as LFs and CRLFs do, so go-to-definition and the
// file graph name the same lines in each.
TEST(GraphsOfFilesOfEachLineEnd, DefinitionsAndCallsAreOnTheLinesTheEditorShows) {
    World world;
    const auto root = world.home() / "proj";
    const std::vector<std::string> lines = {
        "import os", "", "def helper():", "    return 1", "", "def caller():", "    return helper()"};
    const std::vector<std::pair<std::string, std::string>> ends = {{"lf", "\n"}, {"crlf", "\r\n"}, {"cr", "\r"}};
    std::vector<std::string> files;
    for (const auto& [name, end] : ends) {
        std::string text;
        for (const auto& line : lines) text += line + end;
        files.push_back(name + ".py");
        write(root / files.back(), text);
    }
    index_project(world.home(), root, files);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        const std::string file = name + ".py";
        // helper() called on line 7, column 12
        const auto definition = server.send({.path = "/api/goto-definition?file=" + file + "&line=7&col=12"});
        EXPECT_EQ(definition.status, 200) << definition.body;
        EXPECT_EQ(definition.body,
                  json({{"file", file}, {"kind", "function"}, {"line", 3}, {"name", "helper"}}).dump());
        const json graph = body_json(server.send({.path = "/api/graph/file/" + file}));
        std::map<std::string, int> starts;
        for (const auto& node : graph["nodes"]) starts[node["name"].get<std::string>()] = node["line"].get<int>();
        EXPECT_EQ(starts, (std::map<std::string, int>{{"caller", 6}, {"helper", 3}}));
        std::vector<int> calls;
        for (const auto& edge : graph["edges"]) {
            if (edge["kind"] == "calls") calls.push_back(edge["line"].get<int>());
        }
        EXPECT_EQ(calls, std::vector<int>{7});
    }
}

// A folder renamed keeps its files' rows (same ids, sizes and times), so a
// graph kept from before must still be read again: the level shows the files
// where they are now, never at their old paths, and the old level is empty.
TEST_F(GraphsOfAProject, AFolderLevelFollowsTheFolderRenamedThroughTheRouteOrOnDisk) {
    struct Case {
        std::string from, to;
        bool on_disk;
    };
    for (const Case& rename : {Case{"src", "code", false}, Case{"code", "lib", true}}) {
        SCOPED_TRACE(rename.to);
        const auto util = rename.from + "/util";
        const json before = body_json(server->send({.path = "/api/graph/directory?path=" + util}));
        ASSERT_EQ(before["stats"]["files"], 1) << before.dump();
        if (rename.on_disk) {
            std::filesystem::rename(root / rename.from, root / rename.to);
            // taken in by the watcher: the name search sees both files at
            // their new paths and none at the old ones first (the watcher
            // may take the folder's files in more than one group, and the
            // arrivals before the removals)
            const auto found_at = [&](const std::string& name, const std::string& path) {
                const json found = body_json(server->send({.path = "/api/search?q=" + name}));
                return found.dump().find("\"" + path + "\"") != std::string::npos;
            };
            ASSERT_TRUE(quorvane::testing::wait_until(
                [&] {
                    return found_at("math", rename.to + "/util/math.rs") && found_at("main", rename.to + "/main.rs") &&
                           !found_at("math", util + "/math.rs") && !found_at("main", rename.from + "/main.rs");
                },
                std::chrono::seconds(60)));
        } else {
            const auto renamed =
                server->send(post_json("/api/files/rename", json{{"src", rename.from}, {"name", rename.to}}.dump()));
            ASSERT_EQ(renamed.status, 200) << renamed.body;
        }
        const json now = body_json(server->send({.path = "/api/graph/directory?path=" + rename.to + "/util"}));
        std::set<std::string> paths;
        for (const auto& node : now["nodes"]) paths.insert(node.value("path", ""));
        EXPECT_TRUE(paths.contains(rename.to + "/util/math.rs")) << now.dump();
        EXPECT_FALSE(paths.contains(util + "/math.rs")) << now.dump();
        const json top = body_json(server->send({.path = "/api/graph/directory?path="}));
        for (const auto& node : top["nodes"]) {
            if (node["path"] == rename.to) {
                EXPECT_EQ(node["file_count"], 2) << top.dump();
            }
        }
        EXPECT_TRUE(body_json(server->send({.path = "/api/graph/directory?path=" + util}))["nodes"].empty());
    }
}

// A project with files for ignore rules to name: a folder, a script, and
// files after math.rs in the ignored folder (a reader looking between their
// removals would see the folder half gone). Indexed before the server starts.
void write_ignorable_project(const std::filesystem::path& home, const std::filesystem::path& root) {
    write(root / "src/util/math.rs", "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n");
    write(root / "src/main.rs", "mod util;\n\nfn main() {\n    let x = add(1, 2);\n}\n");
    write(root / "tools/gen.py", "def generate():\n    return 1\n");
    std::vector<std::string> files{"src/util/math.rs", "src/main.rs", "tools/gen.py"};
    for (int i = 0; i < 300; ++i) {
        files.push_back("src/util/z" + std::to_string(1000 + i) + ".rs");
        write(root / files.back(), "pub fn z" + std::to_string(i) + "() {}\n");
    }
    std::filesystem::create_directories(root / ".git");  // .gitignore rules hold in a repository
    index_project(home, root, files);
}

// What an ignore file says and what it takes out.
struct IgnoreCase {
    std::string ignore_file, rules, gone, level;
    bool folder_ignored;
};

const IgnoreCase kIgnoredFolder{"src/.gitignore", "util/\n", "src/util/math.rs", "src/util", true};
const IgnoreCase kIgnoredScript{".ignore", "*.py\n", "tools/gen.py", "tools", false};

// Whether the name search lists the file the case takes out.
bool listed(const Server& server, const IgnoreCase& c) {
    const auto name = std::filesystem::path(c.gone).stem().string();
    return body_json(server.send({.path = "/api/search?q=" + name})).dump().find(c.gone) != std::string::npos;
}

// The file leaves the search and the folder levels: an ignored folder goes
// with its files, one that only lost files stays.
void expect_taken_out(const Server& server, const IgnoreCase& c) {
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return !listed(server, c); }, std::chrono::seconds(60)))
        << c.gone << " is still listed";
    const json level = body_json(server.send({.path = "/api/graph/directory?path=" + c.level}));
    for (const auto& node : level["nodes"]) EXPECT_NE(node["type"], "file") << node.dump();
    EXPECT_EQ(level["nodes"].empty(), c.folder_ignored) << level["stats"].dump();
}

// Files an ignore file comes to name leave the index, as a build would leave
// them out: the name search and the folder levels no longer list them.
TEST(GraphsOfAProjectItIgnoresLater, FilesAnIgnoreFileComesToNameLeaveTheSearchAndTheGraphs) {
    World world;
    const auto root = world.home() / "proj";
    write_ignorable_project(world.home(), root);
    Server server(world, std::vector<std::string>{root.string()});
    ASSERT_NE(server.port(), 0);
    wait_until_indexed(server);

    for (const IgnoreCase& c : {kIgnoredFolder, kIgnoredScript}) {
        SCOPED_TRACE(c.ignore_file);
        ASSERT_TRUE(listed(server, c));
        write(root / c.ignore_file, c.rules);
        expect_taken_out(server, c);
    }
    // what no rule names stays
    EXPECT_NE(body_json(server.send({.path = "/api/search?q=main"})).dump().find("src/main.rs"), std::string::npos);
}

// Rules written while no watch saw them come take their files out all the
// same once the watcher catches up: written while the studio was closed, or
// while the kernel dropped the watcher's events (its queue full).
TEST(GraphsOfAProjectItIgnoresLater, RulesWrittenWhileNoWatchSawThemTakeTheirFilesOut) {
    enum class Unseen { ServerStopped, EventsLost };
    struct Case {
        const char* name;
        Unseen unseen;
        IgnoreCase ignore;
    };
    for (const Case& c : {Case{"folder, server stopped", Unseen::ServerStopped, kIgnoredFolder},
                          Case{"script, server stopped", Unseen::ServerStopped, kIgnoredScript},
                          Case{"folder, events lost", Unseen::EventsLost, kIgnoredFolder},
                          Case{"script, events lost", Unseen::EventsLost, kIgnoredScript}}) {
        SCOPED_TRACE(c.name);
        World world;
        const auto root = world.home() / "proj";
        write_ignorable_project(world.home(), root);
        std::optional<Server> server;
        server.emplace(world, std::vector<std::string>{root.string()});
        ASSERT_NE(server->port(), 0);
        wait_until_indexed(*server);
        // The watch is set once a file written now is taken in.
        write(root / "src/probe.rs", "pub fn probe_watch() {}\n");
        ASSERT_TRUE(quorvane::testing::wait_until(
            [&] {
                return body_json(server->send({.path = "/api/search?q=probe_watch"})).dump().find("src/probe.rs") !=
                       std::string::npos;
            },
            std::chrono::seconds(60)));
        ASSERT_TRUE(listed(*server, c.ignore));
        if (c.unseen == Unseen::ServerStopped) {
            ASSERT_TRUE(server->stop_with(SIGTERM, std::chrono::seconds(30)));
            server.reset();
            write(root / c.ignore.ignore_file, c.ignore.rules);
            server.emplace(world, std::vector<std::string>{root.string()});
            ASSERT_NE(server->port(), 0);
        } else {
            // A stopped server reads no events: the queue fills, and what
            // comes after is lost. Writes in a watched folder, two files in
            // turn (the kernel folds an event into the one before it only
            // when they are alike).
            ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
            int bound = 16384;
            std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> bound;
            for (int i = 0; i < bound; ++i) write(root / "src" / (i % 2 ? "churn_a.rs" : "churn_b.rs"), "//\n");
            std::filesystem::remove(root / "src/churn_a.rs");
            std::filesystem::remove(root / "src/churn_b.rs");
            write(root / c.ignore.ignore_file, c.ignore.rules);
            ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
        }
        expect_taken_out(*server, c.ignore);
        EXPECT_NE(body_json(server->send({.path = "/api/search?q=main"})).dump().find("src/main.rs"),
                  std::string::npos);
    }
}

TEST_F(GraphsOfAProject, RefusalsOfTheReaders) {
    auto too_many = server->send(post_json("/api/graph/directories", paths_body(257)));
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(body_json(too_many), (json{{"code", "BAD_REQUEST"}, {"error", "at most 256 levels per call, got 257"}}));
    auto most = server->send(post_json("/api/graph/directories", paths_body(256)));
    EXPECT_EQ(most.status, 200);
    EXPECT_EQ(body_json(most)["levels"].size(), 256u);

    auto no_line = server->send({.path = "/api/goto-definition?file=src/main.rs"});
    EXPECT_EQ(no_line.status, 400);
    EXPECT_TRUE(no_line.body.starts_with("Failed to deserialize query string: ")) << no_line.body;

    // Every reader that takes a limit refuses a limit of none.
    const std::vector<Server::Call> without_room = {
        {.path = "/api/graph/full?limit=0"},
        {.path = "/api/graph/overview?limit=0"},
        {.path = "/api/graph/file/src%2Fmain.rs?limit=0"},
        {.path = "/api/graph/directory?path=src&limit=0"},
        post_json("/api/graph/directories?limit=0", R"({"paths":["src"]})"),
    };
    for (const auto& call : without_room) {
        const auto refused = server->send(call);
        EXPECT_EQ(refused.status, 400) << call.path;
        EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string: "))
            << call.path << ": " << refused.body;
    }

    auto no_symbol = server->send({.path = "/api/graph/symbol/nope"});
    EXPECT_EQ(no_symbol.status, 404);
    EXPECT_EQ(body_json(no_symbol)["error"], "No symbol named 'nope' found in the index");

    const json file = body_json(server->send({.path = "/api/graph/file/src%2Fmain.rs"}));
    EXPECT_EQ(file["file"], (std::filesystem::canonical(root) / "src/main.rs").string());
}

}  // namespace
}  // namespace quorvane::server::e2e
