// The graph, go-to-definition and symbol-card routes through the whole route
// stack, in process, on an in-memory index.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/symbols.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/graph/graph_routes.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

using languages::RelationKind;
using languages::SymbolKind;
using nlohmann::json;

core::ParsedSymbol function(std::string name, std::uint32_t line) {
    core::ParsedSymbol symbol;
    symbol.name = std::move(name);
    symbol.kind = SymbolKind::Function;
    symbol.line_start = line;
    symbol.line_end = line + 2;
    return symbol;
}

// Source symbol 0 is a position in the file's own symbol list, so the caller is whichever symbol
// is listed first. A file that stores calls therefore needs at least one symbol.
core::ParsedRelation call(std::string target, std::uint32_t line, std::uint32_t col) {
    core::ParsedRelation relation;
    relation.source_symbol = 0;
    relation.target_name = std::move(target);
    relation.kind = RelationKind::Calls;
    relation.line = line;
    relation.col = col;
    return relation;
}

// Stores one file the way the index holds it: folder chain, file row, symbols, then relations. The
// order matters, as each step needs the ids made by the one before. "src/lib.rs" gets the folder
// "src" and the stored path "/p/src/lib.rs". All files are stored as rust, even the .md one.
void store_file(core::Store& store, const std::string& relative, std::vector<core::ParsedSymbol> symbols,
                std::vector<core::ParsedRelation> relations = {}) {
    std::optional<std::int64_t> folder;
    // A name without a slash lies at the project root and keeps an empty folder id.
    if (const auto cut = relative.rfind('/'); cut != std::string::npos) {
        folder = store.ensure_directory_chain(relative.substr(0, cut)).value();
    }
    const auto id = store.upsert_file("/p/" + relative, "rust", 1, "hash", 1, folder).value();
    const auto ids = core::insert_symbols(store, id, symbols, {}).value();
    // A failed ASSERT returns from this helper only; the calling test is marked failed but goes
    // on.
    ASSERT_TRUE(core::insert_relations(store, relations, ids));
}

// What the opened index holds: no project root in its metadata, a root but no files, three small
// files with one call between them, or a hundred files that share symbol names.
enum class Content { NoRoot, RootOnly, Indexed, Namesakes };

// Holds a whole application state and its router, so that a test opens an index with open and then
// asks it questions with send. No socket is involved: requests go straight to the router's
// dispatch.
class CodeRoutes : public ::testing::Test {
protected:
    // May be called several times in one test; each call makes a fresh store and replaces both the
    // state and the router built from it.
    void open(Content content) {
        set_local_token(LocalToken{testing::kTestToken, false});
        // Answers are kept only for an index on disk (its reads have versions).
        auto store = content == Content::Namesakes
                         ? core::Store::open(folder / ("index" + std::to_string(++opened) + ".db")).value()
                         : core::Store::open_in_memory().value();
        if (content != Content::NoRoot) {
            ASSERT_TRUE(store.set_metadata("project_root", "/p"));
        }
        if (content == Content::Indexed) {
            store_file(store, "src/lib.rs", {function("helper", 1)});
            store_file(store, "docs/guide.md", {function("guide", 1)});
            store_file(store, "src/main.rs", {function("main", 1)}, {call("helper", 2, 4)});
        }
        if (content == Content::Namesakes) write_namesakes(store);
        // The state is given "/p" even for NoRoot, so what the routes miss in that case is the
        // root in the store's metadata.
        state = make_app_state(AppStateParts{std::move(store), "/p", std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const std::filesystem::path>("/h/projects.json")});
        router = build_router(*state);
    }

    static void write_namesakes(core::Store& store) {
        // `spread` and `wide` are defined often enough to be answered ahead,
        // `few` is not; every file calls `spread` and `few`.
        for (int i = 0; i < 100; ++i) {
            std::vector<core::ParsedSymbol> symbols{function("spread", 1)};
            if (i % 3 == 0) symbols.push_back(function("wide", 10));
            if (i < 2) symbols.push_back(function("few", 20));
            store_file(store, "src/part" + std::to_string(i) + ".rs", std::move(symbols),
                       {call("spread", 2, 4), call("few", 3, 4)});
        }
    }

