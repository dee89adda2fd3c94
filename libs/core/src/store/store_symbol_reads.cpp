// Reading symbols and relations back, and go-to-definition.
#include "quorvane/core/path.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "store/store_sql.hpp"
#include "store/stored_targets.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace quorvane::core {

namespace {

// Column readers that hold a row to its record's types: a NULL or a value of
// another type in a required column fails the read.
class RowReader {
public:
    // Holds only a reference, so the statement must outlive the reader. Columns are those of the
    // row the statement currently stands on.
    explicit RowReader(base::Statement& stmt) : stmt_(stmt) {}

    Result<std::int64_t> integer(int col) {
        // The type is tested before the value is fetched because SQLite converts silently: a NULL
        // or a text such as 'abc' would otherwise come back as 0 and pass for a real id or line.
        if (type(col) != SQLITE_INTEGER) return mismatch(col, "an integer");
        return stmt_.column_int64(col);
    }
    Result<std::optional<std::int64_t>> optional_integer(int col) {
        // NULL alone reads as absent; a value of a wrong type still fails through integer().
        if (type(col) == SQLITE_NULL) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(QV_TRY(integer(col)));
    }
    Result<std::string> text(int col) {
        if (type(col) != SQLITE_TEXT) return mismatch(col, "a text");
        return stmt_.column_text(col);
    }
    Result<std::optional<std::string>> optional_text(int col) {
        if (type(col) == SQLITE_NULL) return std::optional<std::string>();
        return std::optional<std::string>(QV_TRY(text(col)));
    }

private:
    // SQLite leaves the reported type undefined once a column's value has been converted, so ask
    // for it before any column_* call that could convert.
    int type(int col) const { return sqlite3_column_type(stmt_.raw(), col); }
    std::unexpected<Error> mismatch(int col, const char* wanted) const {
        return fail(database_error(fmt::format("column {} ({}) is not {}", col, stmt_.column_name(col), wanted)));
    }
    base::Statement& stmt_;
};

// Columns 0..12 in SYMBOL_COLUMNS order.
Result<SymbolRecord> read_symbol(base::Statement& stmt) {
    RowReader row(stmt);
    SymbolRecord record;
    // An unreadable display is no failure: it reads as absent.
    if (auto display = stmt.column<std::optional<std::string>>(12)) {
        if (auto parsed = languages::display_from_json(*display)) record.display = std::move(*parsed);
    }
    // The first column that doesn't fit returns its error from here, so a partly filled record
    // never reaches a caller.
    record.id = QV_TRY(row.integer(0));
    record.file_id = QV_TRY(row.integer(1));
    record.name = QV_TRY(row.text(2));
    record.kind = QV_TRY(row.text(3));
    record.parent_id = QV_TRY(row.optional_integer(4));
    record.line_start = QV_TRY(row.integer(5));
    record.line_end = QV_TRY(row.integer(6));
    record.col_start = QV_TRY(row.optional_integer(7));
    record.col_end = QV_TRY(row.optional_integer(8));
    record.signature = QV_TRY(row.optional_text(9));
    record.visibility = QV_TRY(row.optional_text(10));
    record.doc_comment = QV_TRY(row.optional_text(11));
    return record;
}

// Columns 0..7 in RELATION_COLUMNS order.
Result<RelationRecord> read_relation(base::Statement& stmt) {
    RowReader row(stmt);
    RelationRecord record;
    record.id = QV_TRY(row.integer(0));
    record.source_id = QV_TRY(row.integer(1));
    record.target_id = QV_TRY(row.optional_integer(2));
    record.target_file_id = QV_TRY(row.optional_integer(3));
    record.target_name = QV_TRY(row.text(4));
    record.kind = QV_TRY(row.text(5));
    record.line = QV_TRY(row.integer(6));
    record.col = QV_TRY(row.integer(7));
    return record;
}

Result<SymbolWithPath> read_symbol_with_path(base::Statement& stmt) {
    SymbolWithPath out;
    out.symbol = QV_TRY(read_symbol(stmt));
    // The path follows the thirteen symbol columns (0..12), where symbol_query puts it. A column
    // added to SYMBOL_COLUMNS moves this index as well as those in read_symbol.
    out.path = QV_TRY(RowReader(stmt).text(13));
    return out;
}

Result<RelationWithSource> read_relation_with_source(base::Statement& stmt) {
    RelationWithSource out;
    out.relation = QV_TRY(read_relation(stmt));
    RowReader row(stmt);
    // Columns 8 and 9 are the f.path and s.name that relation_query selects after the eight
    // relation columns; both belong to the source symbol, not the target.
    out.source_path = QV_TRY(row.text(8));
    out.source_name = QV_TRY(row.text(9));
    return out;
}

Result<RelationWithTargetPath> read_relation_with_target(base::Statement& stmt) {
    RelationWithTargetPath out;
    out.relation = QV_TRY(read_relation(stmt));
    // Optional because the queries reach the target through LEFT JOINs: a relation without a
    // target has NULL here.
    out.target_path = QV_TRY(RowReader(stmt).optional_text(8));
    return out;
}

// Columns 0..8 as read_relation_with_target, then the target symbol's name,
// kind and first line.
Result<RelationWithTarget> read_relation_with_target_symbol(base::Statement& stmt) {
    auto with_path = QV_TRY(read_relation_with_target(stmt));
    RelationWithTarget out;
    out.relation = std::move(with_path.relation);
    out.target_path = std::move(with_path.target_path);
    RowReader row(stmt);
    // The name, kind and line come from one joined target row, so a relation without a target
    // leaves them all empty.
    out.target_symbol_name = QV_TRY(row.optional_text(9));
    out.target_kind = QV_TRY(row.optional_text(10));
    out.target_line = QV_TRY(row.optional_integer(11));
    return out;
}

// The SQL must be an aggregate with one parameter: count(*) yields a row even when nothing
// matches, which is why the result of step() is not tested for a row. An unknown id therefore
// counts 0.
Result<std::int64_t> count_rows(Store& store, const char* sql, std::int64_t id) {
    auto stmt = QV_DB(store.connection().prepare(sql));
    QV_DB(stmt.bind_all(id));
    QV_DB(stmt.step());
    return RowReader(stmt).integer(0);
}

// The tail can use the aliases s (symbol) and f (its file). It becomes part of the SQL text, so
// values go in as bound parameters, never inside the tail.
std::string symbol_query(std::string_view tail) {
    return fmt::format("SELECT {}, f.path FROM symbols s JOIN files f ON f.id = s.file_id {}", SYMBOL_COLUMNS, tail);
}

// Here s is the relation's source symbol and f the file of that source. The target is not joined,
// so relations without one stay in the result; a tail that selects by target has to test
// r.target_id.
std::string relation_query(std::string_view tail) {
    return fmt::format(
        "SELECT {}, f.path, s.name FROM relations r JOIN symbols s ON s.id = r.source_id "
        "JOIN files f ON f.id = s.file_id {}",
        RELATION_COLUMNS, tail);
}

// Binds the arguments in order to ?1, ?2 and so on, then reads to the last row. One row that fails
// to read fails the whole call instead of being left out.
template <typename Row, typename Read, typename... Args>
Result<std::vector<Row>> read_all(Store& store, const std::string& sql, Read read, const Args&... args) {
    auto stmt = QV_DB(store.connection().prepare(sql));
    QV_DB(stmt.bind_all(args...));
    return detail::collect_rows<Row>(stmt, read);
}

// Takes the relation on the line whose column is nearest, on either side: for column 14, relations
// at 4 and 12 are 10 and 2 away, so the one at 12 wins; at 10 and 18 both are 4 away and the lower
// id wins. The inner join on tgt drops relations without a target, which leaves them to the later
// step of definition_at.
constexpr const char* kDefinitionResolved =
    QV_REQUEST_FILE_RELATIONS("tgt.name, tgt.kind, tgt_f.path, tgt.line_start")
    "JOIN symbols tgt ON tgt.id = r.target_id\n"
    "JOIN files tgt_f ON tgt_f.id = tgt.file_id\n"
    "WHERE r.line = ?2\n"
    "ORDER BY ABS(r.col - ?3), r.id\n"
    "LIMIT 1";

// The statement must select name, kind, path and first line in that order, and take the path, line
// and column as ?1 to ?3. No row is an empty optional, not an error, so the caller can try another
// way.
Result<std::optional<DefinitionTarget>> run_definition_query(Store& store, const char* sql, std::string_view path,
                                                             std::int64_t line, std::int64_t column,
                                                             const std::filesystem::path& root) {
    auto stmt = QV_DB(store.connection().prepare(sql));
    QV_DB(stmt.bind_all(path, line, column));
    if (!QV_DB(stmt.step())) return std::optional<DefinitionTarget>();
    RowReader row(stmt);
    DefinitionTarget target;
    target.name = QV_TRY(row.text(0));
    target.kind = QV_TRY(row.text(1));
    target.file = strip_project_root(QV_TRY(row.text(2)), root);
    target.line = QV_TRY(row.integer(3));
    return std::optional<DefinitionTarget>(std::move(target));
}

}  // namespace

