#include "quorvane/server/plugins/plugin_manifest.hpp"

#include <algorithm>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using OJson = nlohmann::ordered_json;

// A text member with a default: absent gives the default; null is a type error.
Result<std::string> text_or(const OJson& object, std::string_view key, std::string fallback = {}) {
    auto it = object.find(std::string(key));
    if (it == object.end()) return fallback;
    if (!it->is_string()) return std::unexpected(base::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

// A text member where null means absent.
Result<std::optional<std::string>> nullable_text(const OJson& object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(base::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::vector<std::string>> texts_or(const OJson& object, std::string_view key,
                                          std::vector<std::string> fallback = {}) {
    auto it = object.find(std::string(key));
    if (it == object.end()) return fallback;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string()) return std::unexpected(base::invalid_type(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

template <typename T, typename Read>
Result<std::vector<T>> records_or(const OJson& object, std::string_view key, Read read) {
    std::vector<T> out;
    auto it = object.find(std::string(key));
    if (it == object.end()) return out;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    for (const auto& item : *it) out.push_back(QV_TRY(read(item)));
    return out;
}

Result<BackgroundContribution> read_background(const OJson& value) {
    QV_TRY(base::expect_object(value, "struct BackgroundContribution"));
    BackgroundContribution out;
    out.id = QV_TRY(base::required_string(value, "id"));
    out.name = QV_TRY(base::required_string(value, "name"));
    out.entry = QV_TRY(base::required_string(value, "entry"));
    out.description = QV_TRY(text_or(value, "description"));
    out.sections = QV_TRY(texts_or(value, "sections", {"main"}));
    return out;
}

Result<SurfaceContribution> read_surface(const OJson& value) {
    QV_TRY(base::expect_object(value, "struct SurfaceContribution"));
    SurfaceContribution out;
    out.id = QV_TRY(base::required_string(value, "id"));
    out.name = QV_TRY(base::required_string(value, "name"));
    out.icon = QV_TRY(text_or(value, "icon"));
    out.description = QV_TRY(text_or(value, "description"));
    return out;
}

Result<Contributes> read_contributes(const OJson& value) {
    QV_TRY(base::expect_object(value, "struct Contributes"));
    Contributes out;
    out.backgrounds = QV_TRY(records_or<BackgroundContribution>(value, "backgrounds", read_background));
    out.surfaces = QV_TRY(records_or<SurfaceContribution>(value, "surfaces", read_surface));
    out.knowledge = QV_TRY(nullable_text(value, "knowledge"));
    if (auto chat = value.find("chat"); chat != value.end() && !chat->is_null()) {
        QV_TRY(base::expect_object(*chat, "struct ChatContribution"));
        out.chat = ChatContribution{QV_TRY(base::required_string(*chat, "title")),
                                    QV_TRY(nullable_text(*chat, "instructions"))};
    }
    if (auto agent = value.find("agent"); agent != value.end() && !agent->is_null()) {
        QV_TRY(base::expect_object(*agent, "struct AgentContribution"));
        out.agent =
            AgentContribution{QV_TRY(base::required_string(*agent, "name")), QV_TRY(nullable_text(*agent, "identity")),
                              QV_TRY(nullable_text(*agent, "instructions"))};
    }
    return out;
}

bool blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

std::string quoted_text(std::string_view text) { return base::debug_quoted(text); }

}  // namespace

Result<PluginManifest> PluginManifest::read(std::string_view text) {
    // A byte-order mark is not JSON: a manifest that starts with one is refused, not quietly read.
    if (text.starts_with("\xEF\xBB\xBF")) return fail(Error::Kind::Parse, "expected value at line 1 column 1");
    const OJson value = QV_TRY(base::parse_ordered_json_strict(text));
    QV_TRY(base::expect_object(value, "struct PluginManifest"));
    PluginManifest out;
    out.id = QV_TRY(base::required_string(value, "id"));
    out.name = QV_TRY(base::required_string(value, "name"));
    out.version = QV_TRY(text_or(value, "version"));
    out.description = QV_TRY(text_or(value, "description"));
    out.icon = QV_TRY(text_or(value, "icon"));
    out.author = QV_TRY(text_or(value, "author"));
    out.entry = QV_TRY(nullable_text(value, "entry"));
    out.permissions = QV_TRY(texts_or(value, "permissions"));
    if (auto contributes = value.find("contributes"); contributes != value.end())
        out.contributes = QV_TRY(read_contributes(*contributes));
    out.activation_events = QV_TRY(texts_or(value, "activationEvents"));
    return out;
}

nlohmann::json plugin_manifest_json(const PluginManifest& m) {
    using nlohmann::json;
    json contributes = json::object();
    contributes["backgrounds"] = json::array();
    for (const auto& b : m.contributes.backgrounds) {
        contributes["backgrounds"].push_back({{"description", b.description},
                                              {"entry", b.entry},
                                              {"id", b.id},
                                              {"name", b.name},
                                              {"sections", b.sections}});
    }
    contributes["surfaces"] = json::array();
    for (const auto& s : m.contributes.surfaces) {
        contributes["surfaces"].push_back(
            {{"description", s.description}, {"icon", s.icon}, {"id", s.id}, {"name", s.name}});
    }
    if (m.contributes.knowledge) contributes["knowledge"] = *m.contributes.knowledge;
    if (const auto& chat = m.contributes.chat) {
        json c{{"title", chat->title}};
        if (chat->instructions) c["instructions"] = *chat->instructions;
        contributes["chat"] = c;
    }
    if (const auto& agent = m.contributes.agent) {
        json a{{"name", agent->name}};
        if (agent->identity) a["identity"] = *agent->identity;
        if (agent->instructions) a["instructions"] = *agent->instructions;
        contributes["agent"] = a;
    }
    json out{{"activationEvents", m.activation_events},
             {"author", m.author},
             {"contributes", contributes},
             {"description", m.description},
             {"icon", m.icon},
             {"id", m.id},
             {"name", m.name},
             {"permissions", m.permissions},
             {"source", m.source},
             {"version", m.version}};
    if (m.entry) out["entry"] = *m.entry;
    return out;
}

std::optional<std::string> validate_plugin_path(std::string_view label, std::string_view path) {
    const std::string name(label);
    if (path.empty()) return name + " cannot be empty";
    if (path.size() > 256) return name + " too long (max 256)";
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (path.starts_with('/') || drive || path.find('\\') != std::string_view::npos ||
        path.find("..") != std::string_view::npos)
        return name + " must be a relative path inside the plugin: " + quoted_text(path);
    return std::nullopt;
}

std::optional<std::string> validate_plugin_manifest(const PluginManifest& m) {
    if (auto bad = validate_plugin_id(m.id)) return bad;
    if (blank(m.name)) return "name cannot be empty";
    if (m.entry) {
        if (auto bad = validate_plugin_path("entry", *m.entry)) return bad;
    }
    std::set<std::string> seen;
    for (const auto& b : m.contributes.backgrounds) {
        if (auto bad = validate_plugin_id(b.id)) return "contributes.backgrounds id: " + *bad;
        if (!seen.insert(b.id).second) return "duplicate background id: " + quoted_text(b.id);
        if (blank(b.name)) return "background " + quoted_text(b.id) + " has no name";
        if (auto bad = validate_plugin_path("background entry", b.entry)) return bad;
    }
    seen.clear();
    for (const auto& s : m.contributes.surfaces) {
        if (auto bad = validate_plugin_id(s.id)) return "contributes.surfaces id: " + *bad;
        if (!seen.insert(s.id).second) return "duplicate surface id: " + quoted_text(s.id);
        if (blank(s.name)) return "surface " + quoted_text(s.id) + " has no name";
    }
    if (m.contributes.knowledge) {
        if (auto bad = validate_plugin_path("contributes.knowledge", *m.contributes.knowledge)) return bad;
    }
    if (const auto& agent = m.contributes.agent) {
        if (blank(agent->name)) return "contributes.agent has no name";
        if (base::char_count(agent->name) > 80) return "contributes.agent name is over 80 characters";
        if (agent->identity) {
            if (auto bad = validate_plugin_path("contributes.agent.identity", *agent->identity)) return bad;
        }
        if (agent->instructions) {
            if (auto bad = validate_plugin_path("contributes.agent.instructions", *agent->instructions)) return bad;
        }
    }
    if (const auto& chat = m.contributes.chat) {
        if (blank(chat->title)) return "contributes.chat has no title";
        if (chat->instructions) {
            if (auto bad = validate_plugin_path("contributes.chat.instructions", *chat->instructions)) return bad;
        }
    }
    if (!m.entry && !m.contributes.surfaces.empty())
        return "contributes.surfaces opens the plugin's `entry` in a tab, and this plugin has no `entry`";
    if (!m.entry && !m.contributes.agent && !m.contributes.chat && !m.contributes.knowledge &&
        m.contributes.backgrounds.empty())
        return "plugin declares nothing: it needs an `entry` or a `contributes` block";
    return std::nullopt;
}

}  // namespace quorvane::server
