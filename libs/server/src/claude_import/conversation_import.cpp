/*
 * Stores a converted transcript as a conversation in the project's database, and can be repeated
 * as the transcript grows. import_transcript_file reads the file and hands the reading to
 * write_imported_conversation, which does its checks and writes in one transaction: conversation
 * row, missing messages, then the record of the source file. The transcript's session id doubles
 * as the conversation id, which is how a repeated import finds its earlier rows. When messages
 * were stored before, rewrite_imported_messages then brings their order and content in line with
 * the new reading.
 */
#include "quorvane/server/claude_import/conversation_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kHomeSelection = R"({"home":true})";

}  // namespace

// Renumbers the stored messages that also occur in the reading, in the reading's order, and
// refreshes their content. With a at 0, c at 1 and a late b just inserted at 2, the reading a, b,
// c moves b to 1 and c to 2 and returns 2. Stored rows whose id is not in the reading are left
// untouched.
Result<std::int64_t> rewrite_imported_messages(base::Connection& conn, std::string_view conversation_id,
                                               const std::vector<nlohmann::json>& messages) {
    std::vector<MessageRow> rows;
    for (const auto& message : messages) {
        if (auto row = message_row_fields(message)) rows.push_back(std::move(*row));
    }
    std::unordered_map<std::string, std::size_t> position;
    // When an id occurs twice in the reading, its last occurrence sets both the position and the
    // content.
    for (std::size_t i = 0; i < rows.size(); ++i) position[rows[i].id] = i;

    struct Stored {
        std::size_t position;
        std::string id;
        std::int64_t seq;
        std::optional<std::string> kind, tool_id;
        std::optional<std::int64_t> timestamp;
        std::string payload;
    };
    std::vector<Stored> kept;
    {
        // The rows are collected in full before the first UPDATE, so the query is not walking a
        // table that is being changed under it.
        auto st = QV_TRY(
            conn.prepare("SELECT id, seq, kind, tool_id, timestamp, payload FROM messages WHERE conversation_id = ?1"));
        QV_TRY(st.bind(1, conversation_id));
        while (QV_TRY(st.step())) {
            auto found = position.find(st.column_text(0));
            if (found == position.end()) continue;
            kept.push_back({found->second, st.column_text(0), st.column_int64(1),
                            st.column<std::optional<std::string>>(2), st.column<std::optional<std::string>>(3),
                            st.column<std::optional<std::int64_t>>(4), st.column_text(5)});
        }
    }
    std::ranges::stable_sort(kept, [](const Stored& a, const Stored& b) { return a.position < b.position; });
    auto update =
        QV_TRY(conn.prepare("UPDATE messages SET seq = ?1, kind = ?2, tool_id = ?3, timestamp = ?4, payload = ?5 "
                            "WHERE conversation_id = ?7 AND id = ?6"));
    std::int64_t changed = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Stored& stored = kept[i];
        const MessageRow& row = rows[stored.position];
        // Rows that already match are skipped, so the returned count tells the caller whether
        // anything really changed.
        if (stored.seq == static_cast<std::int64_t>(i) && stored.kind == row.kind && stored.tool_id == row.tool_id &&
            stored.timestamp == row.timestamp && stored.payload == row.payload)
            continue;
        update.reset();
        // Values bind by position: the message id is sixth and the conversation id seventh,
        // although the SQL names them the other way round.
        QV_TRY(update.bind_all(static_cast<std::int64_t>(i), row.kind, row.tool_id, row.timestamp, row.payload,
                               stored.id, conversation_id));
        changed += QV_TRY(update.run());
    }
    return changed;
}

