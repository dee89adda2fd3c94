#include "quorvane/server/scripts/tools_door.hpp"

#include "quorvane/server/scripts/packages.hpp"
#include "quorvane/server/scripts/runner.hpp"
#include "quorvane/server/scripts/saved.hpp"
#include "quorvane/server/terminal/exec.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using agent_tools::DoorAnswer;

std::string text_member(const Json& request, const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

DoorAnswer done(const std::expected<nlohmann::ordered_json, scripts::RunError>& run) {
    if (!run) return std::unexpected(run.error().message);
    return Json(nullptr);
}

class RegistryScriptsDoor final : public agent_tools::ScriptsDoor {
public:
    explicit RegistryScriptsDoor(std::shared_ptr<ScriptRegistry> registry) : registry_(std::move(registry)) {}

    DoorAnswer list(const stdfs::path& root, const Json&) override {
        Json packages = Json::array();
        for (const auto& package : scripts::package_json_scripts(root, terminal::command_on_path))
            packages.push_back(Json(to_json(package)));
        Json out = Json::object();
        out["packages"] = std::move(packages);
        out["runs"] = Json(registry_->list());
        return out;
    }

    DoorAnswer output(const stdfs::path&, const Json& request) override {
        auto entry = registry_->handle(text_member(request, "dir"), text_member(request, "script"));
        if (!entry) return Json(nullptr);
        std::size_t bytes = 65'536;
        if (auto it = request.find("bytes"); it != request.end() && it->is_number_unsigned()) bytes = it->get<std::size_t>();
        return Json(entry->read_tail(bytes));
    }

    DoorAnswer run(const stdfs::path& root, const Json& request) override {
        return done(registry_->start_package_script(root, text_member(request, "dir"), text_member(request, "script")));
    }

    DoorAnswer stop(const stdfs::path&, const Json& request) override {
        auto entry = registry_->handle(text_member(request, "dir"), text_member(request, "script"));
        if (!entry) return Json(false);
        entry->stop();
        return Json(true);
    }

    DoorAnswer restart(const stdfs::path& root, const Json& request) override {
        return done(registry_->restart_package_script(root, text_member(request, "dir"), text_member(request, "script"),
                                                      scripts::kRestartTimeout));
    }

    DoorAnswer list_saved(const stdfs::path& root, const Json&) override {
        Json out = Json::array();
        for (const auto& script : scripts::list_saved_scripts(root)) out.push_back(Json(to_json(script)));
        return out;
    }

    DoorAnswer save(const stdfs::path& root, const Json& request) override {
        auto draft_value = request.find("draft");
        auto draft = scripts::read_draft(draft_value != request.end() ? *draft_value : Json(nullptr));
        if (!draft) return std::unexpected("the script to save did not read: " + draft.error());
        scripts::SavedBy by;
        by.agent = true;
        by.agent_id = optional_text(request, "agent_id");
        auto saved = scripts::save_saved_script(root, *draft, by, optional_text(request, "conversation_id"));
        if (!saved) return std::unexpected(saved.error());
        registry_->announce_saved_scripts_changed(root);
        return Json(to_json(*saved));
    }

    DoorAnswer run_saved(const stdfs::path& root, const Json& request) override {
        auto script = scripts::find_saved_script(root, text_member(request, "id"));
        if (!script) return std::unexpected("no saved script has that id");
        if (script->dangerous || !script->agents_may_run) return std::unexpected(script->title + " is the user's to run");
        std::map<std::string, std::string> values;
        if (auto params = request.find("params"); params != request.end() && params->is_object()) {
            for (const auto& [name, value] : params->items())
                if (value.is_string()) values[name] = value.get<std::string>();
        }
        // An agent's values are quoted for the shell: a value can never add a command.
        auto command = scripts::fill_placeholders(script->command, values, script->params, script->shell);
        if (!command) return std::unexpected(command.error());
        const bool restart = request.value("restart", false);
        return done(restart ? registry_->restart_saved_script(root, *script, *command, scripts::kRestartTimeout)
                            : registry_->start_saved_script(root, *script, *command));
    }

private:
    std::shared_ptr<ScriptRegistry> registry_;
};

}  // namespace

std::shared_ptr<agent_tools::ScriptsDoor> make_scripts_door(std::shared_ptr<ScriptRegistry> registry) {
    return std::make_shared<RegistryScriptsDoor>(std::move(registry));
}

}  // namespace quorvane::server
