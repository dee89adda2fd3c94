#pragma once
// Search over the messages of a project's conversations, and reading one
// message back, as the agent memory tools and the search route use them.
//
//   auto hits = QV_TRY(search_messages(root, "alpha beta", std::nullopt, 6, remembered));
//   auto one = QV_TRY(read_message_hit(root, "m1", remembered));   // none: not in this project
//
// Only what a person would call the conversation is searched: user prompts,
// assistant turns and the calls of remembered tools; conversations of the home
// companion never are.
//
// A query is split into terms at Unicode white space and each term is
// lower-cased in full (ICU). SQLite's LIKE picks the rows worth reading (a
// cheap filter on the stored JSON text), then each row's searchable content is
// lower-cased and every term's non-overlapping occurrences are counted: a row
// in which a term does not occur is not a hit, the others are ranked by the
// sum of the counts, then newest first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/records.hpp"

namespace quorvane::server {

// The tools whose calls count (see remembered_tools in rows.hpp).
using RememberedTools = std::set<std::string, std::less<>>;

// One search result or message read.
struct MessageHit {
    std::string conversation_id;
    std::string message_id;
    std::string conversation_title;
    std::string role;  // "user", "assistant" or "tool"
    std::optional<std::int64_t> timestamp_ms;
    std::string content;
    std::optional<std::string> tool_name;  // tool calls only

    bool operator==(const MessageHit&) const = default;
};
// conversation_id, message_id, conversation_title, role, timestamp_ms (null
// when unknown), content, then tool_name only when present.
void to_json(base::OrderedJson& out, const MessageHit& hit);

// Searchable content of one stored message.
struct MessageHitParts {
    std::string role;
    std::string content;
    std::optional<std::string> tool_name;

    bool operator==(const MessageHitParts&) const = default;
};
// "user_prompt" / "assistant_turn" with a text "text"; "tool_call" of a tool
// that counts (is_remembered_tool_call) with its summarize_tool_call rendering.
// None for anything else, and for a payload that is not JSON.
std::optional<MessageHitParts> message_hit_parts(std::string_view payload, std::optional<std::string_view> kind,
                                                 const RememberedTools& remembered);

// The query's terms: split at Unicode white space, each lower-cased in full.
std::vector<std::string> search_terms(std::string_view query);

// The LIKE pattern (ESCAPE '\') that a row must match for it to hold `term`.
// SQLite's LIKE folds ASCII letters only, and the stored JSON writes '"', '\'
// and control characters escaped, so the pattern keeps only what matches the
// same way in the stored text: each run of the term's other ASCII characters,
// with '%' and '_' escaped, joined by '%' where anything else stood (a
// non-ASCII character, '"', '\', a control character, '(' or ')', which the
// tool-call rendering adds). 'k' and an 'i' before U+0307 become '_': they
// are also the lower case of U+212A (Kelvin sign) and U+0130, which LIKE
// does not fold to them.
//   "alpha" -> "%alpha%"   "50%_off" -> "%50\%\_off%"   "äpfel" -> "%pfel%"
std::string term_like_pattern(std::string_view term);

// Up to `limit` hits, best first; empty (the database not opened) for a limit
// of 0, a query without terms, or no data. `exclude` leaves out one
// conversation's messages. Tool-call content is cut at 4000 characters.
Result<std::vector<MessageHit>> search_messages(const std::filesystem::path& root, std::string_view query,
                                                std::optional<std::string_view> exclude, std::size_t limit,
                                                const RememberedTools& remembered);

// The message of this project with its content cut at 100000 characters;
// none when absent, in a home-companion conversation, or not searchable.
// InvalidInput "invalid conversation id: {}" for an id that is not a plain name.
Result<std::optional<MessageHit>> read_message_hit(const std::filesystem::path& root, std::string_view message_id,
                                                   const RememberedTools& remembered);

}  // namespace quorvane::server
