#include "quorvane/vizede/bindings.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fmt/format.h>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/doors.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/sdk/cli_switches.hpp"
#include "quorvane/vizede/paths.hpp"

namespace quorvane::vizede {
namespace {

using tasks::TaskReason;

constexpr std::string_view kClaudeCode = "claude_code:";
constexpr std::string_view kCodex = "acp:codex:";
constexpr std::uint64_t kSettingsFileMaxBytes = 16 * 1024 * 1024;
constexpr auto kBridgeLimit = std::chrono::seconds(10);

std::optional<std::string> nonempty_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

bool process_gone(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::filesystem::path user_file(const char* name) { return studio_home_dir() / "USER" / name; }

}  // namespace

quorvane::Result<std::optional<ModelBinding>> load_provider_binding(const std::string& text,
                                                                    const std::string& model_id) {
    const auto colon = model_id.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == model_id.size()) return std::nullopt;
    const std::string kind = model_id.substr(0, colon);
    auto parsed = base::parse_json(text);
    if (!parsed) return fail(tasks::runner_error("providers.json is not valid JSON: " + parsed.error().message));
    if (!parsed->is_array()) return std::nullopt;
    for (const auto& entry : *parsed) {
        if (!entry.is_object()) continue;
        auto entry_kind = entry.find("kind");
        if (entry_kind == entry.end() || !entry_kind->is_string() || entry_kind->get_ref<const std::string&>() != kind)
            continue;
        ModelBinding binding;
        for (const char* key : {"base_url", "api_key"}) {
            auto value = nonempty_string(entry, key);
            if (!value) return fail(tasks::runner_error(fmt::format("provider \"{}\" is missing \"{}\"", kind, key)));
            (std::string_view(key) == "base_url" ? binding.base_url : binding.api_key) = *value;
        }
        binding.model_id = model_id.substr(colon + 1);
        binding.protocol = nonempty_string(entry, "protocol");
        return binding;
    }
    return std::nullopt;
}

quorvane::Result<ModelBinding> load_custom_models(const std::string& text, const std::string& model_id) {
    auto parsed = base::parse_json(text);
    if (!parsed) return fail(tasks::runner_error("custom-models.json is not valid JSON: " + parsed.error().message));
    if (!parsed->is_array()) return fail(tasks::runner_error("custom-models.json is not a list"));
    for (const auto& entry : *parsed) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != model_id) continue;
        ModelBinding binding;
        for (const char* key : {"base_url", "api_key", "model_id"}) {
            auto value = nonempty_string(entry, key);
            if (!value)
                return fail(tasks::runner_error(fmt::format("custom model \"{}\" is missing \"{}\"", model_id, key)));
            const std::string_view k = key;
            (k == "base_url" ? binding.base_url : k == "api_key" ? binding.api_key : binding.model_id) = *value;
        }
        binding.protocol = nonempty_string(entry, "protocol");
        return binding;
    }
    return fail(tasks::runner_error(fmt::format(
        "model \"{}\" is not in custom-models.json — was it removed from your Quorvane models?", model_id)));
}

quorvane::Result<ModelBinding> bridge_model_binding(const std::string& model_id) {
    struct Found {
        std::filesystem::path path;
        core::Door door;
        std::optional<std::filesystem::file_time_type> time;
    };
    std::vector<Found> doors;
    for (auto& [path, door] : core::list_doors()) {
        std::error_code code;
        auto time = std::filesystem::last_write_time(path, code);
        doors.push_back({path, door, code ? std::nullopt : std::optional(time)});
    }
    std::stable_sort(doors.begin(), doors.end(), [](const Found& a, const Found& b) {
        if (a.time && b.time) return *a.time > *b.time;
        return a.time.has_value() && !b.time.has_value();
    });

    net::ClientOptions options;
    options.timeouts.connect = kBridgeLimit;
    options.timeouts.total = kBridgeLimit;
    options.follow_redirects = false;
    const net::HttpClient client(options);
    std::optional<std::string> remembered;
    for (const auto& found : doors) {
        auto request = net::ClientRequest::get(fmt::format("http://127.0.0.1:{}/api/bridge/binding?model={}",
                                                           found.door.port, agent_tools::percent_encode(model_id)));
        if (found.door.token) request.headers.set("x-quorvane-token", *found.door.token);
        auto reply = client.send(request);
        if (!reply) {
            // Only a server that is gone loses its door: a refused connection
            // or a process that no longer exists. A slow answer keeps it.
            const bool gone =
                reply.error().kind != Error::Kind::Timeout &&
                (process_gone(found.door.pid) || reply.error().message.find("onnect") != std::string::npos);
            if (gone) {
                std::error_code ignored;
                std::filesystem::remove(found.path, ignored);
            }
            continue;
        }
        auto body = base::parse_json(reply->body);
        const nlohmann::json value = body ? *body : nlohmann::json();
        std::optional<std::string> error_message;
        if (value.is_object() && value.contains("error") && value["error"].is_object() &&
            value["error"].contains("message") && value["error"]["message"].is_string())
            error_message = value["error"]["message"].get<std::string>();
        const std::string message = error_message.value_or(fmt::format("HTTP {}", reply->status));
        if (reply->status == 200) {
            ModelBinding binding;
            auto base_url = value.is_object() ? nonempty_string(value, "base_url") : std::nullopt;
            auto api_key = value.is_object() ? nonempty_string(value, "api_key") : std::nullopt;
            auto id = value.is_object() ? nonempty_string(value, "model_id") : std::nullopt;
            if (!base_url || !api_key || !id)
                return fail(
                    tasks::runner_error(fmt::format("the model bridge's binding for \"{}\" is incomplete", model_id)));
            return ModelBinding{*base_url, *api_key, *id, std::nullopt};
        }
        if (reply->status == 401 || reply->status == 403) {
            remembered = fmt::format("a server refused this daemon (HTTP {})", reply->status);
            continue;
        }
        if (reply->status == 404 && error_message) return fail(tasks::runner_error(*error_message));
        remembered = message;
    }
    if (remembered)
        return fail(
            tasks::runner_error(fmt::format("cannot reach the model bridge for \"{}\": {}", model_id, *remembered)));
    return fail(tasks::runner_error("the Quorvane Studio is not running"));
}

