#include "quorvane/sdk/cli_switches.hpp"

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::providers";

using Switches = std::map<std::string, bool, std::less<>>;

Result<Switches> decode_switches(const nlohmann::json& document) {
    if (!document.is_object())
        return fail(Error::Kind::InvalidInput, "the CLI provider switches are not a JSON object");
    Switches switches;
    for (const auto& [name, value] : document.items()) {
        if (!value.is_boolean())
            return fail(Error::Kind::InvalidInput, "the CLI provider switch " + name + " is not true or false");
        switches.emplace(name, value.get<bool>());
    }
    return switches;
}

}  // namespace

Result<std::filesystem::path> cli_providers_path() { return quorvane::home_data_dir() / "USER" / "cli-providers.json"; }

Switches read_cli_provider_switches() {
    auto path = cli_providers_path();
    if (!path) return {};
    auto text = base::read_file(*path, base::kDefaultSettingsMaxBytes);
    if (!text) {
        if (text.error().kind == Error::Kind::NotFound) return {};
        if (text.error().kind == Error::Kind::InvalidInput) {  // over the size cap
            (void)base::set_aside_damaged(*path, text.error().message, kLogTarget);
        } else {
            base::logger(kLogTarget)
                ->warn("the CLI provider switches could not be read: {}",
                       base::escape_control_chars(text.error().message));
        }
        return {};
    }
    if (base::trim_unicode_whitespace(*text).empty()) return {};
    auto document = base::parse_json_strict(*text);
    auto switches = document ? decode_switches(*document) : std::unexpected(document.error());
    if (!switches) {
        (void)base::set_aside_damaged(*path, "the CLI provider switches: " + switches.error().message, kLogTarget);
        return {};
    }
    return std::move(*switches);
}

std::optional<std::string> check_provider_switch(std::string_view provider) {
    const auto switches = read_cli_provider_switches();
    const auto it = switches.find(provider);
    const bool on = it != switches.end() ? it->second : provider == "claude_code";
    if (on) return std::nullopt;
    return std::string(provider) + " is switched off (Settings \u2192 Providers)";
}

}  // namespace quorvane::sdk
