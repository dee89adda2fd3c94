/*
 * Brings a SQLite database in line with the declared collections. plan_schema compares the live
 * tables, columns and unique indexes with the declarations and yields ordered steps plus a list of
 * type conflicts that block the whole apply. apply_plan makes that plan itself, then runs the
 * steps in one transaction, logs each one to "_changes", and holds back steps that delete data
 * unless the caller allows them. The JSON functions at the end turn plans and outcomes into
 * replies.
 */
#include "quorvane/api/schema.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "quorvane/api/events.hpp"
#include "quorvane/api/record_ids.hpp"
#include "quorvane/api/records.hpp"
#include "quorvane/api/sql.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace {

// Name and type stand as the table declares them, letter case included, so comparisons go through
// ascii_lower.
struct LiveColumn {
    std::string name;
    std::string type;
};

// A unique index of the engine ("u_" names): its table and its one column.
struct UniqueIndex {
    std::string name;
    std::string table;
    std::string column;
};

// Leaves out tables whose names start with an underscore or "sqlite_". The map is sorted by name,
// which gives plan_schema a stable order for dropping tables.
struct LiveSchema {
    std::map<std::string, std::vector<LiveColumn>> tables;
    std::vector<UniqueIndex> unique_indexes;
};

// SQLite matches column names without regard to ASCII case, and this does the same. Bytes outside
// A to Z pass through unchanged, whatever the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The unique indexes are told apart by their table and column, not by their
// names alone: "u_order_items_sku" reads the same for order.items_sku and for
// order_items.sku.
Result<std::vector<UniqueIndex>> read_unique_indexes(base::Connection& db) {
    std::vector<UniqueIndex> found;
    // A bare underscore in LIKE matches any one character, so it is escaped; without that an index
    // named "uxa" would be taken for one of the engine's.
    auto indexes = QV_TRY(
        db.prepare("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'u\\_%' ESCAPE '\\'"));
    while (QV_TRY(indexes.step())) found.push_back({indexes.column_text(0), indexes.column_text(1), {}});
    std::vector<UniqueIndex> out;
    for (auto& index : found) {
        // Column 2 of index_info is the name of the indexed column.
        auto info = QV_TRY(db.prepare("PRAGMA index_info(" + quote_ident(index.name) + ")"));
        std::vector<std::string> columns;
        while (QV_TRY(info.step())) columns.push_back(info.column_text(2));
        // An index over several columns does not make a single field unique, so it is neither
        // matched to a field nor dropped with one.
        if (columns.size() != 1) continue;
        index.column = std::move(columns.front());
        out.push_back(std::move(index));
    }
    return out;
}

Result<LiveSchema> read_live_schema(base::Connection& db) {
    LiveSchema live;
    // The second pattern hides the engine's own tables, such as "_users" and "_changes". If they
    // were listed, plan_schema would find no collection for them and plan to drop them.
    auto tables = QV_TRY(db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT "
        "LIKE '\\_%' ESCAPE '\\'"));
    std::vector<std::string> names;
    while (QV_TRY(tables.step())) names.push_back(tables.column_text(0));
    for (const auto& name : names) {
        // In table_info, column 1 is the name and column 2 the declared type.
        auto info = QV_TRY(db.prepare("PRAGMA table_info(" + quote_ident(name) + ")"));
        auto& columns = live.tables[name];
        while (QV_TRY(info.step())) columns.push_back({info.column_text(1), info.column_text(2)});
    }
    live.unique_indexes = QV_TRY(read_unique_indexes(db));
    return live;
}

// The table name must match exactly, while the column name may differ in ASCII case.
bool indexes_column(const UniqueIndex& index, const std::string& table, const std::string& column) {
    return index.table == table && ascii_lower(index.column) == ascii_lower(column);
}

