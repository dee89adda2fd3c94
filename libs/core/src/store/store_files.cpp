// File, directory and diagnostic records.
#include "quorvane/core/path.hpp"
#include "quorvane/core/store/store.hpp"
#include "store/like_index.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane::core {

namespace {

constexpr std::size_t kBatchSize = 500;

// read_file_record reads these columns by position. A change in their order or number has to be
// made in both places.
#define QV_FILE_COLUMNS "id, path, language, hash, mtime, directory_id"
// Tied by position to read_directory_record in the same way.
#define QV_DIRECTORY_COLUMNS "id, path, parent_id"

// The statement must stand on a row. Language and directory may be NULL and stay optional; the
// other columns are read as plain values.
Result<FileRecord> read_file_record(base::Statement& stmt) {
    FileRecord record;
    record.id = stmt.column<std::int64_t>(0);
    record.path = stmt.column<std::string>(1);
    record.language = stmt.column<std::optional<std::string>>(2);
    record.hash = stmt.column<std::string>(3);
    record.mtime = stmt.column<std::int64_t>(4);
    record.directory_id = stmt.column<std::optional<std::int64_t>>(5);
    return record;
}

Result<DirectoryRecord> read_directory_record(base::Statement& stmt) {
    DirectoryRecord record;
    record.id = stmt.column<std::int64_t>(0);
    record.path = stmt.column<std::string>(1);
    record.parent_id = stmt.column<std::optional<std::int64_t>>(2);
    return record;
}

// Reads the id back after an upsert. SQLite's last insert id is not set when the conflict branch
// updates an existing row, so it can't be used for this. The query takes the path as ?1 and
// returns the id as its first column.
Result<std::int64_t> read_id(base::Connection& conn, const char* sql, std::string_view path) {
    auto stmt = QV_DB(conn.prepare(sql));
    QV_DB(stmt.bind(1, path));
    if (!QV_DB(stmt.step())) {
        return fail(database_error(fmt::format("no row was stored for {}", path)));
    }
    return stmt.column<std::int64_t>(0);
}

// Commits every kBatchSize items when it owns the transaction; joins the
// caller's transaction otherwise.
class WriteBatch {
public:
    explicit WriteBatch(base::Connection& conn) : conn_(conn) {}

    // Call it before each item, not after. Items 1 to 500 share the first scope; the call for item
    // 501 finds the count at 500, commits, sets it to 0, opens a new scope and counts 1.
    Status tick() {
        if (count_ == kBatchSize) {
            if (scope_) QV_TRY(scope_->commit());
            // The old scope has to be gone before the next one begins below.
            scope_.reset();
            count_ = 0;
        }
        ++count_;
        if (!scope_) scope_.emplace(QV_TRY(detail::WriteScope::begin_index(conn_)));
        return {};
    }

    // Must follow the last item: the final group, full or not, is committed only here. Without any
    // tick there is no scope and nothing happens.
    Status finish() {
        if (scope_) QV_TRY(scope_->commit());
        scope_.reset();
        return {};
    }

private:
    base::Connection& conn_;
    // Empty before the first tick and after finish.
    std::optional<detail::WriteScope> scope_;
    std::size_t count_ = 0;
};

}  // namespace

// ---- files ----

Result<std::int64_t> Store::upsert_file(std::string_view path, const std::optional<std::string>& language,
                                        std::uint32_t language_version, std::string_view hash, std::int64_t mtime,
                                        std::optional<std::int64_t> directory_id) {
    // The conflict branch updates the row in place, so the file keeps its id and rows that refer
    // to it by file_id still fit. A delete and insert would not promise that.
    auto stmt =
        QV_DB(conn_.prepare("INSERT INTO files (path, language, language_version, hash, mtime, directory_id)\n"
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                            "ON CONFLICT(path) DO UPDATE SET\n"
                            "language = excluded.language,\n"
                            "language_version = excluded.language_version,\n"
                            "hash = excluded.hash,\n"
                            "mtime = excluded.mtime,\n"
                            "directory_id = excluded.directory_id,\n"
                            "indexed_at = datetime('now')"));
    QV_DB(stmt.bind_all(path, language, static_cast<std::int64_t>(language_version), hash, mtime, directory_id));
    QV_DB(stmt.run());
    return read_id(conn_, "SELECT id FROM files WHERE path = ?1", path);
}

