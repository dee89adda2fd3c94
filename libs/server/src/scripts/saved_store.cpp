// The saved-scripts files: read anew by every operation, replaced whole by
// saves and deletes, which queue on one process-wide lock.
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/common/save_base.hpp"
#include "quorvane/server/scripts/saved.hpp"

namespace quorvane::server::scripts {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

auto log() { return base::logger("quorvane_server::modules::scripts::saved"); }

std::mutex& saved_scripts_lock() {
    static std::mutex lock;
    return lock;
}

struct Unreadable {};

template <typename T>
T member(const Json& object, const char* key, bool required, T fallback) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) throw Unreadable{};
        return fallback;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) throw Unreadable{};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) throw Unreadable{};
    } else {
        if (!it->is_number_integer()) throw Unreadable{};
    }
    return it->get<T>();
}

SavedScript script_of(const Json& object) {
    if (!object.is_object()) throw Unreadable{};
    SavedScript out;
    out.id = member<std::string>(object, "id", true, "");
    out.title = member<std::string>(object, "title", true, "");
    out.description = member<std::string>(object, "description", false, "");
    out.command = member<std::string>(object, "command", true, "");
    auto shell = parse_shell(member<std::string>(object, "shell", true, ""));
    if (!shell) throw Unreadable{};
    out.shell = *shell;
    out.dir = member<std::string>(object, "dir", false, "");
    if (auto it = object.find("params"); it != object.end()) {
        if (!it->is_object()) throw Unreadable{};
        for (const auto& [k, v] : it->items()) {
            if (!v.is_string()) throw Unreadable{};
            out.params[k] = v.get<std::string>();
        }
    }
    auto by = object.find("saved_by");
    if (by == object.end() || !by->is_object()) throw Unreadable{};
    const std::string kind = member<std::string>(*by, "kind", true, "");
    if (kind != "agent" && kind != "user") throw Unreadable{};
    out.saved_by.agent = kind == "agent";
    if (by->contains("agent_id")) out.saved_by.agent_id = member<std::string>(*by, "agent_id", true, "");
    if (by->contains("name")) out.saved_by.name = member<std::string>(*by, "name", true, "");
    if (object.contains("conversation_id"))
        out.conversation_id = member<std::string>(object, "conversation_id", true, "");
    out.dangerous = member<bool>(object, "dangerous", false, false);
    out.agents_may_run = member<bool>(object, "agents_may_run", false, false);
    out.created_at = member<std::int64_t>(object, "created_at", true, 0);
    out.updated_at = member<std::int64_t>(object, "updated_at", true, 0);
    return out;
}

enum class FileState { Missing, Read, Unreadable };

FileState read_list(const stdfs::path& path, std::vector<SavedScript>& out) {
    auto text = base::read_file(path, 64 * 1024 * 1024);
    if (!text) return text.error().kind == Error::Kind::NotFound ? FileState::Missing : FileState::Unreadable;
    auto json = base::parse_ordered_json_strict(*text);
    if (!json || !json->is_array()) return FileState::Unreadable;
    try {
        for (const auto& item : *json) out.push_back(script_of(item));
    } catch (const Unreadable&) {
        out.clear();
        return FileState::Unreadable;
    } catch (const std::exception&) {
        out.clear();
        return FileState::Unreadable;
    }
    return FileState::Read;
}

// Under the lock: the list to change, with a file that does not read set
// aside first so a save never replaces it silently.
Result<std::vector<SavedScript>> list_for_change(const stdfs::path& path) {
    std::vector<SavedScript> scripts;
    if (read_list(path, scripts) == FileState::Unreadable) {
        stdfs::path damaged = path;
        damaged += ".damaged";
        if (!base::move_aside_keeping_earlier(path, damaged))
            return fail(Error::Kind::Io,
                        "could not save the scripts: the saved scripts file does not read and could not be set aside");
        log()->error("the saved scripts file {} did not read; it was kept with .damaged added to its name",
                     path.filename().string());
    }
    return scripts;
}

}  // namespace

nlohmann::ordered_json to_json(const SavedScript& script) {
    Json out = Json::object();
    out["id"] = script.id;
    out["title"] = script.title;
    out["description"] = script.description;
    out["command"] = script.command;
    out["shell"] = shell_name(script.shell);
    out["dir"] = script.dir;
    Json params = Json::object();
    for (const auto& [k, v] : script.params) params[k] = v;
    out["params"] = std::move(params);
    Json by = Json::object();
    by["kind"] = script.saved_by.agent ? "agent" : "user";
    if (script.saved_by.agent_id) by["agent_id"] = *script.saved_by.agent_id;
    if (script.saved_by.name) by["name"] = *script.saved_by.name;
    out["saved_by"] = std::move(by);
    if (script.conversation_id) out["conversation_id"] = *script.conversation_id;
    out["dangerous"] = script.dangerous;
    out["agents_may_run"] = script.agents_may_run;
    out["created_at"] = script.created_at;
    out["updated_at"] = script.updated_at;
    return out;
}

Result<stdfs::path> saved_scripts_file(const stdfs::path& root) {
    auto home = home_dir();
    if (!home) return fail(Error::Kind::NotFound, "Cannot determine home directory");
    return *home / ".quorvane" / "saved-scripts" / (core::project_key_for_root(root) + ".json");
}