// Drops the unique indexes on one column, whatever their names.
Status drop_unique_indexes(base::Connection& db, const std::string& table, const std::string& column) {
    // The indexes are gathered into a vector before the first drop, so the catalog is not being
    // read while it changes.
    for (const auto& index : QV_TRY(read_unique_indexes(db)))
        if (indexes_column(index, table, column)) QV_TRY(db.exec("DROP INDEX IF EXISTS " + quote_ident(index.name)));
    return ok();
}

// A default clause's literal: integers as digits, reals with a point or an
// exponent, texts quoted with inner quotes doubled.
std::string default_literal(const SqlValue& value) {
    if (auto i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&value)) {
        std::string text = nlohmann::json(*d).dump();  // shortest form that reads back
        const double magnitude = std::fabs(*d);
        // Zero is excluded because its magnitude is below 1e-4 and would otherwise take the
        // exponent form.
        if (*d != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
            // exponent form without nlohmann's "+" and leading zeros: 1e16, 1e-5
            char buf[64];
            // Tries one significant digit first and stops at the shortest text that reads back as
            // the same double; 17 digits are enough for any finite one. 1.5e20 fails with one
            // digit and passes with two, as "1.5e+20", which ends up as "1.5e20".
            for (int precision = 1; precision <= 17; ++precision) {
                std::snprintf(buf, sizeof buf, "%.*e", precision - 1, *d);
                if (std::strtod(buf, nullptr) == *d) break;
            }
            std::string e(buf);
            const auto at = e.find('e');
            std::string mantissa = e.substr(0, at), exponent = e.substr(at + 1);
            if (mantissa.find('.') != std::string::npos) {
                while (mantissa.back() == '0') mantissa.pop_back();
                if (mantissa.back() == '.') mantissa.pop_back();
            }
            const bool negative = exponent[0] == '-';
            // Skips the sign and the zero padding: for "-05" the first other character is at index
            // 2, leaving "5", and the minus is put back to give "-5".
            std::size_t digits = exponent.find_first_not_of("+-0");
            exponent =
                (negative ? "-" : "") + (digits == std::string::npos ? std::string("0") : exponent.substr(digits));
            return mantissa + "e" + exponent;
        }
        // Without a point or exponent SQL would read the literal as an integer.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        return text;
    }
    if (auto s = std::get_if<std::string>(&value)) {
        std::string out = "'";
        for (char c : *s) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return out + "'";
    }
    // A null value ends here with empty text. run_step filters nulls out first, so that no DEFAULT
    // is left without a literal.
    return {};
}

// Runs one planned step inside the transaction that apply_plan holds. Create and add steps look
// the collection up in the same map the plan was made from, so at() and field() find it; drop
// steps use just the names, since what they drop may no longer be declared.
Status run_step(base::Connection& db, const Collections& collections, const PlanStep& step) {
    const std::string table = quote_ident(step.collection);
    switch (step.kind) {
        case StepKind::CreateCollection: {
            const Collection& c = collections.at(step.collection);
            std::vector<std::string> columns{"\"id\" TEXT PRIMARY KEY NOT NULL", "\"created\" TEXT NOT NULL",
                                             "\"updated\" TEXT NOT NULL"};
            column_sql(c.fields, columns);
            std::string list;
            for (const auto& col : columns) list += (list.empty() ? "" : ", ") + col;
            QV_TRY(db.exec("CREATE TABLE " + table + " (" + list + ")"));
            // A new table gets a single CreateCollection step and no AddUnique steps, so its
            // unique indexes have to be made here.
            for (const auto& f : c.fields)
                if (f.unique) QV_TRY(add_unique_index(db, c.name, f.name));
            return ok();
        }
        case StepKind::AddField: {
            const Field* f = collections.at(step.collection).field(step.field);
            std::string clause;
            if (f->default_value && !f->default_value->is_null()) {
                // A default that fails the field's check, or comes out as null, adds no clause,
                // and existing rows then read NULL in the new column.
                if (auto value = check_field_value(*f, *f->default_value);
                    value && !std::holds_alternative<std::monostate>(*value))
                    clause = " DEFAULT " + default_literal(*value);
            }
            // SQLite cannot add a column with a UNIQUE constraint, so uniqueness comes from a
            // separate AddUnique step that follows this one.
            return db.exec("ALTER TABLE " + table + " ADD COLUMN " + quote_ident(f->name) + " " + column_type(f->type) +
                           clause);
        }
        // Fails if stored rows already hold the same non-null value twice, and that ends the whole
        // apply.
        case StepKind::AddUnique: return add_unique_index(db, step.collection, step.field);
        case StepKind::DropUnique: return drop_unique_indexes(db, step.collection, step.field);
        case StepKind::DropField:
            // SQLite refuses to drop a column that an index still names.
            QV_TRY(drop_unique_indexes(db, step.collection, step.field));
            // Only some fields have a list index, hence IF EXISTS.
            QV_TRY(db.exec("DROP INDEX IF EXISTS " + quote_ident(list_index_name(step.collection, step.field))));
            return db.exec("ALTER TABLE " + table + " DROP COLUMN " + quote_ident(step.field));
        // SQLite removes a table's indexes together with it, so none need dropping first.
        case StepKind::DropCollection: return db.exec("DROP TABLE " + table);
    }
    return ok();
}