Result<std::optional<FileRecord>> Store::get_file(std::string_view path) {
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_FILE_COLUMNS " FROM files WHERE path = ?1"));
    QV_DB(stmt.bind(1, path));
    if (!QV_DB(stmt.step())) return std::optional<FileRecord>();
    return std::optional<FileRecord>(QV_TRY(read_file_record(stmt)));
}

Result<std::vector<FileRecord>> Store::list_files() {
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_FILE_COLUMNS " FROM files ORDER BY path"));
    return detail::collect_rows<FileRecord>(stmt, read_file_record);
}

// Finds paths that contain the fragment, looking only at the text after the first skip characters.
// The in-memory way and the SQL below are meant to give the same rows; each case the first can't
// answer falls through to the second.
Result<std::vector<FileRecord>> Store::find_files(std::string_view fragment, std::int64_t limit, std::size_t skip) {
    // A negative limit means no limit to SQLite, but would become a huge number in the size_t cast
    // below, so it is left to the SQL.
    if (read_version_ && limit >= 0) {
        // In a read, the paths kept in memory until the next write are matched
        // instead of every row; the hits are read back by id.
        const std::string key = skip == 0 ? std::string("like.file_paths") : fmt::format("like.file_paths.{}", skip);
        // substr counts from 1, hence skip + 1: with skip 3, "/p/src/a.c" is loaded as "src/a.c".
        // The texts differ for each skip, which is why the cache key carries it too.
        const std::string load = skip == 0
                                     ? std::string("SELECT id, path FROM files ORDER BY path")
                                     : fmt::format("SELECT id, substr(path, {}) FROM files ORDER BY path", skip + 1);
        const auto paths = QV_TRY(cached_for_read<detail::LikeIndex>(
            *this, key, [&] { return detail::LikeIndex::load(*this, load.c_str()); }));
        // Both an index that is not exact and a fragment that matching gives no list for end in
        // the SQL search.
        if (paths->exact()) {
            if (auto ids = paths->matching(fragment, 0, static_cast<std::size_t>(limit))) {
                std::vector<FileRecord> rows;
                auto stmt = QV_DB(conn_.prepare("SELECT " QV_FILE_COLUMNS " FROM files WHERE id = ?1"));
                for (const auto id : *ids) {
                    QV_DB(stmt.bind(1, id));
                    if (QV_DB(stmt.step())) rows.push_back(QV_TRY(read_file_record(stmt)));
                    // SQLite takes new bindings only on a statement that has been reset, so this
                    // comes before the next id.
                    stmt.reset();
                }
                // A row gone since the paths were read leaves a gap only the SQL fills.
                if (rows.size() == ids->size()) return rows;
            }
        }
    }
    // The same cut as in the cached load: the pattern is compared with the rest of the path, so a
    // hit within the skipped prefix does not count.
    if (skip > 0) {
        auto stmt = QV_DB(conn_.prepare("SELECT " QV_FILE_COLUMNS
                                        " FROM files WHERE substr(path, ?3) LIKE ?1 ORDER BY path LIMIT ?2"));
        QV_DB(stmt.bind_all(fmt::format("%{}%", fragment), limit, static_cast<std::int64_t>(skip + 1)));
        return detail::collect_rows<FileRecord>(stmt, read_file_record);
    }
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_FILE_COLUMNS " FROM files WHERE path LIKE ?1 ORDER BY path LIMIT ?2"));
    QV_DB(stmt.bind_all(fmt::format("%{}%", fragment), limit));
    return detail::collect_rows<FileRecord>(stmt, read_file_record);
}

// EXISTS stops at the first row and yields one result row even for an empty table, so the outcome
// of step needs no test beyond errors.
Result<bool> Store::has_files() {
    auto stmt = QV_DB(conn_.prepare("SELECT EXISTS(SELECT 1 FROM files)"));
    QV_DB(stmt.step());
    return stmt.column<bool>(0);
}

