#pragma once
// Records of a project's API: values checked against their fields, rows
// written and read back, each write in one transaction with its change row;
// and the list query with its filters, sort and page. No access checks here
// (guarded forms wrap these for the HTTP service).
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/api/definition.hpp"
#include "quorvane/api/record_ids.hpp"
#include "quorvane/base/sqlite.hpp"

namespace quorvane::api {

// A value as the data database stores it.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

Result<SqlValue> check_field_value(const Field& field, const nlohmann::ordered_json& value);
Result<SqlValue> check_field_value(const Field& field, const nlohmann::json& value);
Result<std::string> normalise_date(std::string_view text);

enum class BodyMode { Create, Update };
using CheckedValues = std::vector<std::pair<std::string, SqlValue>>;
Result<CheckedValues> check_record_body(base::Connection& db, const Collection& collection, const nlohmann::json& body,
                                        BodyMode mode);

std::string record_columns(const Collection& collection);
Result<nlohmann::json> record_from_row(const Collection& collection, const base::Statement& row);

Result<nlohmann::json> fetch_record(base::Connection& db, const Collections& collections, const std::string& name,
                                    const std::string& id);
Result<nlohmann::json> insert_record(base::Connection& db, const Collections& collections, const std::string& name,
                                     const nlohmann::json& body);
Result<nlohmann::json> change_record(base::Connection& db, const Collections& collections, const std::string& name,
                                     const std::string& id, const nlohmann::json& body);
Result<void> remove_record(base::Connection& db, const Collections& collections, const std::string& name,
                           const std::string& id);
Result<std::int64_t> count_records(base::Connection& db, const std::string& name);

// -- list queries --
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordPage {
    std::vector<nlohmann::json> items;
    std::uint32_t page = 1;
    std::uint32_t per_page = 30;
    std::int64_t total = 0;
};

Result<RecordPage> query_records(base::Connection& db, const Collections& collections, const std::string& name,
                                 const QueryPairs& pairs);
Result<SqlValue> parse_filter_value(const std::string& field, FieldKind kind, const std::string& value);
Result<std::uint32_t> page_number(const QueryPairs& pairs, std::string_view key, std::uint32_t fallback);
nlohmann::json page_json(const RecordPage& page);
// The text of page_json(page), written straight from the page.
std::string page_text(const RecordPage& page);

// Binds a stored value to a statement parameter.
Status bind_sql_value(base::Statement& statement, int index, const SqlValue& value);

}  // namespace quorvane::api
