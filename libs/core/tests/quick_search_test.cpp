// Quick search over file paths, symbol names and folder names.
#include "quorvane/core/search/quick_search.hpp"

#include "symbol_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quorvane::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ok;
using testing::store_file;
using testing::sym;

TEST(QuickSearch, FindsFilesSymbolsAndFoldersRelativeToTheRoot) {
    auto store = testing::rooted_memory_store("/p");
    // The symbol's first number, 3, is what comes back as the line of its hit.
    store_file(store, "/p/Source/Widgets/button.rs", {sym("WidgetButton", SymbolKind::Struct, 3, 9)});
    store_file(store, "/p/Source/plain.txt", {}, {}, {}, std::nullopt);
    store_file(store, "/p/docs/widget-notes.md", {}, {}, {}, std::string("markdown"));

    // The query is trimmed and matched without regard to case, so "widg" finds "Widgets",
    // "WidgetButton" and "widget-notes.md".
    const auto results = ok(search_project(store, "  widg ", 20));
    ASSERT_EQ(results.files.size(), 2u);
    // The file name has no "widg" in it; the match comes from the folder in its path.
    EXPECT_EQ(results.files[0], (FileHit{"button.rs", "Source/Widgets/button.rs", std::string("rust")}));
    EXPECT_EQ(results.files[1], (FileHit{"widget-notes.md", "docs/widget-notes.md", std::string("markdown")}));
    EXPECT_THAT(results.symbols, ElementsAre(SymbolHit{"WidgetButton", "struct", "Source/Widgets/button.rs", 3}));
    EXPECT_THAT(results.directories, ElementsAre(DirectoryHit{"Widgets", "Source/Widgets"}));

    const auto folders = ok(search_project(store, "sOURCE", 20));
    // Folders match on their own name, not on their path: "Source/Widgets" is missing although it
    // lies under the folder found. Files match on the whole relative path, which is why both under
    // Source are returned.
    EXPECT_THAT(folders.directories, ElementsAre(DirectoryHit{"Source", "Source"}));
    EXPECT_EQ(folders.files.size(), 2u);  // paths under Source (SQL LIKE ignores ASCII case)
    EXPECT_EQ(folders.files[1].language, std::nullopt);

    EXPECT_EQ(results.to_json().dump(),
              R"({"files":[{"name":"button.rs","path":"Source/Widgets/button.rs","language":"rust"},)"
              R"({"name":"widget-notes.md","path":"docs/widget-notes.md","language":"markdown"}],)"
              R"("symbols":[{"name":"WidgetButton","kind":"struct","file":"Source/Widgets/button.rs","line":3}],)"
              R"("directories":[{"name":"Widgets","path":"Source/Widgets"}]})");
}

TEST(QuickSearch, EveryListStopsAtFifty) {
    auto store = testing::rooted_memory_store("/p");
    // Each round adds a new folder, file and symbol that all match, so each of the three lists has
    // 60 candidates and the cap of 50 really cuts.
    for (int i = 0; i < 60; ++i) {
        store_file(store, fmt::format("/p/match{0}/match{0}.rs", i),
                   {sym(fmt::format("match_fn{}", i), SymbolKind::Function, 1, 1)});
    }
    const auto results = ok(search_project(store, "match", 500));
    EXPECT_EQ(results.files.size(), 50u);
    EXPECT_EQ(results.symbols.size(), 50u);
    EXPECT_EQ(results.directories.size(), 50u);
    // A limit below the cap is used as given.
    EXPECT_EQ(ok(search_project(store, "match", 3)).directories.size(), 3u);
    // A negative limit gives empty lists, not an error. Passed straight to SQLite, a negative
    // LIMIT would mean no limit.
    const auto none = ok(search_project(store, "match", -5));
    EXPECT_THAT(none.files, IsEmpty());
    EXPECT_THAT(none.symbols, IsEmpty());
}

TEST(QuickSearch, BlankQueryReadsNothingAndMissingRootFails) {
    // Opened without a project root on purpose. The blank query still succeeds, so it must be
    // recognized before the root is looked up, while the query "x" needs the root and fails with
    // NotFound.
    auto store = ok(Store::open_in_memory());
    // The no-break space U+00A0 counts as blank too, not just ASCII spaces and tabs.
    const auto blank = ok(search_project(store, " \t\u00a0", 10));
    EXPECT_THAT(blank.files, IsEmpty());
    EXPECT_THAT(blank.symbols, IsEmpty());
    EXPECT_THAT(blank.directories, IsEmpty());
    const auto failed = search_project(store, "x", 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::NotFound);
}

}  // namespace
}  // namespace quorvane::core