// True for an unknown path or when any of the four values differs. The language version is among
// them so that a file with unchanged text is read again once its language's version has moved on.
Result<bool> Store::needs_update(std::string_view path, std::int64_t mtime, std::string_view hash,
                                 std::string_view language, std::uint32_t language_version) {
    auto stmt =
        QV_DB(conn_.prepare("SELECT mtime, hash, COALESCE(language, ''), language_version FROM files WHERE path = ?1"));
    QV_DB(stmt.bind(1, path));
    if (!QV_DB(stmt.step())) return true;
    const bool same = stmt.column<std::int64_t>(0) == mtime && stmt.column<std::string>(1) == hash &&
                      stmt.column<std::string>(2) == language &&
                      stmt.column<std::int64_t>(3) == static_cast<std::int64_t>(language_version);
    return !same;
}

// The stored state of all files from a single query, keyed by path, for comparing many files
// without a query for each. It leaves out the hash, so needs_update remains the stricter test.
Result<std::unordered_map<std::string, FileIndexEntry>> Store::file_index() {
    auto stmt = QV_DB(conn_.prepare("SELECT path, mtime, COALESCE(language, ''), language_version FROM files"));
    std::unordered_map<std::string, FileIndexEntry> index;
    while (QV_DB(stmt.step())) {
        index.emplace(stmt.column<std::string>(0),
                      FileIndexEntry{stmt.column<std::int64_t>(1), stmt.column<std::string>(2),
                                     static_cast<std::uint32_t>(stmt.column<std::int64_t>(3))});
    }
    return index;
}

