#pragma once
// The memory-sleep ledger inside conversations.db: which conversations still
// owe turns to memory, a conversation's turns as they are sent, the slept
// marks (messages.slept_at) and their reset.
//
// Every call opens its own connection; with no conversation data the readers
// answer empty and the writers 0, creating nothing.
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

// A conversation that owes sleep: id, title, memory_agent (null when none).
struct PendingSleepPass {
    std::string id;
    std::string title;
    std::optional<MemoryAgent> memory_agent;

    bool operator==(const PendingSleepPass&) const = default;
};
void to_json(base::OrderedJson& out, const PendingSleepPass& record);

// One turn as it goes to memory: id, role, text, slept, at, model (null when absent).
struct SleepTurn {
    std::string id;
    std::string role;  // "user" or "assistant"
    std::string text;
    bool slept = false;
    std::optional<std::string> at;  // RFC 3339, "+00:00"
    std::optional<std::string> model;

    bool operator==(const SleepTurn&) const = default;
};
void to_json(base::OrderedJson& out, const SleepTurn& record);

using ToolNameSet = std::set<std::string, std::less<>>;

// The project's conversations with a user prompt or assistant turn not yet
// slept, oldest update first (then id); the companion's home conversations
// are never listed.
Result<std::vector<PendingSleepPass>> pending_sleep_passes(const std::filesystem::path& root);

// None when the project holds no such conversation; else its turns in stored
// order (user prompts, assistant turns, remembered tool calls as "[tool] ...").
Result<std::optional<std::vector<SleepTurn>>> pending_sleep_turns(const std::filesystem::path& root,
                                                                  std::string_view conversation_id,
                                                                  const ToolNameSet& remembered);

// Stamps the listed messages of the conversation that carry no mark yet, in
// one transaction; answers how many were stamped now.
Result<std::int64_t> mark_turn_slept(const std::filesystem::path& root, std::string_view conversation_id,
                                     const std::vector<std::string>& message_ids, std::int64_t slept_at_ms);

// Clears every mark of the project; answers how many there were.
Result<std::int64_t> reset_slept_marks(const std::filesystem::path& root);

// The model a run start names: its trimmed `sdkModel`, none for the
// "openai_compatible" provider.
std::optional<std::string> stored_sdk_model(const JsonValue& run_start);

}  // namespace quorvane::server
