// UI state (per project or for the user), channels and channel state.
#include "quorvane/core/store/store.hpp"
#include "store/store_sql.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quorvane::core {

namespace {

// read_channel fetches these columns by number, so a column added or moved here needs the same
// change there. As a string literal it joins the literals around it at compile time.
#define QV_CHANNEL_COLUMNS "id, label, icon, target_type, target_path, view_mode, position, active, created_at"

// Reads the row the statement stands on, so the caller must have stepped onto one first. It has no
// failing path itself; the Result fits collect_rows and QV_TRY in its two callers.
Result<Channel> read_channel(base::Statement& stmt) {
    Channel channel;
    channel.id = stmt.column<std::string>(0);
    channel.label = stmt.column<std::string>(1);
    channel.icon = stmt.column<std::string>(2);
    channel.target_type = stmt.column<std::string>(3);
    channel.target_path = stmt.column<std::string>(4);
    channel.view_mode = stmt.column<std::string>(5);
    channel.position = stmt.column<std::int64_t>(6);
    // The flag is stored as an integer, and anything but 0 reads as true.
    channel.active = stmt.column<std::int64_t>(7) != 0;
    channel.created_at = stmt.column<std::string>(8);
    return channel;
}

// Routes a key to one of two schemas. This and ui_upsert_sql must decide by the same test, or a
// value written to one table would be looked up in the other.
const char* ui_get_sql(std::string_view key) {
    return is_global_ui_key(key) ? "SELECT value FROM global_state.ui_state WHERE key = ?1"
                                 : "SELECT value FROM user_state.ui_state WHERE key = ?1";
}

// A key that already has a row gets its value overwritten in place, so setting the same key twice
// leaves one row with the second value.
const char* ui_upsert_sql(std::string_view key) {
    return is_global_ui_key(key) ? "INSERT INTO global_state.ui_state (key, value) VALUES (?1, ?2)\n"
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value"
                                 : "INSERT INTO user_state.ui_state (key, value) VALUES (?1, ?2)\n"
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
}

// Runs a statement whose only parameter is the key. A DELETE that matches no row still succeeds,
// so callers need not check that the key exists.
Status run_keyed(base::Connection& conn, const char* sql, std::string_view key) {
    auto stmt = QV_DB(conn.prepare(sql));
    QV_DB(stmt.bind(1, key));
    QV_DB(stmt.run());
    return {};
}

Status upsert_ui(base::Connection& conn, std::string_view key, std::string_view value) {
    auto stmt = QV_DB(conn.prepare(ui_upsert_sql(key)));
    QV_DB(stmt.bind_all(key, value));
    QV_DB(stmt.run());
    return {};
}

// Steps a bound statement once and takes its first column. No row is a success holding an empty
// optional, which keeps "not set" apart from a database error and from a stored empty string.
Result<std::optional<std::string>> read_optional_text(base::Statement& stmt) {
    if (!QV_DB(stmt.step())) return std::optional<std::string>();
    return std::optional<std::string>(stmt.column<std::string>(0));
}

// Writes one channel-state pair; a channel id that names no channel is
// NotFound "No channel {id}".
Status upsert_channel_state(base::Connection& conn, std::string_view channel_id, std::string_view key,
                            std::string_view value) {
    auto stmt =
        QV_DB(conn.prepare("INSERT INTO user_state.channel_state (channel_id, key, value) VALUES (?1, ?2, ?3)\n"
                           "ON CONFLICT(channel_id, key) DO UPDATE SET value = excluded.value"));
    QV_DB(stmt.bind_all(channel_id, key, value));
    // The result is held here instead of going through QV_DB, because one kind of failure gets an
    // error of its own below.
    auto ran = stmt.run();
    if (!ran) {
        // The extended code tells a foreign key failure from other constraint failures, which
        // share the plain SQLITE_CONSTRAINT code. It describes the connection's latest failed
        // call, so it has to be read before the connection is used again.
        if (sqlite3_extended_errcode(conn.raw()) == SQLITE_CONSTRAINT_FOREIGNKEY) {
            return fail(not_found_error(fmt::format("No channel {}", channel_id)));
        }
        return std::unexpected(database_error(ran.error().message));
    }
    return {};
}

}  // namespace