quorvane::Result<std::optional<ModelBinding>> resolve_model_binding(const std::string& model, bool use_bridge) {
    if (auto providers = base::read_file(user_file("providers.json"), kSettingsFileMaxBytes)) {
        auto found = QV_TRY(load_provider_binding(*providers, model));
        if (found) return found;
    }
    if (model.starts_with("acp:")) {
        if (!use_bridge) return std::nullopt;
        return QV_TRY(bridge_model_binding(model));
    }
    const auto path = user_file("custom-models.json");
    auto text = base::read_file(path, kSettingsFileMaxBytes);
    if (!text) return fail(tasks::runner_error(fmt::format("cannot read {}: {}", path.string(), text.error().message)));
    return QV_TRY(load_custom_models(*text, model));
}

quorvane::Result<ModelBinding> resolve_model_binding(const std::string& model) {
    auto found = QV_TRY(resolve_model_binding(model, true));
    return std::move(*found);
}

quorvane::Result<AgentTaskPayload> parse_agent_task_payload(const nlohmann::json& payload) {
    AgentTaskPayload out;
    const nlohmann::json object = payload.is_object() ? payload : nlohmann::json::object();
    auto prompt = object.find("prompt");
    if (prompt != object.end() && prompt->is_string())
        out.prompt = std::string(base::trim_unicode_whitespace(prompt->get_ref<const std::string&>()));
    if (out.prompt.empty()) return fail(tasks::runner_error("agent payload requires a non-empty \"prompt\" string"));
    if (auto it = object.find("model"); it != object.end() && it->is_string()) out.model = it->get<std::string>();
    if (auto it = object.find("permission"); it != object.end() && it->is_string())
        out.permission = it->get<std::string>();
    if (!out.model) return out;
    const std::string& model = *out.model;
    if (model == kClaudeCode) return fail(tasks::runner_error("model \"claude_code:\" is missing the sdk model id"));
    if (model == kCodex) return fail(tasks::runner_error("model \"acp:codex:\" is missing the Codex model id"));
    if (model.starts_with(kClaudeCode) || model.starts_with(kCodex)) return out;
    QV_TRY(resolve_model_binding(model, false));
    return out;
}

quorvane::Result<FlowTaskPayload> parse_flow_task_payload(const nlohmann::json& payload) {
    FlowTaskPayload out;
    const nlohmann::json object = payload.is_object() ? payload : nlohmann::json::object();
    auto id = object.find("flowId");
    if (id != object.end() && id->is_string())
        out.flow_id = std::string(base::trim_unicode_whitespace(id->get_ref<const std::string&>()));
    if (out.flow_id.empty())
        return fail(tasks::runner_error("agent_flow payload requires a non-empty \"flowId\" string"));
    if (auto it = object.find("input"); it != object.end() && it->is_string()) out.input = it->get<std::string>();
    return out;
}

std::optional<std::string> claude_code_api_key() {
    const auto switches = sdk::read_cli_provider_switches();
    if (const auto on = switches.find("claude_code:api_key"); on == switches.end() || !on->second) return std::nullopt;
    auto text = base::read_file(user_file("providers.json"), kSettingsFileMaxBytes);
    if (!text) return std::nullopt;
    auto parsed = base::parse_json(*text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    for (const auto& entry : *parsed) {
        if (!entry.is_object() || nonempty_string(entry, "kind") != std::optional<std::string>("anthropic")) continue;
        const auto key = nonempty_string(entry, "api_key");
        if (!key) return std::nullopt;
        const std::string_view trimmed = base::trim_unicode_whitespace(*key);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace quorvane::vizede
