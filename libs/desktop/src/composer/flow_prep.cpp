/*
 * Turns a flow document in JSON into a typed flow definition and the models its agents call. Both
 * preparations go through one shared walk over the agent nodes, which has a callback bind each
 * distinct model selection, writes the answer back into the nodes and parses the document last.
 * Agent kinds take their binding from the bridged models; other selections are looked up in
 * providers.json and then in custom-models.json. The first failure ends the preparation with its
 * message.
 */
#include "quorvane/desktop/composer/flow_prep.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "quorvane/agent_tools/executor/tool_ids.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/sdk/openai_compat.hpp"

namespace quorvane::desktop::composer {

namespace {

using nlohmann::json;

// Settings files are small; a larger one is not read whole.
constexpr std::uint64_t kSettingsFileMaxBytes = 16 * 1024 * 1024;

// Asks `contains` first because `at` throws on a path that does not exist. The result points into
// `value`, so it holds only while that document stays unchanged.
const json* at_pointer(const json& value, const char* pointer) {
    const json::json_pointer path(pointer);
    return value.contains(path) ? &value.at(path) : nullptr;
}

// The file's text, or the system's reason it could not be read.
Result<std::string> read_settings(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A zero errno would make strerror describe a success, so ENOENT stands in for it.
    if (!in) return fail(Error::Kind::Other, std::string(std::strerror(errno != 0 ? errno : ENOENT)));
    std::string text;
    char buffer[65536];
    // The last block is usually short: `read` then reports failure although bytes arrived, and the
    // gcount test keeps them. A file of 70000 bytes comes as 65536 and then 4464; the next round
    // reads nothing and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Tested after each block, so at most one buffer beyond the limit is held. A file of
        // exactly 16 MiB still passes.
        if (text.size() > kSettingsFileMaxBytes) return fail(Error::Kind::Other, "the file is larger than 16 MiB");
    }
    // End of file and a read error both end the loop; only `bad` tells them apart.
    if (in.bad()) return fail(Error::Kind::Other, std::string(std::strerror(errno)));
    return text;
}

// An absent key, a value that is no string and an empty string all count as not set.
std::optional<std::string> non_empty_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// A provider kind and model id ("openai:gpt-x"), served by a connected
// provider of that kind; none sends the selection on to the custom models.
Result<std::optional<ModelBinding>> provider_binding(const std::string& selection,
                                                     const std::filesystem::path& user_dir) {
    auto text = read_settings(user_dir / "providers.json");
    // An unreadable providers.json is no failure here: the selection may still be a custom model.
    // A file that can be read but not parsed does stop the run, once the selection has the kind
    // and model form.
    if (!text) return std::optional<ModelBinding>();
    const auto colon = selection.find(':');
    // Splits at the first colon and needs text on both sides: "openai:" goes on to the custom
    // models, while "a:b:c" means kind "a" and model "b:c".
    if (colon == std::string::npos || colon == 0 || colon + 1 == selection.size()) return std::optional<ModelBinding>();
    const std::string kind = selection.substr(0, colon);
    auto parsed = base::parse_json(*text);
    if (!parsed) return fail(Error::Kind::Other, "providers.json is not valid JSON: " + parsed.error().message);
    if (!parsed->is_array()) return std::optional<ModelBinding>();
    for (const json& provider : *parsed) {
        if (!provider.is_object()) continue;
        auto found = provider.find("kind");
        // The first provider of the kind decides. If it lacks its address or key, the lookup fails
        // and later providers of the same kind are not tried.
        if (found == provider.end() || !found->is_string() || *found != kind) continue;
        auto base_url = non_empty_text(provider, "base_url");
        if (!base_url) return fail(Error::Kind::Other, "provider \"" + kind + "\" is missing \"base_url\"");
        auto api_key = non_empty_text(provider, "api_key");
        if (!api_key) return fail(Error::Kind::Other, "provider \"" + kind + "\" is missing \"api_key\"");
        return std::optional<ModelBinding>(ModelBinding{std::move(*base_url), std::move(*api_key),
                                                        selection.substr(colon + 1),
                                                        non_empty_text(provider, "protocol")});
    }
    return std::optional<ModelBinding>();
}

Result<ModelBinding> custom_model_binding(const std::string& selection, const std::filesystem::path& user_dir) {
    const auto path = user_dir / "custom-models.json";
    auto text = read_settings(path);
    // This is the last place a selection is looked up, so an unreadable file is an error here,
    // unlike providers.json.
    if (!text) return fail(Error::Kind::Other, "cannot read " + path.string() + ": " + text.error().message);
    auto parsed = base::parse_json(*text);
    if (!parsed) return fail(Error::Kind::Other, "custom-models.json is not valid JSON: " + parsed.error().message);
    if (!parsed->is_array()) return fail(Error::Kind::Other, "custom-models.json is not a list");
    for (const json& model : *parsed) {
        if (!model.is_object()) continue;
        auto id = model.find("id");
        if (id == model.end() || !id->is_string() || *id != selection) continue;
        ModelBinding binding;
        // Pairs each required key with the member it fills, so one loop both checks and stores
        // them. The protocol stays optional and is read separately below.
        for (const auto& [key, field] :
             {std::pair{"base_url", &binding.base_url}, std::pair{"api_key", &binding.api_key},
              std::pair{"model_id", &binding.model_id}}) {
            auto value = non_empty_text(model, key);
            if (!value)
                return fail(Error::Kind::Other, "custom model \"" + selection + "\" is missing \"" + key + "\"");
            *field = std::move(*value);
        }
        binding.protocol = non_empty_text(model, "protocol");
        return binding;
    }
    return fail(Error::Kind::Other,
                "model \"" + selection +
                    "\" is neither a connected provider's model nor in custom-models.json \u2014 was it removed from "
                    "your Quorvane models?");
}

// These prefixes mark selections that are served only through a bridge. The returned text is the
// name used in messages to the user.
std::optional<std::string> agent_kind(const std::string& selection) {
    if (selection.starts_with("claude_code:")) return "Claude Agent";
    if (selection.starts_with("acp:codex:")) return "Codex";
    return std::nullopt;
}

std::string node_name(const json& node) {
    const json* name = at_pointer(node, "/data/name");
    return name && name->is_string() ? name->get<std::string>() : std::string("an agent");
}

// An agent kind works without tools in a flow.
Result<void> check_agent_kind_tools(const json& node, const std::string& kind) {
    const json* tools = at_pointer(node, "/data/agentConfig/tools");
    if (tools && tools->is_array() && !tools->empty())
        return fail(Error::Kind::Other,
                    node_name(node) + " runs on " + kind +
                        ", which works without tools in a flow \u2014 take its tools off, or pick another model");
    return {};
}

// The steps both preparations share; `bind` is called once per distinct
// selection and answers the model id written into the nodes.
template <typename Bind>
Result<agents::FlowDefinition> prepare(json& document, Bind&& bind, bool write_model) {
    // Must come before the parse at the end, which reads the same document.
    normalize_flow_tool_ids(document);
    auto nodes = document.is_object() ? document.find("nodes") : document.end();
    if (!document.is_object() || nodes == document.end() || !nodes->is_array())
        return fail(Error::Kind::Other, "flow has no nodes array");
    std::map<std::string, std::string> model_ids;
    for (json& node : *nodes) {
        if (!node.is_object()) continue;
        auto type = node.find("type");
        if (type == node.end() || !type->is_string() || *type != "agent") continue;
        auto selection = node_model_selection(node);
        if (!selection) return fail(Error::Kind::Other, "an agent node has no model selected");
        // Checked for every node, although resolving a binding checks it too: `bind` runs only for
        // the first node with a selection, so a second node on the same agent kind would otherwise
        // keep its tools unnoticed.
        if (auto kind = agent_kind(*selection)) QV_TRY(check_agent_kind_tools(node, *kind));
        auto known = model_ids.find(*selection);
        // Three agents on "openai:gpt-x" lead to one `bind` call, and all three nodes receive the
        // model id it answered. A failed `bind` leaves the function before anything is stored.
        if (known == model_ids.end()) known = model_ids.emplace(*selection, QV_TRY(bind(node, *selection))).first;
        json& data = node["data"];
        if (!data.is_object()) return fail(Error::Kind::Other, "agentConfig is not an object");
        json& config = data["agentConfig"];
        // The selection may have come from the payload or from `data` itself, so agentConfig can
        // be absent; indexing then created it as null, and it becomes an empty object.
        if (config.is_null()) config = json::object();
        if (!config.is_object()) return fail(Error::Kind::Other, "agentConfig is not an object");
        if (write_model) config["model"] = *selection;
        // The whole selection serves as the provider name, matching the name prepare_flow_run
        // registers the model under. The model id beside it is the one from the binding.
        config["provider"] = *selection;
        config["modelId"] = known->second;
    }
    auto flow = agents::parse_flow_definition(document);
    if (!flow) return fail(Error::Kind::Other, "flow definition is invalid: " + flow.error().message);
    return std::move(*flow);
}

}  // namespace