Error store_failed(const Error& e) { return apply_store_failed(e); }

}  // namespace

// These names go out in the JSON that step_json builds, so changing one changes what its readers
// see.
const char* step_kind_name(StepKind kind) {
    switch (kind) {
        case StepKind::CreateCollection: return "create_collection";
        case StepKind::AddField: return "add_field";
        case StepKind::AddUnique: return "add_unique";
        case StepKind::DropUnique: return "drop_unique";
        case StepKind::DropField: return "drop_field";
        case StepKind::DropCollection: return "drop_collection";
    }
    return "create_collection";
}

// True for the steps that lose stored data, which apply_plan holds back unless told otherwise.
// DropUnique is not among them, since it removes an index and leaves the values in place.
bool is_delete_step(StepKind kind) { return kind == StepKind::DropField || kind == StepKind::DropCollection; }

// The wording ends up in the "_changes" table and in the error for a failed step. Collection steps
// carry an empty field, so they do not use cf.
std::string step_text(const PlanStep& s) {
    const std::string cf = s.collection + "." + s.field;
    switch (s.kind) {
        case StepKind::CreateCollection: return "create the collection " + s.collection;
        case StepKind::AddField: return "add the field " + cf;
        case StepKind::AddUnique: return "make " + cf + " unique";
        case StepKind::DropUnique: return "stop " + cf + " being unique";
        case StepKind::DropField: return "delete the field " + cf + " and its data";
        case StepKind::DropCollection: return "delete the collection " + s.collection + " and its records";
    }
    return {};
}

std::string unique_index_name(const std::string& collection, const std::string& field) {
    return "u_" + collection + "_" + field;
}

Status add_unique_index(base::Connection& db, const std::string& collection, const std::string& field) {
    // The usual name, unless another table's index has it already; a dot
    // cannot occur in a collection or field name, so the other form is free.
    std::string name = unique_index_name(collection, field);
    // The indexes are read afresh on each call, so names taken by earlier steps of the same apply
    // are seen too.
    for (const auto& index : QV_TRY(read_unique_indexes(db)))
        if (index.name == name) name = "u_" + collection + "." + field;
    return db.exec("CREATE UNIQUE INDEX " + quote_ident(name) + " ON " + quote_ident(collection) + " (" +
                   quote_ident(field) + ")");
}

// A dot cannot occur in a collection or field name, so these never meet a
// unique index's name or each other.
std::string list_index_name(const std::string& collection, const std::string& field) {
    return "list." + collection + "." + field;
}

