/*
 * Parsed symbols and relations are made in memory, then written to a store in one call that hands
 * back the new row ids. Until that write, a relation knows its source just by position in the
 * symbol list. The write turns positions into ids, so symbols go in before relations. Failures
 * surface through `ok`, which unwraps each store result.
 */
#pragma once
// Builds small indexes of files, symbols and relations for the symbol,
// resolver, graph, quick-search and enclosing-symbol tests.
#include "quorvane/core/store/symbols.hpp"
#include "store_test_support.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::core::testing {

// The signature copies the name, and the column span is one wide however long the name is.
inline ParsedSymbol sym(std::string name, SymbolKind kind, std::uint32_t line_start, std::uint32_t line_end,
                        std::uint32_t col_start = 0) {
    ParsedSymbol symbol;
    symbol.name = std::move(name);
    symbol.kind = kind;
    symbol.signature = symbol.name;
    symbol.line_start = line_start;
    symbol.line_end = line_end;
    symbol.col_start = col_start;
    symbol.col_end = col_start + 1;
    return symbol;
}

// `source` is an index into the symbol list stored with this relation, not a row id.
inline ParsedRelation rel(std::optional<std::size_t> source, std::string target, RelationKind kind, std::uint32_t line,
                          std::uint32_t col = 0) {
    ParsedRelation relation;
    relation.source_symbol = source;
    relation.target_name = std::move(target);
    relation.kind = kind;
    relation.line = line;
    relation.col = col;
    return relation;
}

// `symbol_ids[i]` belongs to the i-th symbol passed in, whatever its line.
struct StoredFile {
    std::int64_t id = 0;
    std::vector<std::int64_t> symbol_ids;
};

// Writes one file the way the index build does: file row, old relations
// and symbols out, new symbols, then relations.
inline StoredFile store_file(Store& store, const std::string& path, const std::vector<ParsedSymbol>& symbols,
                             const std::vector<ParsedRelation>& relations = {},
                             const std::vector<ParentLink>& parents = {},
                             const std::optional<std::string>& language = std::string("rust")) {
    StoredFile file;
    file.id = ok(store.upsert_file(path, language, 1, "hash", 1, std::nullopt));
    ok(delete_relations_of_file(store, file.id));
    ok(delete_symbols_of_file(store, file.id));
    // The returned ids are what the relations' source indexes are looked up in below.
    file.symbol_ids = ok(insert_symbols(store, file.id, symbols, parents));
    ok(insert_relations(store, relations, file.symbol_ids));
    return file;
}

// The tests' paths lie under `/p`, so definitions come back relative to it, such as `src/lib.rs`.
inline Store rooted_memory_store(const std::string& root = "/p") {
    auto store = ok(Store::open_in_memory());
    ok(store.set_metadata("project_root", root));
    return store;
}

}  // namespace quorvane::core::testing
