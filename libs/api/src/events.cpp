/*
 * Keeps a numbered log of record changes in the _events table and reads it back in pages.
 * record_change_event appends a row and now and then deletes old ones, so the log stays bounded.
 * latest_events gives a reader a starting point, and events_since continues from the last sequence
 * number it saw, reporting whether more rows wait and whether some were deleted before it got
 * there. Both share select_events, whose column order event_from_row relies on.
 */
#include "quorvane/api/events.hpp"

#include <algorithm>

#include "quorvane/api/record_ids.hpp"
#include "quorvane/api/sql.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace {

const std::string& events_table() {
    static const std::string name = quote_ident("_events");
    return name;
}

// A limit of 0 becomes 1 and 9999 becomes 500, so a caller cannot ask for an empty or unbounded
// page.
std::uint32_t clamp_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, 500); }

using Param = std::variant<std::int64_t, std::string>;

// Appends the names to params and numbers each placeholder by the list's new size, so parameters
// used earlier in the condition must already be there. With after in first place, two names become
// ?2 and ?3. An empty list adds no filter.
std::string collection_filter_sql(const std::vector<std::string>& names, std::vector<Param>& params) {
    if (names.empty()) return {};
    std::string placeholders;
    for (const auto& name : names) {
        params.emplace_back(name);
        if (!placeholders.empty()) placeholders += ", ";
        placeholders += "?" + std::to_string(params.size());
    }
    return " AND \"collection\" IN (" + placeholders + ")";
}

Result<std::string> text_column(const base::Statement& row, int col) {
    std::string text = row.column_text(col);
    // Checked here because nlohmann::json throws when it dumps a string that is not valid UTF-8.
    if (!base::is_valid_utf8(text)) return fail(Error::Kind::Database, "a stored text is not valid UTF-8");
    return text;
}

Result<ChangeEvent> event_from_row(const base::Statement& row) {
    ChangeEvent event;
    event.seq = row.column_int64(0);
    event.at = QV_TRY(text_column(row, 1));
    event.collection = QV_TRY(text_column(row, 2));
    event.type = QV_TRY(text_column(row, 3));
    event.id = QV_TRY(text_column(row, 4));
    const std::string record = row.column_text(5);
    // A record that does not parse becomes null, so one bad row does not fail the whole page.
    event.record = base::parse_json(record).value_or(nlohmann::json());
    return event;
}

// The condition is pasted into the SQL, so outside values must come in through params. Callers add
// their ORDER BY and LIMIT to it as well.
Result<std::vector<ChangeEvent>> select_events(base::Connection& db, const std::string& condition,
                                               const std::vector<Param>& params) {
    auto st = QV_TRY(db.prepare("SELECT \"seq\", \"at\", \"collection\", \"type\", \"id\", \"record\" FROM " +
                                events_table() + " WHERE " + condition));
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers its parameters from 1, the vector from 0.
        const int index = static_cast<int>(i + 1);
        QV_TRY(std::visit([&](const auto& v) { return st.bind(index, v); }, params[i]));
    }
    std::vector<ChangeEvent> events;
    while (QV_TRY(st.step())) events.push_back(QV_TRY(event_from_row(st)));
    return events;
}

}  // namespace

// These words are stored in the type column, so changing one leaves older rows with the former
// word.
const char* change_type_word(ChangeType type) {
    switch (type) {
        case ChangeType::Created: return "created";
        case ChangeType::Updated: return "updated";
        case ChangeType::Deleted: return "deleted";
    }
    return "created";
}

Status create_events_table(base::Connection& db) {
    // AUTOINCREMENT keeps SQLite from reusing a number after its row is deleted. Readers resume by
    // number, and read_event_sequence needs the sqlite_sequence row that comes with it.
    return db.exec("CREATE TABLE IF NOT EXISTS " + events_table() +
                   " (\"seq\" INTEGER PRIMARY KEY AUTOINCREMENT, \"at\" TEXT NOT NULL, \"collection\" TEXT NOT NULL, "
                   "\"type\" TEXT NOT NULL, \"id\" TEXT NOT NULL, \"record\" TEXT NOT NULL)");
}

