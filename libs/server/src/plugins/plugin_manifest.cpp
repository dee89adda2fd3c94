/*
 * Turns a plugin's manifest text into a PluginManifest, writes one back as JSON and judges what it
 * says. PluginManifest::read parses the text and fills the records through the RecordForm tables,
 * whose member readers settle what an absent, null or wrongly typed member gives. Reading looks at
 * form alone: ids, names and paths are judged by validate_plugin_manifest, and dot names by
 * unserved_plugin_path. Both return the first reason found as a sentence for the user, or nothing.
 * Neither is called by read, so a manifest that reads well may still be refused.
 */
#include "quorvane/server/plugins/plugin_manifest.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {

namespace {

using OJson = nlohmann::ordered_json;

// The members below are refused without their names (a manifest has no
// places): "invalid type: null, expected a string".

// A text member: absent gives the empty text; null is a type error.
Result<std::string> text_member(const OJson& object, std::string_view key) {
    // The reader gets the whole object and looks the key up itself, which lets it tell absent from
    // null: an object without "icon" gives "", while "icon": null is an error.
    auto it = object.find(std::string(key));
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::unexpected(base::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

// A text member where null means absent.
Result<std::optional<std::string>> nullable_text(const OJson& object, std::string_view key) {
    auto it = object.find(std::string(key));
    // An empty string is not null: it comes back as a present, empty text, which
    // validate_plugin_path later refuses for the members that hold paths.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(base::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::vector<std::string>> texts_or(const OJson& object, std::string_view key,
                                          std::vector<std::string> fallback) {
    auto it = object.find(std::string(key));
    // The fallback stands in for a missing member only. A background with "sections": [] keeps an
    // empty list and does not get "main", and null is refused as not a sequence.
    if (it == object.end()) return fallback;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : *it) {
        // One wrong item refuses the whole list; the texts read before it are dropped, so no
        // caller sees half a list.
        if (!item.is_string()) return std::unexpected(base::invalid_type(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A list of texts: absent gives none.
Result<std::vector<std::string>> texts_member(const OJson& object, std::string_view key) {
    return texts_or(object, key, {});
}

// A background's sections: absent gives "main" alone.
Result<std::vector<std::string>> sections_member(const OJson& object, std::string_view key) {
    return texts_or(object, key, {"main"});
}

// A list of records, each read by its table: absent gives none.
template <typename T>
Result<std::vector<T>> records_member(const OJson& object, std::string_view key) {
    std::vector<T> out;
    auto it = object.find(std::string(key));
    if (it == object.end()) return out;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    // Each item goes through the RecordForm of T, and the first one that fails ends the read with
    // its error.
    for (const auto& item : *it) out.push_back(QV_TRY(base::form::read_record_object<T>(item)));
    return out;
}

// A name made of spaces alone counts as empty, so the checks below refuse "  " as they refuse "".
bool blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

std::string quoted_text(std::string_view text) { return base::debug_quoted(text); }

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// A specialisation has to stand in the template's own namespace or one around it, so namespace
// server is closed above and reopened below. The unnamed namespace's readers can still be named as
// server::text_member within this source file.
template <>
struct RecordForm<server::BackgroundContribution> {
    using R = server::BackgroundContribution;
    static constexpr std::string_view expecting = "struct BackgroundContribution";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::name>("name", Req),
        field<&R::entry>("entry", Req),
        field<&R::description, server::text_member>("description", Def),
        field<&R::sections, server::sections_member>("sections", Def),
    };
};

template <>
struct RecordForm<server::SurfaceContribution> {
    using R = server::SurfaceContribution;
    static constexpr std::string_view expecting = "struct SurfaceContribution";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::name>("name", Req),
        field<&R::icon, server::text_member>("icon", Def),
        field<&R::description, server::text_member>("description", Def),
    };
};

template <>
struct RecordForm<server::ChatContribution> {
    using R = server::ChatContribution;
    static constexpr std::string_view expecting = "struct ChatContribution";
    // The title is required but may still be blank here; validate_plugin_manifest refuses that.
    static constexpr std::array fields{
        field<&R::title>("title", Req),
        field<&R::instructions, server::nullable_text>("instructions", Opt, Omit),
    };
};

template <>
struct RecordForm<server::AgentContribution> {
    using R = server::AgentContribution;
    static constexpr std::string_view expecting = "struct AgentContribution";
    static constexpr std::array fields{
        field<&R::name>("name", Req),
        field<&R::identity, server::nullable_text>("identity", Opt, Omit),
        field<&R::instructions, server::nullable_text>("instructions", Opt, Omit),
    };
};

template <>
struct RecordForm<server::Contributes> {
    using R = server::Contributes;
    static constexpr std::string_view expecting = "struct Contributes";
    // This table stands after those of the records it holds, because a specialisation must be
    // declared before the first use that would instantiate it. The two lists refuse null, while a
    // null "knowledge" counts as not given.
    static constexpr std::array fields{
        field<&R::backgrounds, server::records_member<server::BackgroundContribution>>("backgrounds", Def),
        field<&R::surfaces, server::records_member<server::SurfaceContribution>>("surfaces", Def),
        field<&R::knowledge, server::nullable_text>("knowledge", Opt, Omit),
        field<&R::chat>("chat", Opt, Omit),
        field<&R::agent>("agent", Opt, Omit),
    };
};

// `source` is set by the loader and has no place here.
template <>
struct RecordForm<server::PluginManifest> {
    using R = server::PluginManifest;
    static constexpr std::string_view expecting = "struct PluginManifest";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::name>("name", Req),
        field<&R::version, server::text_member>("version", Def),
        field<&R::description, server::text_member>("description", Def),
        field<&R::icon, server::text_member>("icon", Def),
        field<&R::author, server::text_member>("author", Def),
        field<&R::entry, server::nullable_text>("entry", Opt, Omit),
        field<&R::permissions, server::texts_member>("permissions", Def),
        field<&R::contributes>("contributes", Def),
        field<&R::activation_events, server::texts_member>("activationEvents", Def),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

Result<PluginManifest> PluginManifest::read(std::string_view text) {
    // A byte-order mark is not JSON: a manifest that starts with one is refused, not quietly read.
    if (text.starts_with("\xEF\xBB\xBF")) return fail(Error::Kind::Parse, "expected value at line 1 column 1");
    // The parsed object keeps the members in the order of the text, as ordered_json does.
    const OJson value = QV_TRY(base::parse_ordered_json_strict(text));
    return base::form::read_record_object<PluginManifest>(value);
}

nlohmann::json plugin_manifest_json(const PluginManifest& m) {
    // The table's keys, sorted; `source` is the loader's, never read.
    nlohmann::json out(base::form::to_ordered_json(m));
    // Set by hand after the conversion, since the table has no field that would write it.
    out["source"] = m.source;
    return out;
}

// Judges the text of the path alone and never looks at the disk, so it can run before any file
// exists. Links that lead out of the plugin are caught later, when resolve_in_plugin resolves the
// real path. The limit of 256 counts bytes.
std::optional<std::string> validate_plugin_path(std::string_view label, std::string_view path) {
    const std::string name(label);
    if (path.empty()) return name + " cannot be empty";
    if (path.size() > 256) return name + " too long (max 256)";
    // A drive needs a test of its own: "C:/app.js" has no leading slash, no backslash and no "..",
    // so the other tests would let it through.
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    // The two dots are refused anywhere in the text, not just as a whole part, so "a..b.js" is
    // turned down along with "../b.js".
    if (path.starts_with('/') || drive || path.find('\\') != std::string_view::npos ||
        path.find("..") != std::string_view::npos)
        return name + " must be a relative path inside the plugin: " + quoted_text(path);
    return std::nullopt;
}

namespace {

// What the path stands for; it changes only the advice in the message, not whether the path is
// refused.
enum class Named { Page, Notes, Text };

// Why the file or folder a manifest names at `path` is never served, when a
// part of it is a dot name: the plugin routes read nothing below one.
std::optional<std::string> unserved_path(std::string_view label, std::string_view path, Named named) {
    // Normalising drops harmless "." parts, so "./dist/app.js" is judged as "dist" and "app.js". A
    // path that is only "." stays so and is let through by the test below.
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    for (auto part = normal.begin(); part != normal.end(); ++part) {
        const std::string name = part->string();
        if (!name.starts_with('.') || name == ".") continue;
        // A trailing slash leaves an empty part at the end, so in "docs/.notes/" the part ".notes"
        // still counts as the last.
        const bool last = std::next(part) == normal.end() || std::next(part)->empty();
        // The order of the cases matters. Notes come first, as their path names a folder. For a
        // page, "dist/.app.js" fails at its last part and is to be renamed, while ".build/app.js"
        // fails earlier, so the built files are to be moved.
        std::string advice = named == Named::Notes  ? "move the notes to a folder whose name has no leading dot"
                             : last                 ? "rename it without the leading dot"
                             : named == Named::Page ? "move the built files to a folder whose name has no leading dot"
                                                    : "move it to a folder whose name has no leading dot";
        return std::string(label) + " " + quoted_text(path) +
               " cannot be served: nothing whose name starts with a dot (" + quoted_text(name) +
               ") is served, so that .env or .git never leak; " + advice;
    }
    return std::nullopt;
}

}  // namespace

// Goes through the paths a manifest can name: entry, backgrounds, knowledge, agent, chat. Once a
// reason is found the tests on it keep later paths from replacing it, so the user reads about the
// first one. A new member that holds a path has to be added here and in validate_plugin_manifest.
std::optional<std::string> unserved_plugin_path(const PluginManifest& m) {
    std::optional<std::string> why;
    if (m.entry) why = unserved_path("entry", *m.entry, Named::Page);
    for (const auto& b : m.contributes.backgrounds) {
        if (!why) why = unserved_path("background " + quoted_text(b.id) + " entry", b.entry, Named::Page);
    }
    if (!why && m.contributes.knowledge)
        why = unserved_path("contributes.knowledge", *m.contributes.knowledge, Named::Notes);
    if (const auto& agent = m.contributes.agent) {
        if (!why && agent->identity) why = unserved_path("contributes.agent.identity", *agent->identity, Named::Text);
        if (!why && agent->instructions)
            why = unserved_path("contributes.agent.instructions", *agent->instructions, Named::Text);
    }
    if (const auto& chat = m.contributes.chat; !why && chat && chat->instructions)
        why = unserved_path("contributes.chat.instructions", *chat->instructions, Named::Text);
    return why;
}

// Checks run in a fixed order and stop at the first fault, so a manifest with several shows them
// one at a time.
std::optional<std::string> validate_plugin_manifest(const PluginManifest& m) {
    if (auto bad = validate_plugin_id(m.id)) return bad;
    if (blank(m.name)) return "name cannot be empty";
    if (m.entry) {
        if (auto bad = validate_plugin_path("entry", *m.entry)) return bad;
    }
    std::set<std::string> seen;
    for (const auto& b : m.contributes.backgrounds) {
        if (auto bad = validate_plugin_id(b.id)) return "contributes.backgrounds id: " + *bad;
        // The insert fails when the id is already in the set. The comparison is exact, so "Sync"
        // and "sync" are two ids.
        if (!seen.insert(b.id).second) return "duplicate background id: " + quoted_text(b.id);
        if (blank(b.name)) return "background " + quoted_text(b.id) + " has no name";
        if (auto bad = validate_plugin_path("background entry", b.entry)) return bad;
    }
    // Emptied between the lists, so a background and a surface may share an id; only two of one
    // kind clash.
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
        // Counts characters, unlike the byte limit on paths, and takes the name untrimmed, so
        // spaces around it count too.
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
    // Has to come before the last check, which does not list surfaces: a manifest with surfaces
    // but no entry has already returned here with the more exact reason.
    if (!m.entry && !m.contributes.surfaces.empty())
        return "contributes.surfaces opens the plugin's `entry` in a tab, and this plugin has no `entry`";
    // A `contributes` block with nothing in it does not help: with no entry, {"contributes": {}}
    // leaves each of these empty and is refused.
    if (!m.entry && !m.contributes.agent && !m.contributes.chat && !m.contributes.knowledge &&
        m.contributes.backgrounds.empty())
        return "plugin declares nothing: it needs an `entry` or a `contributes` block";
    return std::nullopt;
}

}  // namespace quorvane::server