void normalize_flow_tool_ids(json& document) { agent_tools::flow_tool_ids_to_names(document); }

std::optional<std::string> node_model_selection(const json& node) {
    // The order is the precedence: agentConfig wins over the payload, and that over `data`. An
    // empty string does not count, so the search moves on to the next place.
    for (const char* pointer : {"/data/agentConfig/model", "/data/payload/model", "/data/model"}) {
        const json* value = at_pointer(node, pointer);
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
            return value->get<std::string>();
    }
    return std::nullopt;
}

Result<ModelBinding> resolve_model_binding(const json& node, const std::string& selection, const BridgedModels& bridged,
                                           const std::filesystem::path& user_dir) {
    if (auto kind = agent_kind(selection)) {
        QV_TRY(check_agent_kind_tools(node, *kind));
        // Bridged models are consulted for agent kinds only; an entry for any other selection has
        // no effect, and settings files are never read for an agent kind.
        if (auto it = bridged.find(selection); it != bridged.end()) return it->second;
        return fail(Error::Kind::Other,
                    *kind + " isn't reachable for " + node_name(node) +
                        " right now \u2014 check it is switched on under Settings \u2192 Providers");
    }
    if (auto provider = QV_TRY(provider_binding(selection, user_dir))) return std::move(*provider);
    return custom_model_binding(selection, user_dir);
}

