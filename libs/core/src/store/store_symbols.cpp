// Writing a file's symbols and relations.
#include "quorvane/core/store/symbols.hpp"
#include "quorvane/core/index/parser.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_targets.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <string>
#include <vector>

namespace quorvane::core {

namespace {

constexpr const char* kInsertSymbol =
    "INSERT INTO symbols (file_id, name, kind, line_start, line_end, col_start, col_end, signature, visibility, "
    "doc_comment, display)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kSetParent = "UPDATE symbols SET parent_id = ?1 WHERE id = ?2";
constexpr const char* kFirstTargets = "SELECT name, MIN(id) FROM symbols GROUP BY name";
constexpr const char* kAnyIndexRow =
    "SELECT EXISTS(SELECT 1 FROM files) OR EXISTS(SELECT 1 FROM symbols) OR EXISTS(SELECT 1 FROM relations) "
    "OR EXISTS(SELECT 1 FROM diagnostics)";
constexpr const char* kUnlinkFromFile =
    "UPDATE relations SET target_id = NULL WHERE target_id IN (SELECT id FROM symbols WHERE file_id = ?1)";
// The same two steps for a list of symbols or of names, given as a JSON
// array: one statement each, an index search per element.
constexpr const char* kUnlinkFromSymbols =
    "UPDATE relations SET target_id = NULL WHERE target_id IN (SELECT value FROM json_each(?1))";
constexpr const char* kDeleteSymbols = "DELETE FROM symbols WHERE id IN (SELECT value FROM json_each(?1))";
// The relations of a list of symbols and of the symbols under them (the
// symbols' cascade takes those too), and those pointing at one of them: the
// relations table has no foreign keys, so they go here, before the symbols.
#define QV_SYMBOLS_GOING                                                  \
    "WITH RECURSIVE going(id) AS (SELECT value FROM json_each(?1) UNION " \
    "SELECT s.id FROM going g JOIN symbols s ON s.parent_id = g.id) "
constexpr const char* kDeleteRelationsOfSymbols[] = {
    QV_SYMBOLS_GOING "DELETE FROM relations WHERE source_id IN (SELECT id FROM going)",
    QV_SYMBOLS_GOING "DELETE FROM relations WHERE target_id IN (SELECT id FROM going)",
};
#undef QV_SYMBOLS_GOING
// The relations of other files pointing at one of a list of symbols under
// another name (an import's alias: `from m import a as b`, then `b()`).
constexpr const char* kAliasedIntoSymbols =
    "SELECT r.id FROM symbols t JOIN relations r ON r.target_id = t.id JOIN symbols s ON s.id = r.source_id\n"
    "WHERE t.id IN (SELECT value FROM json_each(?1)) AND r.target_name <> t.name AND s.file_id <> t.file_id\n"
    "ORDER BY r.id";

// `displays`, when given, holds display_to_json of each symbol's display.
Status insert_symbol_rows(base::Connection& conn, std::int64_t file_id, std::span<const ParsedSymbol> symbols,
                          const std::vector<std::optional<std::string>>* displays, std::vector<std::int64_t>& ids) {
    auto insert = QV_DB(conn.prepare(kInsertSymbol));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const ParsedSymbol& symbol = symbols[i];
        insert.reset();
        insert.clear_bindings();
        std::optional<std::string> display;
        if (displays) {
            display = (*displays)[i];
        } else if (symbol.display) {
            display = languages::display_to_json(*symbol.display);
        }
        QV_DB(insert.bind_all(file_id, symbol.name, std::string(languages::symbol_kind_word(symbol.kind)),
                              static_cast<std::int64_t>(symbol.line_start), static_cast<std::int64_t>(symbol.line_end),
                              static_cast<std::int64_t>(symbol.col_start), static_cast<std::int64_t>(symbol.col_end),
                              symbol.signature, symbol.visibility, symbol.doc_comment, display));
        QV_DB(insert.run());
        ids.push_back(conn.last_insert_rowid());
    }
    return {};
}

Status set_parents(base::Connection& conn, std::span<const ParentLink> parents, const std::vector<std::int64_t>& ids) {
    auto update = QV_DB(conn.prepare(kSetParent));
    for (const auto& link : parents) {
        if (!link.parent) continue;
        if (link.symbol >= ids.size() || *link.parent >= ids.size()) {
            return fail(other_error(fmt::format("Parent link {} -> {} lies outside the {} symbols of the file",
                                                link.symbol, *link.parent, ids.size())));
        }
        update.reset();
        QV_DB(update.bind_all(ids[*link.parent], ids[link.symbol]));
        QV_DB(update.run());
    }
    return {};
}

// Relations go in with statements of up to kRelationRows rows: each row
// costs one step and one index walk less than alone. Rows keep their order,
// so they get the ids single inserts would give them.
//
// OR FAIL: a statement of many rows that may abort midway (the NOT NULL
// columns, under the default ABORT) has SQLite keep a statement journal, a
// copy of every page it changes for the first time, written to a temporary
// file past 64 KiB. A row's target and name entries are on pages all over
// their indexes, so that was a page write for nearly every row (a tenth of a
// returning file's rows' time). FAIL leaves the rows before a failed one in
// place instead of taking the statement back; every caller gives up the
// whole transaction on an error (a watcher group is rolled back and written
// again file by file), and the values bound are never NULL where a column
// refuses it.
constexpr std::size_t kRelationRows = 64;
constexpr int kRelationColumns = 7;

std::string insert_relations_sql(std::size_t rows) {
    std::string sql =
        "INSERT OR FAIL INTO relations (source_id, target_id, target_name, kind, line, col, may_alias) VALUES ";
    for (std::size_t row = 0; row < rows; ++row) {
        if (row > 0) sql += ',';
        const std::size_t first = row * kRelationColumns + 1;
        sql += fmt::format("(?{},?{},?{},?{},?{},?{},?{})", first, first + 1, first + 2, first + 3, first + 4,
                           first + 5, first + 6);
    }
    return sql;
}

// The statement text for 1, 2, 4, ... kRelationRows rows.
const std::string& insert_relations_text(std::size_t rows) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (std::size_t rows = 1; rows <= kRelationRows; rows *= 2) all.push_back(insert_relations_sql(rows));
        return all;
    }();
    return texts[static_cast<std::size_t>(std::countr_zero(rows))];
}