// Removes a file and repairs what pointed into it. The order is fixed: collect the incoming
// relations while the symbols exist, unlink them, delete the file's own relations, delete the row,
// then choose new targets among the symbols that remain.
Status Store::delete_file(std::string_view path) {
    // The caller may spell the path differently from the index, so everything below uses the
    // stored spelling.
    const std::string key = QV_TRY(resolve_stored_path(path));
    // A new file's waiting relations go with it (its id may be given again).
    if (held_file_relations_) {
        std::erase_if(*held_file_relations_, [&](const HeldFileRelations& held) { return held.path == key; });
    }
    // All database changes from here on belong to one scope. An error return on the way leaves
    // before the commit at the end.
    auto scope = QV_TRY(detail::WriteScope::begin_index(conn_));
    std::optional<std::int64_t> file_id;
    std::vector<std::int64_t> unlinked;
    // The unlinked relations that had chosen a symbol of their own name (no
    // import alias led them here), with that name.
    std::vector<std::pair<std::int64_t, std::string>> by_own_name;
    {
        // Relations of other files that point into this one would go with its
        // symbols through the cascade; they lose their target, and are chosen
        // again below among the namesakes left, as a fresh build without
        // this file chooses them.
        auto file = QV_DB(conn_.prepare("SELECT id FROM files WHERE path = ?1"));
        QV_DB(file.bind(1, key));
        if (QV_DB(file.step())) file_id = file.column<std::int64_t>(0);
        // The second column is 1 when the relation's text equals the symbol's name and 0 when an
        // alias led there, as with "f" for foo. Relations that start in this file are left out,
        // since they are deleted with it.
        auto into = QV_DB(conn_.prepare(
            "SELECT r.id, r.target_name = s.name, r.target_name FROM symbols s JOIN relations r ON r.target_id = s.id "
            "WHERE s.file_id = ?1 AND r.source_id NOT IN (SELECT id FROM symbols WHERE file_id = ?1)"));
        // Without a stored row the id 0 is bound, which is meant to match no symbol, so both lists
        // stay empty.
        QV_DB(into.bind(1, file_id.value_or(0)));
        while (QV_DB(into.step())) {
            unlinked.push_back(into.column<std::int64_t>(0));
            if (into.column<std::int64_t>(1) != 0) {
                by_own_name.emplace_back(into.column<std::int64_t>(0), into.column<std::string>(2));
            }
        }
    }
    if (file_id) {
        // A header's includers no longer bring the source beside it: what
        // they chose among its symbols is chosen again with the rest.
        const auto through = QV_TRY(detail::relations_through_header(*this, key, *file_id));
        if (!through.empty()) {
            // The header lookup may return relations already collected above; the set keeps those
            // from being listed twice.
            const std::unordered_set<std::int64_t> known(unlinked.begin(), unlinked.end());
            for (const std::int64_t id : through) {
                if (!known.contains(id)) unlinked.push_back(id);
            }
        }
    }
    if (!unlinked.empty()) {
        // The whole list travels as one JSON parameter. The SQL text stays the same for any number
        // of ids, and SQLite's limit on bound variables does not apply.
        auto unlink =
            QV_DB(conn_.prepare("UPDATE relations SET target_id = NULL WHERE id IN (SELECT value FROM json_each(?1))"));
        QV_DB(unlink.bind(1, nlohmann::json(unlinked).dump()));
        QV_DB(unlink.run());
    }
    // The delete trigger fires only for a row that exists, while this notes the path even when the
    // index holds none. The log keeps one entry per path, so both together do not double it.
    if (change_log_) QV_TRY(note_change("file", key));
    if (file_id) {
        // The relations table has no foreign keys: the file's own relations
        // go here (those pointing into it from other files are unlinked
        // above), and imports linked to it keep their text without a file.
        auto own = QV_DB(
            conn_.prepare("DELETE FROM relations WHERE source_id IN (SELECT id FROM symbols WHERE file_id = ?1)"));
        // Has to run before the file's row is deleted: the subquery finds the relations through
        // the symbols, which go with that row.
        QV_DB(own.bind(1, *file_id));
        QV_DB(own.run());
        auto imports = QV_DB(conn_.prepare("UPDATE relations SET target_file_id = NULL WHERE target_file_id = ?1"));
        QV_DB(imports.bind(1, *file_id));
        QV_DB(imports.run());
    }
    auto stmt = QV_DB(conn_.prepare("DELETE FROM files WHERE path = ?1"));
    QV_DB(stmt.bind(1, key));
    QV_DB(stmt.run());
    // Runs after the delete so that the removed symbols can no longer be chosen.
    if (file_id && !unlinked.empty()) {
        // A relation that chose a symbol of its own name looks that name up
        // again; when no symbol of it is left, its choice is none without
        // reading its file again. Most callers of a removed file's functions
        // are such (the name was defined there alone).
        std::unordered_set<std::int64_t> settled;
        // Remembers for each name whether a symbol of it is left. With 300 former callers of one
        // function the query runs once, not 300 times.
        std::unordered_map<std::string, bool> left;
        auto any = QV_DB(conn_.prepare("SELECT 1 FROM symbols WHERE name = ?1 LIMIT 1"));
        for (const auto& [id, name] : by_own_name) {
            // fresh is true only when the name is first met; later relations of that name reuse
            // the stored answer.
            auto [at, fresh] = left.try_emplace(name, false);
            if (fresh) {
                any.reset();
                QV_DB(any.bind(1, name));
                at->second = QV_DB(any.step());
            }
            // A settled relation keeps the NULL target written above, which is already its final
            // state.
            if (!at->second) settled.insert(id);
        }
        if (!settled.empty()) std::erase_if(unlinked, [&](std::int64_t id) { return settled.contains(id); });
        // While a list is being held, the ids are only appended, so many deletions can share one
        // later pass. The flag is cleared because the appended ids break the order that
        // holds_relink_of searches by.
        if (held_relinks_) {
            held_relinks_->insert(held_relinks_->end(), unlinked.begin(), unlinked.end());
            held_relinks_sorted_ = false;
        } else if (!unlinked.empty()) {
            QV_TRY(detail::relink_relations_by_id(*this, *file_id, unlinked));
        }
    }
    return scope.commit();
}

// Tells whether a relation still waits for its target to be chosen. The list is sorted and freed
// of duplicates on the first question after an append, so {9, 4, 9} becomes {4, 9} and later
// questions need only a binary search.
bool Store::holds_relink_of(std::int64_t id) {
    if (left_to_file_writes_.contains(id)) return true;
    if (!held_relinks_ || held_relinks_->empty()) return false;
    auto& held = *held_relinks_;
    if (!held_relinks_sorted_) {
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        held_relinks_sorted_ = true;
    }
    return std::binary_search(held.begin(), held.end(), id);
}

