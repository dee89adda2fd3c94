// The symbol card: token first, then the definition at the place.
#include "quorvane/core/search/symbol_intel.hpp"

#include "graphs_test_support.hpp"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using nlohmann::json;
using testing::ok;
using testing::rel;
using testing::store_in_folder;
using testing::sym;

// /p/lib/util.rs: fn helper (line 1), mod net (line 5)
// /p/src/main.rs: fn main calls helper on lines 3..9 (7 calls), refers to net on line 10
// /p/src/other.rs: fn helper (a second function of that name), struct Point
class SymbolCard : public ::testing::Test {
protected:
    // The order of storing matters. When main.rs is stored, lib/util.rs already has `helper` and
    // `net`, but `Point` has no definition until other.rs follows. The first argument of rel is
    // the position of the source in the file's symbol list, so 0 is `main`.
    void SetUp() override {
        store.emplace(testing::rooted_memory_store("/p"));
        util = store_in_folder(*store, "/p", "lib/util.rs", "rust",
                               {sym("helper", SymbolKind::Function, 1, 3), sym("net", SymbolKind::Module, 5, 6)});
        std::vector<ParsedRelation> relations;
        for (std::uint32_t line = 3; line <= 9; ++line)
            relations.push_back(rel(0, "helper", RelationKind::Calls, line, 4));
        relations.push_back(rel(0, "net", RelationKind::PathRef, 10, 2));
        relations.push_back(rel(0, "Point", RelationKind::TypeRef, 11, 8));
        store_in_folder(*store, "/p", "src/main.rs", "rust", {sym("main", SymbolKind::Function, 1, 20)}, relations);
        store_in_folder(*store, "/p", "src/other.rs", "rust",
                        {sym("helper", SymbolKind::Function, 40, 41), sym("Point", SymbolKind::Struct, 50, 52)});
    }
    // An empty result means that there is no card for the place; an error from the search fails
    // the test inside ok.
    std::optional<SymbolIntel> card(const std::string& file, std::int64_t line, std::int64_t col,
                                    std::optional<std::string> token = std::nullopt) {
        return ok(symbol_intel(*store, SymbolIntelQuery{file, line, col, std::move(token)}));
    }
    // Optional because the store is made in SetUp, after the fixture itself has been built.
    std::optional<Store> store;
    testing::StoredFile util;
};

TEST_F(SymbolCard, TheDefinitionAtAPlaceGivesAFunctionCardWithItsFirstFiveCallers) {
    const auto found = card("src/main.rs", 4, 4);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->to_json(),
              (json{{"name", "helper"},
                    {"kind", "function"},
                    {"signature", "helper"},
                    {"location", {{"path", "lib/util.rs"}, {"line", 1}}},
                    {"callersCount", 7},
                    {"refsCount", 7},
                    {"relationLabel", "callers"},
                    {"topRefs",
                     {{{"name", "main"}, {"path", "src/main.rs"}, {"line", 3}, {"kind", "calls"}},
                      {{"name", "main"}, {"path", "src/main.rs"}, {"line", 4}, {"kind", "calls"}},
                      {{"name", "main"}, {"path", "src/main.rs"}, {"line", 5}, {"kind", "calls"}},
                      {{"name", "main"}, {"path", "src/main.rs"}, {"line", 6}, {"kind", "calls"}},
                      {{"name", "main"}, {"path", "src/main.rs"}, {"line", 7}, {"kind", "calls"}}}}}));
}

// The blanks around the token are trimmed before it is compared. The card is then about `main`,
// which nothing calls, so the count is 0 and not the 7 of `helper`.
TEST_F(SymbolCard, ATokenDeclaredInTheCurrentFileWinsOverTheReferenceAtThePlace) {
    // The cursor stands on a call of helper, the token names main.
    const auto found = card("src/main.rs", 4, 4, "  main ");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "main");
    EXPECT_EQ(found->location_path, "src/main.rs");
    EXPECT_EQ(found->callers_count, 0u);
}

// `Point` exists, but in other.rs, so from main.rs it counts no more than a blank token. In all
// three cases the reference at the place decides.
TEST_F(SymbolCard, TokensThatAreBlankOrDeclaredElsewhereAreIgnored) {
    for (const char* token : {"   ", "Point", ""}) {
        const auto found = card("src/main.rs", 4, 4, std::string(token));
        ASSERT_TRUE(found) << token;
        EXPECT_EQ(found->name, "helper") << token;
    }
}

TEST_F(SymbolCard, LabelsFollowTheKind) {
    // The file is given as "main.rs" though it is stored as src/main.rs, and column 0 is not where
    // the reference starts (column 2). Both are accepted, so neither the full path nor the exact
    // column is needed.
    const auto module = card("main.rs", 10, 0);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->relation_label, "import sites");
    ASSERT_EQ(module->top_refs.size(), 1u);
    EXPECT_EQ(module->top_refs[0].kind, "path_ref");
    const auto type = card("main.rs", 11, 0);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->relation_label, "references");
    // The relation to `Point` was stored before its definition, yet the card still finds it in
    // other.rs.
    EXPECT_EQ(type->location_path, "src/other.rs");
    EXPECT_EQ(type->location_line, 50);
    // No symbol of these two kinds is in the fixture, so the label function is asked directly.
    EXPECT_EQ(relation_label_for("method"), "callers");
    EXPECT_EQ(relation_label_for("class"), "references");
}

// The token picks which definition is shown, but the callers are counted by name. This card
// therefore has the same seven callers as the one for lib/util.rs.
TEST_F(SymbolCard, CountsAreByName) {
    // Asking about the second "helper" through its own file still counts the
    // calls of the first.
    const auto found = card("src/other.rs", 40, 0, "helper");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->location_path, "src/other.rs");
    EXPECT_EQ(found->callers_count, 7u);
    EXPECT_EQ(found->top_refs.size(), kSymbolIntelTopRefs);
}

// A line without a reference and a file that is not in the index both give an empty result, not an
// error.
TEST_F(SymbolCard, APlaceWithoutAReferenceGivesNothing) {
    EXPECT_FALSE(card("src/main.rs", 99, 0));
    EXPECT_FALSE(card("nowhere.rs", 4, 4));
}

TEST(SymbolCardEdges, WhenEveryCandidateIsAnImportTheFirstIsTaken) {
    auto store = testing::rooted_memory_store("/p");
    store_in_folder(store, "/p", "a.rs", "rust",
                    {sym("shared", SymbolKind::Import, 1, 1), sym("user", SymbolKind::Function, 2, 9)},
                    {rel(1, "shared", RelationKind::Calls, 3, 4)});
    store_in_folder(store, "/p", "b.rs", "rust", {sym("shared", SymbolKind::Import, 7, 7)});
    const auto found = ok(symbol_intel(store, SymbolIntelQuery{"a.rs", 5, 0, std::string("shared")}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, "import");
    EXPECT_EQ(found->location_path, "a.rs");
    EXPECT_EQ(found->location_line, 1);
    EXPECT_EQ(found->relation_label, "references");
    EXPECT_EQ(found->refs_count, 1u);
}

// Unlike a place without a reference, a missing root is an error. The text is the bare message,
// without the "Not found: " that display puts in front.
TEST(SymbolCardEdges, AnIndexWithoutARootIsAnError) {
    auto store = ok(Store::open_in_memory());
    const auto found = symbol_intel(store, SymbolIntelQuery{"a.rs", 1, 0, std::nullopt});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "project_root not set — re-index this project");
}

}  // namespace
}  // namespace quorvane::core
