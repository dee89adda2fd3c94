// get_task's text: one task document in full.
#include "quorvane/agent_tools/tasks/task_text.hpp"
#include "quorvane/agent_tools/tasks/task_tools.hpp"

#include <set>

namespace quorvane::agent_tools {
namespace {

// Starts with its own comma or is empty, so it can follow a name directly.
std::string timed(const nlohmann::json& object, std::string_view name) {
    const auto text = task_text_at(object, name);
    return text ? ", " + local_time_text(*text) : std::string();
}

// Writes the known fields of the kind on lines of their own, then whatever is left as compact
// JSON, so a field this code does not know still reaches the reader.
void append_payload(std::string& out, const std::string& kind, const nlohmann::json& task) {
    // Masking comes first and the code below reads this masked copy. Taking a value from the task
    // itself would bypass the masking.
    const nlohmann::json payload = mask_secrets(task_member(task, "payload"));
    std::set<std::string_view> shown;
    if (kind == "agent") {
        // These keys are kept out of the remainder below. A field given its own line must be added
        // here too, or it is printed twice. The views point at string literals, so they stay
        // valid.
        shown = {"model", "permission", "max_turns", "memory_agent", "prompt"};
        if (const auto model = task_text_at(payload, "model")) out += "Model: " + *model + "\n";
        if (const auto permission = task_text_at(payload, "permission")) out += "Permission: " + *permission + "\n";
        if (const auto turns = task_count_at(payload, "max_turns"))
            out += "Max turns: " + std::to_string(*turns) + "\n";
        if (const auto memory = task_text_at(payload, "memory_agent")) {
            out += "Memory: wears memory agent " + *memory +
                   " \u2014 each run starts with what that agent remembers, and what the run learned is written back "
                   "after it, so the task remembers across runs\n";
        } else {
            out += "Memory: none \u2014 each run starts fresh (the user can give it one in the Task Manager)\n";
        }
        if (const auto prompt = task_text_at(payload, "prompt"))
            out += "Prompt:\n" + indent_lines(cap_text(*prompt, 6000)) + "\n";
    } else if (kind == "shell") {
        shown = {"cmd"};
        if (const auto cmd = task_text_at(payload, "cmd")) out += "Command: " + cap_text(*cmd, 6000) + "\n";
    }
    // For a kind other than agent or shell the set is empty, and the whole payload is printed
    // here.
    if (payload.is_object()) {
        nlohmann::json rest = nlohmann::json::object();
        for (const auto& [key, value] : payload.items()) {
            if (!shown.contains(key)) rest[key] = value;
        }
        if (!rest.empty()) out += "Payload: " + cap_text(compact_json(rest), 2000) + "\n";
    } else if (!payload.is_null()) {
        // A payload that is a string, number or array has no keys to filter and is printed whole;
        // null prints nothing.
        out += "Payload: " + cap_text(compact_json(payload), 2000) + "\n";
    }
}

}  // namespace

// Works from what the caller has already fetched. Failed runs or absent counts change just their
// own section, so the task is still described.
std::string render_task(const nlohmann::json& task, const RunsOrError& runs,
                        std::optional<std::pair<std::uint64_t, std::uint64_t>> counts) {
    const std::string id = task_text_at(task, "id").value_or("?");
    const std::string kind = task_text_at(task, "kind").value_or("?");
    // A task without a name shows its id in both places, and one without an id shows a question
    // mark.
    std::string out = "Task " + task_text_at(task, "name").value_or(id) + " (id " + id + ") \u2014 " + kind + ", " +
                      task_state_word(task) + ", " + task_scope_text(task) + "\n";

    if (const auto archived = task_text_at(task, "archived_at")) {
        out += "Archived " + local_time_text(*archived) +
               ": the user put it away. It cannot fire, and only they can restore it (Task Manager \u2192 "
               "Archived).\n";
    }
    if (const nlohmann::json& proposal = task_member(task, "proposal"); !proposal.is_null()) {
        const auto reason = task_text_at(proposal, "reason");
        out += "Proposed by " + task_text_at(proposal, "by").value_or("an agent") + timed(proposal, "proposed_at") +
               (reason ? ": " + *reason : std::string()) + "\nIt cannot run until the user approves it.\n";
        // Needs the JSON value true; a missing flag adds no line.
        if (task_member(proposal, "memory") == true)
            out += "It asks for its own memory, made when the user approves.\n";
    }
    const nlohmann::json& request = task_member(task, "change_request");
    // A pending change takes precedence. Otherwise the request's status is reported as the last
    // change asked, and a request without a status prints nothing.
    if (const auto pending = pending_change_text(task)) {
        const auto reason = task_text_at(request, "reason");
        out += "A change is waiting for the user's decision: " + *pending +
               (reason ? " \u2014 " + *reason : std::string()) + "\n";
    } else if (const auto status = task_text_at(request, "status")) {
        const auto by = task_text_at(request, "by");
        out += "Last change asked" + (by ? " by " + *by : std::string()) + ": " +
               underscores_as_blanks(task_text_at(task_member(request, "change"), "action").value_or("?")) + ", " +
               *status + "\n";
    }
    if (const auto project = task_text_at(task_member(task, "scope"), "project"); project && !project->empty()) {
        out += "Project path: " + *project + "\n";
    }
    out += "Fires: " + task_fires_text(task) + "\n";

    const nlohmann::json& execution = task_member(task, "execution");
    const auto workdir = task_text_at(execution, "workdir");
    // The line is gathered in pieces because the folder, the time limit and the overlap rule can
    // each be missing.
    std::string runs_line = workdir && !workdir->empty() ? "in " + *workdir : "with no folder set";
    if (const auto timeout = task_count_at(execution, "timeout_secs")) {
        // The field holds seconds and duration_text is given milliseconds, as took_text does for a
        // run: 90 becomes 90000.
        runs_line += ", stopped after " + duration_text(static_cast<std::int64_t>(*timeout * 1000));
    }
    if (const auto overlap = task_text_at(execution, "overlap"))
        runs_line += ", when it fires while still running: " + *overlap;
    out += "Runs " + runs_line + "\n";

    append_payload(out, kind, task);

    const nlohmann::json& result = task_member(task, "result");
    if (task_text_at(result, "mode") == "data") {
        const nlohmann::json& shape = task_member(result, "shape");
        // An empty or non-object shape has no keys to name, so it gets the other wording.
        if (shape.is_object() && !shape.empty()) {
            std::string keys;
            // The comma goes before each key but the first, so keys a and b give "a, b".
            for (const auto& [key, _] : shape.items()) keys += (keys.empty() ? "" : ", ") + key;
            out += "Returns data (set_result), with the keys: " + keys + "\n";
        } else {
            out += "Returns data (set_result), in a shape of its own\n";
        }
    }
    const nlohmann::json& origin = task_member(task, "origin");
    if (const auto by = task_text_at(origin, "created_by"))
        out += "Made by " + *by + timed(origin, "created_at") + "\n";
    if (counts) {
        out += "History: " + std::to_string(counts->first) + " runs, " + std::to_string(counts->second) +
               " of them executed\n";
    }
    // A failed read is reported as text, which keeps it distinct from an empty list, meaning the
    // task has never run.
    if (!runs) {
        out += "Its runs could not be read: " + runs.error().display() + "\n";
    } else {
        const auto& list = *runs;
        if (list.empty()) {
            out += "It has never run.\n";
        } else {
            out += "Last runs, newest first:\n";
            // The runs are printed in the order received; the heading's "newest first" relies on
            // the caller's list, as nothing is sorted here.
            for (const auto& run : list) out += "  " + run_summary_line(run) + "\n";
        }
    }
    // The closing hint ends the answer without a newline, unlike the lines before it.
    return out + "read_task_run shows what a run did, step by step.";
}

}  // namespace quorvane::agent_tools
