// read_task_run: what one run did, step by step, a page at a time.
#include "quorvane/agent_tools/tasks/task_tools.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/agent_tools/tasks/task_client.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>

#include <charconv>
#include <cstdio>

namespace quorvane::agent_tools {
namespace {

// Yields an integer field as a signed 64-bit value, or nothing when it is not a JSON integer; a
// float such as 3.0 is refused too.
std::optional<std::int64_t> signed_at(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json& value = task_member(object, name);
    if (!value.is_number_integer()) return std::nullopt;
    // nlohmann keeps parsed non-negative integers as unsigned, and its get does not range-check.
    // Without this test 9223372036854775808 would come back as a negative step number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return value.get<std::int64_t>();
}

// Gives a fragment that starts with its own comma, or an empty string when either time is missing
// or does not parse, so the caller can append it without checking.
std::string took_text(const nlohmann::json& run) {
    const auto started = task_text_at(run, "started_at"), finished = task_text_at(run, "finished_at");
    if (!started || !finished) return {};
    auto from = base::parse_rfc3339_nanos(*started);
    auto to = base::parse_rfc3339_nanos(*finished);
    if (!from || !to) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
    // A finish time earlier than the start, as clock differences can produce, is shown as zero
    // rather than as a negative duration.
    return ", took " + duration_text(millis < 0 ? 0 : millis);
}

// The test is for presence, not for a non-zero value, so a recorded duration of 0 still prints as
// ", 0 ms".
std::string duration_part(const nlohmann::json& payload) {
    const auto ms = task_count_at(payload, "duration_ms");
    return ms ? ", " + std::to_string(*ms) + " ms" : std::string();
}

// The line of one step, or none for the steps a reader gains nothing from.
std::optional<std::string> step_line(const nlohmann::json& step, std::int64_t number) {
    const nlohmann::json& payload = task_member(step, "payload");
    // A step without an event type gets an empty one, matches none of the cases below and ends in
    // the generic line at the bottom.
    const std::string type = task_text_at(step, "event_type").value_or("");
    const auto node_id = task_text_at(payload, "node_id");
    const std::string node = node_id && !node_id->empty() ? " [" + *node_id + "]" : std::string();
    const std::string n = std::to_string(number);

    if (type == "gap") {
        return n + " (" + std::to_string(task_count_at(payload, "dropped").value_or(0)) +
               " steps were lost before they reached the server)";
    }
    if (type == "prompt")
        return n + " prompt:\n" + indent_lines(cap_text(task_text_at(payload, "text").value_or(""), 4000));
    if (type == "llm_text") {
        const auto text = task_text_at(payload, "text");
        // Text made of whitespace alone gives no line; otherwise the untrimmed text is printed,
        // capped.
        if (!text || base::trim_unicode_whitespace(*text).empty()) return std::nullopt;
        return n + " agent" + node + ": " + cap_text(*text, 4000);
    }
    // These steps give no line, yet render_run_record still moves its mark past them, so paging
    // does not stall on them.
    if (type == "LlmDelta" || type == "run_started" || type == "leg_finished") return std::nullopt;
    if (type == "run_finished") return n + " the run ended";
    if (type == "tool_started") {
        // A string input is shown as it stands, without JSON quotes; other values are serialized.
        // The preview is the fallback for a null input.
        const nlohmann::json& input = task_member(payload, "input");
        std::string shown;
        if (input.is_string()) {
            shown = input.get<std::string>();
        } else if (!input.is_null()) {
            shown = compact_json(input);
        } else {
            shown = task_text_at(payload, "input_preview").value_or("");
        }
        return n + " \u2192 " + task_text_at(payload, "name").value_or("?") + "(" + cap_text(shown, 400) + ")";
    }
    if (type == "tool_finished") {
        // The comparison is against the JSON value true, so a flag holding anything else, such as
        // the string "true", reads as ok.
        const bool failed = task_member(payload, "is_error") == true;
        return n + " \u2190 " + task_text_at(payload, "name").value_or("?") + " " + (failed ? "error" : "ok") +
               duration_part(payload) + ": " +
               cap_text(task_text_at(payload, "result_preview").value_or("(no result recorded)"), 800);
    }
    if (type == "BeforeToolCall") {
        return n + " \u2192" + node + " " + task_text_at(payload, "tool_name").value_or("?") + "(" +
               cap_text(task_text_at(payload, "tool_args").value_or(""), 400) + ")";
    }
    if (type == "AfterToolCall") {
        // The flag has the opposite sense to is_error above: failure needs an explicit JSON false,
        // and a step that lacks the flag reads as ok.
        const bool failed = task_member(payload, "success") == false;
        return n + " \u2190" + node + " " + task_text_at(payload, "tool_name").value_or("?") + " " +
               (failed ? "error" : "ok") + duration_part(payload) + ": " +
               cap_text(task_text_at(payload, "result").value_or(""), 800);
    }
    // Event types without a case of their own end here, so a new type is still shown. The copy is
    // needed because keys are erased from it and the payload is const.
    nlohmann::json rest = payload;
    if (rest.is_object()) {
        // The node is already in the line's head, so its key is dropped with the other ids. If
        // nothing else remains, the line ends without a colon: step 7 of type x on node a gives "7
        // x [a]".
        for (const char* key : {"type", "run_id", "task_id", "node_id"}) rest.erase(key);
        if (rest.empty()) return n + " " + type + node;
    }
    return n + " " + type + node + ": " + cap_text(compact_json(rest), 300);
}

// The mark is the sequence number of the last step dealt with, not of the next one, because
// after_seq means "after this step".
std::string goes_on(const nlohmann::json& run, std::int64_t mark) {
    return "\n\u2026 the record goes on. Call read_task_run again with run: \"" +
           task_text_at(run, "id").value_or("?") + "\" and after_seq: " + std::to_string(mark) + ".\n";
}

// The instant one millisecond after the run id's own ("run-<ms>-<n>").
std::optional<std::string> just_after_run_id(std::string_view run) {
    if (!run.starts_with("run-")) return std::nullopt;
    std::string_view number = run.substr(4);
    // Without a second dash find gives npos and the whole remainder is kept, so "run-5" reads as
    // 5. For "run--5" the cut leaves an empty string, which is refused below.
    number = number.substr(0, number.find('-'));
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || number.front() == '-') return std::nullopt;
    std::int64_t millis = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), millis);
    // The end check refuses trailing characters, as in "run-12ab-1". INT64_MAX is refused here
    // because the addition below would overflow.
    if (error != std::errc() || end != number.data() + number.size() || millis == INT64_MAX) return std::nullopt;
    // Years past 9999 have no RFC 3339 form.
    constexpr std::int64_t kLastMillis = 253402300799999;
    if (millis + 1 > kLastMillis) return std::nullopt;
    // For "run-1700000000000-3" the number is 1700000000000, and the result is the instant
    // 1700000000001 ms, which is 2023-11-14 22:13:20.001 UTC.
    return base::format_rfc3339_millis(millis + 1);
}

}  // namespace

