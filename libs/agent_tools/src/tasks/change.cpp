// propose_task_change: a pending change request on an existing daemon task.
#include "quorvane/agent_tools/tasks/task_tools.hpp"

#include "quorvane/agent_tools/tasks/daemon_client.hpp"
#include "quorvane/agent_tools/tasks/task_client.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"
#include "tasks/proposal_args.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>
#include <quorvane/tasks/record_reader.hpp>

namespace quorvane::agent_tools {
namespace {

using proposal_args::required_param;
using proposal_args::text_param;

// Shared by the `change` parameter's description and the refusal of an unknown word, so both name
// the same set. execute also takes "run now" and "run" for "run_now".
constexpr std::string_view kChangeWords = "\"edit\", \"enable\", \"disable\", \"delete\" or \"run_now\"";

// What one accepted change word turns into. Only `change` is stored with the daemon; `action` and
// `lines` go into the tool's result, where `action` has to read well after "Asked to".
struct Asked {
    tasks::Change change;
    std::string action;
    std::vector<std::string> lines;
};

// A string is shown bare, without JSON quotes; other values are shown as compact JSON. The limit
// counts characters, not bytes, so a text of 161 characters becomes its first 160 plus the
// ellipsis.
std::string value_preview(const nlohmann::json& value) {
    std::string text = value.is_string() ? value.get<std::string>() : compact_json(value);
    if (base::char_count(text) > 160) text = std::string(base::truncate_chars(text, 160)) + "\u2026";
    return text;
}

// Names the cron triggers only and skips the others, so a task without a cron reads "by hand". A
// UTC cron followed by a local one gives "`0 6 * * *` UTC, `0 9 * * 1`": the local clock is the
// unmarked case.
std::string schedule_text(const std::vector<tasks::TriggerSpec>& triggers) {
    std::string out;
    for (const auto& trigger : triggers) {
        const auto* cron = std::get_if<tasks::trigger::Cron>(&trigger);
        if (cron == nullptr) continue;
        out += (out.empty() ? "`" : ", `") + cron->expr + "`" + (cron->tz == tasks::CronZone::Utc ? " UTC" : "");
    }
    return out.empty() ? "by hand" : out;
}

// Whole minutes are shown as minutes and the rest as seconds: 600 gives "10 min", 90 gives "90 s".
// No value means no timeout is set and gives "none".
std::string timeout_words(std::optional<std::uint64_t> seconds) {
    if (!seconds) return "none";
    if (*seconds % 60 == 0) return std::to_string(*seconds / 60) + " min";
    return std::to_string(*seconds) + " s";
}

// Builds a patch that holds only the members to change; a member left unset means "leave as it
// is". execute relies on that: a patch with all four members unset is refused as an empty edit.
// The first bad argument ends the build with an error.
Result<tasks::TaskPatch> build_task_patch(const nlohmann::json& args, const tasks::TaskDocument& task) {
    tasks::TaskPatch patch;
    // collect_kind_fields refuses a kind outside these three, so it can't be called for such a
    // task. Its kind fields are refused here by name instead, while name, schedule and timeout
    // still go through the steps below.
    if (task.kind != "agent" && task.kind != "shell" && task.kind != "api") {
        for (const auto& field : proposal_args::kKindFields) {
            if (text_param(args, field.param)) {
                return std::unexpected(invalid_argument("\"" + std::string(field.param) + "\" can't be changed on a " +
                                                        task.kind +
                                                        " task \u2014 only its name, schedule and timeout can"));
            }
        }
    } else {
        // The fields come back under their argument names, and task_payload renames them to the
        // stored ones, for example `command` to `cmd`. Only given fields appear, so the payload
        // patch holds no untouched member.
        const nlohmann::json fields = QV_TRY(proposal_args::collect_kind_fields(args, task.kind));
        const nlohmann::json payload = proposal_args::task_payload(task.kind, fields);
        // An empty object must leave the payload unset, or execute would count it as a change and
        // let an empty edit pass.
        if (!payload.empty()) patch.payload = payload.get<nlohmann::json::object_t>();
    }

    // Read ahead of the schedule because both branches need it: as the clock of a new cron, or as
    // a change of its own.
    const auto zone = QV_TRY(read_timezone_arg(args));
    if (const auto schedule = text_param(args, "schedule")) {
        std::vector<tasks::TriggerSpec> triggers;
        std::optional<tasks::CronZone> first_zone;
        // Rebuilds the trigger list: triggers that are not crons keep their order, and the old
        // crons are dropped. The clock of the first one is remembered for the new cron. A task
        // with two crons therefore ends up with one, at the end of the list.
        for (const auto& trigger : task.triggers) {
            if (const auto* cron = std::get_if<tasks::trigger::Cron>(&trigger)) {
                if (!first_zone) first_zone = cron->tz;
            } else {
                triggers.push_back(trigger);
            }
        }
        // "none", in any letter case, adds no cron. Otherwise the clock is the timezone argument,
        // else that of the first old cron, else local: a UTC task given only a new schedule stays
        // on UTC. The expression is not parsed here; execute has the daemon check the edited
        // document.
        if (!base::iequals_ascii(*schedule, "none")) {
            triggers.push_back(
                tasks::trigger::Cron{*schedule, zone.value_or(first_zone.value_or(tasks::CronZone::Local))});
        }
        patch.triggers = std::move(triggers);
    } else if (zone) {
        bool any_cron = false;
        // Works on a copy, so the result can be compared with the task's own triggers afterwards.
        // Each cron trigger gets the new clock, not just the first.
        std::vector<tasks::TriggerSpec> triggers = task.triggers;
        for (auto& trigger : triggers) {
            if (auto* cron = std::get_if<tasks::trigger::Cron>(&trigger)) {
                cron->tz = *zone;
                any_cron = true;
            }
        }
        // Without a cron there is nothing the clock could apply to, so the request is refused
        // instead of becoming an edit without effect.
        if (!any_cron) {
            return std::unexpected(invalid_argument(
                "\"" + task.name + "\" has no schedule, so it has no clock to change \u2014 give a schedule too"));
        }
        // A timezone the crons already have leaves the patch unset. If nothing else was given,
        // execute then refuses the edit as empty.
        if (triggers != task.triggers) patch.triggers = std::move(triggers);
    }
    if (const auto seconds = QV_TRY(proposal_args::timeout_secs(args))) patch.timeout_secs = *seconds;
    // The current name repeated is not a change. The comparison is exact, so a new name that
    // differs only in letter case does count.
    if (const auto name = text_param(args, "name"); name && *name != task.name) patch.name = *name;
    return patch;
}

// Describes each changed member as "old → new", the old side from the task before the edit and the
// new side from the patch. Payload members appear under their stored names, so a new shell command
// reads "cmd: …". A timeout raised from 600 to 1800 seconds reads "timeout: 10 min → 30 min".
std::vector<std::string> change_lines(const tasks::TaskDocument& task, const tasks::TaskPatch& patch) {
    std::vector<std::string> lines;
    if (patch.name) lines.push_back("name: " + task.name + " \u2192 " + *patch.name);
    if (patch.payload) {
        for (const auto& [key, value] : *patch.payload) {
            // The `task` is const, and operator[] on a const JSON object must not be given a
            // missing key, so presence is tested first. A member the task did not have shows
            // "(none)" as its old value.
            const bool had = task.payload.is_object() && task.payload.contains(key);
            lines.push_back(key + ": " + (had ? value_preview(task.payload[key]) : std::string("(none)")) + " \u2192 " +
                            value_preview(value));
        }
    }
    if (patch.triggers)
        lines.push_back("schedule: " + schedule_text(task.triggers) + " \u2192 " + schedule_text(*patch.triggers));
    if (patch.timeout_secs) {
        lines.push_back("timeout: " + timeout_words(task.execution.timeout_secs) + " \u2192 " +
                        timeout_words(patch.timeout_secs));
    }
    return lines;
}

}  // namespace

// The three required parameters are the ones execute reads with required_param. Those marked
// "edit:" are read only by build_task_patch, so the other change words ignore them. The texts
// state rules that execute enforces, and both have to change together.
ToolDefinition ProposeTaskChangeTool::definition() const {
    const auto param = [](std::string name, std::string description, ParamType type = ParamType::String,
                          bool required = false) {
        return ToolParamSpec{std::move(name), std::move(description), type, required, std::nullopt};
    };
    return ToolDefinition{
        "propose_task_change",
        "PROPOSE a change to one of the user's existing TASKS \u2014 edit it, switch it on or off, delete it, or run "
        "it now. Nothing changes until the user approves; meanwhile the task keeps running as it is. One request per "
        "task at a time. list_tasks / get_task show the tasks. For an edit give only what changes: name, schedule "
        "(5-field cron, or \"none\" for by hand only), timezone (\"local\" or \"utc\"), timeout_minutes, and the "
        "kind's own fields (agent: prompt, model; shell: command; api: url, method, body). The edit is checked "
        "before it is saved \u2014 if the task could not run with it, nothing is saved and you get every reason. Say "
        "why in `reason`.",
        std::string(kTasksCategory),
        {
            param("task", "The task's id or name (list_tasks shows both).", ParamType::String, true),
            param("change", "What to do: " + std::string(kChangeWords) + ".", ParamType::String, true),
            param("reason", "Why, in a sentence the user reads before deciding.", ParamType::String, true),
            param("name", "edit: the new name."),
            param("schedule",
                  "edit: a new 5-field cron, or \"none\" to make it by hand only. Its other triggers (events) are "
                  "kept."),
            param("timezone",
                  "edit: the clock the schedule reads \u2014 \"local\" (the user's machine) or \"utc\". Omit to keep "
                  "the task's."),
            param("prompt", "edit, agent task: the new prompt."),
            param("model", "edit, agent task: a model id the user has."),
            param("command", "edit, shell task: the new command."),
            param("url", "edit, api task: the new URL."),
            param("method", "edit, api task: GET, POST, PUT, PATCH or DELETE."),
            param("body", "edit, api task: the new request body (JSON text)."),
            param("timeout_minutes", "edit: stop a run after this many minutes.", ParamType::Number),
        },
    };
}

// Stores a pending request on the task's document and applies nothing itself. Each pass reads the
// task, refuses what can't be asked for, turns the word into an Asked and saves the request. The
// arguments are read once, ahead of the loop, since they stay the same between passes.
Result<nlohmann::json> ProposeTaskChangeTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string task_arg = QV_TRY(required_param(args, "task"));
    const std::string reason = QV_TRY(required_param(args, "reason"));
    // The text is already trimmed, and lower-casing it makes " Delete" match "delete" below.
    const std::string word = base::ascii_lower(QV_TRY(required_param(args, "change")));

