#pragma once
// The record operations of the API's data routes: each judges the caller by
// the collection's access rules and settles the owner field before the
// engine's own operation runs.
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/access.hpp"
#include "quorvane/api/engine.hpp"

namespace quorvane::api {

// A copy of the collection from the definition in force.
Result<Collection> find_collection(ApiEngine& engine, const std::string& name);

Result<nlohmann::json> read_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                      const std::string& id);
Result<RecordPage> list_records_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                   const QueryPairs& query);
Result<nlohmann::json> create_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                        const nlohmann::json& body);
// Holds the connection lock from the owner check through the write. Answers
// null in place of the record when the read rule keeps it from the caller.
Result<nlohmann::json> update_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                        const std::string& id, const nlohmann::json& changes);
// Answers the record as it was before it went.
Result<nlohmann::json> delete_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                        const std::string& id);

}  // namespace quorvane::api
