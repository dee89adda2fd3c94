// The references of one definition, a page at a time.
#include "quorvane/core/search/references.hpp"

#include "quorvane/core/path.hpp"
#include "store/store_sql.hpp"

namespace quorvane::core {

nlohmann::json ReferencesPage::to_json() const {
    nlohmann::json places = nlohmann::json::array();
    for (const ReferencePlace& place : references) {
        places.push_back({{"col", place.col},
                          {"kind", place.kind},
                          {"line", place.line},
                          {"name", place.name},
                          {"path", place.path}});
    }
    return {
        {"definition",
         {{"file", definition.file}, {"kind", definition.kind}, {"line", definition.line}, {"name", definition.name}}},
        {"limit", limit},
        {"offset", offset},
        {"references", std::move(places)},
        {"total", total}};
}

// Works in three queries: the first finds the symbol that starts on the line, the second counts
// the relations that target it, and the third reads the requested slice of them. The symbol's id
// links the three.
Result<std::optional<ReferencesPage>> references_page(Store& store, std::string_view file, std::int64_t line,
                                                      const std::optional<std::string>& name, std::int64_t offset,
                                                      std::int64_t limit) {
    const std::filesystem::path root = QV_TRY(store.project_root());
    auto& conn = store.connection();
    ReferencesPage page;
    // The page carries the adjusted values, so the caller sees what was really used: an offset of
    // -5 becomes 0 and a limit of 0 becomes 1.
    page.offset = std::max<std::int64_t>(offset, 0);
    page.limit = std::clamp<std::int64_t>(limit, 1, kReferencesMaxLimit);
    std::int64_t symbol_id = 0;
    {
        // SQLite does not reorder a CROSS JOIN, so the matching files are found first and their
        // symbols looked up from there. Without a name, ?3 is null and any symbol starting on the
        // line qualifies. The comparison with 'import' sorts as 0 or 1, so an import with id 4
        // loses to a function with id 9 on the same line; among equals the lowest id wins.
        auto stmt =
            QV_DB(conn.prepare(
                "WITH request_files AS MATERIALIZED (SELECT id, path FROM files WHERE " QV_REQUEST_FILES_WHERE ")\n"
                "SELECT s.id, s.name, s.kind, rf.path, s.line_start FROM request_files rf\n"
                "CROSS JOIN symbols s ON s.file_id = rf.id\n"
                "WHERE s.line_start = ?2 AND (?3 IS NULL OR s.name = ?3)\n"
                "ORDER BY s.kind = 'import', s.id LIMIT 1"));
        QV_DB(stmt.bind_all(file, line, name));
        // No such symbol is a successful result holding an empty optional, distinct from a
        // database error.
        if (!QV_DB(stmt.step())) return std::optional<ReferencesPage>();
        symbol_id = stmt.column<std::int64_t>(0);
        page.definition =
            DefinitionTarget{stmt.column<std::string>(1), stmt.column<std::string>(2),
                             strip_project_root(stmt.column<std::string>(3), root), stmt.column<std::int64_t>(4)};
    }
    {
        // Counted without the page's limit, so the total stays the same from page to page. An
        // aggregate gives a row even for zero matches, so the step's answer needs no test.
        auto stmt = QV_DB(conn.prepare("SELECT count(*) FROM relations WHERE target_id = ?1"));
        QV_DB(stmt.bind(1, symbol_id));
        QV_DB(stmt.step());
        page.total = stmt.column<std::int64_t>(0);
    }
    // Path and name are those of the symbol that makes the reference, not of its target. Ending
    // the order with r.id settles ties, so pages of unchanged data neither overlap nor skip rows:
    // limit 2 with offset 4 gives the fifth and sixth. An offset past the end gives an empty list.
    auto stmt =
        QV_DB(conn.prepare("SELECT f.path, r.line, r.col, s.name, r.kind FROM relations r\n"
                           "JOIN symbols s ON s.id = r.source_id JOIN files f ON f.id = s.file_id\n"
                           "WHERE r.target_id = ?1 ORDER BY f.path, r.line, r.col, r.id LIMIT ?2 OFFSET ?3"));
    QV_DB(stmt.bind_all(symbol_id, page.limit, page.offset));
    while (QV_DB(stmt.step())) {
        page.references.push_back(ReferencePlace{strip_project_root(stmt.column<std::string>(0), root),
                                                 stmt.column<std::int64_t>(1), stmt.column<std::int64_t>(2),
                                                 stmt.column<std::string>(3), stmt.column<std::string>(4)});
    }
    return std::optional<ReferencesPage>(std::move(page));
}

}  // namespace quorvane::core
