/*
 * Turns grep matches into JSON, a match building its value from those of its context lines and
 * enclosing symbol.
 */
#include "quorvane/agent_tools/codebase/grep_match.hpp"

namespace quorvane::agent_tools {
namespace {

nlohmann::json lines_json(const std::vector<GrepContextLine>& lines) {
    // Starts as an explicit array, so no lines gives [] where a default-constructed value would
    // give null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& line : lines) out.push_back(line.to_json());
    return out;
}

}  // namespace

nlohmann::json GrepContextLine::to_json() const { return nlohmann::json{{"line", line}, {"text", text}}; }

nlohmann::json EnclosingSymbol::to_json() const { return nlohmann::json{{"kind", kind}, {"name", name}}; }

nlohmann::json GrepMatch::to_json() const {
    nlohmann::json out{
        {"after", lines_json(after)},
        {"before", lines_json(before)},
        {"col", col ? nlohmann::json(*col) : nlohmann::json(nullptr)},
        {"enclosing_symbol", enclosing_symbol ? enclosing_symbol->to_json() : nlohmann::json(nullptr)},
        {"line", line},
        {"path", path},
        {"text", text},
    };
    // Absent, unlike the null of an unset col: the search sets it just for a shortened line, where
    // col still counts bytes from 1 in the full line.
    if (text_col) out["text_col"] = *text_col;
    return out;
}

}  // namespace quorvane::agent_tools