struct RelationRow {
    const ParsedRelation* relation;
    std::int64_t source_id;
    std::optional<std::int64_t> target_id;
};

Status insert_relation_rows(base::Connection& conn, std::span<const RelationRow> rows, bool may_alias) {
    std::size_t done = 0;
    while (done < rows.size()) {
        std::size_t chunk = kRelationRows;
        while (chunk > rows.size() - done) chunk /= 2;
        auto insert = QV_DB(conn.prepare(insert_relations_text(chunk)));
        for (std::size_t i = 0; i < chunk; ++i) {
            const RelationRow& row = rows[done + i];
            const int first = static_cast<int>(i) * kRelationColumns;
            QV_DB(insert.bind(first + 1, row.source_id));
            QV_DB(insert.bind(first + 2, row.target_id));
            QV_DB(insert.bind(first + 3, row.relation->target_name));
            QV_DB(insert.bind(first + 4, languages::relation_kind_word(row.relation->kind)));
            QV_DB(insert.bind(first + 5, static_cast<std::int64_t>(row.relation->line)));
            QV_DB(insert.bind(first + 6, static_cast<std::int64_t>(row.relation->col)));
            QV_DB(insert.bind(first + 7, static_cast<std::int64_t>(may_alias ? 1 : 0)));
        }
        QV_DB(insert.run());
        done += chunk;
    }
    return {};
}

// Whether the relations of the file of the symbol `source_id` (a call's
// rows are one file's) may name their targets through an import's alias.
Result<bool> sources_may_alias(base::Connection& conn, std::int64_t source_id) {
    auto stmt =
        QV_DB(conn.prepare("SELECT f.language FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.id = ?1"));
    QV_DB(stmt.bind(1, source_id));
    if (!QV_DB(stmt.step())) return false;
    return names_may_alias(stmt.column_text_view(0));
}

