#pragma once
// Text forms of the saved-script tools: a parameter value as the script
// sees it, and the name match by which a saved script is picked.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace quorvane::agent_tools {

// (name, value text): a string value without quotes, any other value as
// compact JSON (strings inside an array keep their quotes).
std::pair<std::string, std::string> param_value_text(std::string_view name, const nlohmann::json& value);

// Equal names with ASCII letters compared without regard to case; every
// other byte must match ("Build" and "BUILD" match, "Ä" and "ä" do not).
bool saved_name_matches(std::string_view saved_name, std::string_view requested);

}  // namespace quorvane::agent_tools
