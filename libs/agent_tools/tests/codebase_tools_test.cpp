/*
 * Runs the four codebase tools (symbols, references, code_search and code_grep) against small
 * projects written to a temporary workspace. A test writes its files, calls index() to build the
 * index and fill the shared store handle, and then builds a tool on that handle and compares its
 * JSON answer or its error text. Files written after index() are on disk but unknown to the index,
 * which one grep test relies on. Beyond the answers themselves, the tests pin how limits, wrongly
 * typed arguments and paths outside the project are treated.
 */
#include <quorvane/agent_tools/codebase/code_grep.hpp>
#include <quorvane/agent_tools/codebase/code_search.hpp>
#include <quorvane/agent_tools/codebase/codebase_tools.hpp>
#include <quorvane/agent_tools/codebase/symbol_tools.hpp>
#include <quorvane/core/index/indexer.hpp>
#include <quorvane/core/registry/project_paths.hpp>
#include <quorvane/core/store/store_lock.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

#include <cstdio>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The escapes are the UTF-8 bytes of an em dash. The space after \x94 matters: a hex escape takes
// in every hex digit that follows it.
constexpr const char* kNotIndexed =
    "Internal error: Not found: project_root not set \xe2\x80\x94 re-index this project";

// A project indexed the way the server indexes it, with the store open.
class CodebaseTools : public test_support::Workspace {
protected:
    // The root is stored with its symlinks resolved, so paths built from project_ match the ones
    // the tools print in their messages.
    CodebaseTools() : project_(stdfs::canonical(root())) {}

    // Call it after writing the files the index should know and before using store_, which is null
    // until then. The ASSERTs end just this helper, not the test that called it, so after a
    // failure store_ stays null and the tools answer that the project is not indexed.
    void index() {
        auto opened = core::Store::open_for_project(project_);
        ASSERT_TRUE(opened) << opened.error().display();
        auto built = core::index_project(project_, *core::index_db_path(project_), *core::search_index_dir(project_));
        ASSERT_TRUE(built) << built.error().display();
        store_ = std::make_shared<core::StoreLock>(std::move(opened->store));
    }

    // Many functions: fn_000 ... in one file.
    void write_many_functions(int count) const {
        // Zero padding makes name order equal number order up to fn_999, so fn_000 sorts first.
        // Each function takes three lines, and the buffer of 16 holds any int count these tests
        // use.
        std::string text;
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "fn_%03d", i);
            text += "export function " + std::string(name) + "(): number {\n  return " + std::to_string(i) + ";\n}\n";
        }
        dir_.write("src/many.ts", text);
    }

    // Keeps the order of the answer, so callers can test sorting as well as filtering. The answer
    // is held in a local because the loop walks a reference into it.
    std::vector<std::string> symbol_names(const json& args) const {
        std::vector<std::string> out;
        const json answer = ok(SymbolsTool(store_), args);
        for (const auto& s : answer["symbols"]) out.push_back(s["name"]);
        return out;
    }

    stdfs::path project_;
    StoreHandle store_;
};

// Registering twice on purpose: the list below still has four tools, so a repeated registration
// must not add duplicates.
TEST_F(CodebaseTools, RegisteredInTheirOrderWithTheirParameters) {
    ToolDispatcher dispatcher(context_);
    register_codebase_tools(dispatcher, store_);
    register_codebase_tools(dispatcher, store_);
    std::vector<std::string> listed;
    for (const auto& d : dispatcher.definitions()) {
        listed.push_back(d.name + "(" + d.category + ")");
        for (const auto& p : d.parameters) {
            // Writes each parameter as name:type, with "!" when required and "=" before a default,
            // as in "limit:number=50" or "query:string!".
            listed.back() += " " + p.name + ":" + std::string(param_type_word(p.param_type)) + (p.required ? "!" : "") +
                             (p.default_value ? "=" + p.default_value->dump() : "");
        }
    }
    EXPECT_THAT(listed, ElementsAre("symbols(codebase) name:string kind:string file:string limit:number=50",
                                    "references(codebase) symbol:string!",
                                    "code_search(codebase) query:string! limit:number=20",
                                    "code_grep(codebase) pattern:string! path:string ignore_case:boolean=false "
                                    "context:number=0 limit:number=50"));
    EXPECT_THAT(CodeSearchTool(store_).definition().description,
                ::testing::StartsWith("Full-text content search across all indexed files (SQLite FTS5-backed)."));
}

