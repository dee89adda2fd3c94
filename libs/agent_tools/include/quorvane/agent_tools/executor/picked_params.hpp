#pragma once
// Arguments of the tools that have no parameter record: each parameter is
// picked from the arguments object by name and used only when it has the
// expected JSON type; anything else counts as absent and the tool takes its
// default. Arguments that are not an object hold no parameters at all.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// The member when it is a JSON string (the empty string included).
std::optional<std::string> picked_string(const nlohmann::json& args, std::string_view name);
// The member when it is a JSON number holding a non-negative integer; a
// fraction (also 10.0), a negative number or any other type is absent.
std::optional<std::uint64_t> picked_count(const nlohmann::json& args, std::string_view name);
// True only when the member is the JSON value true.
bool picked_true(const nlohmann::json& args, std::string_view name);

}  // namespace quorvane::agent_tools