// The ordered JSON type keeps the keys in the order written here.
nlohmann::ordered_json DefinitionTarget::to_json() const {
    return {{"name", name}, {"kind", kind}, {"file", file}, {"line", line}};
}

Result<std::vector<SymbolWithPath>> list_symbols(Store& store) {
    return read_all<SymbolWithPath>(store, symbol_query("ORDER BY f.path, s.line_start"), read_symbol_with_path);
}

// A filter that is not given stays NULL and its "IS NULL" test lets every row through, so one
// statement serves each combination of filters. Name and path match anywhere in the text ("read"
// finds "read_all"), while the kind must be equal.
Result<std::vector<SymbolWithPath>> search_symbols(Store& store, const std::optional<std::string>& name,
                                                   const std::optional<std::string>& kind,
                                                   const std::optional<std::string>& path, std::int64_t limit) {
    std::optional<std::string> name_pattern;
    if (name) name_pattern = "%" + *name + "%";
    std::optional<std::string> path_pattern;
    if (path) path_pattern = "%" + *path + "%";
    // SQLite reads a negative LIMIT as "no limit".
    const std::int64_t bounded = std::max<std::int64_t>(limit, 0);
    // The arguments follow the numbers in the SQL: ?1 name, ?2 kind, ?3 path, ?4 limit. A limit of
    // -5 has become 0 by now and gives no rows.
    return read_all<SymbolWithPath>(
        store,
        symbol_query("WHERE (?1 IS NULL OR s.name LIKE ?1 COLLATE NOCASE) AND (?2 IS NULL OR s.kind = ?2) "
                     "AND (?3 IS NULL OR f.path LIKE ?3) ORDER BY s.name LIMIT ?4"),
        read_symbol_with_path, name_pattern, kind, path_pattern, bounded);
}

