// The written forms of checkpoints: commit messages, the exclude file and the
// JSON replies.
#include <array>
#include <string_view>

#include "quorvane/base/json.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/checkpoints/checkpoints.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

// Each name is written with a closing slash and no leading one, so by the exclude file's pattern
// rules it matches directories only, at any depth: "build" becomes "build/", which covers both
// build/ and tools/build/.
constexpr std::array<std::string_view, 24> kIgnoreDefaults{
    ".git",   ".svn",        ".hg",   ".vscode", ".idea",         ".claude",     ".quorvane",   "node_modules",
    "dist",   "build",       "out",   ".next",   ".nuxt",         ".turbo",      ".cache",      "coverage",
    "target", "__pycache__", ".venv", "venv",    ".pytest_cache", ".mypy_cache", ".ruff_cache", "vendor",
};

// These are anchored to the project root instead, and either case of the first letter matches.
// Entries must not be empty, since the first character is read with front().
constexpr std::array<std::string_view, 9> kUnityIgnoreDefaults{
    "Library", "Temp", "Obj", "Logs", "UserSettings", "MemoryCaptures", "Recordings", "Build", "Builds",
};

// Plain range checks keep the result independent of the locale; any other character comes back as
// it is.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first line: up to the first line feed, a carriage return before it removed.
std::string first_line(std::string_view message) {
    auto end = message.find('\n');
    if (end == std::string_view::npos) return std::string(message);
    std::string_view line = message.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// One member of the stored record: absent gives `fallback`; a member that is
// present must be a string (or null where the member is optional).
bool read_member(const base::OrderedJson& object, std::string_view name, std::string& out) {
    auto it = object.find(name);
    // An absent member leaves `out` untouched, so the default already held by the caller's
    // CheckpointMeta stays. Null is not a string and fails here, unlike in read_optional_member.
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_optional_member(const base::OrderedJson& object, std::string_view name, std::optional<std::string>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Reads the record all or nothing: one member of the wrong type, such as a numeric "label", gives
// nullopt, and what was filled in so far is dropped with `meta`.
std::optional<CheckpointMeta> read_meta_record(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kFields{"label", "kind", "conversation_id", "turn_id",
                                                             "restored_from"};
    auto parsed = base::parse_json_checked(text, kFields);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    CheckpointMeta meta;
    if (!read_member(*parsed, "label", meta.label) || !read_member(*parsed, "kind", meta.kind) ||
        !read_optional_member(*parsed, "conversation_id", meta.conversation_id) ||
        !read_optional_member(*parsed, "turn_id", meta.turn_id) ||
        !read_optional_member(*parsed, "restored_from", meta.restored_from)) {
        return std::nullopt;
    }
    return meta;
}

// An empty optional writes no member at all, not a null; an optional holding an empty string is
// still written. The reader turns an absent member back into an empty optional.
void put_optional(base::OrderedJson& object, std::string_view name, const std::optional<std::string>& value) {
    if (value) object[std::string(name)] = *value;
}

}  // namespace

std::string_view checkpoint_action_name(CheckpointAction action) {
    switch (action) {
        case CheckpointAction::Create: return "create";
        case CheckpointAction::Delete: return "delete";
        case CheckpointAction::Overwrite: return "overwrite";
    }
    // Reached only by a value outside the three enumerators.
    return "overwrite";
}

// Accepts exactly 40 lowercase hex digits, the length of a full SHA-1 in hex. Shortened ids and
// ids with uppercase digits are refused.
bool is_checkpoint_id(std::string_view id) {
    if (id.size() != 40) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A failed workspace lookup is passed on as an ApiError carrying the same message.
ApiResult<std::filesystem::path> checkpoint_repo_dir(const std::filesystem::path& root) {
    auto workspace = core::project_workspace_dir(root);
    if (!workspace) return std::unexpected(ApiError(checkpoint_error(workspace.error().message)));
    return *workspace / "checkpoints";
}

std::string checkpoint_ignore_defaults(bool unity_project) {
    // The escapes are the UTF-8 bytes of a dash, fixed whatever the source encoding. The space
    // after \x94 also ends that escape: a hex digit placed directly there would be read as part of
    // it.
    std::string text = "# quorvane ignore_defaults \xe2\x80\x94 kept in sync at init only\n";
    for (auto name : kIgnoreDefaults) {
        text.append(name);
        text += "/\n";
    }
    if (unity_project) {
        for (auto name : kUnityIgnoreDefaults) {
            // "Library" becomes "/[Ll]ibrary/". Only the first letter varies, so "UserSettings"
            // gives "/[Uu]serSettings/", which does not match "usersettings" where case counts.
            text += "/[";
            text += ascii_upper(name.front());
            text += ascii_lower(name.front());
            text += ']';
            text.append(name.substr(1));
            text += "/\n";
        }
    }
    return text;
}

// Writes the label, a blank line, then the record as JSON. The label is repeated inside the record
// because read_checkpoint_message takes it from there whenever the record can be read.
std::string checkpoint_message(const CheckpointMeta& meta) {
    base::OrderedJson record = base::OrderedJson::object();
    record["label"] = meta.label;
    record["kind"] = meta.kind;
    put_optional(record, "conversation_id", meta.conversation_id);
    put_optional(record, "turn_id", meta.turn_id);
    put_optional(record, "restored_from", meta.restored_from);
    // An indent of -1 keeps the record on one line, with line feeds inside values escaped. The
    // replace handler swaps invalid UTF-8 for a replacement character, where the default handler
    // would throw.
    return meta.label + "\n\n" + record.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
}

// Never fails: a message with no readable record after its first blank line yields its first line
// as the label and defaults elsewhere. "fix\n\nnotes" gives the label "fix", because "notes" is
// not a JSON object.
CheckpointMeta read_checkpoint_message(std::string_view message) {
    if (auto blank = message.find("\n\n"); blank != std::string_view::npos) {
        if (auto meta = read_meta_record(message.substr(blank + 2))) return *meta;
    }
    CheckpointMeta fallback;
    fallback.label = first_line(message);
    return fallback;
}

// Members appear in the order they are assigned, since the ordered JSON type keeps insertion
// order.
nlohmann::ordered_json checkpoint_summary_json(const CheckpointSummary& summary) {
    base::OrderedJson out = base::OrderedJson::object();
    out["id"] = summary.id;
    out["label"] = summary.label;
    out["kind"] = summary.kind;
    put_optional(out, "conversation_id", summary.conversation_id);
    put_optional(out, "turn_id", summary.turn_id);
    put_optional(out, "restored_from", summary.restored_from);
    out["created_at"] = summary.created_at;
    out["files_changed"] = summary.files_changed;
    return out;
}

nlohmann::ordered_json checkpoint_change_json(const CheckpointChange& change) {
    base::OrderedJson out = base::OrderedJson::object();
    out["path"] = change.path;
    out["action"] = checkpoint_action_name(change.action);
    return out;
}

nlohmann::ordered_json checkpoint_created_json(const CheckpointCreated& created) {
    base::OrderedJson out = base::OrderedJson::object();
    out["checkpoint"] = checkpoint_summary_json(created.checkpoint);
    out["unchanged"] = created.unchanged;
    // Created before the loop so that an empty list is sent as [] and the member is never missing.
    out["skipped"] = base::OrderedJson::array();
    for (const auto& entry : created.skipped) {
        base::OrderedJson item = base::OrderedJson::object();
        item["path"] = entry.path;
        item["why"] = entry.why;
        out["skipped"].push_back(std::move(item));
    }
    return out;
}

std::filesystem::path restore_marker_path(const std::filesystem::path& repo_dir) {
    return repo_dir / "restore-in-progress.json";
}

// Also supplies the text of the restore marker, so a member renamed here must be renamed in
// read_restore_marker too.
nlohmann::ordered_json restore_cut_short_json(const RestoreCutShort& restore) {
    base::OrderedJson out = base::OrderedJson::object();
    out["restoring"] = restore.restoring;
    out["pre_restore"] = restore.pre_restore;
    out["started_at"] = restore.started_at;
    return out;
}

std::string restore_marker_text(const RestoreCutShort& restore) {
    return restore_cut_short_json(restore).dump() + "\n";
}

// Lenient, unlike read_meta_record: each member is judged by itself, and a bad one keeps its
// default while the others are still read. Text that does not parse becomes a null value and
// returns all defaults.
RestoreCutShort read_restore_marker(std::string_view text) {
    RestoreCutShort out;
    const nlohmann::json parsed = base::parse_json(text).value_or(nlohmann::json());
    if (!parsed.is_object()) return out;
    auto text_of = [&](const char* name, std::string& into) {
        auto it = parsed.find(name);
        // The string check must come before get_ref, which throws on another type. A string that
        // is not a full checkpoint id is ignored.
        if (it != parsed.end() && it->is_string() && is_checkpoint_id(it->get_ref<const std::string&>()))
            into = it->get<std::string>();
    };
    text_of("restoring", out.restoring);
    text_of("pre_restore", out.pre_restore);
    // Only whole numbers count: 12 is taken, while 12.0 parses as floating point and is ignored.
    if (auto it = parsed.find("started_at"); it != parsed.end() && it->is_number_integer())
        out.started_at = it->get<std::int64_t>();
    return out;
}

nlohmann::ordered_json checkpoint_restored_json(const CheckpointRestored& restored) {
    base::OrderedJson out = base::OrderedJson::object();
    out["restored_to"] = restored.restored_to;
    out["checkpoint"] = checkpoint_summary_json(restored.checkpoint);
    // This count comes from the restore result itself, apart from the "files_changed" inside the
    // nested checkpoint.
    out["files_changed"] = restored.files_changed;
    return out;
}

}  // namespace quorvane::server