    // Runs at most twice. The second pass repeats the read and every check, because the task may
    // have been renamed, archived or given another request since the first.
    for (int attempt = 0;; ++attempt) {
        const std::vector<nlohmann::json> listed = QV_TRY(read_daemon_tasks());
        nlohmann::json stored = QV_TRY(find_task(listed, task_arg));
        // Both forms are needed: the typed one for the checks and the patch, and the raw JSON as
        // the base of the save.
        auto typed = tasks::from_value<tasks::TaskDocument>(stored);
        if (!typed) {
            return std::unexpected(
                internal_error("read the task: the daemon's document did not parse: " + typed.error().message));
        }
        const tasks::TaskDocument& task = *typed;
        const std::string quoted = "\"" + task.name + "\"";

        if (task.proposal) {
            return std::unexpected(invalid_argument(
                quoted +
                " is still a proposal waiting for the user's approval \u2014 it can't be changed until they decide"));
        }
        // Deleting is the one change an archived task still accepts, so the word has to be known
        // before this check.
        if (task.archived_at && word != "delete") {
            return std::unexpected(invalid_argument(
                quoted +
                " is archived \u2014 the user put it away. Tell them; only they can restore it (Task Manager "
                "\u2192 Archived)"));
        }
        // Only a pending request blocks. One with another status is replaced by the new request
        // when the document is saved.
        if (task.change_request && task.change_request->status == tasks::ChangeStatus::Pending) {
            return std::unexpected(invalid_argument(
                "a change to " + quoted +
                " is already waiting for the user's decision \u2014 don't ask again; tell the user it is waiting"));
        }

        Asked asked;
        if (word == "enable" || word == "disable") {
            const bool on = word == "enable";
            // A switch to the state the task is already in is refused, so the user is not asked to
            // decide about nothing.
            if (task.enabled == on) {
                return std::unexpected(
                    invalid_argument(quoted + " is already " + (on ? "on" : "off") + " \u2014 nothing to ask for"));
            }
            asked = on ? Asked{tasks::change::Enable{}, "switch on", {"switch it on"}}
                       : Asked{tasks::change::Disable{}, "switch off", {"switch it off"}};
        } else if (word == "delete") {
            asked = Asked{tasks::change::Delete{}, "delete", {"delete it (its run history stays)"}};
        } else if (word == "run_now" || word == "run now" || word == "run") {
            // "Run Now", "run" and "run_now" all arrive here. A task that is off is refused with a
            // pointer to "enable", the request that has to come first.
            if (!task.enabled) {
                return std::unexpected(invalid_argument(quoted +
                                                        " is off, so it could not run \u2014 propose \"enable\" "
                                                        "instead"));
            }
            asked = Asked{tasks::change::RunNow{}, "run now", {"run it once, now"}};
        } else if (word == "edit") {
            const tasks::TaskPatch patch = QV_TRY(build_task_patch(args, task));
            if (!patch.name && !patch.payload && !patch.triggers && !patch.timeout_secs) {
                return std::unexpected(invalid_argument(
                    "an edit needs at least one thing to change \u2014 name, schedule, timezone, timeout_minutes, or the "
                    "kind's own fields"));
            }
            // The patch is applied to a copy only so that the daemon can check the whole document
            // as it would be after approval. The copy is then dropped: the request carries the
            // patch, and the stored task keeps its present values.
            tasks::TaskDocument edited = task;
            tasks::apply_task_patch(edited, patch);
            const std::vector<std::string> problems = QV_TRY(check_daemon_task(tasks::to_value(edited)));
            if (!problems.empty()) {
                return std::unexpected(
                    invalid_argument("nothing was proposed \u2014 the task could not run with this edit:\n" +
                                     proposal_args::bullet_lines(problems) + "\nFix these and propose again."));
            }
            // The lines are built from the unedited task, since the copy would show the new value
            // on both sides of the arrow.
            asked = Asked{tasks::change::Edit{patch}, "edit", change_lines(task, patch)};
        } else {
            return std::unexpected(invalid_argument("change \"" + word + "\" \u2014 use " + std::string(kChangeWords)));
        }

        const tasks::DateTime now = tasks::now_date_time();
        tasks::ChangeRequest request;
        // The id is the moment in milliseconds since the epoch, so 1.5 seconds after it would give
        // "cr-1500". A second pass takes a new moment and so gets a new id.
        request.id = "cr-" + std::to_string(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        request.by = proposal_args::proposer(context);
        request.conversation_id = context.conversation_id;
        request.reason = reason;
        request.proposed_at = now;
        request.change = asked.change;
        request.status = tasks::ChangeStatus::Pending;
        // The daemon's document as it was read, with only the request replaced:
        // members this form does not know stay as the daemon keeps them. The
        // save names the copy it was made over, so a save of the user's that
        // landed since is never written over: then the request is made once
        // more over the copy the daemon holds now.
        nlohmann::json asking = stored;
        asking["change_request"] = tasks::to_value(request);
        // A value here means the daemon holds a newer copy than `stored`; an empty optional means
        // the request was saved. Other failures leave through QV_TRY without a second try.
        if (auto refused = QV_TRY(save_daemon_task_over("save the proposal", asking, stored))) {
            // Only the first conflict starts over with a fresh read. A second one is returned as
            // an error with the daemon's own words.
            if (attempt == 0) continue;
            return std::unexpected(internal_error(std::move(*refused)));
        }

        // `text` is the sentence to pass on, and `change` holds the same request as separate
        // fields, with the "old → new" lines for an edit.
        return nlohmann::json{
            {"text", "Asked to " + asked.action + " " + quoted + " (id " + task.id +
                         "). Nothing changes until the user approves \u2014 on the card in this chat or in the Task "
                         "Manager; until then the task runs as it is. Tell the user what you asked for and why."},
            {"change",
             {{"task_id", task.id},
              {"task_name", task.name},
              {"request_id", request.id},
              {"action", asked.action},
              {"reason", reason},
              {"lines", asked.lines}}},
        };
    }
}

}  // namespace quorvane::agent_tools