// Runs on each apply, for old and new collections alike; IF NOT EXISTS makes a repeat harmless.
Status add_list_indexes(base::Connection& db, const Collection& collection) {
    const std::string table = quote_ident(collection.name);
    QV_TRY(db.exec("CREATE INDEX IF NOT EXISTS " + quote_ident(list_index_name(collection.name, "created")) + " ON " +
                   table + " (\"created\")"));
    for (const auto& f : collection.fields) {
        if (f.type != FieldKind::Relation && f.type != FieldKind::User) continue;
        // With the field first and "created" second, the rows that share one relation or user
        // value can be read in order of creation without a sort.
        QV_TRY(db.exec("CREATE INDEX IF NOT EXISTS " + quote_ident(list_index_name(collection.name, f.name)) + " ON " +
                       table + " (" + quote_ident(f.name) + ", \"created\")"));
    }
    return ok();
}

// IF NOT EXISTS leaves a table that is already there as it is, so a column added to these
// statements does not reach existing databases.
Status create_account_tables(base::Connection& db) {
    return db.exec(
        "CREATE TABLE IF NOT EXISTS \"_users\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"email\" TEXT NOT NULL UNIQUE, "
        "\"password\" TEXT NOT NULL, \"role\" TEXT NOT NULL, \"created\" TEXT NOT NULL, \"updated\" TEXT NOT NULL, "
        "\"last_sign_in\" TEXT);"
        "CREATE TABLE IF NOT EXISTS \"_sessions\" (\"token\" TEXT PRIMARY KEY NOT NULL, \"user\" TEXT NOT NULL, "
        "\"created\" TEXT NOT NULL, \"expires\" TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS \"_sessions_user\" ON \"_sessions\" (\"user\");");
}

// Only reads the database. Within a table, added fields and index changes come before dropped
// fields, and undeclared tables are dropped last of all.
Result<Plan> plan_schema(base::Connection& db, const Collections& collections) {
    LiveSchema live = QV_TRY(read_live_schema(db));
    auto has_index = [&](const std::string& table, const std::string& column) {
        return std::any_of(live.unique_indexes.begin(), live.unique_indexes.end(),
                           [&](const UniqueIndex& index) { return indexes_column(index, table, column); });
    };
    Plan plan;
    for (const auto& [name, c] : collections) {
        auto table = live.tables.find(name);
        if (table == live.tables.end()) {
            // No field is compared for a missing table, because run_step creates its columns and
            // unique indexes in one go.
            plan.steps.push_back({StepKind::CreateCollection, name, {}});
            continue;
        }
        const auto& columns = table->second;
        for (const auto& f : c.fields) {
            const std::string lower = ascii_lower(f.name);
            auto column = std::find_if(columns.begin(), columns.end(),
                                       [&](const LiveColumn& col) { return ascii_lower(col.name) == lower; });
            if (column != columns.end()) {
                // The loop goes on after a conflict, so one plan reports all mismatched fields
                // together.
                if (ascii_lower(column->type) != ascii_lower(column_type(f.type)))
                    plan.blocked.push_back(name + "." + f.name + " is now a " + field_kind_name(f.type) +
                                           " field, but its data is stored as " + ascii_lower(column->type) +
                                           ". The engine does not convert stored data: add a field with a new name, "
                                           "or delete this one first (its data goes) and add it again.");
            } else {
                plan.steps.push_back({StepKind::AddField, name, f.name});
            }
            const bool indexed = has_index(name, f.name);
            // Comes after the AddField step because the index needs its column: a new unique field
            // yields two steps, add and then make unique.
            if (f.unique && !indexed) plan.steps.push_back({StepKind::AddUnique, name, f.name});
            if (!f.unique && indexed) plan.steps.push_back({StepKind::DropUnique, name, f.name});
        }
        std::vector<std::string> stored;
        for (const auto& col : columns) stored.push_back(col.name);
        // Sorted so that the order of the drops does not depend on the order of columns in the
        // table.
        std::sort(stored.begin(), stored.end());
        for (const auto& col : stored) {
            // These three are made by CreateCollection and are not looked up among the declared
            // fields, so without this check they could be planned for deletion.
            if (col == "id" || col == "created" || col == "updated") continue;
            const std::string lower = ascii_lower(col);
            // Ignoring case keeps the data when a field changes from "Title" to "title": the
            // column is neither added nor dropped.
            const bool named = std::any_of(c.fields.begin(), c.fields.end(),
                                           [&](const Field& f) { return ascii_lower(f.name) == lower; });
            if (!named) plan.steps.push_back({StepKind::DropField, name, col});
        }
    }
    for (const auto& [table, columns] : live.tables)
        if (!collections.contains(table)) plan.steps.push_back({StepKind::DropCollection, table, {}});
    return plan;
}

