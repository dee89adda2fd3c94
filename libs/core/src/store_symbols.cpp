// Writing a file's symbols and relations.
#include "quorvane/core/symbols.hpp"
#include "store_sql.hpp"

#include <fmt/format.h>

namespace quorvane::core {

namespace {

// parent_id is left out: a parent's row id may not be known yet, so set_parents fills it in once
// the rows exist.
constexpr const char* kInsertSymbol =
    "INSERT INTO symbols (file_id, name, kind, line_start, line_end, col_start, col_end, signature, visibility, "
    "doc_comment, display)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kSetParent = "UPDATE symbols SET parent_id = ?1 WHERE id = ?2";
constexpr const char* kFindTarget = "SELECT id FROM symbols WHERE name = ?1 LIMIT 1";
// target_name is stored even when target_id is found, so that a relation that loses its target can
// be matched by name again.
constexpr const char* kInsertRelation =
    "INSERT INTO relations (source_id, target_id, target_name, kind, line, col)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Unresolved relations that name a symbol of the file get the first symbol of
// that name, exactly as kFindTarget would have found it on insert. The unary
// plus keeps SQLite on the target-name index instead of visiting every
// unresolved relation of the index for each file.
constexpr const char* kRelinkToFile =
    "UPDATE relations SET target_id = (SELECT t.id FROM symbols t WHERE t.name = relations.target_name LIMIT 1)\n"
    "WHERE +target_id IS NULL AND target_name IN (SELECT name FROM symbols WHERE file_id = ?1)";
// Clears target_id alone. The relation keeps its target_name and waits, so kRelinkToFile can link
// it when a symbol of that name is next inserted.
constexpr const char* kUnlinkFromFile =
    "UPDATE relations SET target_id = NULL WHERE target_id IN (SELECT id FROM symbols WHERE file_id = ?1)";

// Appends one row id per symbol in the order of `symbols`, so ids[i] belongs to symbols[i]; parent
// links and relations use that same index.
CoreStatus insert_symbol_rows(base::Connection& conn, std::int64_t file_id, std::span<const ParsedSymbol> symbols,
                              std::vector<std::int64_t>& ids) {
    auto insert = QV_DB(conn.prepare(kInsertSymbol));
    for (const auto& symbol : symbols) {
        insert.reset();
        insert.clear_bindings();
        std::optional<std::string> display;
        if (symbol.display) display = languages::display_to_json(*symbol.display);
        QV_DB(insert.bind_all(file_id, symbol.name, std::string(languages::symbol_kind_word(symbol.kind)),
                              static_cast<std::int64_t>(symbol.line_start), static_cast<std::int64_t>(symbol.line_end),
                              static_cast<std::int64_t>(symbol.col_start), static_cast<std::int64_t>(symbol.col_end),
                              symbol.signature, symbol.visibility, symbol.doc_comment, display));
        QV_DB(insert.run());
        // Read before the next insert on this connection, which would replace the value.
        ids.push_back(conn.last_insert_rowid());
    }
    return {};
}

// Runs as a second pass, so a parent may come after its child in the list. With row ids 41, 42,
// 43, a link from symbol 2 to parent 0 sets parent_id = 41 on row 43. A link without a parent
// leaves the column untouched.
CoreStatus set_parents(base::Connection& conn, std::span<const ParentLink> parents,
                       const std::vector<std::int64_t>& ids) {
    auto update = QV_DB(conn.prepare(kSetParent));
    for (const auto& link : parents) {
        if (!link.parent) continue;
        // Both indexes are checked before either is used: with three symbols 0 to 2 pass, and a 3
        // fails the whole call before insert_symbols reaches its commit.
        if (link.symbol >= ids.size() || *link.parent >= ids.size()) {
            return core_fail(CoreError::Kind::Other,
                             fmt::format("Parent link {} -> {} lies outside the {} symbols of the file",
                                         link.symbol, *link.parent, ids.size()));
        }
        update.reset();
        QV_DB(update.bind_all(ids[*link.parent], ids[link.symbol]));
        QV_DB(update.run());
    }
    return {};
}

}  // namespace

// Inserts the rows, then the parents, then links waiting relations to the new names, all before
// one commit. The ids returned are what insert_relations takes as `symbol_ids`, so the file's
// relations are written after this call.
CoreResult<std::vector<std::int64_t>> insert_symbols(Store& store, std::int64_t file_id,
                                                     std::span<const ParsedSymbol> symbols,
                                                     std::span<const ParentLink> parents) {
    std::vector<std::int64_t> ids;
    if (symbols.empty() && parents.empty()) return ids;
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin(conn));
    ids.reserve(symbols.size());
    QV_TRY(insert_symbol_rows(conn, file_id, symbols, ids));
    QV_TRY(set_parents(conn, parents, ids));
    // Comes after the inserts because kRelinkToFile reads the file's names from the symbols table;
    // run earlier, it would miss the new ones.
    if (!symbols.empty()) {
        auto relink = QV_DB(conn.prepare(kRelinkToFile));
        QV_DB(relink.bind(1, file_id));
        QV_DB(relink.run());
    }
    QV_TRY(scope.commit());
    return ids;
}

