#pragma once
// The plain-text pieces from which the task tools build their answers: caps,
// indentation, local times and durations, the masking of secret-looking
// values, and one-line summaries of a task and of a run. Each reads task and
// run JSON loosely (a missing or mistyped member gets a stand-by text), keeps
// nothing and never fails. Lengths and caps count bytes; cuts fall on
// character boundaries.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// Lenient readers of the daemon's task and run JSON: a member that is absent,
// or of another type, reads as nothing (null for task_member).
const nlohmann::json& task_member(const nlohmann::json& object, std::string_view name);
std::optional<std::string> task_text_at(const nlohmann::json& object, std::string_view name);
// A non-negative JSON integer.
std::optional<std::uint64_t> task_count_at(const nlohmann::json& object, std::string_view name);
// "run_now" -> "run now".
std::string underscores_as_blanks(std::string text);

// The masked value shown in place of a secret.
inline constexpr std::string_view kHiddenValue = "\u00abhidden\u00bb";

// `text` when at most `max` bytes; else "{head}… ({n} more characters)".
std::string cap_text(std::string_view text, std::size_t max);
// Two spaces before every line ("\r\n" read as one break); no final break.
std::string indent_lines(std::string_view text);
// An RFC 3339 time as local "%Y-%m-%d %H:%M"; other text unchanged.
std::string local_time_text(std::string_view text);
// "12.3s", "2m 5s", "25h 1m".
std::string duration_text(std::int64_t millis);
// Letters, digits and "_@%+=:,./-" only (and not empty).
bool is_plain_shell_word(std::string_view text);

// Whether a member name looks like it holds a secret (key, token, password, …).
bool is_secret_key(std::string_view key);
// A copy of `value` with secret-looking values, `env` values and `headers`
// values replaced by kHiddenValue. The input is never changed.
nlohmann::json mask_secrets(const nlohmann::json& value);
nlohmann::json mask_secret_entry(std::string_view key, const nlohmann::json& value);

// "archived", "proposed, waiting for the user's approval", "on", "off".
std::string task_state_word(const nlohmann::json& task);
// "project {last folder}" or "global".
std::string task_scope_text(const nlohmann::json& task);
// The trigger phrases joined by ", ", or "by hand only".
std::string task_fires_text(const nlohmann::json& task);
// "{action}, asked by {by}" for a pending change request.
std::optional<std::string> pending_change_text(const nlohmann::json& task);

// "failed (exit 2)", "errored (no shell found)", …
std::string run_state_text(const nlohmann::json& state);
// "on schedule", "by hand (ui)", "when task `a` ended (link 1)", …
std::string fire_cause_text(const nlohmann::json& fired_by);
// "{id} — {start}, {state}, took 2m 5s, on schedule · 12 tool calls, $0.04".
std::string run_summary_line(const nlohmann::json& run);

// "cron `0 9 * * 1-5` UTC", "when task `a` starts", …; any other value as compact JSON.
std::string trigger_phrase(const nlohmann::json& trigger);
// "{field}: {message}" of one validation problem, without leading "runner error: ".
std::string problem_line(const nlohmann::json& problem);

// Compact JSON as the tools show it (invalid UTF-8 replaced).
std::string compact_json(const nlohmann::json& value);

}  // namespace quorvane::agent_tools
