#pragma once
// The stateless half of cleaning shipped copies of run events and run records:
// the text rules that replace credentials, the JSON pass that also replaces
// values of secret-named members, and the tests that recognise a secret file
// or an environment dump in a tool call. Only copies bound for the remote
// service pass through here; the runs store and the local stream keep their
// text.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::base {
class Regex;
}

#include "quorvane/vizede/account_token.hpp"

namespace quorvane::vizede {

// What shipped text shows in place of a credential / a secret file's content.
inline constexpr std::string_view kRedacted =
    "\xc2\xab"
    "redacted\xc2\xbb";
inline constexpr std::string_view kKeptLocal =
    "\xc2\xab"
    "kept local: a secret file\xc2\xbb";

// Members whose text values a shipped envelope or run record keeps as they are.
inline constexpr std::array<std::string_view, 12> kShippedKeys{
    "type", "event_type", "run_id", "task_id", "id", "node_id", "node_type", "tool_id", "seq", "ts", "state", "kind"};

// The six text rules in their order (private-key blocks, URL passwords,
// authorisation-scheme credentials, vendor tokens, model-provider keys,
// secret-named assignments). Gives the new text only when a rule matched.
// A text that is not valid UTF-8 is read with its broken bytes as U+FFFD, so
// a credential in it is still found (and the result is always valid UTF-8).
std::optional<std::string> redact_text(std::string_view text);

// Rewrites every text in `value`: a member named in `exempt` keeps its text;
// a text member whose whole name looks like a secret's name becomes the
// marker unless its value only stands for a value; every other text goes
// through redact_text. Member names, numbers, booleans and null stay.
void redact_value(nlohmann::json& value, std::span<const std::string_view> exempt);
inline void redact_value(nlohmann::json& value) { redact_value(value, {}); }

// True for a text that only names or describes a value: empty, an earlier
// marker, a template or type word, a variable reference or environment access.
bool is_placeholder_value(std::string_view text);

// True when the text holds an environment-dumping command or the name of a
// secret file (templates, public keys and documents do not count).
bool mentions_secret(std::string_view text);
// mentions_secret over every text of a JSON value, at any depth (member
// names are not looked at).
bool any_string_mentions_secret(const nlohmann::json& value);

// Keeps only the texts that mention the secret; every other text becomes
// kKeptLocal. Applied to a tool call's input, the path survives and the
// content written to it does not.
void keep_secret_file_local(nlohmann::json& value);

// `NAME = value` / `NAME: value` lines, group 1 the value (used to find the
// values of a secret-touching tool call's result).
const base::Regex& assignment_line_pattern();

}  // namespace quorvane::vizede