// Two ways of having no index give the same refusal: an empty handle, and an open store that was
// never told its project root. The arguments satisfy all four tools at once, so the refusal cannot
// come from a missing parameter.
TEST_F(CodebaseTools, WithoutAnIndexEveryToolRefuses) {
    const json args{{"name", "x"}, {"symbol", "x"}, {"query", "x"}, {"pattern", "x"}};
    for (const StoreHandle& store :
         {StoreHandle(), std::make_shared<core::StoreLock>(*core::Store::open_in_memory())}) {
        EXPECT_EQ(error(SymbolsTool(store), args), kNotIndexed);
        EXPECT_EQ(error(ReferencesTool(store), args), kNotIndexed);
        EXPECT_EQ(error(CodeSearchTool(store), args), kNotIndexed);
        EXPECT_EQ(error(CodeGrepTool(store), args), kNotIndexed);
    }
}

// A null limit stands for leaving the key out of the arguments, not for sending null.
struct LimitCase {
    json limit;
    std::size_t answered;
};

TEST_F(CodebaseTools, SymbolLimitsCountOnlyNonNegativeIntegers) {
    // 260 functions exceed the cap of 200, so the case {500, 200} shows the cap at work and not a
    // shortage of symbols.
    write_many_functions(260);
    index();
    // Only a non-negative integer counts as a limit; the rest fall back to 50. That includes 10.0,
    // which JSON holds as a float even though its value is whole. Zero is a valid limit and
    // answers nothing.
    const std::vector<LimitCase> cases = {
        {nullptr, 50}, {500, 200}, {200, 200}, {0, 0}, {7, 7}, {"10", 50}, {-1, 50}, {1.5, 50}, {10.0, 50},
    };
    for (const auto& c : cases) {
        json args = json::object();
        if (!c.limit.is_null()) args["limit"] = c.limit;
        const json answer = ok(SymbolsTool(store_), args);
        EXPECT_EQ(answer["symbols"].size(), c.answered) << c.limit.dump();
        // "total" is the number of symbols answered, not the number that exist: without a limit it
        // is 50 although 260 were indexed.
        EXPECT_EQ(answer["total"], c.answered) << c.limit.dump();
    }
    EXPECT_EQ(symbol_names(json::object()).front(), "fn_000");  // by name
}

TEST_F(CodebaseTools, SymbolFiltersAreLikePatterns) {
    dir_.write("src/parse.ts",
               "export function parseFile(): void {}\nexport class ParseError {}\nexport function reparse(): void {}\n"
               "export function axb(): void {}\nexport function a_b(x: number): number { return x; }\n");
    dir_.write("lib/other.ts", "export function parseOther(): void {}\n");
    index();
    // The name filter finds its text anywhere and ignores case, hence ParseError and reparse; the
    // file filter keeps out parseOther from lib/. Uppercase sorts first in byte order, which puts
    // ParseError at the front.
    EXPECT_THAT(symbol_names({{"name", "parse"}, {"file", "src/"}}),
                ElementsAre("ParseError", "parseFile", "reparse"));  // by name, byte order
    // An underscore in a LIKE pattern stands for any one character, so a_b finds axb too.
    EXPECT_THAT(symbol_names({{"name", "a_b"}}), ElementsAre("a_b", "axb"));
    // Unlike name, kind is compared whole and with its case, so an empty kind matches nothing
    // instead of lifting the filter. An empty or non-string name, below, does lift it.
    EXPECT_THAT(symbol_names({{"kind", ""}}), IsEmpty());
    EXPECT_THAT(symbol_names({{"kind", "Function"}}), IsEmpty());
    EXPECT_THAT(symbol_names({{"kind", "class"}}), ElementsAre("ParseError"));
    EXPECT_EQ(symbol_names({{"name", 5}}).size(), symbol_names(json::object()).size());
    EXPECT_EQ(symbol_names({{"name", ""}}).size(), symbol_names(json::object()).size());

    // The signature is copied from the answer itself, so its presence and the other values are
    // pinned but its wording is left free.
    const json answer = ok(SymbolsTool(store_), {{"name", "ParseError"}});
    EXPECT_EQ(answer, (json{{"symbols",
                             {{{"file", "src/parse.ts"},
                               {"kind", "class"},
                               {"line", 2},
                               {"name", "ParseError"},
                               {"signature", answer["symbols"][0]["signature"]}}}},
                            {"total", 1}}));
}

