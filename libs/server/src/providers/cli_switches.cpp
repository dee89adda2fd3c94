/*
 * Saves the on/off switches of the CLI providers and, if the matching switch is on, hands out the
 * stored anthropic key for Claude Code. Saving ends by passing the new switches on to the sdk.
 */
#include "quorvane/server/providers/cli_switches.hpp"

#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/settings_file.hpp"

namespace quorvane::server {

using Switches = std::map<std::string, bool, std::less<>>;

Status save_cli_providers(const Switches& switches) {
    const auto path = QV_TRY(cli_providers_path());
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [name, on] : switches) document[name] = on;
    const std::string text = QV_TRY(settings::pretty_json(document, "the CLI provider switches"));
    // The check comes before the write so a refusal leaves the file untouched; the sdk is told
    // only after the write succeeded.
    QV_TRY(sdk::check_cli_providers_replaceable());
    QV_TRY(settings::replace(path, text));
    sdk::cli_provider_switches_saved(switches);
    return {};
}

// save_cli_providers does not take this lock itself.
std::mutex& cli_providers_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string> claude_code_credentials() {
    const Switches switches = read_cli_provider_switches();
    const auto on = switches.find("claude_code:api_key");
    if (on == switches.end() || !on->second) return std::nullopt;
    auto connection = find_provider_connection("anthropic");
    if (!connection || !*connection) return std::nullopt;
    // The trimmed view points into `connection`, hence the string copy on return.
    const std::string_view key = base::trim_unicode_whitespace((*connection)->api_key);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

}  // namespace quorvane::server