// Hands over the ids sorted and without duplicates. The exchange leaves the member without a list,
// so holding ends here and a later delete_file chooses its targets at once.
std::vector<std::int64_t> Store::take_held_relinks() {
    auto held = std::exchange(held_relinks_, {});
    if (!held) return {};
    std::sort(held->begin(), held->end());
    held->erase(std::unique(held->begin(), held->end()), held->end());
    return std::move(*held);
}

// Ends the holding and chooses all waiting targets in one pass. With nothing held it does no
// database work.
Status Store::relink_held_relations() {
    const std::vector<std::int64_t> held = take_held_relinks();
    if (held.empty()) return {};
    // No file was written again: no hints (file id 0 holds none).
    return detail::relink_relations_by_id(*this, 0, held);
}

// Rewrites a path below the project root so that it begins with the root exactly as stored. It
// returns the path unchanged when the root can't be read or is not set, and when the path is the
// root itself or lies outside it.
std::string Store::to_stored_path(std::string_view path) {
    auto root = get_metadata("project_root");
    if (!root || !*root) return std::string(path);
    const std::string& root_text = **root;
    const auto relative = relative_to_root(path, std::filesystem::path(to_slash_path(root_text)));
    if (!relative || relative->empty()) return std::string(path);
    // On Linux the remainder keeps its '/' separators, so stored paths and
    // the paths that the walk and the watcher report are the same text.
    std::string stored = root_text;
    // A root that already ends in a slash, such as "/", must not get a second one, or the text
    // would match no stored path.
    if (!stored.ends_with('/')) stored += '/';
    stored += *relative;
    return stored;
}

// An exact match in the index wins. Only a path not found as given is rewritten, and the result
// need not exist in the index either.
Result<std::string> Store::resolve_stored_path(std::string_view path) {
    if (QV_TRY(get_file(path))) return std::string(path);
    return to_stored_path(path);
}

// ---- directories ----

Result<std::int64_t> Store::upsert_directory(std::string_view path, std::optional<std::int64_t> parent_id) {
    // An existing directory keeps its id and takes the new parent, even when that is NULL.
    auto stmt =
        QV_DB(conn_.prepare("INSERT INTO directories (path, parent_id)\n"
                            "VALUES (?1, ?2)\n"
                            "ON CONFLICT(path) DO UPDATE SET\n"
                            "parent_id = excluded.parent_id"));
    QV_DB(stmt.bind_all(path, parent_id));
    QV_DB(stmt.run());
    return read_id(conn_, "SELECT id FROM directories WHERE path = ?1", path);
}

// Stores each level of the path, outermost first, so that a parent's id is known before its child
// is written. "src/a//b/" gives the rows "src", "src/a" and "src/a/b", and the id of the last is
// returned.
Result<std::int64_t> Store::ensure_directory_chain(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    // begin may equal the size once, after a trailing slash or for an empty path. That round adds
    // no part, and end + 1 then ends the loop.
    while (begin <= path.size()) {
        auto end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        // Leading, doubled and trailing slashes give empty parts, which are dropped here.
        if (end > begin) parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    // Without this check, parent would still be empty when it is dereferenced at the end.
    if (parts.empty()) return fail(other_error("Empty directory path"));

    std::string prefix;
    std::optional<std::int64_t> parent;
    for (const auto part : parts) {
        if (!prefix.empty()) prefix += '/';
        prefix += part;
        parent = QV_TRY(upsert_directory(prefix, parent));
    }
    return *parent;
}

// Returns the id of each given path, but not those of the parents stored along the way. The batch
// counts paths, not rows, so one transaction can write more than 500 directories. A repeated path
// just gets the same id again.
Result<std::unordered_map<std::string, std::int64_t>> Store::upsert_directories(std::span<const std::string> paths) {
    std::unordered_map<std::string, std::int64_t> ids;
    WriteBatch batch(conn_);
    for (const auto& path : paths) {
        QV_TRY(batch.tick());
        ids[path] = QV_TRY(ensure_directory_chain(path));
    }
    QV_TRY(batch.finish());
    return ids;
}

Result<std::optional<DirectoryRecord>> Store::get_directory(std::string_view path) {
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_DIRECTORY_COLUMNS " FROM directories WHERE path = ?1"));
    QV_DB(stmt.bind(1, path));
    if (!QV_DB(stmt.step())) return std::optional<DirectoryRecord>();
    return std::optional<DirectoryRecord>(QV_TRY(read_directory_record(stmt)));
}