namespace detail {

// Counts the rows a write of the user's state changes apart from the index's
// (Store::index_change_count), whatever way the write ends.
class StateWrite {
public:
    // Members are initialised in the order they are declared, and total_changes() goes through
    // store_, so store_ must stay declared before before_.
    explicit StateWrite(Store& store) : store_(store), before_(total_changes()) {}
    // A copy would add the same rows to the store's count a second time when it is destroyed.
    StateWrite(const StateWrite&) = delete;
    StateWrite& operator=(const StateWrite&) = delete;
    // Being in the destructor, this also runs on the early returns of QV_TRY and QV_DB. Setting a
    // global key that has a tombstone counts 2: one row upserted and one tombstone deleted.
    // Writers declare this object before their WriteScope, so it is destroyed after the scope and
    // sees what the scope's end did.
    ~StateWrite() { store_.state_changes_ += total_changes() - before_; }

private:
    std::int64_t total_changes() const {
        sqlite3* db = store_.conn_.raw();
        // Without an open handle both readings are 0 and nothing is added.
        return db ? sqlite3_total_changes64(db) : 0;
    }
    Store& store_;
    std::int64_t before_;
};

}  // namespace detail

// ---- UI state ----

Result<std::optional<std::string>> Store::get_ui_state(std::string_view key) {
    auto stmt = QV_DB(conn_.prepare(ui_get_sql(key)));
    QV_DB(stmt.bind(1, key));
    return read_optional_text(stmt);
}

Status Store::set_ui_state(std::string_view key, std::string_view value) {
    const detail::StateWrite counted(*this);
    QV_TRY(upsert_ui(conn_, key, value));
    // A global key that is set again no longer counts as deleted, so the tombstone left by
    // delete_ui_state goes.
    if (is_global_ui_key(key)) {
        QV_TRY(run_keyed(conn_, "DELETE FROM global_state.ui_state_tombstones WHERE key = ?1", key));
    }
    return {};
}

Status Store::set_ui_state_many(std::span<const KeyValue> pairs) {
    const detail::StateWrite counted(*this);
    auto scope = QV_TRY(detail::WriteScope::begin(conn_));
    // The first pair that fails returns from here, before the commit. When a key occurs twice in
    // the span, the later value wins.
    for (const auto& [key, value] : pairs) QV_TRY(upsert_ui(conn_, key, value));
    return scope.commit();
}

Status Store::delete_ui_state(std::string_view key) {
    const detail::StateWrite counted(*this);
    // The delete and the tombstone of a global key form one unit: a key
    // deleted without its tombstone could come back from a project's copy.
    auto scope = QV_TRY(detail::WriteScope::begin(conn_));
    // The user's table is cleared for a global key too, since a copy of it may lie there. Other
    // keys need only this statement.
    QV_TRY(run_keyed(conn_, "DELETE FROM user_state.ui_state WHERE key = ?1", key));
    if (is_global_ui_key(key)) {
        QV_TRY(run_keyed(conn_, "DELETE FROM global_state.ui_state WHERE key = ?1", key));
        // Deleting a key that already has a tombstone replaces it, which renews deleted_at rather
        // than failing on the duplicate.
        QV_TRY(run_keyed(conn_,
                         "INSERT OR REPLACE INTO global_state.ui_state_tombstones (key, deleted_at)\n"
                         "VALUES (?1, datetime('now'))",
                         key));
    }
    return scope.commit();
}

Result<std::vector<KeyValue>> Store::list_ui_state(std::string_view prefix) {
    // An empty prefix gives the pattern "%", which matches every key.
    const std::string pattern = std::string(prefix) + "%";
    std::vector<KeyValue> rows;
    // The user's rows come first, then the global ones. The two results are appended without
    // merging, and neither query sets an order within its part.
    for (const char* sql : {"SELECT key, value FROM user_state.ui_state WHERE key LIKE ?1",
                            "SELECT key, value FROM global_state.ui_state WHERE key LIKE ?1"}) {
        auto stmt = QV_DB(conn_.prepare(sql));
        QV_DB(stmt.bind(1, pattern));
        while (QV_DB(stmt.step())) rows.emplace_back(stmt.column<std::string>(0), stmt.column<std::string>(1));
    }
    return rows;
}

// ---- channels ----

Result<std::vector<Channel>> Store::list_channels() {
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_CHANNEL_COLUMNS " FROM user_state.channels ORDER BY position"));
    return detail::collect_rows<Channel>(stmt, read_channel);
}

