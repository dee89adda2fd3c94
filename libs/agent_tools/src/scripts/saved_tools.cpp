// save_script, list_saved_scripts, run_saved_script.
#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/scripts/saved_script_text.hpp"
#include "quorvane/agent_tools/scripts/script_tools.hpp"

#include <quorvane/base/text.hpp>

namespace quorvane::agent_tools {
namespace {

using namespace scripts;

constexpr std::string_view kCategory = "scripts";

nlohmann::json text_answer(std::string text) { return nlohmann::json{{"text", std::move(text)}}; }

// Finds an argument without throwing: null covers both an absent name and arguments that are not
// an object. The pointer refers into args and is valid only while args lives unchanged.
const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

// Reads the whole list or fails. Every failure becomes an internal error, since the tool's caller
// has no argument to correct here.
Result<std::vector<Saved>> read_saved_list(ScriptsDoor& door, const std::filesystem::path& root) {
    auto answer = door.list_saved(root);
    if (!answer) return std::unexpected(internal_error(answer.error().message));
    if (!answer->is_array()) {
        return std::unexpected(internal_error("the saved scripts did not read: invalid type: " +
                                              unexpected_json_text(*answer) + ", expected a sequence"));
    }
    std::vector<Saved> out;
    for (const auto& item : *answer) {
        // One unreadable entry fails the list, so a damaged script is reported instead of silently
        // going missing from the answer.
        auto saved = read_saved(item);
        if (!saved) return std::unexpected(internal_error("the saved scripts did not read: " + saved.error().message));
        out.push_back(std::move(*saved));
    }
    return out;
}

// Parameter values travel as name -> text only; the host quotes them.
Result<std::optional<std::map<std::string, std::string>>> read_params(const nlohmann::json& args) {
    const nlohmann::json* params = member(args, "params");
    // No params and an empty object are different results: the first gives no map, the second an
    // empty one. SaveScriptTool puts only the second into its draft.
    if (params == nullptr) return std::nullopt;
    if (!params->is_object()) {
        return std::unexpected(invalid_argument("params is an object of names and values: {\"profile\": \"release\"}"));
    }
    std::map<std::string, std::string> values;
    // Values that are not strings are accepted and turned to text, so {"port": 3002} is kept as
    // "3002".
    for (const auto& [name, value] : params->items()) values.insert(param_value_text(name, value));
    return values;
}

std::string shell_display_name(std::string_view shell) {
    // Only powershell has a display form of its own; other names are shown as stored.
    return shell == "powershell" ? "PowerShell" : std::string(shell);
}

std::string who_runs(const Saved& saved) {
    // Dangerous is tested first because it overrides agents_may_run: a script with both flags set
    // is still the user's only. RunSavedScriptTool applies the same rule before it starts
    // anything.
    if (saved.dangerous) return "DANGEROUS: the user's only";
    return saved.agents_may_run ? "agents may run it" : "the user runs it";
}

// Holds the door the three tools work through. Each tool reads the saved scripts afresh through
// it, so they keep no list of their own that could go stale.
class SavedTool : public LibraryTool {
public:
    explicit SavedTool(std::shared_ptr<ScriptsDoor> door) : door_(std::move(door)) {}

protected:
    std::shared_ptr<ScriptsDoor> door_;
};

class SaveScriptTool final : public SavedTool {
public:
    using SavedTool::SavedTool;
    // The parameter names here must match those that execute looks up. "folder" is the one that is
    // renamed on the way: it is stored in the draft as "dir".
    ToolDefinition definition() const override {
        const auto param = [](std::string name, std::string description, ParamType type, bool required = false) {
            return ToolParamSpec{std::move(name), std::move(description), type, required, std::nullopt};
        };
        return {"save_script",
                "Keep a command for the user in the project's SAVED SCRIPTS (the Studio's Scripts window, Saved tab), "
                "ready to run with one click, by them or by an agent. Save one whenever you give the user a command "
                "they will want again (a rebuild, a cleanup, a way to find what holds a port, a deploy step), so they "
                "never have to ask for it twice. Write the command as it runs in its shell; a {name} in it is a "
                "parameter the user fills before each run (give its default in params). Mark it dangerous if it "
                "deletes, drops or overwrites anything: the user then confirms each run and agents can never run it. "
                "With id, changes a saved script instead.",
                std::string(kCategory),
                {param("title", "A short name the user will recognise: 'Rebuild sidecars', 'Who holds port 3002'.",
                       ParamType::String, true),
                 param("command", "The command, as its shell runs it; several lines are fine. {name} = a parameter.",
                       ParamType::String, true),
                 param("description", "One or two sentences: what it does, and when to run it.", ParamType::String),
                 param("shell", "'powershell', 'bash', 'cmd' or 'sh'. Default: PowerShell on Windows, bash elsewhere.",
                       ParamType::String),
                 param("folder", "The folder it runs in, relative to the project root. Default: the root.",
                       ParamType::String),
                 param("params", "Defaults for the command's {name} parameters: {\"profile\": \"release\"}.",
                       ParamType::Object),
                 param("dangerous", "It deletes, drops, resets or overwrites something. Default false.",
                       ParamType::Boolean),
                 param("agents_may_run",
                       "Agents may run it without asking the user. Default true; never for a dangerous one.",
                       ParamType::Boolean),
                 param("id", "A saved script's id, to change it rather than save a new one.", ParamType::String)}};
    }
    // Builds a draft from the arguments, lets the door store it, and words the answer from the
    // record that comes back. Optional arguments that are absent or of the wrong type are mostly
    // left out of the draft; a bad shell word or params that are not an object stop the call
    // before anything is saved.
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const auto string_arg = [&](std::string_view name) -> std::optional<std::string> {
            const nlohmann::json* value = member(args, name);
            return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
        };
        // Title and command are put in the draft in any case, as empty strings when they are
        // absent or not text. The door then decides whether to take them.
        nlohmann::json draft = {{"title", string_arg("title").value_or("")},
                                {"command", string_arg("command").value_or("")}};
        if (auto description = string_arg("description")) draft["description"] = *description;
        if (auto shell = string_arg("shell")) {
            // Trimmed and lowercased before the comparison, so " PwSh " becomes "pwsh" and then
            // "powershell".
            std::string word = base::ascii_lower(base::trim_unicode_whitespace(*shell));
            if (word == "pwsh") word = "powershell";
            if (word != "powershell" && word != "bash" && word != "cmd" && word != "sh") {
                return std::unexpected(
                    invalid_argument("shell is '" + word + "'; send 'powershell', 'bash', 'cmd' or 'sh'."));
            }
            draft["shell"] = word;
        }
        if (auto folder = string_arg("folder")) {
            const std::string_view dir = base::trim_chars(base::trim_unicode_whitespace(*folder), "/");
            // Spaces go first, then slashes at both ends: "/tools/" becomes "tools", while "/",
            // "./" and "Root" all become the empty string that stands for the project root. The
            // empty value is still written to the draft, which keeps "the root" apart from "no
            // folder given".
            draft["dir"] = dir == "." || base::iequals_ascii(dir, "root") ? std::string() : std::string(dir);
        }
        if (auto params = QV_TRY(read_params(args))) draft["params"] = *params;
        for (const char* flag : {"dangerous", "agents_may_run"}) {
            // Only real booleans are copied. A text such as "true" leaves the flag out of the
            // draft.
            if (const nlohmann::json* value = member(args, flag); value != nullptr && value->is_boolean()) {
                draft[flag] = *value;
            }
        }
        if (auto id = string_arg("id")) draft["id"] = *id;
        // Decides only between "Changed" and "Saved" in the answer; the door sees the id in the
        // draft itself.
        const bool change = draft.contains("id");

