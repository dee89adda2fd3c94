// Namesakes on the real server: every go-to-definition place of
// tests/fixtures/namesakes_places.json, the symbol card and the symbol graph
// of namesakes, and one definition's references read a page at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Percent-encodes a value byte by byte for use in a query string, so that a character such as &
// (%26) cannot end the parameter early. A space becomes %20, and a two-byte UTF-8 letter becomes
// two escapes.
std::string query_text(const std::string& text) {
    std::string out;
    // Unsigned matters for bytes above 127: a negative char is not a valid argument to isalnum and
    // would print as more than two hex digits.
    for (const unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '/' || ch == '.' || ch == '_' || ch == '-') {
            out += static_cast<char>(ch);
        } else {
            // Exactly enough for the percent sign, two digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

// The byte column of `at` on `line` (from 1) of `file`.
std::int64_t column_of(const fs::path& file, std::int64_t line, const std::string& at) {
    std::ifstream in(file);
    std::string text;
    for (std::int64_t n = 1; std::getline(in, text); ++n) {
        // Columns count from 0 while lines count from 1: "area" in "x = area(2)" is at 4. Only the
        // first occurrence on the line is found. When the text is not there, npos becomes -1 in
        // the cast, the same answer as for a line past the end of the file.
        if (n == line) return static_cast<std::int64_t>(text.find(at));
    }
    return -1;
}

// GoogleTest builds a new fixture object for each test, so every test has its own copy of the
// sources, its own server and its own index.
class NamesakesOnTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        project = projects.path() / "namesakes";
        fs::copy(fs::path(QV_FIXTURES_DIR) / "namesakes", project, fs::copy_options::recursive);
        // canonical needs an existing path, so it can only follow the copy. It resolves symbolic
        // links, which a temporary directory's path may contain.
        project = fs::canonical(project);
        server.emplace(world);
        // A fatal failure in SetUp keeps the test body from running, so no test queries a server
        // that did not start or a project that was not indexed.
        ASSERT_NE(server->port(), 0);
        ASSERT_NO_FATAL_FAILURE(open_and_index(*server, project));
    }

    // For requests that must succeed. The tests of 404 and 400 answers call server->send
    // themselves, as this helper would report their status as a failure.
    json get(const std::string& path) {
        auto response = server->send(Server::Call{.path = path});
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        return body_json(response);
    }

    World world;
    quorvane::testing::TempDir projects;
    fs::path project;
    // Optional because the server is started in SetUp, once the project is in place. Declared
    // last, it is destroyed first, while the world and the temporary folder still exist.
    std::optional<Server> server;
};

TEST_F(NamesakesOnTheServer, EveryPlaceLeadsToTheDefinitionTheCodeMeans) {
    std::ifstream in(fs::path(QV_FIXTURES_DIR) / "namesakes_places.json");
    const json places = json::parse(in);
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(places.empty());
    for (const auto& place : places) {
        const std::string file = place["file"];
        const std::int64_t line = place["line"];
        const std::int64_t col = column_of(project / file, line, place["at"]);
        // Stops at a place whose text is no longer on its line, which means that the fixture
        // sources and the list of places have drifted apart; the request would otherwise go out
        // with column -1.
        ASSERT_GE(col, 0) << place;
        const std::string path = "/api/goto-definition?file=" + query_text(file) + "&line=" + std::to_string(line) +
                                 "&col=" + std::to_string(col);
        EXPECT_EQ(get(path), place["definition"]) << place;
    }
}

TEST_F(NamesakesOnTheServer, TheCardShowsTheChosenDefinition) {
    // self.setup() in App.run: Base.setup, which core.py does not declare.
    const std::int64_t col = column_of(project / "app/core.py", 11, "setup");
    const json card = get("/api/symbol-intel?file=app/core.py&line=11&col=" + std::to_string(col) + "&token=setup");
    EXPECT_EQ(card["name"], "setup");
    EXPECT_EQ(card["kind"], "function");
    EXPECT_EQ(card["location"], (json{{"line", 2}, {"path", "app/base.py"}}));
    EXPECT_EQ(card["relationLabel"], "callers");
    EXPECT_EQ(card["callersCount"], 2);
    EXPECT_EQ(card["topRefs"],
              (json::array({{{"kind", "calls"}, {"line", 11}, {"name", "run"}, {"path", "app/core.py"}},
                            {{"kind", "calls"}, {"line", 29}, {"name", "serve"}, {"path", "app/core.py"}}})));
    // The alias link(...) in App.route: helpers.url_for.
    const std::int64_t link = column_of(project / "app/core.py", 19, "link(");
    // The token sent is the alias as written in the code, while the card answers with the name of
    // the definition behind it.
    const json aliased = get("/api/symbol-intel?file=app/core.py&line=19&col=" + std::to_string(link) + "&token=link");
    EXPECT_EQ(aliased["name"], "url_for");
    EXPECT_EQ(aliased["location"], (json{{"line", 5}, {"path", "app/helpers.py"}}));
    // C: the body, not the prototype of the header or of main.c.
    const json area = get("/api/symbol-intel?file=native/main.c&line=5&col=24&token=area");
    EXPECT_EQ(area["location"], (json{{"line", 3}, {"path", "native/util.c"}}));
}

