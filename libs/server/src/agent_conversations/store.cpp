/*
 * Keeps agent conversations in one SQLite file, a row for each plugin and conversation id, with
 * the chat itself held as JSON text. List, read, save, patch and delete each open their own
 * connection, so the file is all they share. A save swaps inline pictures for references, stores a
 * picture once under its hash and rewrites the conversation's list of references; a read puts the
 * pictures back. Save and delete end by dropping pictures that no conversation refers to any more.
 * A save also raises a revision number, which a caller can name to have the save refused when the
 * row has moved on.
 */
#include "quorvane/server/agent_conversations/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/plugins/plugin_id.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;
using Kind = Error::Kind;

// Shorter strings stay in the rows even with the picture prefix, since a reference would save
// little or nothing on them.
constexpr std::size_t kInlinePictureMinBytes = 64;
constexpr std::string_view kInlinePicturePrefix = "data:image/";
constexpr std::size_t kTitleChars = 80;
constexpr std::size_t kCustomTitleChars = 200;

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS conversations (
    plugin_id TEXT NOT NULL,
    id TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    custom_title TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    turns INTEGER NOT NULL DEFAULT 0,
    slept INTEGER NOT NULL DEFAULT 0,
    rows TEXT NOT NULL,
    revision INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (plugin_id, id)
);
CREATE INDEX IF NOT EXISTS idx_conversations_updated ON conversations(plugin_id, updated_at);
CREATE TABLE IF NOT EXISTS pictures (
    sha TEXT PRIMARY KEY,
    data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS picture_refs (
    plugin_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    sha TEXT NOT NULL,
    PRIMARY KEY (plugin_id, conversation_id, sha)
);
CREATE INDEX IF NOT EXISTS idx_picture_refs_sha ON picture_refs(sha);
)sql";

// A custom title wins over the derived one. NULLIF turns an empty custom title into NULL, so both
// empty and unset fall back to `title`. The list and read queries repeat this expression; change
// them together.
constexpr std::string_view kSummarySql =
    "SELECT COALESCE(NULLIF(custom_title, ''), title), created_at, updated_at, turns FROM conversations "
    "WHERE plugin_id = ?1 AND id = ?2";

