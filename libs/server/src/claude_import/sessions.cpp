/*
 * Lists the transcripts of one folder and tells how each stands against what the conversations
 * database already holds. load_import_index reads the recorded imports and the project's own
 * sessions, and load_transcript_scans reads back earlier readings of transcript files.
 * describe_transcript_sessions takes both as plain data and opens no database itself: it reuses a
 * reading while its file is unchanged, and otherwise parses the file and puts the result in
 * fresh_scans. Passing those to save_transcript_scans lets a later listing skip the parse. Both
 * loaders return an empty result when there is no conversation data for the root.
 */
#include "quorvane/server/claude_import/sessions.hpp"

#include <algorithm>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/schema.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Keeps the resolved paths beside the connection, because load_import_index still needs
// paths.project_id once the database is open.
struct Opened {
    ConversationPaths paths;
    base::Connection conn;
};

// Gives nullopt when there is no conversation data, which the loaders turn into an empty result;
// an error means that the lookup, the check or the opening failed. The connection must be made
// before paths is moved into the returned value.
Result<std::optional<Opened>> open_if_present(const stdfs::path& root) {
    ConversationPaths paths = QV_TRY(conversations_db_path(root));
    if (!QV_TRY(conversation_data_present(paths))) return std::nullopt;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    return std::optional(Opened{std::move(paths), std::move(conn)});
}

}  // namespace

std::string_view to_string(SessionImportStatus status) {
    switch (status) {
        case SessionImportStatus::New: return "new";
        case SessionImportStatus::Imported: return "imported";
        case SessionImportStatus::Changed: return "changed";
        case SessionImportStatus::AlreadyInStudio: return "already_in_studio";
        // Elsewhere shares the final return, which also answers for a value outside the enum. As
        // there is no default label, a compiler that checks switches can point out a status added
        // later.
        case SessionImportStatus::Elsewhere: break;
    }
    return "elsewhere";
}

void to_json(base::OrderedJson& out, const TranscriptSession& s) {
    out = base::OrderedJson::object();
    out["session_id"] = s.session_id;
    out["path"] = s.path;
    out["title"] = s.title;
    out["prompts"] = s.prompts;
    out["first_ts_ms"] = s.first_ts_ms;
    out["last_ts_ms"] = s.last_ts_ms;
    out["bytes"] = s.bytes;
    out["mtime_ns"] = s.mtime_ns;
    out["status"] = to_string(s.status);
    // Both are only there for a session already imported.
    if (s.conversation_id) out["conversation_id"] = *s.conversation_id;
    // describe_transcript_sessions sets this for Elsewhere alone, so it names the other project
    // that holds the import.
    if (s.project_id) out["project_id"] = *s.project_id;
}

Result<ImportIndex> load_import_index(const stdfs::path& root) {
    ImportIndex index;
    auto opened = QV_TRY(open_if_present(root));
    if (!opened) return index;
    // Reads the rows of every project, because describe_transcript_sessions needs the foreign ones
    // to tell Elsewhere from New. ImportRecord is filled by position, so the column order here and
    // the column numbers below must change together.
    auto records = QV_TRY_DB(opened->conn.prepare(
        "SELECT session_id, project_id, conversation_id, source_path, mtime_ns, size, prompts, rows, imported_at, "
        "converter FROM import_sources"));
    while (QV_TRY_DB(records.step())) {
        ImportRecord r{records.column_text(0),  records.column_text(1),  records.column_text(2),
                       records.column_text(3),  records.column_int64(4), records.column_int64(5),
                       records.column_int64(6), records.column_int64(7), records.column_text(8),
                       records.column_int64(9)};
        index.records.emplace(r.session_id, std::move(r));
    }
    // Sessions this project holds without having imported them. In SQL, NULL <> 'x' is NULL and
    // not true, so without the IS NULL test the conversations that have no source would be left
    // out.
    auto own = QV_TRY_DB(opened->conn.prepare(
        "SELECT cli_conversation_id FROM conversations WHERE project_id = ?1 AND cli_conversation_id IS NOT NULL "
        "AND (source IS NULL OR source <> 'claude_code_import')"));
    QV_TRY_DB(own.bind(1, opened->paths.project_id));
    while (QV_TRY_DB(own.step())) index.studio_sessions.insert(own.column_text(0));
    return index;
}

Result<std::map<std::string, TranscriptScan, std::less<>>> load_transcript_scans(const stdfs::path& root,
                                                                                 const std::string& folder_prefix) {
    std::map<std::string, TranscriptScan, std::less<>> scans;
    auto opened = QV_TRY(open_if_present(root));
    if (!opened) return scans;
    // Comparing with substr keeps % and _ in a path literal, which LIKE would treat as wildcards.
    // An empty prefix matches every row, and a prefix without a trailing separator also takes in
    // sibling folders whose names begin the same way.
    auto st = QV_TRY_DB(opened->conn.prepare(
        "SELECT path, mtime_ns, size, session_id, title, prompts, first_ts_ms, last_ts_ms, cwd, converter "
        "FROM transcript_scans WHERE substr(path, 1, length(?1)) = ?1"));
    QV_TRY_DB(st.bind(1, folder_prefix));
    while (QV_TRY_DB(st.step())) {
        TranscriptScan scan{st.column_text(0),  st.column_int64(1), st.column_int64(2),
                            st.column_text(3),  st.column_text(4),  st.column_int64(5),
                            st.column_int64(6), st.column_int64(7), st.column<std::optional<std::string>>(8),
                            st.column_int64(9)};
        scans.emplace(scan.path, std::move(scan));
    }
    return scans;
}