// The incoming edges of the graph of `name`, as "caller@line -> file:line of
// the match" (a match first met as the caller of another match keeps that
// node, which carries the line of the call).
std::vector<std::string> incoming(const json& graph) {
    // Edges refer to their ends by node id, so the nodes are indexed first.
    std::map<std::string, json> nodes;
    for (const auto& node : graph["nodes"]) nodes[node["id"]] = node;
    std::vector<std::string> out;
    for (const auto& edge : graph["edges"]) {
        if (edge["direction"] != "incoming") continue;
        // A std::map keeps its references valid when an entry is added, so `source` survives the
        // lookup of `target`.
        const json& source = nodes[edge["source"]];
        const json& target = nodes[edge["target"]];
        const std::string file = target["file"];
        out.push_back(source["name"].get<std::string>() + "@" + std::to_string(edge["line"].get<int>()) + " -> " +
                      fs::path(file).filename().string() + ":" + std::to_string(target["line"].get<int>()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(NamesakesOnTheServer, TheSymbolGraphLinksEachCallToItsOwnNamesake) {
    // The graph is asked for by name alone, so it covers all the namesakes. Other.setup, which
    // nobody calls, must not appear as a target.
    EXPECT_EQ(incoming(get("/api/graph/symbol/setup")),
              (std::vector<std::string>{"run@11 -> base.py:2", "serve@29 -> base.py:2"}));
    // core.py:12 stands for App.run, met first as the caller of Base.run: its node has the line of
    // that call, the same 12 as in "run@12", not the line of its definition.
    EXPECT_EQ(incoming(get("/api/graph/symbol/run")),
              (std::vector<std::string>{"run@12 -> base.py:5", "serve@28 -> core.py:12"}));
    // The import line that takes helpers.make_response is one of its uses.
    EXPECT_EQ(
        incoming(get("/api/graph/symbol/make_response")),
        (std::vector<std::string>{".helpers@2 -> helpers.py:1", "run@13 -> core.py:7", "run@14 -> helpers.py:1"}));
    EXPECT_EQ(incoming(get("/api/graph/symbol/area")),
              (std::vector<std::string>{"area@11 -> shapes.js:2", "describe@8 -> shapes.js:7", "main@5 -> util.c:3",
                                        "main@6 -> shapes.js:11", "main@6 -> shapes.js:7", "other@3 -> other.c:1"}));
    EXPECT_EQ(incoming(get("/api/graph/symbol/surface")), (std::vector<std::string>{"total@7 -> figure.cpp:5"}));
}

TEST_F(NamesakesOnTheServer, OneDefinitionsReferencesComeInPagesWithTheirTotal) {
    // Sent without offset or limit, so the reply shows the defaults, 0 and 100.
    const json all = get("/api/references?file=app/base.py&line=2&name=setup");
    EXPECT_EQ(all["definition"], (json{{"file", "app/base.py"}, {"kind", "function"}, {"line", 2}, {"name", "setup"}}));
    EXPECT_EQ(all["total"], 2);
    EXPECT_EQ(all["offset"], 0);
    EXPECT_EQ(all["limit"], 100);
    const std::int64_t first = column_of(project / "app/core.py", 11, "setup");
    const std::int64_t second = column_of(project / "app/core.py", 29, "setup");
    // each place with its line's code, trimmed, as the file holds it
    EXPECT_EQ(all["references"], (json::array({{{"col", first},
                                                {"kind", "calls"},
                                                {"line", 11},
                                                {"name", "run"},
                                                {"path", "app/core.py"},
                                                {"text", "self.setup()"}},
                                               {{"col", second},
                                                {"kind", "calls"},
                                                {"line", 29},
                                                {"name", "serve"},
                                                {"path", "app/core.py"},
                                                {"text", "get_app().setup()"}}})));
    // Skips one reference and takes one, which leaves the call in serve. The total stays 2, as it
    // counts all references and not those on the page.
    const json page = get("/api/references?file=app/base.py&line=2&name=setup&offset=1&limit=1");
    EXPECT_EQ(page["total"], 2);
    ASSERT_EQ(page["references"].size(), 1u);
    EXPECT_EQ(page["references"][0]["name"], "serve");
    // An offset past the end is not an error: the status is still 200 and the list is empty. The
    // name is left out here, so file and line are enough to pick the definition.
    EXPECT_TRUE(get("/api/references?file=app/base.py&line=2&offset=5")["references"].empty());
    // Other.setup, a namesake nobody calls.
    EXPECT_EQ(get("/api/references?file=app/other.py&line=11")["total"], 0);

    auto nothing = server->send(Server::Call{.path = "/api/references?file=app/base.py&line=3"});
    EXPECT_EQ(nothing.status, 404);
    EXPECT_EQ(body_json(nothing), (json{{"code", "NOT_FOUND"}, {"error", "No symbol starts at that place"}}));
    // A missing line, a limit of 0 or 1001 and a negative offset are refused as malformed queries
    // with 400, not looked up and answered with the 404 above. A limit of 1 was accepted earlier.
    for (const std::string bad :
         {"/api/references?file=a.py", "/api/references?file=a.py&line=1&limit=0",
          "/api/references?file=a.py&line=1&limit=1001", "/api/references?file=a.py&line=1&offset=-1"}) {
        auto refused = server->send(Server::Call{.path = bad});
        EXPECT_EQ(refused.status, 400) << bad;
        // Only the start of the message is fixed; what follows may differ with the parameter at
        // fault.
        EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string")) << refused.body;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