// Any failure of stat counts as a missing file. List, read, patch and delete ask this first, so
// that they do not create a database just to find nothing in it.
bool file_exists(const stdfs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Creates the directory, the file and the tables as needed, so a caller that must not create
// anything has to test file_exists before calling this.
Result<base::Connection> open_agent_conversations_db(const stdfs::path& path) {
    if (auto made = base::ensure_private_dir(path.parent_path()); !made)
        return std::unexpected(Error(Kind::Other, made.error().message));
    base::OpenOptions options;
    // The schema declares no foreign keys, so deleting a conversation does not touch picture_refs;
    // save and delete clear those rows themselves.
    options.foreign_keys = false;
    // Without SQLite's own mutex a connection must not be used by two threads at once. That holds
    // as long as each operation opens its own and does not hand it on.
    options.no_mutex = true;
    options.error_name = "agent-conversations.db";
    options.owner_only = true;
    base::Connection conn = QV_TRY_DB(base::Connection::open(path, options));
    // Runs at every open. IF NOT EXISTS leaves an existing table as it is, which is why a column
    // added later needs the separate step below.
    QV_TRY_DB(conn.exec(kSchema));
    // A file from before revisions: its chats are at 0.
    QV_TRY(add_missing_column(conn, "conversations", "revision", "INTEGER NOT NULL DEFAULT 0"));
    return conn;
}

// The ranges are spelled out in ASCII, so the answer does not depend on the locale and bytes of
// multi-byte characters are refused.
bool is_conversation_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Every string value at any depth (object names are never looked at).
template <typename Visit>
void for_each_string(JsonValue& value, const Visit& visit) {
    // The visitor gets the node itself and may assign to it. The walk does not look at the node
    // again afterwards, so a replaced string is not visited twice.
    if (value.is_string()) {
        visit(value);
    } else if (value.is_array() || value.is_object()) {
        for (auto& child : value) for_each_string(child, visit);
    }
}

bool is_inline_picture(const std::string& text) {
    return text.size() >= kInlinePictureMinBytes && text.starts_with(kInlinePicturePrefix);
}

// Replaces inline pictures by references; the (sha, data) pairs in walk order.
std::vector<std::pair<std::string, std::string>> extract_inline_pictures(JsonValue& rows) {
    std::vector<std::pair<std::string, std::string>> pictures;
    // The text is moved out and hashed before the node is overwritten. The hash covers the whole
    // string, prefix included, so equal pictures get equal references. A picture that occurs twice
    // is listed twice; the inserts in save_agent_conversation ignore the repeat.
    for_each_string(rows, [&](JsonValue& node) {
        if (!is_inline_picture(node.get_ref<const std::string&>())) return;
        std::string data = std::move(node.get_ref<std::string&>());
        std::string sha = base::sha256_hex(data);
        node = std::string(kPictureRefPrefix) + sha;
        pictures.emplace_back(std::move(sha), std::move(data));
    });
    return pictures;
}

// The set makes a picture used several times in a chat cost one lookup.
std::set<std::string> collect_picture_refs(JsonValue& rows) {
    std::set<std::string> shas;
    for_each_string(rows, [&](JsonValue& node) {
        const auto& text = node.get_ref<const std::string&>();
        if (text.starts_with(kPictureRefPrefix)) shas.insert(text.substr(kPictureRefPrefix.size()));
    });
    return shas;
}

void restore_inline_pictures(JsonValue& rows, const std::map<std::string, std::string>& pictures) {
    for_each_string(rows, [&](JsonValue& node) {
        const auto& text = node.get_ref<const std::string&>();
        if (!text.starts_with(kPictureRefPrefix)) return;
        auto found = pictures.find(text.substr(kPictureRefPrefix.size()));
        // A reference with no stored picture stays in the rows as reference text rather than
        // failing the read.
        if (found != pictures.end()) node = found->second;
    });
}

// Call this only after picture_refs is up to date, and in the same transaction: a picture inserted
// before its reference would be deleted here. The NOT NULL on picture_refs.sha matters too,
// because one NULL in the subquery would keep NOT IN from ever being true.
Status collect_orphan_pictures(base::Connection& conn) {
    QV_TRY_DB(conn.exec("DELETE FROM pictures WHERE sha NOT IN (SELECT sha FROM picture_refs)"));
    return {};
}

// Takes the caller's connection so that a save can read its own row before the commit.
Result<AgentConversationSummary> read_agent_conversation_summary(base::Connection& conn, std::string_view plugin,
                                                                 std::string_view id) {
    auto st = QV_TRY_DB(conn.prepare(kSummarySql));
    QV_TRY_DB(st.bind_all(plugin, id));
    if (!QV_TRY_DB(st.step())) return std::unexpected(Error(Kind::NotFound, "No such conversation"));
    return AgentConversationSummary{std::string(id), st.column_text(0), st.column_int64(1), st.column_int64(2),
                                    st.column_int64(3)};
}

Error stored_rows_error(const std::string& message) { return Error(Kind::Other, "stored rows: " + message); }

// The path is worked out first, so a missing home directory is reported ahead of a bad id.
Result<stdfs::path> checked_path(std::string_view plugin, std::string_view id) {
    stdfs::path path = QV_TRY(agent_conversations_db_path());
    QV_TRY(check_agent_conversation_ids(plugin, id));
    return path;
}

// `rows`: a required list, each row kept whole.
Result<std::vector<JsonValue>> read_rows(const base::OrderedJson& object, std::string_view key) {
    std::vector<JsonValue> rows;
    for (const auto& row :
         QV_TRY(base::form::member_field<std::vector<base::OrderedJson>>(object, key, base::Presence::Required)))
        rows.emplace_back(row);
    return rows;
}

base::OrderedJson rows_json(const std::vector<JsonValue>& rows) {
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& row : rows) out.push_back(base::OrderedJson(row));
    return out;
}

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::AgentConversationSummary> {
    using R = server::AgentConversationSummary;
    static constexpr std::string_view expecting = "struct AgentConversationSummary";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::title>("title", Req),
        field<&R::created_at>("created_at", Req),
        field<&R::updated_at>("updated_at", Req),
        field<&R::turns>("turns", Req),
    };
};

