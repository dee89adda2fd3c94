/*
 * Lets agent tools list, start, stop and save the scripts of a project. Calls name the project by
 * its root and go either to the shared ScriptRegistry, which knows the runs, or to the scripts
 * functions that find package and saved scripts. Whatever starts here is marked kByAgent. A saved
 * script must first pass a permission check and have its placeholders filled. Errors from below
 * keep their kind on the way back to the tool.
 */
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

using agent_tools::DoorDone;

// Nobody follows an agent's run to answer a pager or a prompt in it.
constexpr auto kByAgent = scripts::StartedBy::Agent;

// Drops the run record that a start gives back: the agent learns only that the script started, or
// why it did not.
DoorDone started(const Result<nlohmann::ordered_json>& run) {
    if (!run) return fail(run.error().kind, run.error().message);
    return {};
}

class RegistryScriptsDoor final : public agent_tools::ScriptsDoor {
public:
    explicit RegistryScriptsDoor(std::shared_ptr<ScriptRegistry> registry) : registry_(std::move(registry)) {}

    DoorAnswer list(const stdfs::path& root) override {
        Json packages = Json::array();
        for (const auto& package : scripts::package_json_scripts(root, terminal::command_on_path))
            packages.push_back(Json(to_json(package)));
        Json out = Json::object();
        out["packages"] = std::move(packages);
        // The runs are asked for with the same root as the packages, so both halves of the answer
        // speak of one project.
        out["runs"] = Json(registry_->list(root));
        return out;
    }

    std::optional<std::string> output(const stdfs::path& root, std::string_view dir, std::string_view script,
                                      std::size_t max_bytes) override {
        auto entry = registry_->handle(root, dir, script);
        // This nullopt says the registry knows no run for the directory and script, which differs
        // from a run that has printed nothing yet.
        if (!entry) return std::nullopt;
        return entry->read_tail(max_bytes);
    }

    DoorDone run(const stdfs::path& root, std::string_view dir, std::string_view script) override {
        return started(registry_->start_package_script(root, std::string(dir), std::string(script), kByAgent));
    }

    Result<bool> stop(const stdfs::path& root, std::string_view dir, std::string_view script) override {
        auto entry = registry_->handle(root, dir, script);
        // False is not an error here: there was nothing to stop. True says no more than that a run
        // was found and stop() was called on it.
        if (!entry) return false;
        entry->stop();
        return true;
    }

    DoorDone restart(const stdfs::path& root, std::string_view dir, std::string_view script) override {
        return started(registry_->restart_package_script(root, std::string(dir), std::string(script),
                                                         scripts::kRestartTimeout, kByAgent));
    }

    DoorAnswer list_saved(const stdfs::path& root) override {
        Json out = Json::array();
        for (const auto& script : scripts::list_saved_scripts(root)) out.push_back(Json(to_json(script)));
        return out;
    }

    DoorAnswer save(const stdfs::path& root, const Json& value, const std::optional<std::string>& conversation_id,
                    const std::optional<std::string>& agent_id) override {
        auto draft = scripts::read_draft(nlohmann::ordered_json(value));
        if (!draft) return fail(draft.error().kind, "the script to save did not read: " + draft.error().message);
        scripts::SavedBy by;
        by.agent = true;
        by.agent_id = agent_id;
        auto saved = scripts::save_saved_script(root, *draft, by, conversation_id);
        if (!saved) return fail(saved.error().kind, saved.error().message);
        // Announced only once the save has succeeded, so a listener that reads the list again
        // finds the new script in it.
        registry_->announce_saved_scripts_changed(root);
        return Json(to_json(*saved));
    }

    DoorDone run_saved(const stdfs::path& root, std::string_view id, const std::map<std::string, std::string>& values,
                       bool restart) override {
        auto script = scripts::find_saved_script(root, id);
        if (!script) return fail(Error::Kind::NotFound, "no saved script has that id");
        // Either flag is enough to refuse: with dangerous set, a script stays closed to agents
        // even when agents_may_run is true. The check stands before the filling, so no command is
        // built for a refused script.
        if (script->dangerous || !script->agents_may_run)
            return fail(Error::Kind::Refused, script->title + " is the user's to run");
        // An agent's values reach the shell as variables: a value can never add a command.
        auto command = scripts::fill_placeholders_for_agent(script->command, values, script->params, script->shell);
        if (!command) return fail(command.error().kind, command.error().message);
        // Both branches pass the filled *command, because script->command still holds its
        // placeholders.
        return started(
            restart ? registry_->restart_saved_script(root, *script, *command, scripts::kRestartTimeout, kByAgent)
                    : registry_->start_saved_script(root, *script, *command, kByAgent));
    }

private:
    std::shared_ptr<ScriptRegistry> registry_;
};

}  // namespace

std::shared_ptr<agent_tools::ScriptsDoor> make_scripts_door(std::shared_ptr<ScriptRegistry> registry) {
    return std::make_shared<RegistryScriptsDoor>(std::move(registry));
}

}  // namespace quorvane::server