    // A content type is sent only with a non-empty body, and json_type = false leaves it out even
    // then, which is how the 415 answer is reached. A null accept_encoding sends no such header,
    // which is not the same as an empty one.
    net::Response send(const std::string& method, const std::string& target, std::string body = {},
                       bool json_type = true, const char* accept_encoding = nullptr) {
        const std::string_view type = !body.empty() && json_type ? testing::kJsonType : "";
        net::Request request = testing::page_request(method, target, std::move(body), type);
        if (accept_encoding) request.headers.add("Accept-Encoding", accept_encoding);
        return router.dispatch(request);
    }

    // The names p0, p1 and so on are all different, so none merge and the number of levels
    // answered equals count.
    static std::string paths_body(std::size_t count) {
        json paths = json::array();
        for (std::size_t i = 0; i < count; ++i) paths.push_back("p" + std::to_string(i));
        return json{{"paths", paths}}.dump();
    }

    // Declared before state so that it is destroyed after it: an index on disk is let go before
    // its folder goes.
    quorvane::testing::TempDir folder;
    // Numbers the database files, so that a second on-disk open in one test starts from an empty
    // index2.db instead of finding index1.db filled.
    int opened = 0;
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(CodeRoutes, AnIndexWithoutFilesOrWithoutARootAnswersTheEmptyGraphs) {
    for (Content content : {Content::NoRoot, Content::RootOnly}) {
        open(content);
        net::Response overview = send("GET", "/api/graph/overview");
        EXPECT_EQ(overview.status, 200);
        // Compared as text, so the order of the keys counts as well as their values.
        EXPECT_EQ(overview.body, R"({"edges":[],"graph":"overview","nodes":[],"stats":{"edges":0,"files":0}})");
        EXPECT_EQ(send("GET", "/api/graph/directory?path=src").body,
                  R"({"edges":[],"graph":"directory","nodes":[],"path":"src",)"
                  R"("stats":{"directories":0,"edges":0,"files":0},"unindexed":true})");
        const json levels = json::parse(send("POST", "/api/graph/directories", R"({"paths":["b","a/"]})").body);
        // The levels are keyed by the path as it was asked, so "a/" keeps its slash. Comparing
        // parsed JSON leaves key order out of it.
        EXPECT_EQ(levels, (json{{"levels", {{"a/", empty_directory_graph("a/")}, {"b", empty_directory_graph("b")}}}}));
    }
}

TEST_F(CodeRoutes, TheBatchRouteTakesAtMost256PathsAndAnswersEachPathOnce) {
    open(Content::Indexed);
    // 257 is the first count over the limit; 256, the last one allowed, is tried below.
    net::Response too_many = send("POST", "/api/graph/directories", paths_body(257));
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(json::parse(too_many.body),
              (json{{"code", "BAD_REQUEST"}, {"error", "at most 256 levels per call, got 257"}}));
    net::Response most = send("POST", "/api/graph/directories", paths_body(256));
    EXPECT_EQ(most.status, 200);
    EXPECT_EQ(json::parse(most.body)["levels"].size(), 256u);

    // The repeated "src" gives one level, and the empty path is a level of its own, the project
    // root.
    const json twice = json::parse(send("POST", "/api/graph/directories", R"({"paths":["src","","src"]})").body);
    ASSERT_EQ(twice["levels"].size(), 2u);
    EXPECT_EQ(twice["levels"][""]["nodes"].back()["id"], "dir:root");
    EXPECT_EQ(twice["levels"]["src"]["path"], "src");
    EXPECT_EQ(send("POST", "/api/graph/directories", R"({"paths":[]})").body, R"({"levels":{}})");
}

// Tells the kinds of refusal apart: 415 for a body without the JSON content type, 400 for text
// that is not JSON or a bad query, and 422 for sound JSON of the wrong shape. The first case has a
// valid body, so only its missing type can be the cause.
TEST_F(CodeRoutes, RefusedBodiesAndQueriesAreAnsweredByTheReaders) {
    open(Content::Indexed);
    struct Case {
        std::string method, target, body;
        bool json_type;
        int status;
        // Only the start of the answer is compared, which leaves room for details after it.
        std::string prefix;
    };
    const std::vector<Case> cases{
        {"POST", "/api/graph/directories", R"({"paths":[]})", false, 415,
         "Expected request with `Content-Type: application/json`"},
        {"POST", "/api/graph/directories", "{", true, 400, "Failed to parse the request body as JSON"},
        {"POST", "/api/graph/directories", R"({"levels":[]})", true, 422,
         "Failed to deserialize the JSON body into the target type: missing field `paths`"},
        {"POST", "/api/graph/directories", R"({"paths":["a",1]})", true, 422,
         "Failed to deserialize the JSON body into the target type"},
        {"GET", "/api/graph/directory?path=a&path=b", "", true, 400, "Failed to deserialize query string"},
        {"GET", "/api/graph/symbol/helper?limit=0", "", true, 400,
         "Failed to deserialize query string: limit: must be at least 1"},
        {"GET", "/api/graph/symbol/helper?offset=-1", "", true, 400, "Failed to deserialize query string: offset"},
        {"GET", "/api/goto-definition?file=src/main.rs", "", true, 400,
         "Failed to deserialize query string: missing field `line`"},
        {"GET", "/api/goto-definition?file=a&line=x", "", true, 400, "Failed to deserialize query string"},
        {"GET", "/api/symbol-intel?line=2", "", true, 400, "Failed to deserialize query string: missing field `file`"},
        {"GET", "/api/symbol-intel?file=a&line=1&col=1.5", "", true, 400, "Failed to deserialize query string"},
    };
    for (const auto& c : cases) {
        net::Response r = send(c.method, c.target, c.body, c.json_type);
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
        EXPECT_TRUE(r.body.starts_with(c.prefix)) << c.target << " " << c.body << ": " << r.body;
    }
}

TEST_F(CodeRoutes, GraphsOfAnIndexedProject) {
    open(Content::Indexed);
    const json root = json::parse(send("GET", "/api/graph/directory").body);
    EXPECT_EQ(root["path"], "");
    // The flag is left out for an indexed project, not sent as false.
    EXPECT_FALSE(root.contains("unindexed"));
    EXPECT_EQ(json::parse(send("GET", "/api/graph/overview").body)["stats"],
              (json{{"directories", 2}, {"edges", 4}, {"files", 3}}));
    // %2F keeps the path in one URL segment and is decoded before the lookup. The answer carries
    // the full stored path.
    EXPECT_EQ(json::parse(send("GET", "/api/graph/file/docs%2Fguide.md").body)["file"], "/p/docs/guide.md");
    EXPECT_EQ(json::parse(send("GET", "/api/graph/full").body)["stats"]["files"], 3);
    // The one incoming edge is the call from main to helper.
    EXPECT_EQ(json::parse(send("GET", "/api/graph/symbol/helper").body)["stats"]["edges_incoming"], 1);
    // The page reaches the builder: the one caller is on the first page only.
    EXPECT_EQ(json::parse(send("GET", "/api/graph/symbol/helper?offset=1&limit=5").body)["stats"]["edges_incoming"], 0);

    net::Response no_symbol = send("GET", "/api/graph/symbol/nope");
    EXPECT_EQ(no_symbol.status, 404);
    EXPECT_EQ(no_symbol.body, R"({"code":"NOT_FOUND","error":"No symbol named 'nope' found in the index"})");
    net::Response no_file = send("GET", "/api/graph/file/nope.rs");
    EXPECT_EQ(no_file.status, 404);
    EXPECT_EQ(json::parse(no_file.body)["error"], "No file matching 'nope.rs' found in the index");
    // HEAD is answered although the other requests to this route use GET.
    EXPECT_EQ(send("HEAD", "/api/graph/overview").status, 200);
}

TEST_F(CodeRoutes, DefinitionAndSymbolCard) {
    open(Content::Indexed);
    net::Response found = send("GET", "/api/goto-definition?file=main.rs&line=2");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body, R"({"file":"src/lib.rs","kind":"function","line":1,"name":"helper"})");
    net::Response none = send("GET", "/api/goto-definition?file=main.rs&line=9&col=3");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, R"({"code":"NOT_FOUND","error":"No definition found"})");

    // The call starts at column 4, and column 5 still reaches helper. The location in the card is
    // that of the definition, not of the call.
    const json card = json::parse(send("GET", "/api/symbol-intel?file=main.rs&line=2&col=5").body);
    EXPECT_EQ(card["name"], "helper");
    EXPECT_EQ(card["callersCount"], 1);
    EXPECT_EQ(card["location"], (json{{"line", 1}, {"path", "src/lib.rs"}}));
    net::Response nothing = send("GET", "/api/symbol-intel?file=main.rs&line=9&token=%20%20");
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.body, "null");
}