// Inserts the relations whose source index is valid, each with the target
// `find_target(relation)` gives.
template <typename FindTarget>
Status write_relations(Store& store, std::span<const ParsedRelation> relations,
                       std::span<const std::int64_t> symbol_ids, FindTarget&& find_target) {
    std::vector<RelationRow> rows;
    rows.reserve(relations.size());
    for (const auto& relation : relations) {
        if (!relation.source_symbol || *relation.source_symbol >= symbol_ids.size()) continue;
        rows.push_back(RelationRow{&relation, symbol_ids[*relation.source_symbol], QV_TRY(find_target(relation))});
    }
    if (rows.empty()) return {};
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin_index(conn));
    QV_TRY(insert_relation_rows(conn, rows, QV_TRY(sources_may_alias(conn, rows.front().source_id))));
    return scope.commit();
}

// Inserts the symbols and parent links; with `relink`, unresolved relations
// naming a new symbol are linked to it.
Result<std::vector<std::int64_t>> write_symbols(Store& store, std::int64_t file_id,
                                                std::span<const ParsedSymbol> symbols,
                                                std::span<const ParentLink> parents, bool relink,
                                                const std::vector<std::optional<std::string>>* displays = nullptr) {
    std::vector<std::int64_t> ids;
    if (symbols.empty() && parents.empty()) return ids;
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin_index(conn));
    ids.reserve(symbols.size());
    QV_TRY(insert_symbol_rows(conn, file_id, symbols, displays, ids));
    QV_TRY(set_parents(conn, parents, ids));
    if (relink && !symbols.empty()) QV_TRY(detail::relink_waiting_relations(store, file_id));
    QV_TRY(scope.commit());
    return ids;
}

}  // namespace

Result<std::vector<std::int64_t>> insert_symbols(Store& store, std::int64_t file_id,
                                                 std::span<const ParsedSymbol> symbols,
                                                 std::span<const ParentLink> parents) {
    return write_symbols(store, file_id, symbols, parents, true);
}

Status insert_relations(Store& store, std::span<const ParsedRelation> relations,
                        std::span<const std::int64_t> symbol_ids) {
    if (relations.empty()) return {};
    detail::StoredTargets targets(store);
    return write_relations(store, relations, symbol_ids, [&](const ParsedRelation& relation) {
        return targets.target_of_parsed(relation, symbol_ids);
    });
}

Status insert_file_relations(Store& store, std::int64_t file_id, const ParsedFile& file,
                             std::span<const std::int64_t> symbol_ids,
                             std::span<const std::optional<std::optional<std::int64_t>>> known, std::size_t stored) {
    if (stored >= file.relations.size()) return {};
    detail::StoredTargets targets(store);
    QV_TRY(targets.add_fresh(file_id, file, symbol_ids));
    const auto chosen = QV_TRY(targets.targets_of(file_id, known));
    return detail::insert_relations_with_targets(store, std::span(file.relations).subspan(stored), symbol_ids,
                                                 std::span(chosen).subspan(stored));
}

