// list_scripts, read_script_output, run_script, stop_script, restart_script.
#include "quorvane/agent_tools/scripts/script_tools.hpp"

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/scripts/script_output.hpp"

#include <thread>

namespace quorvane::agent_tools {
namespace {

using namespace scripts;

constexpr std::string_view kCategory = "scripts";
// Size passed to the door when read_script_output fetches text; list_scripts passes
// kAnswerOutputBytes instead. The `lines` argument then cuts the fetched text further.
constexpr std::size_t kReadOutputBytes = 262144;
constexpr std::uint64_t kDefaultLines = 80;
constexpr std::uint64_t kMaxLines = 400;

// Wraps plain text in the one-field object these tools answer with; the answer after a start or
// restart comes from run_answer instead.
nlohmann::json text_answer(std::string text) { return nlohmann::json{{"text", std::move(text)}}; }

// Shared by the four tools that act on a single script, so the name is described the same way in
// each.
ToolParamSpec script_param() {
    return {"script", "The script's name in package.json: 'dev', 'build', 'test'.", ParamType::String, true,
            std::nullopt};
}
ToolParamSpec package_param() {
    return {"package",
            "The package's folder, as list_scripts names it ('root', 'studio', 'plugins/svg-animator'). Needed only "
            "when more than one package has the script.",
            ParamType::String, false, std::nullopt};
}
// The limits in the description are built from kDefaultWait and kMaxWait, so the text follows when
// the constants change.
ToolParamSpec wait_param() {
    return {"wait",
            "Seconds to watch it before answering (default " + std::to_string(kDefaultWait) + ", at most " +
                std::to_string(kMaxWait) +
                "). The answer comes sooner when a server prints its address or the script ends; give a build or a "
                "test run time to finish.",
            ParamType::Integer, false, nlohmann::json(kDefaultWait)};
}

// Common base of the five tools here: it holds the shared door, and gives run, stop and restart
// the same way to turn arguments into one script of one package.
class ScriptTool : public LibraryTool {
public:
    explicit ScriptTool(std::shared_ptr<ScriptsDoor> door) : door_(std::move(door)) {}

protected:
    // The script a call names, found in the project's packages.
    struct Located {
        // RunScriptTool and StopScriptTool unpack this struct by position. Swapping `dir` and
        // `name`, both strings, would still compile there and mix the two up.
        ScriptTarget target;
        // The listing as it was when the call came in. It does not follow later state changes, so
        // code that waits for one has to read a new listing.
        Listing listing;
        std::string dir;
        std::string name;  // "package/script", as answers name it
    };
    // The steps run in order and the first failure ends the call: the arguments are read before
    // the listing, and the package is chosen last because that needs both.
    Result<Located> locate(const nlohmann::json& args, const ToolContext& context) const {
        Located found{QV_TRY(read_script_target(args)), QV_TRY(read_listing(*door_, context.workspace_root)), {}, {}};
        found.dir = QV_TRY(choose_package(found.listing, found.target));
        // A folder name of "studio" and the script "dev" give "studio/dev". This form is for
        // answers; calls to the door take `dir` and the script name separately.
        found.name = folder_name(found.dir) + "/" + found.target.script;
        return found;
    }

