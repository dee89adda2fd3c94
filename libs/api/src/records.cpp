// Create, read, change and delete of records, each write one transaction
// with its change row.
#include "quorvane/api/records.hpp"

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "quorvane/api/events.hpp"
#include "quorvane/api/sql.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::api {

namespace {

// Below this size a double holds whole numbers exactly. From here on neighbours merge:
// 9007199254740993 is stored as 9007199254740992.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// Accepts exactly YYYY-MM-DD for a day that exists. The digits are checked before the conversions,
// so stoi cannot throw.
bool is_day(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    const int year = std::stoi(std::string(t.substr(0, 4)));
    const unsigned month = static_cast<unsigned>(std::stoi(std::string(t.substr(5, 2))));
    const unsigned day = static_cast<unsigned>(std::stoi(std::string(t.substr(8, 2))));
    // The calendar check refuses days such as 2026-02-29, while 2024-02-29 passes.
    return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}.ok();
}

// Checks one value against its field and returns it in stored form. The messages leave out the
// field's name, because check_record_body files them under it. Relation and user ids are checked
// for shape only here; whether they exist is looked up there.
template <typename J>
Result<SqlValue> check_value(const Field& field, const J& value) {
    // Null is accepted for any kind and stored as NULL; whether the field may be empty is decided
    // by the caller.
    if (value.is_null()) return SqlValue{};
    switch (field.type) {
        case FieldKind::Number: {
            if (!value.is_number()) return fail(Error::Kind::InvalidInput, std::string("must be a number"));
            const double n = value.template get<double>();
            // Both bounds are inclusive: with min 1, the value 1 passes and 0.5 is refused.
            if (field.min && n < *field.min)
                return fail(Error::Kind::InvalidInput, "must be at least " + number_text(*field.min));
            if (field.max && n > *field.max)
                return fail(Error::Kind::InvalidInput, "must be at most " + number_text(*field.max));
            return SqlValue{n};
        }
        case FieldKind::Bool:
            if (!value.is_boolean()) return fail(Error::Kind::InvalidInput, std::string("must be true or false"));
            // SQLite has no boolean type, so 1 and 0 are stored; parse_filter_value uses the same
            // pair.
            return SqlValue{std::int64_t{value.template get<bool>() ? 1 : 0}};
        case FieldKind::Date:
            if (!value.is_string())
                return fail(Error::Kind::InvalidInput, std::string("must be a date, written as text"));
            return SqlValue{QV_TRY(normalise_date(value.template get<std::string>()))};
        case FieldKind::Json:
            // Stored as compact text with members sorted by name, so {"b":1,"a":2} is kept as
            // {"a":2,"b":1}. Bad UTF-8 is replaced, since dump would otherwise throw. A JSON null
            // was turned into NULL above, which is what the .null filter looks for.
            return SqlValue{nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
        case FieldKind::Relation:
        case FieldKind::User: {
            if (!value.is_string() || value.template get<std::string>().empty())
                return fail(Error::Kind::InvalidInput,
                            std::string(field.type == FieldKind::User ? "must be the id of a user"
                                                                      : "must be the id of a record"));
            return SqlValue{value.template get<std::string>()};
        }
        case FieldKind::Text: {
            if (!value.is_string()) return fail(Error::Kind::InvalidInput, std::string("must be text"));
            std::string text = value.template get<std::string>();
            // For text, min and max limit the number of characters, not the value or the bytes.
            const double length = static_cast<double>(base::char_count(text));
            if (field.min && length < *field.min)
                return fail(Error::Kind::InvalidInput, "must be at least " + number_text(*field.min) + " characters");
            if (field.max && length > *field.max)
                return fail(Error::Kind::InvalidInput, "must be at most " + number_text(*field.max) + " characters");
            // A choice has to match exactly, upper and lower case included.
            if (field.choices &&
                std::find(field.choices->begin(), field.choices->end(), text) == field.choices->end()) {
                std::string list;
                for (const auto& c : *field.choices) list += (list.empty() ? "" : ", ") + c;
                return fail(Error::Kind::InvalidInput, "must be one of: " + list);
            }
            return SqlValue{std::move(text)};
        }
    }
    return SqlValue{};
}

Error store_error(const Error& e) { return record_store_failed(e.message); }

// A failed write: a unique clash names the field, anything else is the store's.
Error unique_clash(const Collection& collection, const Error& e) {
    // SQLite's message names the table and column, as in "UNIQUE constraint failed: people.email",
    // and what follows the last point is the field: "email". For an index over several columns
    // that is the last one listed.
    static constexpr std::string_view kPrefix = "UNIQUE constraint failed: ";
    const auto at = e.message.find(kPrefix);
    if (e.kind == Error::Kind::Conflict && at != std::string::npos) {
        std::string rest = e.message.substr(at + kPrefix.size());
        const auto point = rest.rfind('.');
        return record_taken(collection.name, point == std::string::npos ? rest : rest.substr(point + 1));
    }
    return store_error(e);
}

// The pointer leads into the caller's map, so it holds only as long as that collection stays
// there.
Result<const Collection*> find_collection(const Collections& collections, const std::string& name) {
    auto it = collections.find(name);
    if (it == collections.end()) return std::unexpected(record_no_collection(name));
    return &it->second;
}

// Invalid UTF-8 is stopped here because writing such a string out as JSON would throw later, far
// from its cause.
Result<std::string> stored_text(const base::Statement& row, int col) {
    std::string text = row.column_text(col);
    if (!base::is_valid_utf8(text)) return fail(Error::Kind::Database, "a stored text is not valid UTF-8");
    return text;
}

}  // namespace

