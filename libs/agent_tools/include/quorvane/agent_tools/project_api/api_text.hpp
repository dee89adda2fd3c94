#pragma once
// Pieces of the project API tools that stand apart from their executions:
// the definitions of the two read-only tools api_status and api_endpoints,
// and the text forms in which the tools describe a collection field, an
// endpoint, a filter value and an access word to an agent. All are pure.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvane::agent_tools {

// Category "api", no parameters.
ToolDefinition api_status_definition();
ToolDefinition api_endpoints_definition();

// A collection field as one line: «title text, required, max 120»,
// «owner relation -> users», «status text, one of a/b, default "pending"».
// A missing name or type shows "?".
std::string field_line(const nlohmann::json& field);

// «GET POST /checkout»; without methods just the path; "?" for a missing path.
std::string endpoint_line(const nlohmann::json& endpoint);

// A string as it is, an array as its elements' texts joined by "," (nested
// arrays flattened the same way), anything else as compact JSON.
std::string filter_value_text(const nlohmann::json& value);

// "owner" -> "the record's owner", "signed_in" -> "anyone signed in",
// "anyone", "nobody", "role:X" -> "users with the role X"; any other word as
// it is; nothing for a value that is not a string.
std::optional<std::string> access_phrase(const nlohmann::json& word);

}  // namespace quorvane::agent_tools