TEST_F(CodebaseTools, ReferencesListEveryRecordedUse) {
    dir_.write("src/lib.ts", "export function helper(): number {\n  return 1;\n}\n");
    dir_.write("src/main.ts",
               "import { helper } from \"./lib\";\n\nexport function main(): number {\n  return helper();\n}\n");
    index();
    // The last case is an array, not an object: arguments of the wrong shape get the same refusal
    // as a missing or null symbol.
    for (const json& args : {json::object(), json{{"symbol", 5}}, json{{"symbol", nullptr}}, json::array({"helper"})}) {
        EXPECT_EQ(error(ReferencesTool(store_), args), "Invalid argument: symbol is required") << args.dump();
    }
    // An unknown symbol is an ordinary empty answer, not an error.
    EXPECT_EQ(ok(ReferencesTool(store_), {{"symbol", "nothing_uses_this"}}),
              (json{{"references", json::array()}, {"symbol", "nothing_uses_this"}, {"total", 0}}));
    const json answer = ok(ReferencesTool(store_), {{"symbol", "helper"}});
    ASSERT_GE(answer["total"].get<int>(), 1) << answer.dump();
    bool call_seen = false;
    for (const auto& ref : answer["references"]) {
        EXPECT_EQ(ref["file"], "src/main.ts");
        EXPECT_EQ(ref["target"], "helper");
        call_seen = call_seen || (ref["kind"] == "calls" && ref["line"] == 4 && ref["source"] == "main");
    }
    EXPECT_TRUE(call_seen) << answer.dump();
}

TEST_F(CodebaseTools, CodeSearchRanksFilesAndNeverAsksForNone) {
    // Sixty matching files exceed the cap of 50, so both the cap and the default of 20 can be
    // seen. long.ts does not contain the searched word.
    for (int i = 0; i < 60; ++i)
        dir_.write("src/m" + std::to_string(i) + ".ts",
                   "export const parseFile" + std::to_string(i) + " = 1; // parsefile\n");
    const std::string long_text = "export const longer = 1; // " + std::string(300, 'z') + "\n";
    dir_.write("src/long.ts", long_text);
    index();
    json answer = ok(CodeSearchTool(store_), {{"query", "parsefile"}});
    EXPECT_EQ(answer["total"], 20);
    EXPECT_EQ(answer["query"], "parsefile");
    const json& first = answer["matches"][0];
    EXPECT_TRUE(first["path"].get<std::string>().starts_with("src/m")) << first;
    EXPECT_TRUE(first["score"].is_number());

    // A limit of 80 is cut to 50, and a string, negative or fractional one falls back to 20. Zero
    // is honoured and gives no matches.
    for (const auto& [limit, expected] :
         std::vector<std::pair<json, int>>{{80, 50}, {"5", 20}, {-3, 20}, {2.5, 20}, {0, 0}, {3, 3}}) {
        EXPECT_EQ(ok(CodeSearchTool(store_), {{"query", "parsefile"}, {"limit", limit}})["total"], expected) << limit;
    }
    // Brackets belong to FTS5's own query syntax, so passing them on raw would be a syntax error.
    // A query without a word answers nothing, and "(parsefile" still searches for its word.
    EXPECT_EQ(ok(CodeSearchTool(store_), {{"query", "(("}}),
              (json{{"matches", json::array()}, {"query", "(("}, {"total", 0}}));
    EXPECT_EQ(ok(CodeSearchTool(store_), {{"query", "(parsefile"}})["total"], 20);
    // Search goes by whole words regardless of case: parsefile0 finds the file with parseFile0 but
    // not the one with parseFile10.
    answer = ok(CodeSearchTool(store_), {{"query", "parsefile0"}});
    ASSERT_EQ(answer["total"], 1);
    EXPECT_EQ(answer["matches"][0]["snippet"], "export const parseFile0 = 1; // parsefile\n");
    EXPECT_EQ(answer["matches"][0]["language"], "typescript");
    answer = ok(CodeSearchTool(store_), {{"query", "longer"}});
    ASSERT_EQ(answer["total"], 1);
    EXPECT_EQ(answer["matches"][0]["path"], "src/long.ts");
    // The line runs past 300 characters, so the snippet is its first 200 with "..." added; the
    // shorter one above came back whole, newline included.
    EXPECT_EQ(answer["matches"][0]["snippet"], long_text.substr(0, 200) + "...");
    EXPECT_EQ(error(CodeSearchTool(store_), {{"query", 3}}), "Invalid argument: query is required");
}