Result<std::vector<SymbolWithPath>> symbols_named(Store& store, std::string_view name) {
    return read_all<SymbolWithPath>(store, symbol_query("WHERE s.name = ?1 ORDER BY f.path, s.line_start"),
                                    read_symbol_with_path, name);
}

// Ordered by line and not by id, since the ids of a file updated in place need not follow the
// order of its text. A file id with no symbols gives an empty vector.
Result<std::vector<SymbolWithPath>> symbols_of_file(Store& store, std::int64_t file_id) {
    return read_all<SymbolWithPath>(store, symbol_query("WHERE s.file_id = ?1 ORDER BY s.line_start"),
                                    read_symbol_with_path, file_id);
}

Result<std::vector<RelationWithSource>> list_relations(Store& store) {
    return read_all<RelationWithSource>(store, relation_query("ORDER BY f.path, r.line"), read_relation_with_source);
}

// The name is bound once although the id subquery uses ?1 several times. It covers both relations
// already linked to a symbol of that name and those that only carry the name without a target.
Result<std::vector<RelationWithSource>> callers_of_name(Store& store, std::string_view name) {
    return read_all<RelationWithSource>(
        store,
        relation_query("WHERE r.id IN (" QV_RELATION_IDS_NAMED("?1") ") AND r.kind = 'calls' ORDER BY f.path, r.line"),
        read_relation_with_source, name);
}

Result<std::vector<RelationWithSource>> references_to_name(Store& store, std::string_view name) {
    return read_all<RelationWithSource>(
        store, relation_query("WHERE r.id IN (" QV_RELATION_IDS_NAMED("?1") ") ORDER BY f.path, r.line"),
        read_relation_with_source, name);
}

// Goes by the link alone: a relation that names the symbol but has no target is missing here,
// though references_to_name finds it.
Result<std::vector<RelationWithSource>> references_to_symbol(Store& store, std::int64_t symbol_id) {
    return read_all<RelationWithSource>(store, relation_query("WHERE r.target_id = ?1 ORDER BY f.path, r.line"),
                                        read_relation_with_source, symbol_id);
}

// A relation belongs to the file of its source symbol, so this lists what the file refers to, not
// what refers to it.
Result<std::vector<RelationWithSource>> relations_of_file(Store& store, std::int64_t file_id) {
    return read_all<RelationWithSource>(store, relation_query("WHERE s.file_id = ?1 ORDER BY r.line"),
                                        read_relation_with_source, file_id);
}

Result<std::vector<RelationWithTargetPath>> relations_from_symbol(Store& store, std::int64_t symbol_id) {
    // Built separately from relation_query because the path wanted is the target's. The LEFT JOINs
    // keep relations without a target; plain joins would drop them.
    const std::string sql = fmt::format(
        "SELECT {}, tgt_f.path FROM relations r LEFT JOIN symbols tgt ON tgt.id = r.target_id "
        "LEFT JOIN files tgt_f ON tgt_f.id = tgt.file_id WHERE r.source_id = ?1 ORDER BY r.line",
        RELATION_COLUMNS);
    return read_all<RelationWithTargetPath>(store, sql, read_relation_with_target, symbol_id);
}