// Both JSON types go through the one template, so a value is judged alike whichever type holds it.
Result<SqlValue> check_field_value(const Field& field, const nlohmann::ordered_json& value) {
    return check_value(field, value);
}
Result<SqlValue> check_field_value(const Field& field, const nlohmann::json& value) {
    return check_value(field, value);
}

// A day stays as it is; a moment is read to milliseconds and written out anew, so
// 2026-12-11T09:30:00+02:00 and 2026-12-11T07:30:00Z are stored as the same text. Filters pass
// through here too, which is why comparing the stored texts works. A plain day sorts before the
// moments that begin with it.
Result<std::string> normalise_date(std::string_view text) {
    if (is_day(text)) return std::string(text);
    // The separator is checked first, so that a text with anything else after the day is refused
    // without trying to parse it.
    if (text.size() > 10 && (text[10] == 'T' || text[10] == 't' || text[10] == ' ')) {
        if (auto millis = base::parse_rfc3339_millis(text)) return base::format_rfc3339_millis(*millis);
    }
    return fail(Error::Kind::InvalidInput,
                std::string("must be a day (2026-12-11) or a moment (2026-12-11T09:30:00Z)"));
}

// The index counts from 1, as SQLite's parameters do. An empty variant has to be bound as NULL
// explicitly, having no value to pass on.
Status bind_sql_value(base::Statement& st, int index, const SqlValue& value) {
    return std::visit(
        [&](const auto& v) -> Status {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return st.bind_null(index);
            else
                return st.bind(index, v);
        },
        value);
}

// The order is a contract with record_from_row, which reads by position: 0 to 2 for the engine's
// columns, then the fields in the collection's order.
std::string record_columns(const Collection& collection) {
    std::string out = "\"id\", \"created\", \"updated\"";
    for (const auto& f : collection.fields) out += ", " + quote_ident(f.name);
    return out;
}