    std::shared_ptr<ScriptsDoor> door_;
};

// Starts (or restarts) the script, watches it, and reports.
Result<nlohmann::json> start_and_watch(ScriptsDoor& door, const ToolContext& context, const nlohmann::json& args,
                                       const std::string& dir, const std::string& script, const std::string& name,
                                       bool restart) {
    const DoorDone started =
        restart ? door.restart(context.workspace_root, dir, script) : door.run(context.workspace_root, dir, script);
    // A script that could not be started is an internal error. One that starts and then fails is
    // still reported through run_answer.
    if (!started) return std::unexpected(internal_error(started.error().message));
    const std::uint64_t seconds = read_wait(args);
    // A steady clock keeps the measured time right even if the system clock is changed during the
    // watch.
    const auto began = std::chrono::steady_clock::now();
    const auto run = QV_TRY(watch_run(door, context.workspace_root, dir, script, seconds));
    const auto watched = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    // Hands over the time really watched, not the time asked for, since the watch may end early.
    // The cast drops fractions, so 2.9 seconds is passed as 2.
    return run_answer(door, context.workspace_root, dir, script, name, run,
                      static_cast<std::uint64_t>(watched.count()));
}

// Lists packages and scripts from one listing, then fetches the output of each script that has a
// run, to count its error lines.
class ListScriptsTool final : public ScriptTool {
public:
    using ScriptTool::ScriptTool;
    ToolDefinition definition() const override {
        return {"list_scripts",
                "The project's npm scripts (every package.json) as the Studio runs them in the background, and how "
                "each is doing right now: running (for how long, at which local address), FAILED (exit code), "
                "finished, stopped, or not run; with how many lines of each run's recent output look like errors. "
                "Look here before saying a dev server is up or a build passed, and when the user mentions an app that "
                "does not load, a broken build or a crashed server. Read one script's output with read_script_output; "
                "start, stop or restart one with run_script, stop_script, restart_script.",
                std::string(kCategory),
                {}};
    }
    Result<nlohmann::json> execute(nlohmann::json, const ToolContext& context) const override {
        const Listing listing = QV_TRY(read_listing(*door_, context.workspace_root));
        // Taken once, so all durations in the answer are measured against the same moment.
        const std::int64_t now = now_millis();
        if (listing.packages.empty()) return text_answer("This project has no package.json with scripts.");
        std::vector<std::string> lines;
        std::size_t needing_look = 0;
        for (const auto& package : listing.packages) {
            lines.push_back(folder_name(package.dir) + " (" + (package.manager.empty() ? "npm" : package.manager) +
                            ")");
            for (const auto& script : package.scripts) {
                const Run* run = find_run(listing, package.dir, script.name);
                // Without a run there is no state or output to report, so the line shows the
                // declared command instead.
                if (run == nullptr) {
                    lines.push_back("  " + script.name + ": not run (" + script.command + ")");
                    continue;
                }
                // If the output cannot be fetched, an empty text takes its place: the script keeps
                // its line and state in the list, just without an error note.
                const std::string output =
                    door_->output(context.workspace_root, package.dir, script.name, kAnswerOutputBytes).value_or("");
                std::size_t errors = 0;
                for (const auto line : output_lines(output)) errors += looks_like_error(line) ? 1 : 0;
                // Counts scripts, not error lines: a failed script with five error lines adds one,
                // and so does a failed script with none.
                if (run->state == "failed" || errors > 0) ++needing_look;
                std::string note;
                // With zero errors neither condition holds and the note stays empty, so the line
                // ends after the run phrase.
                if (errors == 1) note = "; 1 line of its recent output looks like an error";
                if (errors > 1) note = "; " + std::to_string(errors) + " lines of its recent output look like errors";
                lines.push_back("  " + script.name + ": " + run_phrase(*run, now) + note);
            }
        }
        if (needing_look > 0) {
            // The empty entry becomes a blank line between the list and the closing hint when the
            // lines are joined.
            lines.emplace_back();
            // The plural moves from noun to verb: 1 gives "1 script needs a look", 3 gives "3
            // scripts need a look".
            lines.push_back(std::to_string(needing_look) + " script" + (needing_look == 1 ? "" : "s") + " need" +
                            (needing_look == 1 ? "s" : "") +
                            " a look: read_script_output with errors_only shows the error lines.");
        }
        std::string text;
        // The line break goes before each entry but the first, so the text has no trailing one.
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        return text_answer(std::move(text));
    }
};

// Does not go through locate: it matches against recorded runs, not declared scripts. If two
// packages declare "dev" but just one has run it, the call works without `package`.
class ReadScriptOutputTool final : public ScriptTool {
public:
    using ScriptTool::ScriptTool;
    ToolDefinition definition() const override {
        return {"read_script_output",
                "The end of one npm script's output, as the Studio's Scripts window shows it, in plain text (colours "
                "taken out). Lines that look like errors are marked with '!'. With errors_only, only those lines and "
                "the two after each (a stack trace, a code frame). The script must have been started in the Studio; "
                "list_scripts says which have.",
                std::string(kCategory),
                {script_param(), package_param(),
                 ToolParamSpec{"lines",
                               "How many lines from the end (default " + std::to_string(kDefaultLines) + ", at most " +
                                   std::to_string(kMaxLines) + ").",
                               ParamType::Integer, false, nlohmann::json(kDefaultLines)},
                 ToolParamSpec{"errors_only", "Only the lines that look like errors, each with the two lines after it.",
                               ParamType::Boolean, false, nlohmann::json(false)}}};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const ScriptTarget target = QV_TRY(read_script_target(args));
        std::uint64_t lines = kDefaultLines;
        // The sign is checked before the unsigned conversion, because a negative number would
        // otherwise wrap to a huge one and end up as the maximum. So -5, 2.5 or "20" leave the
        // default of 80, 0 becomes 1, and 1000 becomes 400.
        if (const auto it = args.find("lines");
            it != args.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
            lines = std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, kMaxLines);
        }
        const auto flag = args.find("errors_only");
        // A JSON true is needed: the string "true" or the number 1 counts as false.
        const bool errors_only = flag != args.end() && flag->is_boolean() && flag->get<bool>();
        const Listing listing = QV_TRY(read_listing(*door_, context.workspace_root));