Result<ImportWriteOutcome> write_imported_conversation(const stdfs::path& root, const TranscriptReading& reading,
                                                       const TranscriptSource& source, bool link_session, bool home) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    const std::string now = now_millis_text();
    // The checks run inside the same transaction as the writes, and both early outcomes return
    // before the first write.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn));
    const std::string& session = reading.session_id;
    const std::string home_key = "home#" + session;

    {
        // A session already stored under another project is reported with that project's id and
        // not moved here.
        auto st = QV_TRY_DB(conn.prepare("SELECT project_id FROM conversations WHERE id = ?1 AND project_id <> ?2"));
        QV_TRY_DB(st.bind_all(session, paths.project_id));
        if (QV_TRY_DB(st.step())) return ImportWriteOutcome(OtherProject{st.column_text(0)});
    }
    {
        // Looks for a conversation linked to this session, plainly or under its home key, that did
        // not come from an import. The IS NULL test is needed because in SQL a null source
        // compared with <> gives null and the row would be missed.
        auto st = QV_TRY_DB(
            conn.prepare("SELECT id FROM conversations WHERE project_id = ?1 AND cli_conversation_id IN (?2, ?4) AND "
                         "(source IS NULL OR source <> ?3)"));
        QV_TRY_DB(st.bind_all(paths.project_id, session, kImportSource, home_key));
        if (QV_TRY_DB(st.step())) return ImportWriteOutcome(AlreadyInStudio{st.column_text(0)});
    }
    QV_TRY_DB(upsert_project_row(paths, conn, now));
    std::optional<std::int64_t> session_number;
    if (!home) {
        // An existing number is reused, so repeating an import does not use up a new one. A
        // missing conversation or an empty number leads to a fresh one, while another error stops
        // the import. Home conversations get no number.
        auto stored = conversation_session_number(conn, session, paths.project_id);
        if (stored && *stored) {
            session_number = **stored;
        } else if (stored || stored.error().kind == Error::Kind::NotFound) {
            session_number = QV_TRY_DB(take_session_number(paths, conn));
        } else {
            return std::unexpected(conversations_db_error(stored.error()));
        }
    }
    std::optional<std::string> cli_id;
    if (link_session) cli_id = home ? home_key : session;
    std::optional<std::string> selection;
    if (home) selection = std::string(kHomeSelection);
    {
        // On a repeated import the title, creation time, source and session number stay as stored.
        // The link and the model selection are filled in only where they are still null. The times
        // are stored as text, hence the casts: as text "999" would rank above "1000".
        auto st = QV_TRY_DB(conn.prepare(
            "INSERT INTO conversations (id, project_id, title, created_at, updated_at, cli_conversation_id, source, "
            "session_number, model_selection) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET "
            "updated_at = CASE WHEN CAST(excluded.updated_at AS INTEGER) > CAST(conversations.updated_at AS INTEGER) "
            "THEN excluded.updated_at ELSE conversations.updated_at END, "
            "cli_conversation_id = COALESCE(conversations.cli_conversation_id, excluded.cli_conversation_id), "
            "model_selection = COALESCE(conversations.model_selection, excluded.model_selection)"));
        QV_TRY_DB(st.bind_all(session, paths.project_id, stored_text(reading.title),
                              std::to_string(reading.first_ts_ms), std::to_string(reading.last_ts_ms), cli_id,
                              kImportSource, session_number, selection));
        QV_TRY_DB(st.run());
    }
    const std::int64_t start = QV_TRY_DB(next_message_seq(conn, session));
    std::int64_t seq = start;
    std::int64_t new_messages = 0;
    {
        // A message that is already stored changes no row, so run() does not return 1 and seq
        // stays put. The new messages therefore get consecutive numbers from start.
        auto insert = QV_TRY_DB(conn.prepare(
            "INSERT INTO messages (id, conversation_id, project_id, seq, kind, tool_id, timestamp, payload) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(conversation_id, id) DO NOTHING"));
        for (const auto& message : reading.messages) {
            auto row = message_row_fields(message);
            if (!row) continue;
            insert.reset();
            QV_TRY_DB(insert.bind_all(row->id, session, paths.project_id, seq, row->kind, row->tool_id, row->timestamp,
                                      row->payload));
            if (QV_TRY_DB(insert.run()) == 1) {
                ++seq;
                ++new_messages;
            }
        }
    }
    std::int64_t rewritten = 0;
    // A first import has just inserted everything in reading order. With earlier rows present, new
    // ones sit at the end even if they belong in the middle, and an old tool call may have gained
    // its result, so both are put right here.
    if (start > 0) rewritten = QV_TRY_DB(rewrite_imported_messages(conn, session, reading.messages));
    if (new_messages > 0 || rewritten > 0) {
        // A window that has the conversation open saves against the revision it read.
        auto bump = QV_TRY_DB(
            conn.prepare("UPDATE conversations SET revision = revision + 1 WHERE id = ?1 AND project_id = ?2"));
        QV_TRY_DB(bump.bind_all(session, paths.project_id));
        QV_TRY_DB(bump.run());
    }
    // Counted after the inserts, so the total also covers messages kept from earlier imports.
    const std::int64_t rows = QV_TRY_DB(count_messages(conn, session));
    {
        // One record per session: a repeated import replaces all its other columns with the state
        // of the file just read.
        auto st = QV_TRY_DB(conn.prepare(
            "INSERT INTO import_sources (session_id, project_id, conversation_id, source_path, mtime_ns, size, prompts, "
            "rows, imported_at, converter) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(session_id) DO "
            "UPDATE SET project_id = excluded.project_id, conversation_id = excluded.conversation_id, "
            "source_path = excluded.source_path, mtime_ns = excluded.mtime_ns, size = excluded.size, "
            "prompts = excluded.prompts, rows = excluded.rows, imported_at = excluded.imported_at, "
            "converter = excluded.converter"));
        QV_TRY_DB(st.bind_all(session, paths.project_id, session, source.source_path, source.mtime_ns, source.size,
                              reading.prompts, rows, now, source.converter));
        QV_TRY_DB(st.run());
    }
    QV_TRY_DB(tx.commit());
    return ImportWriteOutcome(ImportedConversation{session, new_messages, rows});
}

Result<TranscriptFileImport> import_transcript_file(const stdfs::path& root, const stdfs::path& transcript,
                                                    bool link_session, bool home) {
    // Reading errors are passed on as kind Other with their message, while errors from the write
    // below keep their own kind.
    const auto other = [](const Error& e) { return std::unexpected(Error(Error::Kind::Other, e.message)); };
    auto reading = read_transcript(transcript, true, home);
    if (!reading) return other(reading.error());
    TranscriptFileImport out{reading->title, false, 0};
    if (reading->messages.empty()) return out;
    // The file as it was before the read: a line appended since is not in
    // the reading, and a record of the file as it is now would hide it.
    const TranscriptSource source{base::utf8_lossy(transcript.string()), reading->mtime_ns, reading->size,
                                  kConverterVersion};
    // A home import is linked whatever link_session says.
    auto outcome = QV_TRY(write_imported_conversation(root, *reading, source, home || link_session, home));
    // For the other two outcomes imported stays false. A repeated import that finds nothing new
    // still counts as imported, with added at 0.
    if (auto* imported = std::get_if<ImportedConversation>(&outcome)) {
        out.imported = true;
        out.added = imported->new_messages;
    }
    return out;
}

}  // namespace quorvane::server