// Turns the current row into JSON. The row must come from a SELECT of record_columns for this same
// collection, or values end up under the wrong names.
Result<nlohmann::json> record_from_row(const Collection& collection, const base::Statement& row) {
    // Inside the lambda a failure is a plain error; it is turned into a store failure once, after
    // the lambda returns.
    auto read = [&]() -> Result<nlohmann::json> {
        nlohmann::json record = nlohmann::json::object();
        record["id"] = QV_TRY(stored_text(row, 0));
        record["created"] = QV_TRY(stored_text(row, 1));
        record["updated"] = QV_TRY(stored_text(row, 2));
        for (std::size_t i = 0; i < collection.fields.size(); ++i) {
            const Field& f = collection.fields[i];
            const int col = static_cast<int>(3 + i);
            nlohmann::json value;
            switch (row.column_type_code(col)) {
                case base::ColumnType::Null:
                // A blob has no JSON form, so like NULL it leaves the value null.
                case base::ColumnType::Blob: break;
                case base::ColumnType::Integer: {
                    const auto n = row.column_int64(col);
                    // Turns the stored 1 or 0 back into true or false; in other kinds of field an
                    // integer stays a number.
                    value = f.type == FieldKind::Bool ? nlohmann::json(n != 0) : nlohmann::json(n);
                    break;
                }
                case base::ColumnType::Real: {
                    const double d = row.column_double(col);
                    // JSON cannot express infinity, so such a value reads as null.
                    if (!std::isfinite(d)) break;
                    // Numbers are written as doubles, so a whole one is turned back into an
                    // integer here: 3.0 is answered as 3, while 2.5 stays as it is.
                    if (d == std::floor(d) && std::fabs(d) < kExactLimit)
                        value = static_cast<std::int64_t>(d);
                    else
                        value = d;
                    break;
                }
                case base::ColumnType::Text: {
                    std::string text = QV_TRY(stored_text(row, col));
                    if (f.type == FieldKind::Json) {
                        // Text in a json field that does not parse is handed out as a plain
                        // string, so one bad value does not make the record unreadable.
                        if (auto parsed = base::parse_json(text))
                            value = std::move(*parsed);
                        else
                            value = std::move(text);
                    } else {
                        value = std::move(text);
                    }
                    break;
                }
            }
            record[f.name] = std::move(value);
        }
        return record;
    }();
    if (!read) return std::unexpected(store_error(read.error()));
    return std::move(*read);
}

// Checks a whole body and collects the problems of its fields, so the caller hears of them
// together; a failing database lookup ends the check at once. Run it inside the transaction of the
// write, so that the records it finds are still there when the row is written.
Result<CheckedValues> check_record_body(base::Connection& db, const Collection& collection, const nlohmann::json& body,
                                        BodyMode mode) {
    if (!body.is_object()) return std::unexpected(record_refused({{"(body)", "must be a JSON object"}}));
    RecordProblems problems;
    // Refuses keys that cannot be set. These problems do not stop the loop below, which goes on to
    // check the real fields.
    for (const auto& [key, value] : body.items()) {
        if (key == "id" || key == "created" || key == "updated")
            problems[key] = "is kept by the engine and cannot be set";
        else if (!collection.field(key))
            problems[key] = "is not a field of " + collection.name;
    }
    CheckedValues values;
    // Walks the collection's fields, not the body, so the values come out in the collection's
    // order whatever order the body had.
    for (const auto& f : collection.fields) {
        // Starts as null, so on create a field with neither a value nor a default is still checked
        // and written as NULL. On update an absent field is skipped and keeps what it has.
        nlohmann::json value;
        auto member = body.find(f.name);
        if (member != body.end())
            value = *member;
        else if (mode == BodyMode::Update)
            continue;
        else if (f.default_value)
            value = nlohmann::json(*f.default_value);
        // Catches an explicit null on update as well; a required field that an update leaves out
        // never gets this far.
        if (value.is_null() && f.required) {
            problems[f.name] = "is required";
            continue;
        }
        auto stored = check_field_value(f, value);
        if (!stored) {
            problems[f.name] = stored.error().message;
            continue;
        }
        // A null holds no string, so an empty relation or user is not looked up.
        if (auto* id = std::get_if<std::string>(&*stored)) {
            // A relation that names no target collection is accepted without a lookup.
            if (f.type == FieldKind::Relation && f.to) {
                auto found = [&]() -> Result<bool> {
                    auto st = QV_TRY(db.prepare("SELECT 1 FROM " + quote_ident(*f.to) + " WHERE \"id\" = ?1"));
                    QV_TRY(st.bind(1, *id));
                    return st.step();
                }();
                // A lookup that fails says nothing about the value, so it is a store failure and
                // not a problem of the field.
                if (!found) return std::unexpected(store_error(found.error()));
                if (!*found) {
                    problems[f.name] = "there is no record \"" + *id + "\" in " + *f.to;
                    continue;
                }
            } else if (f.type == FieldKind::User) {
                auto found = [&]() -> Result<bool> {
                    auto st = QV_TRY(db.prepare("SELECT 1 FROM \"_users\" WHERE \"id\" = ?1"));
                    QV_TRY(st.bind(1, *id));
                    return st.step();
                }();
                if (!found) return std::unexpected(store_error(found.error()));
                if (!*found) {
                    problems[f.name] = "there is no user \"" + *id + "\"";
                    continue;
                }
            }
        }
        values.emplace_back(f.name, std::move(*stored));
    }
    // One problem is enough to refuse the body; the values that passed are then dropped.
    if (!problems.empty()) return std::unexpected(record_refused(std::move(problems)));
    return values;
}