Result<std::optional<Channel>> Store::get_channel(std::string_view id) {
    auto stmt = QV_DB(conn_.prepare("SELECT " QV_CHANNEL_COLUMNS " FROM user_state.channels WHERE id = ?1"));
    QV_DB(stmt.bind(1, id));
    if (!QV_DB(stmt.step())) return std::optional<Channel>();
    return std::optional<Channel>(QV_TRY(read_channel(stmt)));
}

// The new channel goes last and becomes the active one. The three statements share one scope, so
// the position read stays right for the insert.
Result<Channel> Store::create_channel(std::string_view id, std::string_view label, std::string_view icon,
                                      std::string_view target_type, std::string_view target_path,
                                      std::string_view view_mode) {
    const detail::StateWrite counted(*this);
    {
        auto scope = QV_TRY(detail::WriteScope::begin(conn_));
        std::int64_t position = 0;
        {
            // MAX over an empty table is NULL, which COALESCE turns into -1, so the first channel
            // gets position 0. With positions 0, 1 and 2 taken the next is 3.
            auto stmt = QV_DB(conn_.prepare("SELECT COALESCE(MAX(position), -1) + 1 FROM user_state.channels"));
            // An aggregate without GROUP BY yields exactly one row, so there is no empty case to
            // test.
            QV_DB(stmt.step());
            position = stmt.column<std::int64_t>(0);
        }
        {
            // This has to come before the insert; afterwards it would clear the new channel's flag
            // as well.
            auto stmt = QV_DB(conn_.prepare("UPDATE user_state.channels SET active = 0 WHERE active = 1"));
            QV_DB(stmt.run());
        }
        {
            auto stmt = QV_DB(conn_.prepare(
                "INSERT INTO user_state.channels (id, label, icon, target_type, target_path, view_mode, position, "
                "active)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)"));
            QV_DB(stmt.bind_all(id, label, icon, target_type, target_path, view_mode, position));
            QV_DB(stmt.run());
        }
        QV_TRY(scope.commit());
    }
    // The insert leaves created_at to the column's default, so the row is read back to return what
    // the database really holds.
    auto channel = QV_TRY(get_channel(id));
    if (!channel) return fail(not_found_error("channel"));
    return std::move(*channel);
}

Status Store::update_channel(std::string_view id, const ChannelUpdate& update) {
    const detail::StateWrite counted(*this);
    // Column names cannot be bound as parameters, so each field is paired with its own statement.
    // A new updatable field needs a line here.
    const std::pair<const std::optional<std::string>*, const char*> fields[] = {
        {&update.view_mode, "UPDATE user_state.channels SET view_mode = ?1 WHERE id = ?2"},
        {&update.label, "UPDATE user_state.channels SET label = ?1 WHERE id = ?2"},
        {&update.target_type, "UPDATE user_state.channels SET target_type = ?1 WHERE id = ?2"},
        {&update.target_path, "UPDATE user_state.channels SET target_path = ?1 WHERE id = ?2"},
        {&update.icon, "UPDATE user_state.channels SET icon = ?1 WHERE id = ?2"},
    };
    for (const auto& [value, sql] : fields) {
        // An unset field leaves its column as it is; a field set to an empty string is written.
        if (!*value) continue;
        auto stmt = QV_DB(conn_.prepare(sql));
        QV_DB(stmt.bind_all(**value, id));
        QV_DB(stmt.run());
    }
    return {};
}

Status Store::activate_channel(std::string_view id) {
    const detail::StateWrite counted(*this);
    auto scope = QV_TRY(detail::WriteScope::begin(conn_));
    {
        // Clearing comes first: in the other order this would also switch off the channel just
        // activated.
        auto stmt = QV_DB(conn_.prepare("UPDATE user_state.channels SET active = 0 WHERE active = 1"));
        QV_DB(stmt.run());
    }
    {
        auto stmt = QV_DB(conn_.prepare("UPDATE user_state.channels SET active = 1 WHERE id = ?1"));
        QV_DB(stmt.bind(1, id));
        QV_DB(stmt.run());
    }
    return scope.commit();
}