// Looks up each target by name at insert time, so a call to a symbol of the same file is linked at
// once if insert_symbols has already stored that file's rows.
CoreStatus insert_relations(Store& store, std::span<const ParsedRelation> relations,
                            std::span<const std::int64_t> symbol_ids) {
    if (relations.empty()) return {};
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin(conn));
    auto find = QV_DB(conn.prepare(kFindTarget));
    auto insert = QV_DB(conn.prepare(kInsertRelation));
    for (const auto& relation : relations) {
        // A relation with no source symbol, or one whose index has no row id, is skipped without
        // an error, and the rest still go in.
        if (!relation.source_symbol || *relation.source_symbol >= symbol_ids.size()) continue;
        find.reset();
        QV_DB(find.bind(1, relation.target_name));
        std::optional<std::int64_t> target;
        // Without a match `target` stays empty and the row is stored with a NULL target_id, to be
        // linked when a later insert_symbols brings the name.
        if (QV_DB(find.step())) target = find.column<std::int64_t>(0);
        insert.reset();
        insert.clear_bindings();
        QV_DB(insert.bind_all(symbol_ids[*relation.source_symbol], target, relation.target_name,
                              std::string(languages::relation_kind_word(relation.kind)),
                              static_cast<std::int64_t>(relation.line), static_cast<std::int64_t>(relation.col)));
        QV_DB(insert.run());
    }
    return scope.commit();
}

// Relations pointing at the file's symbols are unlinked before the symbols go: the subquery in
// kUnlinkFromFile finds them through those rows, and after the delete it would match nothing.
CoreStatus delete_symbols_of_file(Store& store, std::int64_t file_id) {
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin(conn));
    {
        auto unlink = QV_DB(conn.prepare(kUnlinkFromFile));
        QV_DB(unlink.bind(1, file_id));
        QV_DB(unlink.run());
    }
    {
        auto remove = QV_DB(conn.prepare("DELETE FROM symbols WHERE file_id = ?1"));
        QV_DB(remove.bind(1, file_id));
        QV_DB(remove.run());
    }
    return scope.commit();
}

// Finds relations through their source symbols, so it must run while the file's symbols are still
// stored; after delete_symbols_of_file it would delete none. It covers relations going out of the
// file, not those pointing into it.
CoreStatus delete_relations_of_file(Store& store, std::int64_t file_id) {
    auto stmt = QV_DB(store.connection().prepare(
        "DELETE FROM relations WHERE source_id IN (SELECT id FROM symbols WHERE file_id = ?1)"));
    QV_DB(stmt.bind(1, file_id));
    QV_DB(stmt.run());
    return {};
}

}  // namespace quorvane::core