// The editor routes answer 404 here, while the graph routes answer the same index with empty
// graphs and 200.
TEST_F(CodeRoutes, AnIndexWithoutARootIsNotFoundForTheEditorRoutes) {
    open(Content::NoRoot);
    for (const char* target : {"/api/goto-definition?file=a.rs&line=1", "/api/symbol-intel?file=a.rs&line=1"}) {
        net::Response r = send("GET", target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(json::parse(r.body)["error"], "project_root not set — re-index this project") << target;
    }
}
// Answers built ahead are the ones a cold lookup builds, byte for byte, in
// every coding, for names answered ahead, names left to be asked, other
// pages and unknown names.
TEST_F(CodeRoutes, LookupsAnsweredAheadAreTheColdAnswers) {
    struct Asked {
        std::string target;
        const char* coding;
    };
    // Five names, three pages and three codings make 45 requests. No symbol is called "part"; it
    // is only the start of the file names.
    std::vector<Asked> table;
    for (const char* name : {"spread", "wide", "few", "part", "nope"}) {
        for (const char* page : {"", "?limit=7", "?offset=3&limit=50"}) {
            // The cast gives the three list items one type; a bare nullptr beside string literals
            // would not let the list's type be deduced.
            for (const char* coding : {static_cast<const char*>(nullptr), "gzip", "br"}) {
                table.push_back({std::string("/api/graph/symbol/") + name + page, coding});
            }
        }
    }
    // Answers come in the order of the table, so two runs can be compared index by index. A
    // response without a content-encoding header is recorded with an empty one.
    const auto answers = [&] {
        std::vector<std::tuple<int, std::string, std::string>> out;
        for (const auto& asked : table) {
            net::Response response = send("GET", asked.target, {}, true, asked.coding);
            out.emplace_back(response.status, response.headers.get("content-encoding").value_or(""), response.body);
        }
        return out;
    };
    open(Content::Namesakes);
    const auto cold = answers();
    // Entry 0 is spread with no page and no coding, and entry 1 is the same request with gzip.
    // These guard against a comparison that would pass on errors or uncoded bodies alone.
    ASSERT_EQ(std::get<0>(cold[0]), 200);
    ASSERT_EQ(std::get<1>(cold[1]), "gzip");  // large enough to be coded

    // Opens a new database file with the same contents, so both runs should answer alike.
    open(Content::Namesakes);
    // A first read of this index forgets the last one's answers.
    ASSERT_EQ(send("GET", "/api/graph/symbol/few").status, 200);
    // The count is not tied to this fixture's state, so the growth is measured from here and not
    // from zero.
    const std::size_t before = kept_symbol_answer_bytes();
    answer_many_definitions_ahead(*state);
    EXPECT_GT(kept_symbol_answer_bytes(), before);
    const auto ahead = answers();
    ASSERT_EQ(ahead.size(), cold.size());
    for (std::size_t i = 0; i < cold.size(); ++i) {
        EXPECT_EQ(ahead[i], cold[i]) << table[i].target << " " << (table[i].coding ? table[i].coding : "plain");
    }
    // Asked again, the kept answers are still the same.
    EXPECT_EQ(answers(), cold);
}

// A store put in place of the one answered ahead (a reindex's) is answered
// ahead in turn, though its reads count as many writes as the last one's.
TEST_F(CodeRoutes, AStorePutInPlaceIsAnsweredAheadAgain) {
    open(Content::Namesakes);
    start_answering_lookups_ahead(*state);
    // Stops the work when the test ends, also when an ASSERT returns early. As a local it is
    // destroyed before the fixture's members, so the state is still alive at that point.
    struct Stop {
        ~Stop() { stop_answering_lookups_ahead(); }
    } stop;
    // The answers are made in the background, so this polls for up to 30 seconds until some bytes
    // are kept.
    const auto answered_ahead = [] {
        return quorvane::testing::wait_until([] { return kept_symbol_answer_bytes() > 0; }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(answered_ahead());
    // Opened and filled before the lock is taken, so the lock covers only the swap.
    auto rebuilt = core::Store::open(folder / "rebuilt.db");
    ASSERT_TRUE(rebuilt);
    ASSERT_TRUE(rebuilt->set_metadata("project_root", "/p"));
    write_namesakes(*rebuilt);
    {
        // The swap and the drop happen under one lock. Without the drop, the last wait could pass
        // at once on bytes kept for the first store. previous is declared after the guard, so the
        // old store is closed before the lock is released.
        auto guard = core::lock_store(*state->store);
        core::Store previous = guard.replace_store(std::move(*rebuilt));
        // As a rebuild does once its store is in place.
        drop_kept_symbol_answers();
    }
    EXPECT_TRUE(answered_ahead());
}

}  // namespace
}  // namespace quorvane::server