// Returns the id of the channel that is active after the delete, or an empty optional when there
// is none. An unknown id changes nothing and also gives an empty optional, not an error.
Result<std::optional<std::string>> Store::delete_channel(std::string_view id) {
    const detail::StateWrite counted(*this);
    auto scope = QV_TRY(detail::WriteScope::begin(conn_));
    std::int64_t position = 0;
    bool was_active = false;
    {
        auto stmt = QV_DB(conn_.prepare("SELECT position, active FROM user_state.channels WHERE id = ?1"));
        QV_DB(stmt.bind(1, id));
        if (!QV_DB(stmt.step())) {
            // The statement is still alive in this block, so it is reset by hand before the
            // commit; on the other path the end of the block finishes it.
            stmt.reset();
            QV_TRY(scope.commit());
            return std::optional<std::string>();
        }
        // Both values are needed after the row is gone: the position to close the gap, the flag to
        // decide whether a successor is chosen.
        position = stmt.column<std::int64_t>(0);
        was_active = stmt.column<std::int64_t>(1) != 0;
    }
    {
        auto stmt = QV_DB(conn_.prepare("DELETE FROM user_state.channels WHERE id = ?1"));
        QV_DB(stmt.bind(1, id));
        QV_DB(stmt.run());
    }
    {
        // Closes the gap: deleting position 1 of 0, 1, 2, 3 moves 2 to 1 and 3 to 2.
        auto stmt = QV_DB(conn_.prepare("UPDATE user_state.channels SET position = position - 1 WHERE position > ?1"));
        QV_DB(stmt.bind(1, position));
        QV_DB(stmt.run());
    }
    std::optional<std::string> active;
    if (was_active) {
        {
            // Positions have already shifted, so the channel that followed the deleted one now
            // sits at distance 0 and is chosen. If the last one, at 3, was deleted, the nearest
            // left is at 2, the one before it.
            auto stmt = QV_DB(conn_.prepare("SELECT id FROM user_state.channels ORDER BY ABS(position - ?1) LIMIT 1"));
            QV_DB(stmt.bind(1, position));
            active = QV_TRY(read_optional_text(stmt));
        }
        // Empty when the deleted channel was the only one; then nothing is activated.
        if (active) {
            auto stmt = QV_DB(conn_.prepare("UPDATE user_state.channels SET active = 1 WHERE id = ?1"));
            QV_DB(stmt.bind(1, *active));
            QV_DB(stmt.run());
        }
    } else {
        // Deleting an inactive channel leaves the active one alone, so its id is only looked up.
        auto stmt = QV_DB(conn_.prepare("SELECT id FROM user_state.channels WHERE active = 1 LIMIT 1"));
        active = QV_TRY(read_optional_text(stmt));
    }
    QV_TRY(scope.commit());
    return active;
}

// ---- channel state ----

Result<std::optional<std::string>> Store::get_channel_state(std::string_view channel_id, std::string_view key) {
    // An unknown channel and an unset key look the same to the caller: both give an empty
    // optional.
    auto stmt = QV_DB(conn_.prepare("SELECT value FROM user_state.channel_state WHERE channel_id = ?1 AND key = ?2"));
    QV_DB(stmt.bind_all(channel_id, key));
    return read_optional_text(stmt);
}

Status Store::set_channel_state(std::string_view channel_id, std::string_view key, std::string_view value) {
    const detail::StateWrite counted(*this);
    return upsert_channel_state(conn_, channel_id, key, value);
}

Status Store::set_channel_state_many(std::string_view channel_id, std::span<const KeyValue> pairs) {
    const detail::StateWrite counted(*this);
    auto scope = QV_TRY(detail::WriteScope::begin(conn_));
    // An unknown channel fails at the first pair with NotFound. An empty span never reaches that
    // check and succeeds.
    for (const auto& [key, value] : pairs) QV_TRY(upsert_channel_state(conn_, channel_id, key, value));
    return scope.commit();
}

// A channel without state, or an unknown id, gives an empty map.
Result<std::unordered_map<std::string, std::string>> Store::list_channel_state(std::string_view channel_id) {
    auto stmt = QV_DB(conn_.prepare("SELECT key, value FROM user_state.channel_state WHERE channel_id = ?1"));
    QV_DB(stmt.bind(1, channel_id));
    std::unordered_map<std::string, std::string> state;
    while (QV_DB(stmt.step())) state.emplace(stmt.column<std::string>(0), stmt.column<std::string>(1));
    return state;
}

// ordered_json keeps the order of insertion, so the fields are written out in the order listed
// here.
nlohmann::ordered_json Channel::to_json() const {
    return {{"id", id},
            {"label", label},
            {"icon", icon},
            {"target_type", target_type},
            {"target_path", target_path},
            {"view_mode", view_mode},
            {"position", position},
            {"active", active},
            {"created_at", created_at}};
}

}  // namespace quorvane::core
