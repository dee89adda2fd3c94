/*
 * Reads task and run documents from the task service and picks single ones out of them. The list
 * readers send a request, pass its answer through json_list_field and hand back plain vectors,
 * which find_task and take_by_id then search. No state is kept between calls, so each read asks
 * the service again. Request errors go back to the caller, except in count_task_runs, where counts
 * are treated as optional.
 */
#include "quorvane/agent_tools/tasks/task_client.hpp"

#include "quorvane/agent_tools/tasks/task_filters.hpp"

#include <quorvane/base/text.hpp>

namespace quorvane::agent_tools {

// Accepts both an object holding the list under the key and a bare array. Any other shape gives an
// empty list, so callers cannot tell a malformed answer from an empty one.
std::vector<nlohmann::json> json_list_field(nlohmann::json answer, std::string_view key) {
    if (answer.is_object()) {
        auto it = answer.find(key);
        if (it == answer.end() || !it->is_array()) return {};
        // The answer is taken by value so that its elements can be moved out instead of copied.
        return std::vector<nlohmann::json>(std::make_move_iterator(it->begin()), std::make_move_iterator(it->end()));
    }
    if (answer.is_array()) {
        return std::vector<nlohmann::json>(std::make_move_iterator(answer.begin()),
                                           std::make_move_iterator(answer.end()));
    }
    return {};
}

std::vector<nlohmann::json> task_docs(const std::vector<nlohmann::json>& list) {
    std::vector<nlohmann::json> out;
    for (const auto& element : list) {
        if (!element.is_object()) continue;
        // List entries wrap the task in "doc"; an entry without it is dropped silently.
        if (const auto doc = element.find("doc"); doc != element.end()) out.push_back(*doc);
    }
    return out;
}

Result<std::vector<nlohmann::json>> account_task_docs() {
    auto answer = QV_TRY(remote_get("list the tasks", kTasksPath));
    return task_docs(json_list_field(std::move(answer), "tasks"));
}

Result<std::vector<nlohmann::json>> read_runs(const QueryPairs& query) {
    auto answer = QV_TRY(remote_get_query("read the runs", std::string(kTasksPath) + "/runs", query));
    return json_list_field(std::move(answer), "runs");
}

Result<std::vector<nlohmann::json>> read_task_runs(std::string_view task_id, std::uint64_t limit) {
    return read_runs({{"task_id", std::string(task_id)}, {"limit", std::to_string(limit)}});
}

RunCounts count_task_runs() {
    RunCounts counts;
    auto answer = remote_get("count the runs", std::string(kTasksPath) + "/runs/stats");
    // A failed request gives an empty map, so the caller goes without counts instead of failing.
    if (!answer) return counts;
    const auto count_of = [](const nlohmann::json& entry, std::string_view name) -> std::optional<std::uint64_t> {
        const auto it = entry.find(name);
        if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
        // A negative number must be refused before the unsigned read, which would turn -1 into
        // 18446744073709551615.
        if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    for (const auto& entry : json_list_field(std::move(*answer), "stats")) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("task_id");
        const auto total = count_of(entry, "total");
        // An entry needs a string id and a valid total, while a missing executed count becomes 0
        // below. A repeated id keeps its last entry.
        if (id == entry.end() || !id->is_string() || !total) continue;
        counts[id->get<std::string>()] = {*total, count_of(entry, "executed").value_or(0)};
    }
    return counts;
}

Result<nlohmann::json> find_task(const std::vector<nlohmann::json>& documents, std::string_view query) {
    const std::string wanted(base::trim_unicode_whitespace(query));
    // Ids are tried over the whole list before names, so a task named like another task's id
    // cannot hide that task.
    for (const auto& doc : documents) {
        if (doc.is_object() && doc.contains("id") && doc["id"] == wanted) return doc;
    }
    // The pointers refer into the caller's documents, which outlive this call; the single match is
    // returned as a copy.
    std::vector<const nlohmann::json*> named;
    for (const auto& doc : documents) {
        if (task_name_matches(doc, wanted)) named.push_back(&doc);
    }
    if (named.size() == 1) return *named.front();
    if (named.empty()) {
        return std::unexpected(invalid_argument("no task has the id or name \"" + wanted +
                                                "\" \u2014 list_tasks shows them (all: true for every "
                                                "project)"));
    }
    // Several matches are refused rather than guessed at. Two tasks with ids a1 and b2 give "ask
    // again by id: a1, b2".
    std::string ids;
    for (const auto* doc : named) {
        const auto id = doc->find("id");
        if (id == doc->end() || !id->is_string()) continue;
        ids += (ids.empty() ? "" : ", ") + id->get<std::string>();
    }
    return std::unexpected(invalid_argument(std::to_string(named.size()) + " tasks are named \"" + wanted +
                                            "\"; ask again by id: " + ids));
}

// Not given, blank or not a string means success with no zone, leaving the default to the caller.
// Case and outer blanks are ignored, so " UTC " is accepted, and other words are an error.
Result<std::optional<tasks::CronZone>> read_timezone_arg(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("timezone");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const std::string zone = base::ascii_lower(base::trim_unicode_whitespace(it->get_ref<const std::string&>()));
    if (zone.empty()) return std::nullopt;
    if (zone == "utc") return tasks::CronZone::Utc;
    if (zone == "local") return tasks::CronZone::Local;
    return std::unexpected(invalid_argument("timezone \"" + zone + "\" \u2014 use \"local\" or \"utc\""));
}

std::optional<nlohmann::json> take_by_id(std::vector<nlohmann::json> list, std::string_view id) {
    for (auto& element : list) {
        if (!element.is_object()) continue;
        const auto it = element.find("id");
        if (it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
            // The list is this function's own copy, so the match can be moved out of it.
            return std::move(element);
        }
    }
    return std::nullopt;
}

}  // namespace quorvane::agent_tools