Result<std::int64_t> record_change_event(base::Connection& db, ChangeType type, const std::string& collection,
                                         const std::string& id, const nlohmann::json& record) {
    auto st = QV_TRY(db.prepare("INSERT INTO " + events_table() +
                                " (\"at\", \"collection\", \"type\", \"id\", \"record\") VALUES (?1, ?2, ?3, ?4, ?5)"));
    // The replace handler swaps invalid UTF-8 for a replacement character, where the default would
    // throw.
    QV_TRY(st.bind_all(now_text(), collection, std::string(change_type_word(type)), id,
                       record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    QV_TRY(st.run());
    // Read straight after the insert, since a later insert on this connection would change it.
    const std::int64_t seq = db.last_insert_rowid();
    // Prunes at every 256th number to spare most writes the extra delete. The first time is at
    // 10240, which removes rows up to 240 and keeps the newest 10000.
    if (seq >= 10001 && (seq & 0xff) == 0) {
        auto prune = QV_TRY(db.prepare("DELETE FROM " + events_table() + " WHERE \"seq\" <= ?1"));
        QV_TRY(prune.bind(1, seq - 10000));
        QV_TRY(prune.run());
    }
    return seq;
}

// Gives the highest number handed out so far, even if its row has been pruned. It returns 0 both
// before the first event and when the query fails.
std::int64_t read_event_sequence(base::Connection& db) {
    auto st = db.prepare("SELECT \"seq\" FROM sqlite_sequence WHERE \"name\" = ?1");
    if (!st) return 0;
    if (!st->bind(1, "_events")) return 0;
    auto row = st->step();
    if (!row || !*row) return 0;
    return st->column_int64(0);
}

Result<std::vector<ChangeEvent>> latest_events(base::Connection& db, std::uint32_t limit,
                                               const std::vector<std::string>& collections) {
    std::vector<Param> params;
    const std::string filter = collection_filter_sql(collections, params);
    // The filter begins with AND, so the "1" gives it a condition to follow. Descending order
    // picks the newest rows, and the reverse below returns them oldest first.
    auto events = QV_TRY(
        select_events(db, "1" + filter + " ORDER BY \"seq\" DESC LIMIT " + std::to_string(clamp_limit(limit)), params));
    std::reverse(events.begin(), events.end());
    return events;
}

Result<EventsPage> events_since(base::Connection& db, std::int64_t after, std::uint32_t limit,
                                const std::vector<std::string>& collections) {
    const std::uint32_t n = clamp_limit(limit);
    std::vector<Param> params{after};
    const std::string filter = collection_filter_sql(collections, params);
    EventsPage page;
    // Asks for one row beyond the limit to learn whether more remain. With a limit of 500 it reads
    // up to 501, and the extra row is cut off again.
    page.events = QV_TRY(select_events(
        db, "\"seq\" > ?1" + filter + " ORDER BY \"seq\" LIMIT " + std::to_string(std::uint64_t(n) + 1), params));
    page.more = page.events.size() > n;
    if (page.more) page.events.resize(n);
    auto smallest = QV_TRY(db.prepare("SELECT MIN(\"seq\") FROM " + events_table()));
    QV_TRY(smallest.step());
    // Never below zero and at most the largest sequence, so "+ 1" cannot wrap.
    const auto unsigned_after = static_cast<std::uint64_t>(std::max<std::int64_t>(after, 0));
    if (!smallest.column_is_null(0)) {
        // A gap between after and the oldest kept row means events were pruned unseen. If the
        // oldest is 241, a reader at 240 missed nothing and one at 100 did. The collection filter
        // plays no part, so the missing events may belong to other collections.
        page.missed = static_cast<std::uint64_t>(smallest.column_int64(0)) > unsigned_after + 1;
    } else {
        // With no rows left, the highest number handed out shows whether there were events past
        // this reader.
        page.missed = static_cast<std::uint64_t>(read_event_sequence(db)) > unsigned_after;
    }
    // An empty page hands back the caller's own position, so it can be passed in again unchanged.
    page.last = page.events.empty() ? after : page.events.back().seq;
    return page;
}

nlohmann::json change_event_json(const ChangeEvent& event) {
    return nlohmann::json{{"seq", event.seq},   {"at", event.at}, {"collection", event.collection},
                          {"type", event.type}, {"id", event.id}, {"record", event.record}};
}

nlohmann::json events_page_json(const EventsPage& page) {
    auto events = nlohmann::json::array();
    for (const auto& e : page.events) events.push_back(change_event_json(e));
    return nlohmann::json{
        {"events", std::move(events)}, {"last", page.last}, {"missed", page.missed}, {"more", page.more}};
}

}  // namespace quorvane::api
