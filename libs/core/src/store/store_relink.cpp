// Relations of other files whose target a re-stored file took away: they get
// the same symbol of the new rows back, or a new choice.
#include "quorvane/core/store/symbols.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_targets.hpp"

#include <string>
#include <vector>

namespace quorvane::core::detail {

namespace {

// Per connection, between a file's delete and its insert; never stored.
constexpr const char* kCreateHints =
    "CREATE TEMP TABLE IF NOT EXISTS relink_hints (relation_id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, "
    "kind TEXT NOT NULL, parent_name TEXT)";

constexpr const char* kNoteHints =
    "INSERT OR REPLACE INTO temp.relink_hints (relation_id, file_id, kind, parent_name)\n"
    "SELECT r.id, t.file_id, t.kind, p.name FROM symbols t\n"
    "JOIN relations r ON r.target_id = t.id\n"
    "LEFT JOIN symbols p ON p.id = t.parent_id\n"
    "WHERE t.file_id = ?1";

// The unary plus keeps SQLite on the target-name index instead of visiting
// every unresolved relation of the index.
constexpr const char* kWaiting =
    "SELECT r.id, r.source_id, r.target_name, r.kind, r.line, r.col, h.kind, h.parent_name, h.relation_id\n"
    "FROM relations r LEFT JOIN temp.relink_hints h ON h.relation_id = r.id AND h.file_id = ?1\n"
    "WHERE +r.target_id IS NULL AND r.target_name IN (SELECT name FROM symbols WHERE file_id = ?1)\n"
    "ORDER BY r.id";

constexpr const char* kSameSymbol =
    "SELECT s.id FROM symbols s LEFT JOIN symbols p ON p.id = s.parent_id\n"
    "WHERE s.file_id = ?1 AND s.name = ?2 AND s.kind = ?3 AND p.name IS ?4 ORDER BY s.id LIMIT 1";

struct Waiting {
    std::int64_t id;
    std::int64_t source_id;
    std::string target_name;
    std::string kind;
    std::int64_t line;
    std::int64_t col;
    std::optional<std::string> hint_kind;
    std::optional<std::string> hint_parent;
    bool hinted;
};

}  // namespace

CoreStatus note_relink_hints(Store& store, std::int64_t file_id) {
    auto& conn = store.connection();
    QV_DB(conn.exec(kCreateHints));
    auto note = QV_DB(conn.prepare(kNoteHints));
    QV_DB(note.bind(1, file_id));
    QV_DB(note.run());
    return {};
}

CoreStatus relink_waiting_relations(Store& store, std::int64_t file_id) {
    auto& conn = store.connection();
    QV_DB(conn.exec(kCreateHints));
    std::vector<Waiting> waiting;
    {
        auto stmt = QV_DB(conn.prepare(kWaiting));
        QV_DB(stmt.bind(1, file_id));
        while (QV_DB(stmt.step())) {
            waiting.push_back(Waiting{stmt.column<std::int64_t>(0), stmt.column<std::int64_t>(1),
                                      stmt.column<std::string>(2), stmt.column<std::string>(3),
                                      stmt.column<std::int64_t>(4), stmt.column<std::int64_t>(5),
                                      stmt.column<std::optional<std::string>>(6),
                                      stmt.column<std::optional<std::string>>(7), !stmt.column_is_null(8)});
        }
    }
    if (!waiting.empty()) {
        StoredTargets targets(store);
        auto same = QV_DB(conn.prepare(kSameSymbol));
        auto update = QV_DB(conn.prepare("UPDATE relations SET target_id = ?1 WHERE id = ?2"));
        for (const Waiting& relation : waiting) {
            std::optional<std::int64_t> target;
            if (relation.hinted && relation.hint_kind) {
                same.reset();
                QV_DB(same.bind_all(file_id, relation.target_name, *relation.hint_kind, relation.hint_parent));
                if (QV_DB(same.step())) target = same.column<std::int64_t>(0);
            }
            if (!target) {
                target = QV_TRY(targets.target_of_stored(relation.source_id, relation.target_name, relation.kind,
                                                         relation.line, relation.col));
            }
            if (!target) continue;
            update.reset();
            QV_DB(update.bind_all(*target, relation.id));
            QV_DB(update.run());
        }
    }
    auto clear = QV_DB(conn.prepare("DELETE FROM temp.relink_hints WHERE file_id = ?1"));
    QV_DB(clear.bind(1, file_id));
    QV_DB(clear.run());
    return {};
}

}  // namespace quorvane::core::detail