// Builds one page: a heading, the usage, then the step lines. The position is the last step
// already read, with -1 for a read from the start. Both early returns below skip the result, the
// files and the output, so those appear on the last page alone.
std::string render_run_record(const nlohmann::json& run, const std::vector<nlohmann::json>& steps,
                              std::int64_t position) {
    std::string out =
        "Run " + task_text_at(run, "id").value_or("?") + " of task " + task_text_at(run, "task_name").value_or("?") +
        " (id " + task_text_at(run, "task_id").value_or("?") + ") \u2014 " + run_state_text(task_member(run, "state")) +
        "\nStarted " + local_time_text(task_text_at(run, "started_at").value_or("")) + took_text(run) + ", " +
        fire_cause_text(task_member(run, "fired_by")) + "\n";
    const nlohmann::json& usage = task_member(run, "usage");
    const auto legs = task_count_at(usage, "legs"), calls = task_count_at(usage, "tool_calls");
    // The usage line is left out when both counts are missing or zero, even if tokens or a cost
    // are present.
    if ((legs && *legs != 0) || (calls && *calls != 0)) {
        const nlohmann::json& cost = task_member(usage, "cost_usd");
        char money[64];
        // Four decimals keep small amounts visible: 0.01234 prints as 0.0123. A cost that is not a
        // number prints as 0.0000.
        std::snprintf(money, sizeof money, "%.4f", cost.is_number() ? cost.get<double>() : 0.0);
        out += "Used: " + std::to_string(legs.value_or(0)) + " model calls, " + std::to_string(calls.value_or(0)) +
               " tool calls, " + std::to_string(task_count_at(usage, "input_tokens").value_or(0)) + " tokens in / " +
               std::to_string(task_count_at(usage, "output_tokens").value_or(0)) + " out, $" + money + "\n";
    }
    // The position names a step already read, so after_seq 40 announces the record from step 41
    // on.
    if (position >= 0) out += "(the record from step " + std::to_string(position + 1) + " on)\n";
    out += "\n";

    // Starting at the position lets a page that stops before its first step hand back the same
    // place.
    std::int64_t mark = position;
    std::size_t written = 0;
    for (const auto& step : steps) {
        const auto seq = signed_at(step, "seq");
        const std::int64_t number = seq.value_or(-1);
        if (auto line = step_line(step, number)) {
            // The size is tested before the line is added and before the mark moves, so the step
            // that did not fit is the first one of the next page. Moving the mark earlier would
            // lose that step.
            if (out.size() + line->size() > kRunPageBytes) return out + goes_on(run, mark);
            out += *line + "\n";
            ++written;
        }
        // The mark moves for hidden steps as well. A step without a sequence number leaves it
        // alone, and its line shows -1.
        if (seq) mark = *seq;
    }
    // A full page may have more behind it. When the record ends exactly at the page limit, the
    // reader makes one more call, which brings no steps and goes on to the closing parts.
    if (steps.size() >= kRunPageSteps) return out + goes_on(run, mark);

    const bool running = task_text_at(task_member(run, "state"), "state") == "running";
    // An empty later page merely means the record ended, and a running task may still add steps,
    // so neither gets this notice.
    if (position == -1 && written == 0 && !running) {
        out +=
            "No steps were recorded for this run (a shell task records only its output; an older run's record may "
            "have expired).\n";
    }
    if (running) out += "It is still running; read it again later for the rest.\n";
    const nlohmann::json& result = task_member(run, "result");
    if (const nlohmann::json& data = task_member(result, "data"); !data.is_null()) {
        // The replace handler swaps invalid UTF-8 for the replacement character; the default
        // handler would throw from dump.
        out += "\nIt returned (data):\n" +
               indent_lines(cap_text(data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 6000)) + "\n";
    }
    if (const nlohmann::json& files = task_member(result, "files"); files.is_array() && !files.empty()) {
        out += "Files it left in its run folder:\n";
        for (const auto& file : files) {
            const auto kind = task_text_at(file, "kind");
            // With kind "log" and 12 bytes the entry reads "out.txt (log, 12 bytes)"; without a
            // kind it is "out.txt (12 bytes)".
            out += "  " + task_text_at(file, "path").value_or("?") + " (" + (kind ? *kind + ", " : std::string()) +
                   std::to_string(task_count_at(file, "bytes").value_or(0)) + " bytes)\n";
        }
    }
    if (const auto tail = task_text_at(run, "output_tail"); tail && !base::trim_unicode_whitespace(*tail).empty()) {
        out += "\nIts output (the tail):\n" + indent_lines(cap_text(*tail, 6000)) + "\n";
    }
    return out;
}