Result<std::vector<DirectoryRecord>> Store::list_directories() {
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_DIRECTORY_COLUMNS " FROM directories ORDER BY path"));
    return detail::collect_rows<DirectoryRecord>(stmt, read_directory_record);
}

// Lists direct children only. An id that no row refers to gives two empty lists rather than an
// error.
Result<DirectoryListing> Store::list_directory(std::int64_t directory_id) {
    DirectoryListing listing;
    {
        auto stmt =
            QV_DB(conn_.prepare("SELECT " QV_DIRECTORY_COLUMNS " FROM directories WHERE parent_id = ?1 ORDER BY path"));
        QV_DB(stmt.bind(1, directory_id));
        listing.directories = QV_TRY(detail::collect_rows<DirectoryRecord>(stmt, read_directory_record));
    }
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_FILE_COLUMNS " FROM files WHERE directory_id = ?1 ORDER BY path"));
    QV_DB(stmt.bind(1, directory_id));
    listing.files = QV_TRY(detail::collect_rows<FileRecord>(stmt, read_file_record));
    return listing;
}

// Uses the path as given, unlike delete_file, which first looks up the stored spelling. A path
// without a row is no error.
Status Store::delete_directory(std::string_view path) {
    if (change_log_) QV_TRY(note_change("directory", path));
    auto stmt = QV_DB(conn_.prepare_uncached("DELETE FROM directories WHERE path = ?1"));
    QV_DB(stmt.bind(1, path));
    QV_DB(stmt.run());
    return {};
}

// ---- change log ----

namespace {

// The log is a temporary table with temporary triggers: both belong to this
// connection alone and vanish with it.
constexpr std::string_view kChangeLogTriggers[] = {"qv_changed_file_insert",      "qv_changed_file_update",
                                                   "qv_changed_file_delete",      "qv_changed_directory_insert",
                                                   "qv_changed_directory_update", "qv_changed_directory_delete"};

// The triggers go first: they hang on the main tables and write into the log, so with the log gone
// and a trigger left, the next write to files or directories would fail. IF EXISTS lets this run
// when no log was started.
Status drop_change_log(base::Connection& conn) {
    for (const auto name : kChangeLogTriggers) QV_DB(conn.exec(fmt::format("DROP TRIGGER IF EXISTS temp.{}", name)));
    QV_DB(conn.exec("DROP TABLE IF EXISTS temp.qv_changed_paths"));
    return {};
}

}  // namespace

// Needs the temporary table, so callers test change_log_ first. A path already noted for this kind
// is ignored.
Status Store::note_change(std::string_view kind, std::string_view path) {
    auto stmt = QV_DB(conn_.prepare("INSERT OR IGNORE INTO temp.qv_changed_paths VALUES (?1, ?2)"));
    QV_DB(stmt.bind_all(kind, path));
    QV_DB(stmt.run());
    return {};
}