Status save_transcript_scans(const stdfs::path& root, const std::vector<TranscriptScan>& scans) {
    if (scans.empty()) return {};
    ConversationPaths paths = QV_TRY(conversations_db_path(root));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    // One transaction spans the whole batch, and the commit is reached only after every row has
    // been written. The upsert keeps one row per path, so a later scan of the same path replaces
    // all the other columns.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn));
    auto st = QV_TRY_DB(conn.prepare(
        "INSERT INTO transcript_scans (path, mtime_ns, size, session_id, title, prompts, first_ts_ms, last_ts_ms, "
        "cwd, converter) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(path) DO UPDATE SET "
        "mtime_ns = excluded.mtime_ns, size = excluded.size, session_id = excluded.session_id, "
        "title = excluded.title, prompts = excluded.prompts, first_ts_ms = excluded.first_ts_ms, "
        "last_ts_ms = excluded.last_ts_ms, cwd = excluded.cwd, converter = excluded.converter"));
    for (const auto& s : scans) {
        // SQLite refuses new bindings on a statement that is still in the middle of a run, so it
        // is reset before each row.
        st.reset();
        QV_TRY_DB(st.bind_all(s.path, s.mtime_ns, s.size, s.session_id, s.title, s.prompts, s.first_ts_ms, s.last_ts_ms,
                              s.cwd, s.converter));
        QV_TRY_DB(st.run());
    }
    QV_TRY_DB(tx.commit());
    return {};
}

Result<SessionsDescription> describe_transcript_sessions(
    const stdfs::path& folder, const ImportIndex& index, std::string_view project_id,
    const std::map<std::string, TranscriptScan, std::less<>>& cached) {
    SessionsDescription out;
    for (const auto& file : QV_TRY(list_transcript_files(folder))) {
        const std::string path_text = base::utf8_lossy(file.path.string());
        const TranscriptScan* scan = nullptr;
        auto hit = cached.find(path_text);
        // A cached reading counts only if modification time, size and converter version all agree.
        // Raising kConverterVersion therefore makes every file be read again, even those that have
        // not changed.
        if (hit != cached.end() && hit->second.mtime_ns == file.mtime_ns &&
            hit->second.size == static_cast<std::int64_t>(file.size) && hit->second.converter == kConverterVersion) {
            scan = &hit->second;
        } else {
            auto reading = read_transcript(file.path);
            // A transcript that cannot be read is left out of the list and does not fail the whole
            // listing.
            if (!reading) continue;
            out.fresh_scans.push_back({path_text, file.mtime_ns, static_cast<std::int64_t>(file.size),
                                       reading->session_id, stored_text(reading->title), reading->prompts,
                                       reading->first_ts_ms, reading->last_ts_ms, reading->cwd, kConverterVersion});
            // This pointer holds until the next push_back into fresh_scans, so it must not be kept
            // beyond this pass of the loop.
            scan = &out.fresh_scans.back();
        }
        // Checked after the reading is stored, so a file without prompts is still remembered and
        // need not be parsed next time.
        if (scan->prompts == 0) continue;
        TranscriptSession session{scan->session_id,         path_text,        scan->title, scan->prompts,
                                  scan->first_ts_ms,        scan->last_ts_ms, file.size,   file.mtime_ns,
                                  SessionImportStatus::New, std::nullopt,     std::nullopt};
        if (auto record = index.records.find(scan->session_id); record != index.records.end()) {
            session.conversation_id = record->second.conversation_id;
            if (record->second.project_id != project_id) {
                session.status = SessionImportStatus::Elsewhere;
                session.project_id = record->second.project_id;
            } else {
                // The file is compared with its state at import, not with the cached scan. If 100
                // bytes were recorded and the file now has 120, the status is Changed; a different
                // converter version gives the same answer for an untouched file.
                const bool same = record->second.mtime_ns == file.mtime_ns &&
                                  record->second.size == static_cast<std::int64_t>(file.size) &&
                                  record->second.converter == kConverterVersion;
                session.status = same ? SessionImportStatus::Imported : SessionImportStatus::Changed;
            }
        } else if (index.studio_sessions.contains(scan->session_id)) {
            session.status = SessionImportStatus::AlreadyInStudio;
        }
        out.sessions.push_back(std::move(session));
    }
    // Latest activity comes first. The sort is stable, so sessions with equal last_ts_ms stay in
    // the order of list_transcript_files, newest file first.
    std::ranges::stable_sort(out.sessions, [](const auto& a, const auto& b) { return a.last_ts_ms > b.last_ts_ms; });
    return out;
}

}  // namespace quorvane::server
