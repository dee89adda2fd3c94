// Enclosing symbols of text matches.
#include "quorvane/core/search/enclosing.hpp"

#include "symbol_test_support.hpp"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using testing::store_file;
using testing::sym;

TEST(EnclosingSymbols, NarrowestSpanAroundTheLineWins) {
    auto store = testing::rooted_memory_store("/p");
    store_file(store, "/p/a.ts",
               {sym("Widget", SymbolKind::Class, 1, 20), sym("render", SymbolKind::Function, 5, 9),
                sym("twin", SymbolKind::Function, 12, 14), sym("twin_copy", SymbolKind::Function, 12, 14),
                sym("after", SymbolKind::Function, 25, 30)});
    std::vector<TextMatch> matches{
        {"/p/a.ts", 6, std::nullopt, std::nullopt},             // inside the method
        {"/p/a.ts", 2, std::nullopt, std::nullopt},             // only the class
        {"/p/a.ts", 13, std::nullopt, std::nullopt},            // two equal spans: the first listed
        {"/p/a.ts", 22, std::string("old"), std::string("k")},  // between definitions: left as it was
        {"/p/missing.ts", 1, std::nullopt, std::nullopt},       // not indexed
    };
    annotate_enclosing_symbols(matches, store);
    EXPECT_EQ(matches[0].enclosing_symbol, "render");
    EXPECT_EQ(matches[0].enclosing_kind, "function");
    EXPECT_EQ(matches[1].enclosing_symbol, "Widget");
    EXPECT_EQ(matches[1].enclosing_kind, "class");
    EXPECT_EQ(matches[2].enclosing_symbol, "twin");
    EXPECT_EQ(matches[3].enclosing_symbol, "old");
    EXPECT_EQ(matches[3].enclosing_kind, "k");
    EXPECT_EQ(matches[4].enclosing_symbol, std::nullopt);
}

TEST(EnclosingSymbols, EachFileIsReadOnce) {
    auto store = testing::rooted_memory_store("/p");
    store_file(store, "/p/a.rs", {sym("first", SymbolKind::Function, 1, 10)});
    EnclosingSymbols lookup(store);
    EXPECT_EQ(lookup.at("/p/a.rs", 3)->name, "first");
    // A change after the first read is not seen by the same lookup.
    store_file(store, "/p/a.rs", {sym("second", SymbolKind::Function, 1, 10)});
    EXPECT_EQ(lookup.at("/p/a.rs", 4)->name, "first");
    EXPECT_EQ(EnclosingSymbols(store).at("/p/a.rs", 4)->name, "second");
}

}  // namespace
}  // namespace quorvane::core