        auto stored = door_->save(context.workspace_root, draft, context.conversation_id, context.agent_id);
        // A refusal by the door is reported as a bad argument, so that the agent can correct the
        // draft. A stored record that does not read is an internal error, as the agent cannot mend
        // that.
        if (!stored) return std::unexpected(invalid_argument(stored.error().message));
        // The answer is built from the stored record and not from the draft, so it shows the shell
        // and folder that the door returned even when the call named neither.
        auto saved = read_saved(*stored);
        if (!saved) return std::unexpected(internal_error(saved.error().message));
        std::string who = "Only the user runs it.";
        // Same order as in who_runs: the dangerous mark wins over agents_may_run.
        if (saved->dangerous) {
            who = "It is marked dangerous: the user confirms each run, and agents cannot run it.";
        } else if (saved->agents_may_run) {
            who = "Agents may run it (run_saved_script); the user can turn that off.";
        }
        return text_answer(std::string(change ? "Changed" : "Saved") + " '" + saved->title + "' (id " + saved->id +
                           "), " + shell_display_name(saved->shell) + " in " + folder_name(saved->dir) +
                           ". It is in the Scripts window's Saved tab. " + who);
    }
};

class ListSavedScriptsTool final : public SavedTool {
public:
    using SavedTool::SavedTool;
    ToolDefinition definition() const override {
        return {"list_saved_scripts",
                "The project's saved scripts (the Scripts window's Saved tab): each one's title and id, its command, "
                "shell and folder, its parameters, whether it is running, and whether an agent may run it. Look here "
                "before writing a command the user may already keep.",
                std::string(kCategory),
                {}};
    }
    Result<nlohmann::json> execute(nlohmann::json, const ToolContext& context) const override {
        // The scripts and their runs come from two separate calls to the door. They are joined
        // below by script id.
        const auto saved = QV_TRY(read_saved_list(*door_, context.workspace_root));
        // Answered before the second call, since without scripts there are no runs to look up.
        if (saved.empty()) return text_answer("This project keeps no saved scripts yet. save_script keeps one.");
        const Listing listing = QV_TRY(read_listing(*door_, context.workspace_root));
        // Taken once, so that all the run times in one answer are measured against the same
        // moment.
        const std::int64_t now = now_millis();
        std::vector<std::string> lines;
        for (const auto& script : saved) {
            lines.push_back(script.title + " (id " + script.id + ") \u2014 " + shell_display_name(script.shell) +
                            " in " + folder_name(script.dir) + "; " + who_runs(script));
            // A saved script's run is listed under kSavedFolder with the script's id in place of
            // its name. A script with no listed run simply gets no such line.
            if (const Run* run = find_run(listing, kSavedFolder, script.id)) {
                lines.push_back("  last run: " + run_phrase(*run, now));
            }
            std::string_view command = script.command;
            // Shows the command line by line: "a\r\nb\n" gives "$ a" and "$ b". The last newline
            // adds no empty entry because nothing is left after it, but a blank line in the middle
            // is kept as an empty "$" line.
            while (!command.empty()) {
                std::size_t end = command.find('\n');
                std::string_view line = command.substr(0, end);
                // The carriage return is dropped only in front of a newline, where it belongs to
                // the line ending. The check for an empty line is needed because back() on an
                // empty view is undefined.
                if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
                lines.push_back("  $ " + std::string(line));
                command = end == std::string_view::npos ? std::string_view() : command.substr(end + 1);
            }
            if (!script.params.empty()) {
                std::string params;
                for (const auto& [name, value] : script.params) {
                    // Gives "{port} = 3002, {profile} = release"; the separator is left out while
                    // the text is still empty.
                    params += (params.empty() ? "" : ", ") + ("{" + name + "} = " + value);
                }
                lines.push_back("  parameters: " + params);
            }
            if (const auto description = base::trim_unicode_whitespace(script.description); !description.empty()) {
                lines.push_back("  " + std::string(description));
            }
        }
        std::string text;
        // Puts newlines between the lines only, so the text does not end with one.
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        return text_answer(std::move(text));
    }
};

class RunSavedScriptTool final : public SavedTool {
public:
    using SavedTool::SavedTool;
    // The defaults shown for wait and restart repeat what execute does when they are absent, so
    // both places must change together.
    ToolDefinition definition() const override {
        return {"run_saved_script",
                "Run one of the project's saved scripts, as the Saved tab's Run does: in the background, seen in the "
                "user's Scripts window with its live output. Waits a moment and says how it went, as run_script does. "
                "Only a script an agent may run (list_saved_scripts says); a dangerous one is always the user's.",
                std::string(kCategory),
                {ToolParamSpec{"script", "Its id, or its title as list_saved_scripts shows it.", ParamType::String,
                               true, std::nullopt},
                 ToolParamSpec{"params", "Values for its {name} parameters; one not given takes its saved default.",
                               ParamType::Object, false, std::nullopt},
                 ToolParamSpec{"restart", "Stop it first if it is running.", ParamType::Boolean, false,
                               nlohmann::json(false)},
                 ToolParamSpec{"wait",
                               "Seconds to watch it before answering (default " + std::to_string(kDefaultWait) +
                                   ", at most " + std::to_string(kMaxWait) +
                                   "). The answer comes sooner when a server prints its address or the script ends; "
                                   "give a build or a test run time to finish.",
                               ParamType::Integer, false, nlohmann::json(kDefaultWait)}}};
    }
    // Finds the script, checks that agents may run it, starts it, watches it and reports. The
    // steps before run_saved can each end the call without starting anything.
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const nlohmann::json* given = member(args, "script");
        const std::string wanted =
            given != nullptr && given->is_string()
                ? std::string(base::trim_unicode_whitespace(given->get_ref<const std::string&>()))
                : std::string();
        if (wanted.empty()) {
            return std::unexpected(invalid_argument("script is empty; name one by its id or title."));
        }
        // chosen and titled point into this vector, so it must stay in place until the answer is
        // built.
        const auto saved = QV_TRY(read_saved_list(*door_, context.workspace_root));
        const Saved* chosen = nullptr;
        for (const auto& script : saved) {
            // Ids are compared exactly and tried before titles, so a script whose id is "build"
            // wins over another that is titled "build".
            if (script.id == wanted) {
                chosen = &script;
                break;
            }
        }
        if (chosen == nullptr) {
            std::vector<const Saved*> titled;
            for (const auto& script : saved) {
                // Titles are compared without regard to ASCII case, so "rebuild" finds "Rebuild".
                // All matches are collected because titles may repeat, and two or more are refused
                // rather than picked from.
                if (saved_name_matches(script.title, wanted)) titled.push_back(&script);
            }
            if (titled.empty()) {
                return std::unexpected(invalid_argument("no saved script is called or has the id '" + wanted +
                                                        "'; list_saved_scripts shows them."));
            }
            if (titled.size() > 1) {
                return std::unexpected(
                    invalid_argument("more than one saved script is called '" + wanted + "'; name it by its id."));
            }
            chosen = titled.front();
        }
        // Must stay ahead of run_saved, because it keeps agents from starting a script that is the
        // user's. It answers with text and not an error, since the request was understood and the
        // next step is to ask the user.
        if (chosen->dangerous || !chosen->agents_may_run) {
            return text_answer("'" + chosen->title + "' is the user's to run" +
                               (chosen->dangerous ? " (it is marked dangerous)" : " (agents may not run it)") +
                               ": ask them to press Run on it in the Scripts window's Saved tab.");
        }
        // Without params an empty map is sent. Params of the wrong type end the call here, before
        // the script starts.
        const auto values = QV_TRY(read_params(args)).value_or(std::map<std::string, std::string>());
        const nlohmann::json* restart = member(args, "restart");
        const DoorDone started = door_->run_saved(context.workspace_root, chosen->id, values,
                                                  restart != nullptr && restart->is_boolean() && restart->get<bool>());
        if (!started) return std::unexpected(invalid_argument(started.error().message));
        const std::uint64_t seconds = read_wait(args);
        // The clock starts after run_saved returns, so the reported time covers the watch and not
        // the start.
        const auto began = std::chrono::steady_clock::now();
        const auto run = QV_TRY(watch_run(*door_, context.workspace_root, kSavedFolder, chosen->id, seconds));
        // Real elapsed time, since the watch can end sooner or later than asked. Whole seconds are
        // cut and not rounded: 2.9 s is reported as 2.
        const auto watched = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        return run_answer(*door_, context.workspace_root, kSavedFolder, chosen->id, "'" + chosen->title + "'", run,
                          static_cast<std::uint64_t>(watched.count()));
    }
};

}  // namespace

// The three tools share one door and keep it alive through their shared pointers.
void register_saved_script_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ScriptsDoor>& door) {
    dispatcher.register_tool(std::make_shared<SaveScriptTool>(door));
    dispatcher.register_tool(std::make_shared<ListSavedScriptsTool>(door));
    dispatcher.register_tool(std::make_shared<RunSavedScriptTool>(door));
}

}  // namespace quorvane::agent_tools