namespace detail {

Result<RelationTargets> read_relation_targets(Store& store) {
    // The smallest id of each name is the row kFindTarget's walk of the name
    // index meets first.
    auto stmt = QV_DB(store.connection().prepare(kFirstTargets));
    RelationTargets targets;
    while (QV_DB(stmt.step())) targets.emplace(stmt.column<std::string>(0), stmt.column<std::int64_t>(1));
    return targets;
}

Status insert_relations_from(Store& store, std::span<const ParsedRelation> relations,
                             std::span<const std::int64_t> symbol_ids, const RelationTargets& targets) {
    if (relations.empty()) return {};
    return write_relations(store, relations, symbol_ids,
                           [&targets](const ParsedRelation& relation) -> Result<std::optional<std::int64_t>> {
                               const auto it = targets.find(relation.target_name);
                               if (it == targets.end()) return std::optional<std::int64_t>();
                               return std::optional<std::int64_t>(it->second);
                           });
}

Status insert_relations_with_targets(Store& store, std::span<const ParsedRelation> relations,
                                     std::span<const std::int64_t> symbol_ids,
                                     std::span<const std::optional<std::int64_t>> targets) {
    if (relations.empty()) return {};
    if (targets.size() != relations.size()) {
        return fail(other_error(fmt::format("{} targets given for {} relations", targets.size(), relations.size())));
    }
    return write_relations(store, relations, symbol_ids, [&](const ParsedRelation& relation) {
        return Result<std::optional<std::int64_t>>(targets[static_cast<std::size_t>(&relation - relations.data())]);
    });
}

Result<std::vector<std::int64_t>> insert_symbols_unlinked(Store& store, std::int64_t file_id,
                                                          std::span<const ParsedSymbol> symbols,
                                                          std::span<const ParentLink> parents,
                                                          const std::vector<std::optional<std::string>>* displays) {
    if (displays && displays->size() != symbols.size()) {
        return fail(other_error(fmt::format("{} displays given for {} symbols", displays->size(), symbols.size())));
    }
    return write_symbols(store, file_id, symbols, parents, false, displays);
}

std::vector<std::optional<std::string>> symbol_displays(std::span<const ParsedSymbol> symbols) {
    std::vector<std::optional<std::string>> displays;
    displays.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        if (symbol.display) {
            displays.emplace_back(languages::display_to_json(*symbol.display));
        } else {
            displays.emplace_back();
        }
    }
    return displays;
}

Result<std::int64_t> symbol_id_bound(Store& store) {
    auto stmt = QV_DB(store.connection().prepare("SELECT COALESCE(MAX(id), 0) FROM symbols"));
    QV_DB(stmt.step());
    return stmt.column<std::int64_t>(0);
}

Result<std::vector<std::int64_t>> delete_symbols_by_id(Store& store, std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> aliased;
    if (ids.empty()) return aliased;
    const std::string list = nlohmann::json(std::vector<std::int64_t>(ids.begin(), ids.end())).dump();
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin_index(conn));
    {
        auto stmt = QV_DB(conn.prepare(kAliasedIntoSymbols));
        QV_DB(stmt.bind(1, list));
        while (QV_DB(stmt.step())) aliased.push_back(stmt.column<std::int64_t>(0));
    }
    for (const char* sql :
         {kUnlinkFromSymbols, kDeleteRelationsOfSymbols[0], kDeleteRelationsOfSymbols[1], kDeleteSymbols}) {
        auto stmt = QV_DB(conn.prepare(sql));
        QV_DB(stmt.bind(1, list));
        QV_DB(stmt.run());
    }
    QV_TRY(scope.commit());
    return aliased;
}

Status link_waiting_relations(Store& store, std::int64_t file_id, std::span<const std::string_view> names,
                              std::span<const std::int64_t> unlinked) {
    if (names.empty() && unlinked.empty()) return {};
    return relink_waiting_relations(store, file_id, names, unlinked);
}

Result<bool> index_tables_empty(Store& store) {
    auto stmt = QV_DB(store.connection().prepare(kAnyIndexRow));
    QV_DB(stmt.step());
    return !stmt.column<bool>(0);
}

}  // namespace detail

Status delete_symbols_of_file(Store& store, std::int64_t file_id) {
    auto& conn = store.connection();
    auto scope = QV_TRY(detail::WriteScope::begin_index(conn));
    QV_TRY(detail::note_relink_hints(store, file_id));
    {
        auto unlink = QV_DB(conn.prepare(kUnlinkFromFile));
        QV_DB(unlink.bind(1, file_id));
        QV_DB(unlink.run());
    }
    QV_TRY(delete_relations_of_file(store, file_id));
    {
        auto remove = QV_DB(conn.prepare("DELETE FROM symbols WHERE file_id = ?1"));
        QV_DB(remove.bind(1, file_id));
        QV_DB(remove.run());
    }
    return scope.commit();
}

Status delete_relations_of_file(Store& store, std::int64_t file_id) {
    auto stmt = QV_DB(store.connection().prepare(
        "DELETE FROM relations WHERE source_id IN (SELECT id FROM symbols WHERE file_id = ?1)"));
    QV_DB(stmt.bind(1, file_id));
    QV_DB(stmt.run());
    return {};
}

}  // namespace quorvane::core