// The document is taken by value, so the ids written into its nodes do not reach the caller's
// copy.
Result<PreparedRun> prepare_flow_run(json document, const BridgedModels& bridged,
                                     const std::filesystem::path& user_dir) {
    llm_core::LlmManager models;
    auto flow = QV_TRY(prepare(
        document,
        [&](const json& node, const std::string& selection) -> Result<std::string> {
            auto binding = QV_TRY(resolve_model_binding(node, selection, bridged, user_dir));
            // Runs once per distinct selection, so no selection is registered twice in `models`.
            sdk::register_openai_compat_provider(models,
                                                 {selection, binding.base_url, binding.api_key, binding.model_id});
            return binding.model_id;
        },
        false));
    return PreparedRun{std::move(flow), std::move(models)};
}

// Registers no provider: the bindings themselves are handed back, keyed by selection, for the
// relay side to use. The selection is also written into each agent's `model`.
Result<PreparedRelayRun> prepare_relay_flow_run(json document, const BridgedModels& bridged,
                                                const std::filesystem::path& user_dir) {
    BridgedModels bindings;
    auto flow = QV_TRY(prepare(
        document,
        [&](const json& node, const std::string& selection) -> Result<std::string> {
            auto binding = QV_TRY(resolve_model_binding(node, selection, bridged, user_dir));
            // Copied before the next line moves the binding away.
            std::string model_id = binding.model_id;
            bindings.emplace(selection, std::move(binding));
            return model_id;
        },
        true));
    return PreparedRelayRun{std::move(flow), std::move(bindings)};
}

}  // namespace quorvane::desktop::composer