// The bodies are read from the parsed text as it comes: a value that is not
// an object has none of their members.
template <>
struct RecordForm<server::AgentConversationInput> {
    using R = server::AgentConversationInput;
    // `rows` goes through its own reader and writer because the member holds JsonValue while the
    // parsed body is OrderedJson; the others use the default conversion.
    static constexpr std::string_view expecting = "struct AgentConversationInput";
    static constexpr std::array fields{
        field<&R::rows, server::read_rows, server::rows_json>("rows", Req),
        field<&R::slept>("slept", Def),
        field<&R::revision>("revision", Opt),
    };
};

// Both members are optional, so a patch can tell a member that was left out, which changes
// nothing, from one that was given.
template <>
struct RecordForm<server::AgentConversationPatch> {
    using R = server::AgentConversationPatch;
    static constexpr std::string_view expecting = "struct AgentConversationPatch";
    static constexpr std::array fields{
        field<&R::slept>("slept", Opt),
        field<&R::title>("title", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

void to_json(base::OrderedJson& out, const AgentConversationSummary& record) {
    out = base::form::to_ordered_json(record);
}

// The summary's keys, then slept, rows and revision.
void to_json(base::OrderedJson& out, const AgentConversation& record) {
    // This must come first: the summary overload assigns `out` as a whole and would wipe any key
    // set before it.
    to_json(out, record.summary);
    out["slept"] = record.slept;
    out["rows"] = rows_json(record.rows);
    out["revision"] = record.revision;
}

// Answers a save without sending the rows back; the revision is what the caller names in its next
// save.
void to_json(base::OrderedJson& out, const AgentConversationSaved& record) {
    to_json(out, record.summary);
    out["revision"] = record.revision;
}

Result<AgentConversationInput> AgentConversationInput::read(std::string_view text) {
    static constexpr std::string_view kFields[] = {"rows", "slept", "revision"};
    const base::OrderedJson object = QV_TRY(base::parse_json_checked(text, kFields));
    return base::form::read_members<AgentConversationInput>(object);
}

Result<AgentConversationPatch> AgentConversationPatch::read(std::string_view text) {
    static constexpr std::string_view kFields[] = {"slept", "title"};
    const base::OrderedJson object = QV_TRY(base::parse_json_checked(text, kFields));
    return base::form::read_members<AgentConversationPatch>(object);
}

Result<stdfs::path> agent_conversations_db_path() {
    const auto home = home_dir();
    if (!home) return std::unexpected(Error(Kind::NotFound, "Cannot determine home directory"));
    return home_data_dir() / "USER" / "agent-conversations.db";
}

// The length limit counts bytes, which equals characters here because only ASCII passes. The empty
// check is needed on its own, as all_of is true for an empty range.
Status check_agent_conversation_ids(std::string_view plugin, std::string_view id) {
    if (auto refusal = validate_plugin_id(plugin)) return std::unexpected(Error(Kind::InvalidInput, *refusal));
    const bool ok = !id.empty() && id.size() <= 64 && std::ranges::all_of(id, is_conversation_id_byte);
    if (!ok) return std::unexpected(Error(Kind::InvalidInput, "invalid conversation id: " + base::debug_quoted(id)));
    return {};
}

// Decides both the turn count and which row may give the title. A flag excludes a row only when it
// is boolean true: {"role":"user","event":true} is no turn, while "event":false or "event":"yes"
// still leaves it one.
bool is_user_turn(const JsonValue& row) {
    if (!row.is_object()) return false;
    auto role = row.find("role");
    if (role == row.end() || !role->is_string() || role->get_ref<const std::string&>() != "user") return false;
    for (const char* flag : {"event", "action"}) {
        auto it = row.find(flag);
        if (it != row.end() && it->is_boolean() && it->get<bool>()) return false;
    }
    return true;
}

// Uses the first user turn with visible text and skips those whose text is absent, not a string or
// blank. For "\n Fix the build \r\nplease" the outer trim drops the leading break, the cut at the
// next one leaves "Fix the build \r", and the result is "Fix the build". With no such turn the
// title is empty.
std::string derived_agent_title(const std::vector<JsonValue>& rows) {
    for (const auto& row : rows) {
        if (!is_user_turn(row)) continue;
        auto text = row.find("text");
        if (text == row.end() || !text->is_string()) continue;
        const std::string_view trimmed = base::trim_unicode_whitespace(text->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        // When there is no line break find returns npos, and substr then keeps the whole text.
        std::string_view line = trimmed.substr(0, trimmed.find('\n'));
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::trim_unicode_whitespace(line);
        std::string title(base::truncate_chars(line, kTitleChars));
        // Both sizes are in bytes, so they differ exactly when something was cut. A line of 100
        // characters gives 80 and the ellipsis, 81 in all; one of 80 is kept unchanged.
        if (title.size() < line.size()) title += "\u2026";
        return title;
    }
    return {};
}

Result<std::vector<AgentConversationSummary>> list_agent_conversations(std::string_view plugin) {
    const stdfs::path path = QV_TRY(agent_conversations_db_path());
    if (auto refusal = validate_plugin_id(plugin)) return std::unexpected(Error(Kind::InvalidInput, *refusal));
    std::vector<AgentConversationSummary> out;
    // No file means nothing was saved yet, which is an empty list and not an error.
    if (!file_exists(path)) return out;
    base::Connection conn = QV_TRY(open_agent_conversations_db(path));
    // Newest first; the id settles equal times, so the order is the same from call to call.
    auto st = QV_TRY_DB(conn.prepare(
        "SELECT id, COALESCE(NULLIF(custom_title, ''), title), created_at, updated_at, turns FROM conversations "
        "WHERE plugin_id = ?1 ORDER BY updated_at DESC, id"));
    QV_TRY_DB(st.bind(1, plugin));
    // Built once for the whole list rather than for each title.
    const ShownSecrets shown;
    while (QV_TRY_DB(st.step())) {
        out.push_back({st.column_text(0), shown.text(st.column_text(1)), st.column_int64(2), st.column_int64(3),
                       st.column_int64(4)});
    }
    return out;
}

// An absent file and an absent row both give nullopt; errors are left for bad ids, database
// failures and stored text that does not parse.
Result<std::optional<AgentConversation>> read_agent_conversation(std::string_view plugin, std::string_view id) {
    const stdfs::path path = QV_TRY(checked_path(plugin, id));
    if (!file_exists(path)) return std::nullopt;
    base::Connection conn = QV_TRY(open_agent_conversations_db(path));
    auto st = QV_TRY_DB(
        conn.prepare("SELECT COALESCE(NULLIF(custom_title, ''), title), created_at, updated_at, turns, slept, rows, "
                     "revision FROM conversations WHERE plugin_id = ?1 AND id = ?2"));
    QV_TRY_DB(st.bind_all(plugin, id));
    if (!QV_TRY_DB(st.step())) return std::nullopt;
    // A chat kept before the studio knew a secret it quotes is shown without it.
    const ShownSecrets shown;
    AgentConversation record;
    record.summary = {std::string(id), shown.text(st.column_text(0)), st.column_int64(1), st.column_int64(2),
                      st.column_int64(3)};
    record.slept = st.column_int64(4);
    record.revision = st.column_int64(6);
    auto parsed = base::parse_json(st.column_text(5));
    if (!parsed) return std::unexpected(stored_rows_error(parsed.error().message));
    JsonValue rows = std::move(*parsed);
    // The stored text is tested first, so rows that quote nothing are not walked. This runs before
    // the pictures are put back, which keeps their long data out of the masking.
    if (shown.may_quote(st.column_text(5))) shown.json(rows);

    std::map<std::string, std::string> pictures;
    auto lookup = QV_TRY_DB(conn.prepare("SELECT data FROM pictures WHERE sha = ?1"));
    for (const auto& sha : collect_picture_refs(rows)) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to precede each bind.
        lookup.reset();
        QV_TRY_DB(lookup.bind(1, sha));
        if (QV_TRY_DB(lookup.step())) pictures.emplace(sha, lookup.column_text(0));
    }
    restore_inline_pictures(rows, pictures);
    // Stored JSON that is not an array leaves the list empty.
    if (rows.is_array()) record.rows.assign(rows.begin(), rows.end());
    return record;
}

// Replaces the whole conversation or creates it. Title, turn count and JSON text are prepared
// before the write lock is taken, so other writers do not wait for that work.
Result<AgentConversationSaved> save_agent_conversation(std::string_view plugin, std::string_view id,
                                                       const AgentConversationInput& input) {
    const stdfs::path path = QV_TRY(checked_path(plugin, id));
    if (input.rows.empty())
        return std::unexpected(Error(Kind::InvalidInput, "a conversation with no rows is not kept"));

    const std::string title = stored_text(derived_agent_title(input.rows));
    const auto turns = static_cast<std::int64_t>(std::ranges::count_if(input.rows, is_user_turn));
    // The input is const, so the pictures are cut out of a copy. This has to happen before
    // stored_json_text, or the picture data would end up in the rows column.
    JsonValue rows(input.rows);
    const auto pictures = extract_inline_pictures(rows);
    const std::int64_t slept = std::max<std::int64_t>(input.slept, 0);
    const std::string rows_text = stored_json_text(rows);
    const std::int64_t now = now_ms();

    base::Connection conn = QV_TRY(open_agent_conversations_db(path));
    // The write lock is taken before the revision is read, so that of two
    // saves naming one revision only the first is written.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    // Stays 0 when there is no row yet. A first save may therefore name revision 0 or none, while
    // one naming 3 is refused as stale.
    std::int64_t revision = 0;
    {
        auto stored = QV_TRY_DB(conn.prepare("SELECT revision FROM conversations WHERE plugin_id = ?1 AND id = ?2"));
        QV_TRY_DB(stored.bind_all(plugin, id));
        if (QV_TRY_DB(stored.step())) revision = stored.column_int64(0);
    }
    // Suppose two clients both read revision 4. The first save finds 4 and writes 5; the second
    // still names 4, finds 5 and is refused before anything is written. A save that names no
    // revision overwrites whatever is there.
    if (input.revision && *input.revision != revision)
        return std::unexpected(Error(Kind::Stale, "conversation " + base::debug_quoted(id) +
                                                      " was saved again since revision " +
                                                      std::to_string(*input.revision) + " was read (it is at " +
                                                      std::to_string(revision) + ")"));
    // Stops at the largest value, because adding one to it would be signed overflow, which is
    // undefined.
    const std::int64_t next = revision == std::numeric_limits<std::int64_t>::max() ? revision : revision + 1;
    {
        // On insert ?4 fills both times. The update part leaves out created_at and custom_title on
        // purpose of the schema: the first keeps its original value, and a title set through a
        // patch outlives later saves.
        auto upsert = QV_TRY_DB(conn.prepare(
            "INSERT INTO conversations (plugin_id, id, title, created_at, updated_at, turns, slept, rows, revision) "
            "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(plugin_id, id) DO UPDATE SET "
            "title = excluded.title, updated_at = excluded.updated_at, turns = excluded.turns, "
            "slept = excluded.slept, rows = excluded.rows, revision = excluded.revision"));
        QV_TRY_DB(upsert.bind_all(plugin, id, title, now, turns, slept, rows_text, next));
        QV_TRY_DB(upsert.run());
    }
    {
        // The references are rebuilt from nothing. If the last save held pictures A and B and this
        // one holds only B, A loses its reference here and is deleted below unless another
        // conversation still uses it.
        auto clear = QV_TRY_DB(conn.prepare("DELETE FROM picture_refs WHERE plugin_id = ?1 AND conversation_id = ?2"));
        QV_TRY_DB(clear.bind_all(plugin, id));
        QV_TRY_DB(clear.run());
    }
    // IGNORE covers a picture already stored by any conversation, as well as one repeated within
    // these rows.
    auto keep_picture = QV_TRY_DB(conn.prepare("INSERT OR IGNORE INTO pictures (sha, data) VALUES (?1, ?2)"));
    auto keep_ref = QV_TRY_DB(
        conn.prepare("INSERT OR IGNORE INTO picture_refs (plugin_id, conversation_id, sha) VALUES (?1, ?2, ?3)"));
    for (const auto& [sha, data] : pictures) {
        keep_picture.reset();
        QV_TRY_DB(keep_picture.bind_all(sha, data));
        QV_TRY_DB(keep_picture.run());
        keep_ref.reset();
        QV_TRY_DB(keep_ref.bind_all(plugin, id, sha));
        QV_TRY_DB(keep_ref.run());
    }
    QV_TRY(collect_orphan_pictures(conn));
    // Read back instead of built from the local values, since the row may hold an older created_at
    // and a custom title that this call does not know.
    AgentConversationSummary summary = QV_TRY(read_agent_conversation_summary(conn, plugin, id));
    QV_TRY_DB(tx.commit());
    return AgentConversationSaved{std::move(summary), next};
}

// Returns whether the conversation exists. Neither updated_at nor revision is touched, so a patch
// does not move the chat in the list or make a pending save stale. The next save writes its own
// `slept` over the one set here.
Result<bool> patch_agent_conversation(std::string_view plugin, std::string_view id,
                                      const AgentConversationPatch& patch) {
    const stdfs::path path = QV_TRY(checked_path(plugin, id));
    if (!file_exists(path)) return false;
    base::Connection conn = QV_TRY(open_agent_conversations_db(path));
    // Both updates address the same row by its primary key, so the count from whichever ran last
    // answers for both.
    std::int64_t last_changes = 0;
    if (patch.slept) {
        auto st = QV_TRY_DB(conn.prepare("UPDATE conversations SET slept = ?3 WHERE plugin_id = ?1 AND id = ?2"));
        QV_TRY_DB(st.bind_all(plugin, id, std::max<std::int64_t>(*patch.slept, 0)));
        last_changes = QV_TRY_DB(st.run());
    }
    if (patch.title) {
        const std::string_view trimmed = base::trim_unicode_whitespace(*patch.title);
        // Left unset for a blank title, which binds NULL and brings the derived title back. A
        // longer title is cut at the limit without an ellipsis, unlike a derived one.
        std::optional<std::string> custom;
        if (!trimmed.empty()) custom = stored_text(std::string(base::truncate_chars(trimmed, kCustomTitleChars)));
        auto st =
            QV_TRY_DB(conn.prepare("UPDATE conversations SET custom_title = ?3 WHERE plugin_id = ?1 AND id = ?2"));
        QV_TRY_DB(st.bind_all(plugin, id, custom));
        last_changes = QV_TRY_DB(st.run());
    }
    if (last_changes > 0) return true;
    // Reached when the patch was empty or matched no row; the query tells these two apart.
    auto st = QV_TRY_DB(conn.prepare("SELECT 1 FROM conversations WHERE plugin_id = ?1 AND id = ?2"));
    QV_TRY_DB(st.bind_all(plugin, id));
    return QV_TRY_DB(st.step());
}

Result<bool> delete_agent_conversation(std::string_view plugin, std::string_view id) {
    const stdfs::path path = QV_TRY(checked_path(plugin, id));
    if (!file_exists(path)) return false;
    base::Connection conn = QV_TRY(open_agent_conversations_db(path));
    // Deferred is enough here: the first statement is already a write, and no value is read
    // beforehand that has to stay true, as the revision must in a save.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Deferred));
    std::int64_t deleted = 0;
    {
        auto st = QV_TRY_DB(conn.prepare("DELETE FROM conversations WHERE plugin_id = ?1 AND id = ?2"));
        QV_TRY_DB(st.bind_all(plugin, id));
        deleted = QV_TRY_DB(st.run());
    }
    {
        auto st = QV_TRY_DB(conn.prepare("DELETE FROM picture_refs WHERE plugin_id = ?1 AND conversation_id = ?2"));
        QV_TRY_DB(st.bind_all(plugin, id));
        QV_TRY_DB(st.run());
    }
    QV_TRY(collect_orphan_pictures(conn));
    QV_TRY_DB(tx.commit());
    // Only the conversation row counts. References under this id are cleared even when there was
    // no such row, and the result is then false.
    return deleted > 0;
}

}  // namespace quorvane::server
