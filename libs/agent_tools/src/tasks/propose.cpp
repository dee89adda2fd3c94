// propose_task: a new task for the user to approve, saved disabled in the task daemon.
#include "quorvane/agent_tools/tasks/task_tools.hpp"

#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/tasks/daemon_client.hpp"
#include "quorvane/agent_tools/tasks/task_client.hpp"
#include "tasks/proposal_args.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>

#include <cctype>
#include <set>

namespace quorvane::agent_tools {
namespace {

using proposal_args::required_param;
using proposal_args::text_param;

// Gives an empty string when the document has no name or one that is not a string. The daemon's
// list is raw JSON, so this and the helpers below test the shape before they read.
std::string trimmed_name(const nlohmann::json& doc) {
    if (!doc.is_object() || !doc.contains("name") || !doc["name"].is_string()) return {};
    return std::string(base::trim_unicode_whitespace(doc["name"].get_ref<const std::string&>()));
}

// Ignores outer blanks and ASCII letter case, so a stored "Nightly " matches "nightly".
bool has_name(const nlohmann::json& doc, std::string_view name) {
    return doc.is_object() && doc.contains("name") && doc["name"].is_string() &&
           base::iequals_ascii(trimmed_name(doc), name);
}

// A `proposal` member that is present but null counts as none.
bool waiting_proposal(const nlohmann::json& doc) {
    return doc.is_object() && doc.contains("proposal") && !doc["proposal"].is_null();
}

// Gives an empty string when there is no usable id. That does no harm in free_id, since base_id
// gives a non-empty text.
std::string id_text(const nlohmann::json& doc) {
    return doc.is_object() && doc.contains("id") && doc["id"].is_string() ? doc["id"].get<std::string>() : "";
}

// ASCII letters and digits kept (letters lower-cased); every run of other
// characters one "-", none at either end; at most 48 characters.
std::string base_id(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t step = 1;
        // A non-ASCII character is skipped as a whole sequence. The minimum step of 1 keeps the
        // loop moving over bytes that do not form a valid one.
        if (c >= 0x80) {
            char32_t ignored = 0;
            step = std::max<std::size_t>(1, base::utf8_sequence_at(name, i, ignored));
        }
        // The range test keeps isalnum to ASCII, whatever the locale says about higher bytes.
        if (c < 0x80 && std::isalnum(c)) {
            out.push_back(static_cast<char>(std::tolower(c)));
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
        i += step;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // The text is pure ASCII by now, so the cut can't split a character. It can leave a dash at
    // the end, which is why the trim runs once more: 47 letters, a dash and another word are cut
    // to 48 and end up as 47.
    if (out.size() > 48) out.resize(48);
    while (!out.empty() && out.back() == '-') out.pop_back();
    // Reached by a name without any ASCII letter or digit.
    if (out.empty()) return "proposed-task";
    // A task with this id would have the path "/api/tasks/validate", the one check_daemon_task
    // posts to.
    if (out == "validate") return "proposed-validate";
    return out;
}

// Gives the base itself when it is free, else the first free number from 2 up: with "backup" and
// "backup-2" taken, the result is "backup-3". The suffix comes after base_id's cut, so the id can
// be longer than 48 characters.
std::string free_id(const std::string& base, const std::vector<nlohmann::json>& documents) {
    std::set<std::string> taken;
    for (const auto& doc : documents) taken.insert(id_text(doc));
    if (!taken.contains(base)) return base;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

}  // namespace

// The helper makes optional parameters only; the three required ones are written out, as is the
// timeout because it has a default. That default of 10 minutes has to agree with the 600 seconds
// execute falls back to.
ToolDefinition ProposeTaskTool::definition() const {
    const auto param = [](std::string name, std::string description, ParamType type = ParamType::String) {
        return ToolParamSpec{std::move(name), std::move(description), type, false, std::nullopt};
    };
    ToolDefinition definition{
        "propose_task",
        "PROPOSE a new task to the user \u2014 an automation in the Task Manager that runs unattended: an agent "
        "prompt, a shell command or an API call, on a schedule or by hand. It is NOT created live: it waits in the "
        "Task Manager, marked as your proposal, and cannot run until the user approves it. Use it when the user asks "
        "for something recurring or for work to happen without them. Say plainly in `reason` why. The proposal is "
        "checked before it is saved \u2014 if it could not run, nothing is saved and you get every reason at once. "
        "Fields: name, kind and reason always; then by kind \u2014 agent: prompt (+ optional model); shell: command; "
        "api: url (+ method, body). schedule is a 5-field cron expression (\"0 6 * * *\" = 06:00 daily) on the "
        "user's local clock, or on UTC with timezone \"utc\"; none means it runs only when the user fires it. An "
        "agent task starts each run fresh unless it has memory: memory \"new\" asks for the task's own memory, made "
        "when the user approves \u2014 use it when the work should remember across runs.",
        std::string(kTasksCategory),
        {
            ToolParamSpec{"name", "What the user sees in the Task Manager, e.g. \"Nightly test run\".",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"kind",
                          "\"agent\" (an agent runs a prompt), \"shell\" (a command) or \"api\" (an HTTP call).",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"reason", "Why you propose it, in a sentence the user reads before deciding.",
                          ParamType::String, true, std::nullopt},
            param("prompt", "agent: what the agent is asked each run."),
            param("model",
                  "agent: a model id the user has \u2014 \"claude_code:<model>\" (e.g. "
                  "\"claude_code:claude-sonnet-5-5\") runs on their Claude Code subscription; \"acp:codex:<model>\" "
                  "(e.g. \"acp:codex:gpt-6.2-sol\") runs on their own Codex (ChatGPT plan); any other id is one of "
                  "their custom models (get_task on an existing agent task shows ids in use). Omit = the Claude Code "
                  "CLI on its own default model."),
            param("command", "shell: the command, run with sh -c in this project."),
            param("url", "api: the URL to call."),
            param("method", "api: GET (default), POST, PUT, PATCH or DELETE."),
            param("body", "api: the request body (JSON text) for POST/PUT/PATCH."),
            param("memory",
                  "agent: \"new\" = the task gets its own memory, made when the user approves; each run starts with "
                  "what it remembers and is written back after. Omit = no memory, every run starts fresh."),
            param("schedule", "A 5-field cron expression. Omit = by hand only."),
            param("timezone", "The clock the schedule reads: \"local\" (default, the user's machine) or \"utc\"."),
            param("scope", "\"project\" (default: this project's task) or \"global\" (belongs to no project)."),
            ToolParamSpec{"timeout_minutes", "Stop a run after this many minutes (default 10).", ParamType::Number,
                          false, nlohmann::json(10)},
        },
    };
    return definition;
}

// Checks the arguments, builds the whole document, has the daemon check it and saves it switched
// off with a `proposal` member. The argument checks come before the first daemon call, so a bad
// argument costs no request.
Result<nlohmann::json> ProposeTaskTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string name = QV_TRY(required_param(args, "name"));
    const std::string reason = QV_TRY(required_param(args, "reason"));
    const std::string kind = base::ascii_lower(QV_TRY(required_param(args, "kind")));
    // Also refuses an unknown kind, so from here on `kind` is "agent", "shell" or "api", and the
    // final else branches below can take it for "api".
    const nlohmann::json fields = QV_TRY(proposal_args::collect_kind_fields(args, kind));

    const std::string scope = text_param(args, "scope").value_or("project");
    // Compared without lower-casing, so the word has to be given exactly as listed.
    if (scope != "project" && scope != "global") {
        return std::unexpected(invalid_argument("scope \"" + scope + "\" \u2014 use \"project\" or \"global\""));
    }
    bool memory = false;
    if (const auto asked = text_param(args, "memory")) {
        // "none" is accepted and means the same as leaving the argument out. Only "new" is tied to
        // the agent kind.
        const std::string word = base::ascii_lower(*asked);
        if (word == "new") {
            if (kind != "agent") {
                return std::unexpected(
                    invalid_argument("memory is for agent tasks \u2014 a " + kind + " task has none"));
            }
            memory = true;
        } else if (word != "none") {
            return std::unexpected(invalid_argument("memory \"" + word + "\" \u2014 use \"new\", or omit it for none"));
        }
    }
    // No usable timeout argument means 600 seconds, the 10 minutes the definition promises.
    const std::uint64_t timeout = QV_TRY(proposal_args::timeout_secs(args)).value_or(600);
    const std::optional<std::string> schedule = text_param(args, "schedule");
    // An absent timezone compares unequal to Utc and so reads as the local clock.
    const bool utc = QV_TRY(read_timezone_arg(args)) == tasks::CronZone::Utc;

    const std::vector<nlohmann::json> listed = QV_TRY(read_daemon_tasks());
    for (const auto& doc : listed) {
        // Only a proposal still waiting blocks the name. A task already in use under the same name
        // is allowed and leads to a note in the answer instead.
        if (waiting_proposal(doc) && has_name(doc, name)) {
            return std::unexpected(invalid_argument(
                "you already proposed a task named \"" + name + "\" (id " + id_text(doc) +
                ") and it is still waiting for the user's approval \u2014 don't propose it again; tell the user it is "
                "waiting"));
        }
    }
    // The base is kept beside the id because the id may have to be derived again after the second
    // read of the list.
    const std::string id_base = base_id(name);
    std::string id = free_id(id_base, listed);

    const std::string by = proposal_args::proposer(context);
    // Taken once, so `created_at` and `proposed_at` hold the same moment.
    const std::string moment = base::format_rfc3339_exact(std::chrono::system_clock::now(), "+00:00");
    const std::string root = workspace_root_text(context);
    nlohmann::json triggers = nlohmann::json::array();
    if (schedule) {
        nlohmann::json cron = {{"type", "cron"}, {"expr", *schedule}};
        // The local clock is stored by leaving `tz` out; only UTC is written.
        if (utc) cron["tz"] = "utc";
        triggers.push_back(std::move(cron));
    }
    // The non-null `proposal` marks the task as waiting: waiting_proposal looks for it here, and
    // propose_task_change refuses such a task. An API task has a null working directory, and a
    // global task has an empty scope object where a project task names its root.
    nlohmann::json document = {
        {"schema_version", 1},
        {"id", id},
        {"name", name},
        {"kind", kind},
        {"payload", proposal_args::task_payload(kind, fields)},
        {"execution",
         {{"workdir", kind == "api" ? nlohmann::json(nullptr) : nlohmann::json(root)},
          {"env", nlohmann::json::object()},
          {"timeout_secs", timeout},
          {"overlap", "skip"}}},
        {"scope", scope == "project" ? nlohmann::json{{"project", root}} : nlohmann::json::object()},
        {"triggers", std::move(triggers)},
        {"enabled", false},
        {"origin", {{"created_by", by}, {"created_at", moment}}},
        {"proposal",
         {{"by", by},
          {"conversation_id", context.conversation_id ? nlohmann::json(*context.conversation_id) : nlohmann::json()},
          {"reason", reason},
          {"proposed_at", moment},
          {"memory", memory}}},
    };

    // Runs before the save, so a task with problems leaves nothing behind in the daemon, and the
    // refusal lists them all at once.
    const std::vector<std::string> problems = QV_TRY(check_daemon_task(document));
    if (!problems.empty()) {
        return std::unexpected(invalid_argument("nothing was proposed \u2014 the task could not run as written:\n" +
                                                proposal_args::bullet_lines(problems) +
                                                "\nFix these and propose again."));
    }
    // The daemon has no create-only route: read the list again so an id taken
    // since the first read is not overwritten.
    const std::vector<nlohmann::json> latest = QV_TRY(read_daemon_tasks());
    // An equal result means the id still holds. Otherwise the new id must be free in both lists.
    // If "backup" was listed first and "backup-2" was taken since, the new id is "backup-3". If
    // "backup" was deleted instead, its id is not reused and "backup-2" stands.
    if (const std::string now_free = free_id(id_base, latest); now_free != id) {
        std::vector<nlohmann::json> both = listed;
        both.insert(both.end(), latest.begin(), latest.end());
        id = free_id(id_base, both);
        // save_daemon_task builds its path from the document's own id, so the document has to
        // follow the variable.
        document["id"] = id;
    }
    QV_TRY(save_daemon_task(document));

    const std::string fires =
        schedule ? "on schedule `" + *schedule + "`" + (utc ? " UTC" : "") : std::string("by hand only");
    std::string text = "Proposed \"" + name + "\" (id " + id + ") \u2014 a " + kind + " task, " + fires +
                       ". It is waiting in the Task Manager for the user's approval and cannot run until they approve "
                       "it. Tell the user what you proposed and why; they can approve or reject it on the card in "
                       "this chat or in the Task Manager.";
    if (memory) text += " It asks for its own memory, made when the user approves.";
    // Searches the first list, read before the save, so the new task can't match itself. The first
    // task with the name is enough for the note.
    for (const auto& doc : listed) {
        if (!waiting_proposal(doc) && has_name(doc, name)) {
            text += " Note: a task with this name already exists (id " + id_text(doc) +
                    ") \u2014 say whether this one replaces it.";
            break;
        }
    }
    std::string runs;
    if (kind == "agent") {
        // `fields` still has the argument names, so the text is found under "command" here and not
        // under the stored "cmd".
        runs = fields.value("prompt", "");
    } else if (kind == "shell") {
        runs = fields.value("command", "");
    } else {
        // Without a method the text starts with a blank, which the trim below removes, leaving
        // just the URL.
        runs = base::ascii_upper(fields.value("method", "")) + " " + fields.value("url", "");
    }
    runs = std::string(base::trim_unicode_whitespace(runs));
    // `text` is the sentence to pass on, and `proposal` holds the same facts as separate fields.
    // Its `task_id` is the final id, after any change made by the second read.
    return nlohmann::json{
        {"text", std::move(text)},
        {"proposal",
         {{"task_id", id},
          {"name", name},
          {"kind", kind},
          {"fires", fires},
          {"reason", reason},
          {"runs", runs},
          {"memory", memory}}},
    };
}

}  // namespace quorvane::agent_tools