        // Holds pointers into `listing.runs`, so `listing` has to stay alive and unchanged until
        // the answer is built.
        std::vector<const Run*> runs;
        for (const auto& run : listing.runs) {
            // Without a package, runs of this script name match in whichever folder they belong
            // to; with one, the folder must match exactly.
            if (run.script == target.script && (!target.package || run.dir == *target.package)) runs.push_back(&run);
        }
        // No run has two possible causes, and the answers differ: a declared script that was not
        // started leads to run_script, an unknown name leads to list_scripts.
        if (runs.empty()) {
            std::string declared;
            for (const auto& package : listing.packages) {
                if (target.package && package.dir != *target.package) continue;
                for (const auto& script : package.scripts) {
                    if (script.name != target.script) continue;
                    declared += (declared.empty() ? "" : ", ") + folder_name(package.dir);
                    // One match is enough to name the package, so its folder appears once in the
                    // message.
                    break;
                }
            }
            if (!declared.empty()) {
                return std::unexpected(invalid_argument(
                    "'" + target.script + "' (" + declared +
                    ") has not been started since the project was opened, so it has no output. Start it with "
                    "run_script."));
            }
            const std::string where = target.package ? " in '" + folder_name(*target.package) + "'" : std::string();
            return std::unexpected(invalid_argument("no package has a script named '" + target.script + "'" + where +
                                                    "; list_scripts shows them all."));
        }
        // Picking one of several runs could show the wrong server's output, so the call fails and
        // names the folders to choose from.
        if (runs.size() > 1) {
            std::string folders;
            for (const auto* run : runs) folders += (folders.empty() ? "" : ", ") + folder_name(run->dir);
            return std::unexpected(invalid_argument("more than one package has run '" + target.script +
                                                    "': " + folders + "; say which with package."));
        }
        const Run& run = *runs.front();
        const std::string name = folder_name(run.dir) + "/" + target.script;
        const std::string output =
            door_->output(context.workspace_root, run.dir, target.script, kReadOutputBytes).value_or("");
        const std::string head = name + ": " + run_phrase(run, now_millis()) + ".";
        // Tests the split lines, not the raw text, so output made up of blank lines also counts as
        // nothing printed.
        if (output_lines(output).empty()) return text_answer(head + " It has printed nothing yet.");
        if (!errors_only) {
            return text_answer(head + " Its last lines ('!' = looks like an error):\n" + marked_tail(output, lines));
        }
        // The count in the answer can be higher than the number of lines shown: with 120 error
        // lines and `lines` at 80, it says 120 and shows the last 80 entries.
        const ErrorLinesView view = error_lines_view(output, lines);
        if (view.count == 0) return text_answer(head + " No line of its recent output looks like an error.");
        const bool one = view.count == 1;
        return text_answer(head + " " + std::to_string(view.count) + " line" + (one ? "" : "s") +
                           " of its recent output look" + (one ? "s" : "") + " like errors:\n" + view.text);
    }
};

// Starts a script unless the listing shows it as running or stopping. Arguments and package choice
// are settled in locate, and the start and the watch in start_and_watch.
class RunScriptTool final : public ScriptTool {
public:
    using ScriptTool::ScriptTool;
    ToolDefinition definition() const override {
        return {"run_script",
                "Start one of the project's npm scripts the way the Studio's Scripts window does: in the background, "
                "kept running by the Studio, shown in the user's Scripts window with its live output. USE THIS INSTEAD "
                "OF A TERMINAL for a dev server, a watcher, a build or a test run a package.json declares: it never "
                "holds your turn, and you can read its output later with read_script_output. Waits a moment and says "
                "how it went: the address a server came up on, how a build or test ended, or the error lines. A script "
                "that is already running is left alone (restart_script restarts it). Only scripts a package.json "
                "declares, by name.",
                std::string(kCategory),
                {script_param(), package_param(), wait_param()}};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const auto [target, listing, dir, name] = QV_TRY(locate(args, context));
        // A script that is stopping is left alone too, since its old process may still be there.
        // With no run, or one in another state such as "failed", the call goes on to start it.
        if (const Run* run = find_run(listing, dir, target.script);
            run != nullptr && (run->state == "running" || run->state == "stopping")) {
            return text_answer(name + " is already " + run_phrase(*run, now_millis()) +
                               ". Left as it is; restart_script restarts it.");
        }
        return start_and_watch(*door_, context, args, dir, target.script, name, false);
    }
};

// Asks the door to stop the script, then polls the listing until the run has left its active
// states or kStopWait has passed.
class StopScriptTool final : public ScriptTool {
public:
    using ScriptTool::ScriptTool;
    ToolDefinition definition() const override {
        return {"stop_script",
                "Stop one of the project's running npm scripts, as the Scripts window's Stop does (the whole process "
                "group: npm, the shell and the server under it). Waits until it is gone and says so. Stop only what "
                "you started or the user asked you to stop: a server the user is working against is theirs.",
                std::string(kCategory),
                {script_param(), package_param()}};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const auto [target, listing, dir, name] = QV_TRY(locate(args, context));
        const Run* run = find_run(listing, dir, target.script);
        // No run and an ended run both mean there is nothing to stop, but the second can still say
        // how the script ended. Neither is an error.
        if (run == nullptr) {
            return text_answer(name + " is not running: it has not been started since the project was opened.");
        }
        // A script already in "stopping" passes this check, so a repeated stop call waits for the
        // end like the first one.
        if (run->state != "running" && run->state != "stopping") {
            return text_answer(name + " is not running: " + run_phrase(*run, now_millis()) + ".");
        }
        auto stopped = door_->stop(context.workspace_root, dir, target.script);
        // Two levels are checked: a missing result means the request failed, while a result of
        // false means the door stopped nothing, for example because the script ended after the
        // listing was read.
        if (!stopped) return std::unexpected(internal_error(stopped.error().message));
        if (!*stopped) return text_answer(name + " is not running.");
        const auto deadline = std::chrono::steady_clock::now() + kStopWait;
        for (;;) {
            // Sleeps before the first look too, which gives the process group a moment to exit
            // before its state is read.
            std::this_thread::sleep_for(kLookInterval);
            // The listing has to be read anew in each round, because the one from locate keeps the
            // old state. A failed read ends the wait with its error.
            const Listing now = QV_TRY(read_listing(*door_, context.workspace_root));
            const Run* left = find_run(now, dir, target.script);
            // A run that has vanished and a run in some other state, even "failed", both count as
            // stopped.
            if (left == nullptr || (left->state != "running" && left->state != "stopping")) {
                return text_answer(name + " stopped.");
            }
            // Checked after the look at the state, so a script that is gone by the last look is
            // still reported as stopped. Running out of time gives a normal answer, not an error,
            // as the stop request has been made.
            if (std::chrono::steady_clock::now() >= deadline) {
                return text_answer(name + " was asked to stop and is still letting go after " +
                                   std::to_string(kStopWait.count()) + "s; list_scripts shows when it is gone.");
            }
        }
    }
};

// Unlike run_script, it does not look at the current state first: the door's restart gets the
// request whether the script runs or not.
class RestartScriptTool final : public ScriptTool {
public:
    using ScriptTool::ScriptTool;
    ToolDefinition definition() const override {
        return {"restart_script",
                "Restart one of the project's npm scripts, as the Scripts window's Restart does: stop it if it runs, "
                "wait until it is gone, start it again. The way to bring a dev server back after a change it does not "
                "pick up by itself, or after it crashed. Waits a moment and says how it went, like run_script. A "
                "script that is not running is simply started.",
                std::string(kCategory),
                {script_param(), package_param(), wait_param()}};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const auto found = QV_TRY(locate(args, context));
        // The final `true` selects the door's restart over its run; watching and reporting are the
        // same as for run_script.
        return start_and_watch(*door_, context, args, found.dir, found.target.script, found.name, true);
    }
};

}  // namespace

// The tools share one door through the shared pointer, each holding its own reference, so the door
// lives at least as long as the tools do. The saved-script tools are registered with the same
// door.
void register_script_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ScriptsDoor>& door) {
    dispatcher.register_tool(std::make_shared<ListScriptsTool>(door));
    dispatcher.register_tool(std::make_shared<ReadScriptOutputTool>(door));
    dispatcher.register_tool(std::make_shared<RunScriptTool>(door));
    dispatcher.register_tool(std::make_shared<StopScriptTool>(door));
    dispatcher.register_tool(std::make_shared<RestartScriptTool>(door));
    register_saved_script_tools(dispatcher, door);
}

}  // namespace quorvane::agent_tools