// The parameters cannot express that a task or a run must be given, so execute checks that. The
// text tells the model to follow the after_seq hint that goes_on writes.
ToolDefinition ReadTaskRunTool::definition() const {
    return ToolDefinition{
        "read_task_run",
        "What a TASK RUN did, step by step: its prompt, the agent's words, each tool call with its input and result, "
        "a flow's steps, how it ended and why, what it cost, the data and files it returned, and its output. Name "
        "the task (id or name) for its latest run, or give run (a run id from get_task) for that one. A long run "
        "comes in pages: when the answer says so, call again with after_seq. Read-only.",
        std::string(kTasksCategory),
        {
            ToolParamSpec{"task", "The task's id or name \u2014 reads its latest run, or helps find `run`.",
                          ParamType::String, false, std::nullopt},
            ToolParamSpec{"run", "A run id (run-\u2026), from get_task or the user.", ParamType::String, false,
                          std::nullopt},
            ToolParamSpec{
                "after_seq",
                "Read the record from after this step on \u2014 the paging the answer asks for on a long run.",
                ParamType::Integer, false, std::nullopt},
        },
    };
}

// Settles on one run document first, by task, by run id or by both, then fetches one page of its
// events and renders the two together.
Result<nlohmann::json> ReadTaskRunTool::execute(nlohmann::json args, const ToolContext&) const {
    std::int64_t position = -1;
    if (const nlohmann::json* after = memory_detail::given(args, "after_seq"); after != nullptr) {
        // A negative or non-integer after_seq is not an error; the position stays at -1 and the
        // record is read from its start.
        if (const auto read = signed_at(args, "after_seq"); read && *read >= 0) position = *read;
    }
    // A blank or non-string argument counts as not given, so a run of "  " falls back to the task.
    const auto trimmed = [&](std::string_view name) -> std::optional<std::string> {
        const nlohmann::json* value = memory_detail::given(args, name);
        if (value == nullptr || !value->is_string()) return std::nullopt;
        const std::string_view text = base::trim_unicode_whitespace(value->get_ref<const std::string&>());
        return text.empty() ? std::nullopt : std::optional(std::string(text));
    };
    const auto run_text = trimmed("run");
    const auto task_text = trimmed("task");
    if (!run_text && !task_text) {
        return std::unexpected(
            invalid_argument("name the task (its id or name) for its latest run, or give run: a run id"));
    }

    std::optional<nlohmann::json> run;
    if (!run_text) {
        const auto documents = QV_TRY(account_task_docs());
        const nlohmann::json task = QV_TRY(find_task(documents, *task_text));
        const std::string id = task.contains("id") && task["id"].is_string() ? task["id"].get<std::string>() : "";
        // One run is asked for and the first is taken, so "latest" rests on the service listing
        // the newest first.
        auto runs = QV_TRY(read_task_runs(id, 1));
        if (runs.empty()) return std::unexpected(invalid_argument("task " + id + " has never run"));
        run = std::move(runs.front());
    } else {
        // With both arguments the run is sought among at most 100 runs of that task. An error from
        // find_task ends the call here, even if the run id alone could have been found.
        if (task_text) {
            const auto documents = QV_TRY(account_task_docs());
            const nlohmann::json task = QV_TRY(find_task(documents, *task_text));
            const std::string id = task.contains("id") && task["id"].is_string() ? task["id"].get<std::string>() : "";
            run = take_by_id(QV_TRY(read_task_runs(id, 100)), *run_text);
        }
        // Reached when no task was named or the run was not in that task's list.
        if (!run) {
            if (const auto before = just_after_run_id(*run_text)) {
                // The extra millisecond keeps a run made in that very millisecond below the bound.
                // Twenty entries leave room for neighbours with close times, and take_by_id then
                // insists on the exact id. An id without a readable time skips this query and ends
                // in the error below.
                run = take_by_id(QV_TRY(read_runs({{"limit", "20"}, {"before", *before}})), *run_text);
            }
        }
        if (!run) {
            return std::unexpected(invalid_argument("no run \"" + *run_text +
                                                    "\" on this account \u2014 get_task lists a task's "
                                                    "last runs"));
        }
    }

    // The id comes from the document because the argument is absent when the run was found through
    // its task.
    const std::string run_id = task_text_at(*run, "id").value_or("");
    // The page size asked for must stay the constant that render_run_record compares with, or its
    // test for a full page would misjudge where the record ends.
    auto page = QV_TRY(remote_get_after_seq("read the run's record",
                                            std::string(kTasksPath) + "/runs/" + percent_encode(run_id) + "/events",
                                            std::to_string(position), std::to_string(kRunPageSteps)));
    const auto steps = json_list_field(std::move(page), "events");
    return memory_detail::text_answer(render_run_record(*run, steps, position));
}

}  // namespace quorvane::agent_tools
