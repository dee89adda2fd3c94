#pragma once
// The project API tools' texts about the API itself: its status, sign-in,
// collections, fields, access rules, endpoints and what an apply did. Each
// reads the door's JSON tolerantly (a missing or mistyped member takes its
// default) and never fails.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

nlohmann::json text_answer(std::string text);

std::string status_report_text(const nlohmann::json& status);
std::string sign_in_report_line(const nlohmann::json& status);
std::string collection_report_line(const nlohmann::json& collection);
// = field_line (api_text.hpp).
std::string field_report_line(const nlohmann::json& field);
// "{label}: {the rule's words}".
std::string access_report_line(const nlohmann::json& access, std::string_view key, std::string_view label);
// The collections without access rules (access null or missing).
std::vector<std::string> open_collection_names(const nlohmann::json& collections);
std::string endpoint_report_line(const nlohmann::json& endpoint);
// "Applied:\n  …" and "HELD, because it deletes data …:\n  …", when they have steps.
std::vector<std::string> apply_report(const nlohmann::json& outcome);

// "s" unless the count is exactly 1.
inline std::string_view plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

}  // namespace quorvane::agent_tools
