/*
 * Reads which native tools the user switched off and turns those names into Claude Code's own. The
 * settings file is read afresh on each call, and nothing is cached. Whatever can't be read counts
 * as no tool switched off, with a warning unless the file is merely absent, blank or without a
 * list.
 */
#include "quorvane/sdk/native_tool_switches.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

namespace {

auto log() { return base::logger("quorvane_sdk::runner"); }

// Claude Code's tools under the Studio's names, as the agent runner maps them.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 2>>, 6> kClaudeTools{{
    {"write_file", {"Write", ""}},
    {"edit_file", {"Edit", "MultiEdit"}},
    {"read_file", {"Read", ""}},
    {"run_command", {"Bash", ""}},
    {"code_grep", {"Grep", ""}},
    {"list_dir", {"Glob", "LS"}},
}};

}  // namespace

std::filesystem::path native_tool_switches_path() { return quorvane::home_data_dir() / "USER" / "agent-tools.json"; }

std::vector<std::string> switched_off_native_tools() {
    const std::filesystem::path path = native_tool_switches_path();
    auto text = base::read_file(path, base::kDefaultSettingsMaxBytes);
    if (!text) {
        // A missing file is the normal state before anything is switched off, so it passes without
        // a warning.
        if (text.error().kind != Error::Kind::NotFound)
            log()->warn("the native tool switches were not read, none is switched off: {}",
                        base::escape_control_chars(text.error().message));
        return {};
    }
    if (base::trim_unicode_whitespace(*text).empty()) return {};
    auto document = base::parse_json_strict(*text);
    const nlohmann::json* disabled = nullptr;
    if (document && document->is_object()) {
        const auto it = document->find("disabled");
        if (it == document->end()) return {};
        if (it->is_array()) disabled = &*it;
    }
    // Reached when the text isn't strict JSON, isn't an object, or holds a "disabled" that is not
    // an array.
    if (!disabled) {
        log()->warn("{} does not read as the native tool switches; none is switched off",
                    base::escape_control_chars(path.string()));
        return {};
    }
    std::vector<std::string> names;
    for (const auto& name : *disabled) {
        // Entries that aren't strings are dropped one by one: ["write_file", 3] gives just
        // "write_file".
        if (name.is_string()) names.push_back(name.get<std::string>());
    }
    return names;
}

// Keeps the order of `names` and lists a tool once: list_dir, edit_file, list_dir gives Glob, LS,
// Edit, MultiEdit. Names not in the table are passed over.
std::vector<std::string> claude_code_tools_for(const std::vector<std::string>& names) {
    std::vector<std::string> tools;
    for (const std::string& name : names) {
        const auto found = std::find_if(kClaudeTools.begin(), kClaudeTools.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        if (found == kClaudeTools.end()) continue;
        for (std::string_view tool : found->second) {
            // The empty string fills the second slot of a one-tool entry and must not come out as
            // a tool name.
            if (!tool.empty() && std::find(tools.begin(), tools.end(), tool) == tools.end()) tools.emplace_back(tool);
        }
    }
    return tools;
}

}  // namespace quorvane::sdk
