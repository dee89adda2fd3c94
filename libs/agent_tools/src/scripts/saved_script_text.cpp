/*
 * Turns parameter values into text and compares saved script names without regard to ASCII case.
 */
#include "quorvane/agent_tools/scripts/saved_script_text.hpp"

#include <quorvane/base/text.hpp>

namespace quorvane::agent_tools {

std::pair<std::string, std::string> param_value_text(std::string_view name, const nlohmann::json& value) {
    // Strings keep their text without JSON quotes; 8080 becomes "8080". Invalid UTF-8 is replaced,
    // because a strict dump would throw.
    return {std::string(name), value.is_string()
                                   ? value.get<std::string>()
                                   : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

bool saved_name_matches(std::string_view saved_name, std::string_view requested) {
    return base::iequals_ascii(saved_name, requested);
}

}  // namespace quorvane::agent_tools
