// list_tasks, get_task and the task library's registrar.
#include "quorvane/agent_tools/tasks/task_tools.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/tasks/task_client.hpp"
#include "quorvane/agent_tools/tasks/task_filters.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include <quorvane/base/text.hpp>

#include <memory>

namespace quorvane::agent_tools {
namespace {

// A value of another type, such as a numeric id, is treated like a missing one and gives the
// fallback.
std::string text_or(const nlohmann::json& doc, std::string_view name, std::string fallback) {
    if (doc.is_object()) {
        const auto it = doc.find(name);
        if (it != doc.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

}  // namespace

void register_task_tools(ToolDispatcher& dispatcher) {
    dispatcher.register_tool(std::make_shared<ListTasksTool>());
    dispatcher.register_tool(std::make_shared<GetTaskTool>());
    dispatcher.register_tool(std::make_shared<ReadTaskRunTool>());
    dispatcher.register_tool(std::make_shared<ProposeTaskTool>());
    dispatcher.register_tool(std::make_shared<ProposeTaskChangeTool>());
}

ToolDefinition ListTasksTool::definition() const {
    return ToolDefinition{
        "list_tasks",
        "List the user's TASKS \u2014 the Task Manager's automations: agent prompts, shell commands, flows and API "
        "calls that run unattended, on a schedule, on an event or by hand. Each with its name and id, kind, state "
        "(on, off, archived, or proposed and waiting for the user's approval), project, how it fires, a change "
        "waiting for the user, its last run (result, when, how long, cost) and its run count. By default this "
        "project's tasks and the global ones; all: true for every project. Read-only: get_task shows one task in "
        "full, read_task_run what a run did.",
        std::string(kTasksCategory),
        {ToolParamSpec{"all",
                       "true = every task on the account, not only this project's and the global ones (default "
                       "false).",
                       ParamType::Boolean, false, nlohmann::json(false)}},
    };
}

Result<nlohmann::json> ListTasksTool::execute(nlohmann::json args, const ToolContext& context) const {
    const nlohmann::json* all_value = memory_detail::given(args, "all");
    // Only a JSON true lifts the project filter; the string "true" or the number 1 leaves it on.
    const bool all = all_value != nullptr && *all_value == true;
    const std::string root = workspace_root_text(context);
    const std::vector<nlohmann::json> documents = QV_TRY(account_task_docs());
    // This looks at all documents before filtering. A user whose tasks all belong to other
    // projects therefore still gets the normal listing, with "0 tasks" and the number found
    // elsewhere.
    if (documents.empty())
        return memory_detail::text_answer("The user has no tasks yet. They are made in the Task Manager.");

    // Holds pointers into documents to avoid copying each task, so documents must stay alive and
    // unchanged until the text is built.
    std::vector<const nlohmann::json*> listed;
    for (const auto& doc : documents) {
        if (all || task_in_workspace(doc, root)) listed.push_back(&doc);
    }
    // Holds one entry per listed task in the same order, because the loop below reads both vectors
    // with the same index. Each entry is an error, an empty optional for a task that has never
    // run, or its last run.
    std::vector<Result<std::optional<nlohmann::json>>> last_runs;
    for (const auto* doc : listed) {
        auto runs = read_task_runs(text_or(*doc, "id", ""), 1);
        if (!runs) {
            // The error is stored, not returned, so one unreadable history costs a single line of
            // the answer and the other tasks are still listed.
            last_runs.emplace_back(std::unexpected(std::move(runs).error()));
        } else {
            last_runs.emplace_back(runs->empty() ? std::nullopt : std::optional(runs->front()));
        }
    }
    // Fetched once for all tasks, then looked up by id in the loop below.
    const RunCounts counts = count_task_runs();

    std::string text = std::to_string(listed.size()) + " task" + (listed.size() == 1 ? "" : "s") + " " +
                       (all ? "on the account" : "for this project and global");
    // With 7 documents and 5 listed this adds "2 more in other projects", so the reader knows the
    // list was filtered. With all set nothing is left out and the note is skipped.
    if (!all && listed.size() < documents.size()) {
        text +=
            "; " + std::to_string(documents.size() - listed.size()) + " more in other projects (all: true lists them)";
    }
    text += ":\n";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const nlohmann::json& doc = *listed[i];
        const std::string id = text_or(doc, "id", "?");
        // A task without a name is shown under its id, and one without an id under "?".
        text += "\n\u2022 " + text_or(doc, "name", id) + " (id " + id + ") \u2014 " + text_or(doc, "kind", "?") + ", " +
                task_state_word(doc) + ", " + task_scope_text(doc) + "\n  fires: " + task_fires_text(doc) + "\n";
        if (const auto pending = pending_change_text(doc))
            text += "  waiting for the user's decision: " + *pending + "\n";
        // Two layers are tested in turn: the Result first, for a failed read, then the optional
        // inside it, for a task that has no run. Dereferencing the Result before the first test
        // would be invalid when it holds an error.
        if (!last_runs[i]) {
            text += "  last run: could not be read (" + last_runs[i].error().display() + ")\n";
        } else if (const auto& run = *last_runs[i]) {
            text += "  last run: " + run_summary_line(*run) + "\n";
        } else {
            text += "  last run: it has never run\n";
        }
        // The pair holds the total first and the executed runs second. A task with no entry gets
        // no history line, not a count of zero.
        if (const auto it = counts.find(id); it != counts.end()) {
            text += "  history: " + std::to_string(it->second.first) + " runs, " + std::to_string(it->second.second) +
                    " of them executed\n";
        }
    }
    return memory_detail::text_answer(std::move(text));
}

ToolDefinition GetTaskTool::definition() const {
    return ToolDefinition{
        "get_task",
        "One TASK in full: what it does (an agent's prompt, model and permission; a shell command; a flow; \u2026), "
        "its memory, how it fires, where it runs and its limits, what a run returns (text, or data in a shape), "
        "whether it is archived or a proposal, a change waiting for the user, who made it, its run count and its "
        "last five runs. Give its id or its name (list_tasks shows both). Secrets in the task (keys, tokens, env and "
        "header values) are hidden. Read-only: read_task_run shows what a run did.",
        std::string(kTasksCategory),
        {ToolParamSpec{"task", "The task's id or its name.", ParamType::String, true, std::nullopt}},
    };
}

// Checks the argument, loads the account's tasks, picks one, then gathers its runs and counts and
// leaves the layout to render_task.
Result<nlohmann::json> GetTaskTool::execute(nlohmann::json args, const ToolContext&) const {
    const nlohmann::json* given = memory_detail::given(args, "task");
    // The type is tested before get_ref, which throws on a value that is not a string. A name made
    // only of blanks is refused like a missing one, before any task is loaded.
    if (given == nullptr || !given->is_string() ||
        base::trim_unicode_whitespace(given->get_ref<const std::string&>()).empty()) {
        return std::unexpected(invalid_argument("a \"task\" argument (its id or name) is required"));
    }
    const std::vector<nlohmann::json> documents = QV_TRY(account_task_docs());
    const nlohmann::json task = QV_TRY(find_task(documents, given->get<std::string>()));
    // The argument may have been a name, so the id for the run and count lookups is taken from the
    // task that was found.
    const std::string id = text_or(task, "id", "");
    // Kept with its possible error and handed on to render_task, so a failed read of the runs does
    // not end the call here.
    const RunsOrError runs = read_task_runs(id, 5);
    const RunCounts counts = count_task_runs();
    // Stays empty when the map has no entry for this id, which keeps "no count known" apart from a
    // count of zero.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> count;
    if (const auto it = counts.find(id); it != counts.end()) count = it->second;
    return memory_detail::text_answer(render_task(task, runs, count));
}

}  // namespace quorvane::agent_tools