// Applies the whole plan or nothing, apart from held deletions, which are reported in the outcome
// and do not count as a failure. An empty plan still creates the engine's own tables and the list
// indexes.
Result<ApplyOutcome> apply_plan(base::Connection& db, const Collections& collections, bool allow_delete) {
    auto planned = plan_schema(db, collections);
    if (!planned) return std::unexpected(store_failed(planned.error()));
    // A single blocked field stops everything here, before the transaction begins and before
    // anything is written.
    if (!planned->blocked.empty()) return std::unexpected(apply_blocked(planned->blocked));
    auto tx = base::Transaction::begin(db, base::TransactionKind::Deferred);
    if (!tx) return std::unexpected(store_failed(tx.error()));
    // Runs before the steps because each of them is logged to "_changes". The lambda catches what
    // QV_TRY returns, so the error can still go through store_failed.
    auto setup = [&]() -> Status {
        QV_TRY(db.exec("CREATE TABLE IF NOT EXISTS \"_changes\" (\"at\" TEXT NOT NULL, \"change\" TEXT NOT NULL)"));
        QV_TRY(create_events_table(db));
        return create_account_tables(db);
    }();
    if (!setup) return std::unexpected(store_failed(setup.error()));
    ApplyOutcome outcome;
    for (const auto& step : planned->steps) {
        // The column or table stays in place and is planned again next time, until deletion is
        // allowed or it is declared again.
        if (is_delete_step(step.kind) && !allow_delete) {
            outcome.held.push_back(step);
            continue;
        }
        if (auto ran = run_step(db, collections, step); !ran)
            return std::unexpected(apply_step_failed(step_text(step), ran.error().message));
        // The log row shares the step's transaction, so "_changes" does not record a step that was
        // never committed.
        auto logged = [&]() -> Status {
            auto st = QV_TRY(db.prepare("INSERT INTO \"_changes\" (\"at\", \"change\") VALUES (?1, ?2)"));
            QV_TRY(st.bind_all(now_text(), step_text(step)));
            QV_TRY(st.run());
            return ok();
        }();
        if (!logged) return std::unexpected(store_failed(logged.error()));
        outcome.done.push_back(step);
    }
    // Has to wait for the steps, which may have just created the tables and columns these indexes
    // name.
    for (const auto& [name, collection] : collections)
        if (auto indexed = add_list_indexes(db, collection); !indexed)
            return std::unexpected(store_failed(indexed.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(store_failed(committed.error()));
    return outcome;
}

nlohmann::json step_json(const PlanStep& step) {
    nlohmann::json out{{"step", step_kind_name(step.kind)}, {"collection", step.collection}};
    // Steps on a whole collection have no field, so the key is left out rather than sent empty.
    if (step.kind != StepKind::CreateCollection && step.kind != StepKind::DropCollection) out["field"] = step.field;
    return out;
}

nlohmann::json plan_json(const Plan& plan) {
    // Made an array from the start, since a default json value is null and an empty plan should
    // read as [].
    auto steps = nlohmann::json::array();
    for (const auto& s : plan.steps) steps.push_back(step_json(s));
    return nlohmann::json{{"steps", std::move(steps)}, {"blocked", plan.blocked}};
}

nlohmann::json apply_outcome_json(const ApplyOutcome& outcome) {
    auto done = nlohmann::json::array(), held = nlohmann::json::array();
    for (const auto& s : outcome.done) done.push_back(step_json(s));
    for (const auto& s : outcome.held) held.push_back(step_json(s));
    return nlohmann::json{{"done", std::move(done)}, {"held", std::move(held)}};
}

}  // namespace quorvane::api