// Reads one record by id. The writes below use it too, to find the record beforehand and to read
// back what was stored.
Result<nlohmann::json> fetch_record(base::Connection& db, const Collections& collections, const std::string& name,
                                    const std::string& id) {
    const Collection* c = QV_TRY(find_collection(collections, name));
    auto st = db.prepare("SELECT " + record_columns(*c) + " FROM " + quote_ident(name) + " WHERE \"id\" = ?1");
    if (!st) return std::unexpected(store_error(st.error()));
    if (auto bound = st->bind(1, id); !bound) return std::unexpected(store_error(bound.error()));
    auto row = st->step();
    if (!row) return std::unexpected(store_error(row.error()));
    // The statement ran but gave no row, which means there is no such record.
    if (!*row) return std::unexpected(record_not_found(name, id));
    return record_from_row(*c, *st);
}

// Checks, writes, reads back, logs the change and commits, in that order. A return before the
// commit leaves the transaction uncommitted, so a refused or failed insert keeps neither the row
// nor its event.
Result<nlohmann::json> insert_record(base::Connection& db, const Collections& collections, const std::string& name,
                                     const nlohmann::json& body) {
    const Collection* c = QV_TRY(find_collection(collections, name));
    // Begun before the body is checked, so that looking up related records and inserting belong to
    // one transaction.
    auto tx = base::Transaction::begin(db, base::TransactionKind::Deferred);
    if (!tx) return std::unexpected(store_error(tx.error()));
    CheckedValues values = QV_TRY(check_record_body(db, *c, body, BodyMode::Create));
    auto id = new_record_id();
    if (!id) return std::unexpected(store_error(id.error()));
    // Taken once, so that created and updated are equal in a new record.
    const std::string stamp = now_text();
    // The first three placeholders are fixed and the fields follow from ?4, so two values use ?4
    // and ?5. The binding below must count the same way.
    std::string columns = "\"id\", \"created\", \"updated\"", placeholders = "?1, ?2, ?3";
    for (std::size_t i = 0; i < values.size(); ++i) {
        columns += ", " + quote_ident(values[i].first);
        placeholders += ", ?" + std::to_string(i + 4);
    }
    auto written = [&]() -> Status {
        auto st =
            QV_TRY(db.prepare("INSERT INTO " + quote_ident(name) + " (" + columns + ") VALUES (" + placeholders + ")"));
        QV_TRY(st.bind_all(*id, stamp, stamp));
        for (std::size_t i = 0; i < values.size(); ++i)
            QV_TRY(bind_sql_value(st, static_cast<int>(i + 4), values[i].second));
        QV_TRY(st.run());
        return ok();
    }();
    // A unique clash shows up only when the insert runs, and is answered as a taken field.
    if (!written) return std::unexpected(unique_clash(*c, written.error()));
    // Reads the row back, so that the answer and the event carry the stored forms, such as
    // normalised dates, and not the body as it was sent.
    nlohmann::json record = QV_TRY(fetch_record(db, collections, name, *id));
    // Written in the same transaction as the row, so that neither can exist without the other.
    if (auto seq = record_change_event(db, ChangeType::Created, name, *id, record); !seq)
        return std::unexpected(store_error(seq.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(store_error(committed.error()));
    return record;
}

// Changes just the fields the body names. The order of steps is that of insert_record, with a read
// of the record first.
Result<nlohmann::json> change_record(base::Connection& db, const Collections& collections, const std::string& name,
                                     const std::string& id, const nlohmann::json& body) {
    const Collection* c = QV_TRY(find_collection(collections, name));
    auto tx = base::Transaction::begin(db, base::TransactionKind::Deferred);
    if (!tx) return std::unexpected(store_error(tx.error()));
    (void)QV_TRY(fetch_record(db, collections, name, id));
    // The read above has shown that the record exists; an UPDATE that matches no row would succeed
    // silently.
    CheckedValues values = QV_TRY(check_record_body(db, *c, body, BodyMode::Update));
    // The time is always set, so a body without fields still gives a valid statement and moves
    // updated on.
    std::string set = "\"updated\" = ?1";
    for (std::size_t i = 0; i < values.size(); ++i)
        set += ", " + quote_ident(values[i].first) + " = ?" + std::to_string(i + 2);
    // The id takes the place after the time and the fields: with two values, ?1 is the time, ?2
    // and ?3 the fields and ?4 the id.
    const int id_position = static_cast<int>(values.size() + 2);
    auto written = [&]() -> Status {
        auto st = QV_TRY(db.prepare("UPDATE " + quote_ident(name) + " SET " + set + " WHERE \"id\" = ?" +
                                    std::to_string(id_position)));
        QV_TRY(st.bind(1, now_text()));
        for (std::size_t i = 0; i < values.size(); ++i)
            QV_TRY(bind_sql_value(st, static_cast<int>(i + 2), values[i].second));
        QV_TRY(st.bind(id_position, id));
        QV_TRY(st.run());
        return ok();
    }();
    if (!written) return std::unexpected(unique_clash(*c, written.error()));
    // The body may hold a few fields only, so the full record for the answer and the event is read
    // back.
    nlohmann::json record = QV_TRY(fetch_record(db, collections, name, id));
    if (auto seq = record_change_event(db, ChangeType::Updated, name, id, record); !seq)
        return std::unexpected(store_error(seq.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(store_error(committed.error()));
    return record;
}

// Deletes one record and logs the deletion in the same transaction; an unknown id is refused
// before anything is written.
Result<void> remove_record(base::Connection& db, const Collections& collections, const std::string& name,
                           const std::string& id) {
    (void)QV_TRY(find_collection(collections, name));
    auto tx = base::Transaction::begin(db, base::TransactionKind::Deferred);
    if (!tx) return std::unexpected(store_error(tx.error()));
    // Kept for the event, since after the DELETE there is no row left to read.
    nlohmann::json before = QV_TRY(fetch_record(db, collections, name, id));
    auto written = [&]() -> Status {
        auto st = QV_TRY(db.prepare("DELETE FROM " + quote_ident(name) + " WHERE \"id\" = ?1"));
        QV_TRY(st.bind(1, id));
        QV_TRY(st.run());
        QV_TRY(record_change_event(db, ChangeType::Deleted, name, id, before));
        // Committing inside the lambda sends a failing commit through the same error path as the
        // statements.
        return tx->commit();
    }();
    if (!written) return std::unexpected(store_error(written.error()));
    return {};
}

// Takes the name without looking it up among the collections, so an unknown table comes back as
// the database's own error and not as a missing collection.
Result<std::int64_t> count_records(base::Connection& db, const std::string& name) {
    auto st = QV_TRY(db.prepare("SELECT COUNT(*) FROM " + quote_ident(name)));
    QV_TRY(st.step());
    return st.column_int64(0);
}

}  // namespace quorvane::api
