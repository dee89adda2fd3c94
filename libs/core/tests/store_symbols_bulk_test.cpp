// The index build's bulk writes give the rows the one-file writes give.
#include "store/store_symbols_bulk.hpp"

#include "quorvane/core/store/symbols.hpp"
#include "symbol_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::rel;
using testing::store_file;
using testing::sym;

// Two files define `shared` and `helper`; util.rs is stored again, so the
// first `shared` is no longer the first one stored.
Store store_with_duplicate_names() {
    auto store = testing::rooted_memory_store();
    store_file(store, "/p/util.rs",
               {sym("shared", SymbolKind::Function, 1, 2), sym("helper", SymbolKind::Function, 3, 4)});
    store_file(store, "/p/lib.rs",
               {sym("helper", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Struct, 3, 4)});
    // Storing util.rs again leaves three candidates for `shared`: the struct in lib.rs, and a
    // function and a struct in util.rs. A target lookup that picks by another order or kind would
    // then give a different id.
    store_file(store, "/p/util.rs",
               {sym("helper", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Function, 3, 4),
                sym("shared", SymbolKind::Struct, 5, 6)});
    return store;
}

// Cycles through the cases a relation can meet: targets defined in several files, in none
// ("missing") or in the file itself ("main"). At i = 3 the source index is 5, past the two symbols
// of the test's file; at i = 5 there is no source. At i = 38 both conditions hold and the missing
// source wins.
std::vector<ParsedRelation> relations(std::size_t count) {
    const char* const targets[] = {"shared", "helper", "missing", "main"};
    std::vector<ParsedRelation> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::size_t> source =
            i % 7 == 3 ? std::optional<std::size_t>(5) : std::optional<std::size_t>(i % 2);
        out.push_back(rel(i % 11 == 5 ? std::nullopt : source, targets[i % 4],
                          i % 3 == 0 ? RelationKind::Calls : RelationKind::TypeRef, static_cast<std::uint32_t>(i + 1),
                          static_cast<std::uint32_t>(i % 9)));
    }
    return out;
}

std::vector<RelationRecord> all_relations(Store& store) {
    std::vector<RelationRecord> rows;
    for (const auto& row : ok(list_relations(store))) rows.push_back(row.relation);
    // Sorting by id makes the comparison cover the ids too, so both ways of writing must insert
    // the rows in the same order.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return rows;
}

TEST(BulkRelationWrites, TargetsFromTheTableMatchOneLookupPerRelation) {
    // Around the sizes of the many-row statements (1, 2, 4, ... 64 rows).
    for (const std::size_t count : {0u, 1u, 3u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(count);
        const auto parsed = relations(count);
        const std::vector<ParsedSymbol> symbols = {sym("main", SymbolKind::Function, 1, 9),
                                                   sym("run", SymbolKind::Function, 10, 20)};

        auto looked_up = store_with_duplicate_names();
        const auto by_lookup = store_file(looked_up, "/p/app.rs", symbols, parsed);

        auto from_table = store_with_duplicate_names();
        const auto file = store_file(from_table, "/p/app.rs", symbols);
        // Whole rows are compared below, so the symbol ids must agree first.
        ASSERT_EQ(file.symbol_ids, by_lookup.symbol_ids);
        // The table is read after app.rs has its symbols, because every fourth relation targets
        // that file's own "main".
        const auto targets = ok(detail::read_relation_targets(from_table));
        ok(detail::insert_relations_from(from_table, parsed, file.symbol_ids, targets));

        const auto expected = all_relations(looked_up);
        EXPECT_EQ(all_relations(from_table), expected);
        // Relations without a source, or with one outside the two symbols, must leave no row. Of
        // 63 relations, 9 have index 5 and 6 have no source, with i = 38 in both groups, so 49
        // rows remain.
        std::size_t usable = 0;
        for (const auto& relation : parsed) usable += relation.source_symbol && *relation.source_symbol < 2 ? 1 : 0;
        EXPECT_EQ(expected.size(), usable);
    }
}

TEST(BulkRelationWrites, EmptyIndexTablesAndSymbolIdBound) {
    auto store = testing::rooted_memory_store();
    EXPECT_TRUE(ok(detail::index_tables_empty(store)));
    EXPECT_EQ(ok(detail::symbol_id_bound(store)), 0);

    const auto file = ok(store.upsert_file("/p/a.rs", std::string("rust"), 1, "hash", 1, std::nullopt));
    // A file row alone, still without symbols, already makes the tables count as not empty.
    EXPECT_FALSE(ok(detail::index_tables_empty(store)));
    const auto ids = ok(detail::insert_symbols_unlinked(
        store, file, std::vector<ParsedSymbol>{sym("a", SymbolKind::Function, 1, 2)}, {}));
    // The bound is the highest id in use: 0 in an empty index, then the id of the last symbol
    // inserted.
    EXPECT_EQ(ok(detail::symbol_id_bound(store)), ids.back());
}

}  // namespace
}  // namespace quorvane::core