// Begins an empty log and throws away one that was still running. The flag is set only after the
// table and all triggers exist, so a failure halfway leaves it false.
Status Store::start_change_log() {
    change_log_ = false;
    QV_TRY(drop_change_log(conn_));
    QV_DB(conn_.exec(
        "CREATE TEMP TABLE qv_changed_paths (kind TEXT NOT NULL, path TEXT NOT NULL, PRIMARY KEY (kind, path)) "
        "WITHOUT ROWID"));
    // No OR IGNORE: the conflict rule of the statement that fires a trigger
    // overrides the trigger's own, so a present path is skipped by the query.
    const auto record = [](std::string_view kind, std::string_view row) {
        return fmt::format(
            "INSERT INTO qv_changed_paths SELECT '{0}', {1}.path WHERE NOT EXISTS "
            "(SELECT 1 FROM qv_changed_paths WHERE kind = '{0}' AND path = {1}.path);",
            kind, row);
    };
    // Walks kChangeLogTriggers in step with the loops below: files, then directories, each with
    // insert, update, delete. The names have to stay in that order to fit what they are created
    // for.
    std::size_t next = 0;
    for (const std::string_view table : {"files", "directories"}) {
        const std::string_view kind = table == "files" ? "file" : "directory";
        for (const std::string_view event : {"INSERT", "UPDATE", "DELETE"}) {
            // A delete trigger can read only the OLD row and an insert trigger only the NEW one.
            std::string body = record(kind, event == "DELETE" ? "OLD" : "NEW");
            // An update that changes the path has to report both: moving a.c to b.c logs b.c as
            // well as a.c.
            if (event == "UPDATE") body += " " + record(kind, "OLD");
            QV_DB(conn_.exec(fmt::format("CREATE TEMP TRIGGER {} AFTER {} ON main.{} BEGIN {} END",
                                         kChangeLogTriggers[next++], event, table, body)));
        }
    }
    change_log_ = true;
    return {};
}

// Returns the noted paths in sorted order and ends the log, so a further call without a new start
// gives empty lists.
Result<ChangedPaths> Store::take_change_log() {
    ChangedPaths changed;
    {
        // Asks for the table itself instead of trusting the flag. The blocks here and below end
        // their statements before the drop, because SQLite refuses to drop a table while a read is
        // under way.
        auto running = QV_DB(conn_.prepare_uncached(
            "SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = 'qv_changed_paths'"));
        if (!QV_DB(running.step())) return changed;
    }
    {
        auto stmt = QV_DB(conn_.prepare_uncached("SELECT kind, path FROM temp.qv_changed_paths ORDER BY kind, path"));
        while (QV_DB(stmt.step())) {
            auto& list = stmt.column<std::string>(0) == "file" ? changed.files : changed.directories;
            list.push_back(stmt.column<std::string>(1));
        }
    }
    change_log_ = false;
    QV_TRY(drop_change_log(conn_));
    return changed;
}

// ---- diagnostics ----

Status Store::insert_diagnostics(std::int64_t file_id, std::span<const ParsedDiagnostic> diagnostics) {
    // Leaves early so that an empty list opens no write transaction.
    if (diagnostics.empty()) return {};
    // One scope for the whole list, so the entries are committed together and not one by one.
    auto scope = QV_TRY(detail::WriteScope::begin_index(conn_));
    auto stmt = QV_DB(
        conn_.prepare("INSERT INTO diagnostics (file_id, severity, line_start, line_end, col_start, col_end, message)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    for (const auto& d : diagnostics) {
        // Resets the statement left from the previous round before new values are bound; in the
        // first round it changes nothing.
        stmt.reset();
        QV_DB(stmt.bind_all(file_id, d.severity, static_cast<std::int64_t>(d.line_start),
                            static_cast<std::int64_t>(d.line_end), static_cast<std::int64_t>(d.col_start),
                            static_cast<std::int64_t>(d.col_end), d.message));
        QV_DB(stmt.run());
    }
    return scope.commit();
}

// Insertion only adds rows, so a file's old entries have to be removed with this before new ones
// replace them.
Status Store::delete_diagnostics_of_file(std::int64_t file_id) {
    auto stmt = QV_DB(conn_.prepare("DELETE FROM diagnostics WHERE file_id = ?1"));
    QV_DB(stmt.bind(1, file_id));
    QV_DB(stmt.run());
    return {};
}

// The join starts from the diagnostics, so a file without any is absent from the map instead of
// being present with 0.
Result<std::unordered_map<std::string, std::int64_t>> Store::diagnostic_counts() {
    auto stmt =
        QV_DB(conn_.prepare("SELECT f.path, COUNT(d.id) FROM diagnostics d\n"
                            "JOIN files f ON f.id = d.file_id\n"
                            "GROUP BY f.path"));
    std::unordered_map<std::string, std::int64_t> counts;
    while (QV_DB(stmt.step())) counts.emplace(stmt.column<std::string>(0), stmt.column<std::int64_t>(1));
    return counts;
}

}  // namespace quorvane::core
