/*
 * Turns the JSON of tasks, triggers and runs into short English phrases, and hides secret values
 * in JSON. The lookup helpers at the top yield nothing for a missing or mistyped field, so the
 * phrase builders can work on incomplete documents and fall back to words such as "?" or "global".
 * run_summary_line joins the start time, state, duration, cause and usage of one run, while
 * mask_secrets and mask_secret_entry call each other down a nested value.
 */
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include "clock/local_clock.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>

#include <cstdio>

namespace quorvane::agent_tools {
namespace {

// The pointer refers into object, so it is valid only while object lives unchanged. A non-object
// gives null, which lets callers chain lookups without checking types first.
const nlohmann::json* find(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_at(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* value = find(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A non-negative JSON integer.
std::optional<std::uint64_t> count_at(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* value = find(object, name);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // nlohmann stores a parsed non-negative number as unsigned, but one built from a C++ int as
    // signed, so both forms must be accepted. Testing the sign before the cast keeps -1 from
    // becoming 18446744073709551615.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
}

std::string blanks_for(std::string text) {
    for (char& c : text) {
        if (c == '_') c = ' ';
    }
    return text;
}

// A JSON null counts as absent, so "archived_at": null does not make a task archived.
bool present(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* value = find(object, name);
    return value != nullptr && !value->is_null();
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
    // An indent of -1 keeps everything on one line and false leaves non-ASCII text unescaped. With
    // the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string cap_text(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t cut = max;
    // A continuation byte (10xxxxxx) is never a character boundary.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size() - cut) + " more characters)";
}

std::string indent_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    bool first = true;
    // The loop ends once start reaches the size, so a final newline adds no empty line: "a\n\nb\n"
    // gives "  a", "  " and "  b", with no newline at the end.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A carriage return is dropped only when a newline follows it; on an unterminated last
        // line it stays.
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!first) out += '\n';
        out += "  ";
        out += line;
        first = false;
        start = next;
    }
    return out;
}

std::string local_time_text(std::string_view text) {
    auto parsed = base::parse_rfc3339_millis(text);
    // Text that is not a valid timestamp is shown as it was stored.
    if (!parsed) return std::string(text);
    return clock::local_minute_text(clock::seconds_of_millis(*parsed));
}

std::string duration_text(std::int64_t millis) {
    char out[64];
    // Negative values also take this branch; run_summary_line raises them to 0 before calling.
    if (millis < 60000) {
        std::snprintf(out, sizeof out, "%.1fs", static_cast<double>(millis) / 1000.0);
        return out;
    }
    const std::int64_t s = millis / 1000;
    // 125000 ms is 125 s, giving "2m 5s". From one hour on the seconds are dropped: 3725000 ms is
    // 3725 s, and 3725 % 3600 / 60 is 2, giving "1h 2m".
    if (millis < 3600000) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
    return std::to_string(s / 3600) + "h " + std::to_string(s % 3600 / 60) + "m";
}

bool is_plain_shell_word(std::string_view text) {
    // An empty word would vanish from a command line unless quoted, so it is not plain.
    if (text.empty()) return false;
    for (const char c : text) {
        // Explicit ranges keep the answer independent of the locale, and every byte of a non-ASCII
        // character is refused.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("_@%+=:,./-").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool is_secret_key(std::string_view key) {
    const std::string lower = base::ascii_lower(key);
    for (const std::string_view word :
         {"key", "token", "secret", "password", "passwd", "authorization", "auth", "credential", "cookie"}) {
        // This is a substring match on the lowered key, so "X-Api-Key" counts as secret, and so
        // does "max_tokens" because it contains "token".
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// Builds a masked copy and leaves value untouched. Whether to hide something depends on its key,
// so scalars reached here without one come back as they are; object members go through
// mask_secret_entry, which sees the key.
nlohmann::json mask_secrets(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(mask_secrets(element));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) out[key] = mask_secret_entry(key, member);
        return out;
    }
    return value;
}

nlohmann::json mask_secret_entry(std::string_view key, const nlohmann::json& value) {
    // This test comes first because "headers" and "env" contain none of the secret words. Their
    // entry names stay readable while each value is hidden whatever its name: {"env": {"HOME":
    // "/root"}} keeps HOME and loses the path. Anything but an object is hidden whole.
    if (base::iequals_ascii(key, "headers") || base::iequals_ascii(key, "env")) {
        if (!value.is_object()) return std::string(kHiddenValue);
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [name, _] : value.items()) out[name] = std::string(kHiddenValue);
        return out;
    }
    if (is_secret_key(key) && !value.is_array() && !value.is_object()) return std::string(kHiddenValue);
    return mask_secrets(value);
}

std::string task_state_word(const nlohmann::json& task) {
    // The order decides: an archived task is reported as archived even if it still carries a
    // proposal, and a proposal hides the enabled flag.
    if (present(task, "archived_at")) return "archived";
    if (present(task, "proposal")) return "proposed, waiting for the user's approval";
    const nlohmann::json* enabled = find(task, "enabled");
    // Only a JSON true means on; a missing flag, a null or the number 1 reads as off.
    return enabled != nullptr && *enabled == true ? "on" : "off";
}

std::string task_scope_text(const nlohmann::json& task) {
    const nlohmann::json* scope = find(task, "scope");
    const auto project = scope ? string_at(*scope, "project") : std::nullopt;
    if (!project || project->empty()) return "global";
    // The view points into project, which lives to the end of the function. Trailing slashes go
    // first so that rfind meets the slash before the last name: "/work/shop/" gives "project
    // shop".
    std::string_view path = *project;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return "project " + std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string task_fires_text(const nlohmann::json& task) {
    const nlohmann::json* triggers = find(task, "triggers");
    if (triggers == nullptr || !triggers->is_array() || triggers->empty()) return "by hand only";
    std::string out;
    // The separator depends on out being empty, so the first phrase gets no comma in front.
    for (const auto& trigger : *triggers) out += (out.empty() ? "" : ", ") + trigger_phrase(trigger);
    return out;
}

std::optional<std::string> pending_change_text(const nlohmann::json& task) {
    const nlohmann::json* request = find(task, "change_request");
    // An optional without a value differs from "pending", so a request with no status is treated
    // as not pending.
    if (request == nullptr || string_at(*request, "status") != "pending") return std::nullopt;
    const nlohmann::json* change = find(*request, "change");
    // Actions are stored with underscores, so "turn_off" would read "turn off"; a missing one
    // becomes "?".
    std::string action = blanks_for(change ? string_at(*change, "action").value_or("?") : "?");
    if (const auto by = string_at(*request, "by")) return action + ", asked by " + *by;
    return action;
}

std::string run_state_text(const nlohmann::json& state) {
    std::string word = blanks_for(string_at(state, "state").value_or("unknown"));
    std::vector<std::string> details;
    if (const nlohmann::json* code = find(state, "exit_code"); code != nullptr && code->is_number_integer()) {
        // An unsigned code above INT64_MAX would change value when read as int64, so it is left
        // out of the details.
        if (!code->is_number_unsigned() || code->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            details.push_back("exit " + std::to_string(code->get<std::int64_t>()));
        }
    }
    // The first non-empty text wins, so message is used only when reason gives nothing. A failed
    // run with exit code 2 and reason "timeout" reads "failed (exit 2; timeout)".
    for (const std::string_view name : {"reason", "message"}) {
        if (const auto text = string_at(state, name); text && !text->empty()) {
            details.push_back(cap_text(*text, 300));
            break;
        }
    }
    if (!details.empty()) {
        word += " (";
        for (std::size_t i = 0; i < details.size(); ++i) word += (i ? "; " : "") + details[i];
        word += ")";
    }
    if (const auto reaped = string_at(state, "reaped_by")) {
        word += ", but nobody saw it end: the " + *reaped + " closed it, so its end time is a bound";
    }
    return word;
}

std::string fire_cause_text(const nlohmann::json& fired_by) {
    const std::string source = string_at(fired_by, "source").value_or("");
    const nlohmann::json* cause = find(fired_by, "cause");
    std::optional<std::string> type;
    if (cause != nullptr)
        type = cause->is_string() ? std::optional(cause->get<std::string>()) : string_at(*cause, "type");
    if (!type || type->empty()) return source;
    // Safe to dereference, since type can only be set when cause exists. If cause is a bare
    // string, the lookups below find nothing and use their defaults, so "event" gives "on event
    // `?`".
    const nlohmann::json& c = *cause;
    if (*type == "cron") return "on schedule";
    if (*type == "event") return "on event `" + string_at(c, "topic").value_or("?") + "`";
    if (*type == "task") {
        const std::string moment = string_at(c, "on") == "start" ? "started" : "ended";
        return "when task `" + string_at(c, "task").value_or("?") + "` " + moment + " (link " +
               std::to_string(count_at(c, "link").value_or(1)) + ")";
    }
    if (*type == "manual") return "by hand (" + string_at(c, "initiator").value_or(source) + ")";
    // A type not known above is still shown by its own name, together with the source.
    return *type + " (" + source + ")";
}

std::string run_summary_line(const nlohmann::json& run) {
    const nlohmann::json* state = find(run, "state");
    std::string line = string_at(run, "id").value_or("?") + " \u2014 " +
                       local_time_text(string_at(run, "started_at").value_or("")) + ", " +
                       run_state_text(state ? *state : nlohmann::json());
    const auto started = string_at(run, "started_at"), finished = string_at(run, "finished_at");
    // The duration is added only if both times exist and parse. An end before the start, as after
    // a clock change, counts as 0 instead of a negative time.
    if (started && finished) {
        auto from = base::parse_rfc3339_nanos(*started);
        auto to = base::parse_rfc3339_nanos(*finished);
        if (from && to) {
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
            line += ", took " + duration_text(millis < 0 ? 0 : millis);
        }
    }
    std::string usage_text;
    if (const nlohmann::json* usage = find(run, "usage")) {
        const std::uint64_t calls = count_at(*usage, "tool_calls").value_or(0);
        const nlohmann::json* cost_value = find(*usage, "cost_usd");
        const double cost = cost_value != nullptr && cost_value->is_number() ? cost_value->get<double>() : 0.0;
        // Usage with neither calls nor cost is omitted. With 3 calls and a cost of 0.5 the text
        // reads "3 tool calls, $0.50". It is built here but appended last, after the cause.
        if (calls != 0 || cost != 0.0) {
            char money[64];
            std::snprintf(money, sizeof money, "%.2f", cost);
            usage_text = " \u00b7 " + std::to_string(calls) + " tool calls, $" + money;
        }
    }
    const nlohmann::json* fired = find(run, "fired_by");
    return line + ", " + fire_cause_text(fired ? *fired : nlohmann::json()) + usage_text;
}

std::string trigger_phrase(const nlohmann::json& trigger) {
    if (const auto type = string_at(trigger, "type")) {
        if (*type == "webhook") return "webhook `" + string_at(trigger, "slug").value_or("?") + "`";
        if (*type == "event") return "event `" + string_at(trigger, "topic").value_or("?") + "`";
        if (*type == "cron") {
            return "cron `" + string_at(trigger, "expr").value_or("?") + "`" +
                   (string_at(trigger, "tz") == "utc" ? " UTC" : "");
        }
        if (*type == "task") {
            return "when task `" + string_at(trigger, "task").value_or("?") + "` " +
                   (string_at(trigger, "on") == "start" ? "starts" : "ends");
        }
    }
    // A trigger with no type or an unknown one is shown as raw JSON, so it still appears in the
    // list.
    return compact_json(trigger);
}

std::string problem_line(const nlohmann::json& problem) {
    constexpr std::string_view kRunnerPrefix = "runner error: ";
    const std::string field = string_at(problem, "field").value_or("task");
    std::string_view message;
    const auto text = string_at(problem, "message");
    // message views the string held by text, so text has to outlive it.
    message = text ? std::string_view(*text) : std::string_view("?");
    while (message.starts_with(kRunnerPrefix)) message.remove_prefix(kRunnerPrefix.size());
    return field + ": " + std::string(message);
}

const nlohmann::json& task_member(const nlohmann::json& object, std::string_view name) {
    // A static null gives the returned reference something lasting to refer to when the member is
    // missing. Otherwise the reference points into object, which must outlive it, and a caller
    // cannot tell a missing member from a null one.
    static const nlohmann::json kNull;
    const nlohmann::json* value = find(object, name);
    return value == nullptr ? kNull : *value;
}

std::optional<std::string> task_text_at(const nlohmann::json& object, std::string_view name) {
    return string_at(object, name);
}

std::optional<std::uint64_t> task_count_at(const nlohmann::json& object, std::string_view name) {
    return count_at(object, name);
}

std::string underscores_as_blanks(std::string text) { return blanks_for(std::move(text)); }

}  // namespace quorvane::agent_tools
