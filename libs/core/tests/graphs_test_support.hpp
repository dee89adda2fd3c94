#pragma once
// A small project index with folders for the graph and symbol-card tests.
#include "symbol_test_support.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvane::core::testing {

// Writes one file under its folder (made with its whole chain; none for a
// file at the top), the way the index build stores it.
inline StoredFile store_in_folder(Store& store, const std::string& root, const std::string& relative,
                                  const std::optional<std::string>& language, const std::vector<ParsedSymbol>& symbols,
                                  const std::vector<ParsedRelation>& relations = {},
                                  const std::vector<ParentLink>& parents = {}) {
    std::optional<std::int64_t> folder;
    const auto cut = relative.rfind('/');
    if (cut != std::string::npos) folder = ok(store.ensure_directory_chain(relative.substr(0, cut)));
    StoredFile file;
    file.id = ok(store.upsert_file(root + "/" + relative, language, 1, "hash", 1, folder));
    file.symbol_ids = ok(insert_symbols(store, file.id, symbols, parents));
    ok(insert_relations(store, relations, file.symbol_ids));
    return file;
}

}  // namespace quorvane::core::testing