Result<std::optional<SymbolWithPath>> symbol_with_path(Store& store, std::int64_t symbol_id) {
    auto rows =
        QV_TRY(read_all<SymbolWithPath>(store, symbol_query("WHERE s.id = ?1"), read_symbol_with_path, symbol_id));
    if (rows.empty()) return std::optional<SymbolWithPath>();
    return std::optional<SymbolWithPath>(std::move(rows.front()));
}

// A slice is one range of the source or target index: its first row id is
// found on the index alone (the rows before it are stepped over, never
// read), and the rows from there come in index order, so no statement sorts;
// the slice's few rows are sorted here.
#define QV_SLICE_OF(column)                                                 \
    "r." column " = ?1 AND r.id >= (SELECT id FROM relations WHERE " column \
    " = ?1 ORDER BY id LIMIT 1 "                                            \
    "OFFSET ?3) ORDER BY r.id LIMIT ?2"

// With relations 3, 8, 9, 15 and 20 of the symbol, offset 2 and limit 2 the subquery finds id 9
// and the slice is 9 and 15. An offset past the end makes the subquery NULL, the comparison is
// then never true, and the slice is empty. Slices are cut by id and sorted by line only within
// themselves, so joined slices are not in line order overall.
Result<std::vector<RelationWithTarget>> relations_from_symbol_slice(Store& store, std::int64_t symbol_id,
                                                                    std::int64_t offset, std::int64_t limit) {
    static const std::string sql = fmt::format(
        "SELECT {}, tgt_f.path, tgt.name, tgt.kind, tgt.line_start FROM relations r "
        "LEFT JOIN symbols tgt ON tgt.id = r.target_id LEFT JOIN files tgt_f ON tgt_f.id = tgt.file_id "
        "WHERE " QV_SLICE_OF("source_id"),
        RELATION_COLUMNS);
    // The limit is bound before the offset, the reverse of the function's parameters, because
    // QV_SLICE_OF uses ?2 for the limit and ?3 for the offset.
    auto rows =
        QV_TRY(read_all<RelationWithTarget>(store, sql, read_relation_with_target_symbol, symbol_id, limit, offset));
    // The id breaks ties between relations on one line; the sort is not stable, so without it
    // their order could vary.
    std::ranges::sort(rows, {},
                      [](const RelationWithTarget& row) { return std::pair(row.relation.line, row.relation.id); });
    return rows;
}

// Cuts by id over the target index as relations_from_symbol_slice does over the source index, then
// orders the slice by path first, since references can come from many files.
Result<std::vector<RelationWithSource>> references_to_symbol_slice(Store& store, std::int64_t symbol_id,
                                                                   std::int64_t offset, std::int64_t limit) {
    static const std::string sql = relation_query("WHERE " QV_SLICE_OF("target_id"));
    auto rows = QV_TRY(read_all<RelationWithSource>(store, sql, read_relation_with_source, symbol_id, limit, offset));
    // std::tie compares through references, so no path is copied for a comparison.
    std::ranges::sort(rows, [](const RelationWithSource& a, const RelationWithSource& b) {
        return std::tie(a.source_path, a.relation.line, a.relation.id) <
               std::tie(b.source_path, b.relation.line, b.relation.id);
    });
    return rows;
}

#undef QV_SLICE_OF

// Uses the same condition as relations_from_symbol_slice, so an offset at or beyond this count
// gives an empty slice.
Result<std::int64_t> count_relations_from(Store& store, std::int64_t symbol_id) {
    return count_rows(store, "SELECT count(*) FROM relations WHERE source_id = ?1", symbol_id);
}

// Counts linked relations only, the same set references_to_symbol reads.
Result<std::int64_t> count_references_to(Store& store, std::int64_t symbol_id) {
    return count_rows(store, "SELECT count(*) FROM relations WHERE target_id = ?1", symbol_id);
}

// Tries three ways in turn: an import on the line, the nearest relation with a stored target, then
// a choice by name. Only an empty answer moves on to the next; an error returns at once. The path
// may be the end of a stored one: "a.cpp" fits "/p/src/a.cpp" because its last six characters are
// "/a.cpp", but not "/p/ba.cpp".
Result<std::optional<DefinitionTarget>> definition_at(Store& store, std::string_view path, std::int64_t line,
                                                      std::int64_t column) {
    // Read first because the stored target's path is shown relative to this root.
    const std::filesystem::path root = QV_TRY(store.project_root());
    // An import line leads to the module it names (or the name it imports).
    if (auto imported = QV_TRY(detail::import_definition_at(store, path, line, column))) return imported;
    auto resolved = QV_TRY(run_definition_query(store, kDefinitionResolved, path, line, column, root));
    if (resolved) return resolved;
    return detail::definition_by_choice(store, path, line, column);
}

}  // namespace quorvane::core