// A float widened to double would print 0.1f as 0.10000000149011612, so the shortest text that
// fits the float is expected. JSON has no infinity or NaN, which is why those become null.
TEST(ScoreJson, ShortestFloatTextAndNullForNonFinite) {
    EXPECT_EQ(score_json(1.5f).dump(), "1.5");
    EXPECT_EQ(score_json(0.1f).dump(), "0.1");
    EXPECT_EQ(score_json(-2.75f).dump(), "-2.75");
    EXPECT_TRUE(score_json(std::numeric_limits<float>::infinity()).is_null());
    EXPECT_TRUE(score_json(std::numeric_limits<float>::quiet_NaN()).is_null());
}

TEST_F(CodebaseTools, GrepAnnotatesTheInnermostSymbolAndStaysInTheProject) {
    dir_.write("src/shape.ts",
               "// needle before any symbol\nexport class Shape {\n  area(): number {\n    return 1; // needle\n  }\n"
               "  // needle in the class\n}\n");
    index();
    // Written after index() on purpose. Grep still finds it, so matches come from the files on
    // disk, while the index supplies just the enclosing symbol, which is null here.
    dir_.write("notes/todo.txt", "needle in a file the index does not know\n");
    json answer = ok(CodeGrepTool(store_), {{"pattern", "needle"}});
    ASSERT_EQ(answer["total"], 4) << answer.dump();
    // Keyed by "path:line", so the order of the matches does not matter.
    std::map<std::string, json> by_place;
    for (const auto& m : answer["matches"])
        by_place[m["path"].get<std::string>() + ":" + m["line"].dump()] = m["enclosing_symbol"];
    EXPECT_EQ(by_place["src/shape.ts:1"], nullptr);
    EXPECT_EQ(by_place["src/shape.ts:4"], (json{{"kind", "function"}, {"name", "area"}}));
    EXPECT_EQ(by_place["src/shape.ts:6"], (json{{"kind", "class"}, {"name", "Shape"}}));
    EXPECT_EQ(by_place["notes/todo.txt:1"], nullptr);
    EXPECT_EQ(answer["pattern"], "needle");
    EXPECT_EQ(answer["truncated"], false);

    testing::TempDir outside;
    outside.write("x.txt", "needle\n");
    stdfs::create_directory_symlink(outside.path(), root() / "out_link");
    // Four ways out: a parent path, an absolute path, a symlink that sits inside the project, and
    // dots that climb past the root. They are refused as escaping even when the target does not
    // exist, and the message repeats the path as it was given.
    for (const std::string& path :
         {std::string("../outside"), outside.path().string(), std::string("out_link"), std::string("src/../../x")}) {
        EXPECT_EQ(error(CodeGrepTool(store_), {{"pattern", "needle"}, {"path", path}}),
                  "Invalid argument: path escapes the workspace: " + path);
    }
    EXPECT_EQ(error(CodeGrepTool(store_), {{"pattern", "needle"}, {"path", "src/missing.ts"}}),
              "Not found: Path not found: " + (project_ / "src/missing.ts").string());
    answer = ok(CodeGrepTool(store_), {{"pattern", "needle"}, {"path", "notes/todo.txt"}});
    ASSERT_EQ(answer["total"], 1);
    EXPECT_EQ(answer["matches"][0]["path"], "notes/todo.txt");
    // An absolute path is accepted when it lies inside the project. It narrows the search to src,
    // so the note in notes/ drops out and 3 of the 4 matches remain.
    EXPECT_EQ(ok(CodeGrepTool(store_), {{"pattern", "needle"}, {"path", project_.string() + "/src"}})["total"], 3);
    EXPECT_EQ(ok(CodeGrepTool(store_), {{"pattern", "NEEDLE"}, {"ignore_case", true}})["total"], 4);
    // "yes" is not a boolean, so case still counts and nothing matches.
    EXPECT_EQ(ok(CodeGrepTool(store_), {{"pattern", "NEEDLE"}, {"ignore_case", "yes"}})["total"], 0);
}