std::vector<SavedScript> read_json_file(const stdfs::path& path) {
    std::vector<SavedScript> out;
    (void)read_list(path, out);
    return out;
}

std::vector<SavedScript> list_saved_scripts(const stdfs::path& root) {
    auto path = saved_scripts_file(root);
    if (!path) return {};
    return read_json_file(*path);
}

std::optional<SavedScript> find_saved_script(const stdfs::path& root, std::string_view id) {
    for (auto& script : list_saved_scripts(root))
        if (script.id == id) return std::move(script);
    return std::nullopt;
}

std::string new_saved_script_id(const std::vector<SavedScript>& taken) {
    for (;;) {
        std::string id = base::random_hex(6);
        if (std::none_of(taken.begin(), taken.end(), [&](const SavedScript& s) { return s.id == id; })) return id;
    }
}

Result<void> write_saved_scripts(const stdfs::path& path, const std::vector<SavedScript>& scripts) {
    if (!path.has_parent_path()) return fail(Error::Kind::InvalidInput, "no folder for the saved scripts");
    if (auto made = base::ensure_private_dir(path.parent_path()); !made)
        return fail(Error::Kind::Io, "could not make " + path.parent_path().string() + ": " + made.error().message);
    Json list = Json::array();
    for (const auto& script : scripts) list.push_back(to_json(script));
    auto written = base::write_file_atomic(path, list.dump(2, ' ', false, Json::error_handler_t::replace),
                                           base::FileMode::secret());
    if (!written) return fail(Error::Kind::Io, "could not save the scripts: " + written.error().message);
    return {};
}

nlohmann::ordered_json listed_view(const SavedScript& script) {
    nlohmann::ordered_json view = to_json(script);
    view["placeholders"] = placeholder_names(script.command);
    return view;
}

Result<SavedScript> save_saved_script(const stdfs::path& root, const Draft& draft, const SavedBy& saved_by,
                                      const std::optional<std::string>& conversation_id,
                                      const std::optional<nlohmann::json>& base) {
    auto path = saved_scripts_file(root);
    if (!path) return std::unexpected(path.error());
    auto checked = check_draft(draft);
    if (!checked) return std::unexpected(checked.error());

    std::lock_guard lock(saved_scripts_lock());
    auto scripts = list_for_change(*path);
    if (!scripts) return std::unexpected(scripts.error());
    const std::int64_t now = base::now_unix_millis();
    SavedScript stored;
    if (!draft.id) {
        if (scripts->size() >= kMaxSavedScripts)
            return fail(Error::Kind::Refused,
                        "this project already keeps " + std::to_string(kMaxSavedScripts) + " saved scripts");
        stored.id = new_saved_script_id(*scripts);
        stored.title = checked->title;
        stored.command = checked->command;
        stored.dir = checked->dir.value_or("");
        stored.description = draft.description.value_or("");
        stored.shell = draft.shell.value_or(Shell::Sh);
        stored.params = draft.params.value_or(std::map<std::string, std::string>{});
        stored.saved_by = saved_by;
        stored.conversation_id = conversation_id;
        stored.dangerous = draft.dangerous.value_or(false);
        stored.agents_may_run = stored.dangerous ? false : draft.agents_may_run.value_or(true);
        stored.created_at = stored.updated_at = now;
        scripts->push_back(stored);
    } else {
        auto it =
            std::find_if(scripts->begin(), scripts->end(), [&](const SavedScript& s) { return s.id == *draft.id; });
        if (it == scripts->end())
            return fail(Error::Kind::NotFound, "no saved script has that id; leave id out to save a new one");
        if (base) {
            auto fresh = check_save_base(nlohmann::json(listed_view(*it)), *base, "this script");
            if (!fresh) return std::unexpected(fresh.error());
        }
        stored = *it;
        stored.title = checked->title;
        stored.command = checked->command;
        if (draft.description) stored.description = *draft.description;
        if (draft.shell) stored.shell = *draft.shell;
        if (checked->dir) stored.dir = *checked->dir;
        if (draft.params) stored.params = *draft.params;
        if (draft.dangerous) stored.dangerous = *draft.dangerous;
        if (stored.dangerous)
            stored.agents_may_run = false;
        else if (draft.agents_may_run)
            stored.agents_may_run = *draft.agents_may_run;
        stored.updated_at = now;
        *it = stored;
    }
    auto written = write_saved_scripts(*path, *scripts);
    if (!written) return std::unexpected(written.error());
    return stored;
}

Result<bool> delete_saved_script(const stdfs::path& root, std::string_view id) {
    auto path = saved_scripts_file(root);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(saved_scripts_lock());
    std::vector<SavedScript> scripts;
    if (read_list(*path, scripts) != FileState::Read) return false;
    const auto before = scripts.size();
    std::erase_if(scripts, [&](const SavedScript& s) { return s.id == id; });
    if (scripts.size() == before) return false;
    auto written = write_saved_scripts(*path, scripts);
    if (!written) return std::unexpected(written.error());
    return true;
}

}  // namespace quorvane::server::scripts