TEST_F(CodebaseTools, GrepLimitsAndRefusals) {
    std::string text;
    for (int i = 0; i < 250; ++i) text += "hit " + std::to_string(i) + "\n";
    dir_.write("many.txt", text);
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "fifty\n";
    dir_.write("fifty.txt", fifty);
    index();
    struct Case {
        json args;
        int total;
        bool truncated;
        int first_line = 1;  // of the first match answered
    };
    const std::vector<Case> cases = {
        {{{"pattern", "hit"}, {"limit", 300}}, 200, true},
        {{{"pattern", "hit"}}, 50, true},
        {{{"pattern", "hit"}, {"limit", "300"}}, 50, true},
        {{{"pattern", "fifty"}}, 50, true},  // exactly the limit
        {{{"pattern", "fifty"}, {"limit", 51}}, 50, false},
        {{{"pattern", "hit"}, {"limit", 0}}, 0, true},
        {{{"pattern", "hit 1$"}, {"limit", 0.5}}, 1, false, 2},
        // the page's next pages: the matches after the first `offset`
        {{{"pattern", "hit"}, {"limit", 200}, {"offset", 100}}, 150, false, 101},
        {{{"pattern", "hit"}, {"limit", 100}, {"offset", 100}}, 100, true, 101},
        {{{"pattern", "hit"}, {"limit", 200}, {"offset", 200}}, 50, false, 201},
        {{{"pattern", "hit"}, {"offset", 250}}, 0, false, 0},
        {{{"pattern", "hit"}, {"limit", 0}, {"offset", 10}}, 0, true, 0},
        {{{"pattern", "hit"}, {"offset", "10"}}, 50, true},
        {{{"pattern", "hit"}, {"offset", -10}}, 50, true},
    };
    for (const auto& c : cases) {
        const json answer = ok(CodeGrepTool(store_), c.args);
        EXPECT_EQ(answer["total"], c.total) << c.args.dump();
        EXPECT_EQ(answer["matches"].size(), static_cast<std::size_t>(c.total)) << c.args.dump();
        EXPECT_EQ(answer["truncated"], c.truncated) << c.args.dump();
        // Rows with no matches are passed over, since a const json array must not be indexed at an
        // element it lacks.
        if (c.total > 0) {
            EXPECT_EQ(answer["matches"][0]["line"], c.first_line) << c.args.dump();
        }
    }
    EXPECT_EQ(error(CodeGrepTool(store_), {{"pattern", 1}}), "Invalid argument: pattern is required");
    EXPECT_EQ(error(CodeGrepTool(store_), {{"pattern", ""}}), "Invalid argument: empty pattern");
    // Just the start is pinned; what follows the reason may differ with the regex library.
    EXPECT_THAT(error(CodeGrepTool(store_), {{"pattern", "(hit"}}),
                ::testing::StartsWith("Invalid argument: Invalid regex pattern: missing closing parenthesis"));
    const json one = ok(CodeGrepTool(store_), {{"pattern", "^hit 7$"}, {"context", 1}, {"path", ""}});
    EXPECT_EQ(one["matches"][0], (json{{"after", {{{"line", 9}, {"text", "hit 8"}}}},
                                       {"before", {{{"line", 7}, {"text", "hit 6"}}}},
                                       {"col", 1},
                                       {"enclosing_symbol", nullptr},
                                       {"line", 8},
                                       {"path", "many.txt"},
                                       {"text", "hit 7"}}));
}

}  // namespace
}  // namespace quorvane::agent_tools
