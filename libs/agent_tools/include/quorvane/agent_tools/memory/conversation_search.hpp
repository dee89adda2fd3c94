#pragma once
// search_conversations and read_conversation_message: an agent's word-for-word
// memory of what was said with this user in this project, reached through the
// ConversationsDoor that the embedding program hands to
// ToolDispatcher::with_conversations. Both belong to the library "memory".
#include <quorvane/agent_tools/executor/doors.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::agent_tools {

class ToolDispatcher;

inline constexpr std::size_t kSearchDefaultLimit = 6;
inline constexpr std::size_t kSearchMaxLimit = 20;
// The blocks of one answer stay within this many bytes (the first one always shows).
inline constexpr std::size_t kSearchTextBudget = 24000;

// One past message, read from the door's JSON form (conversation_id,
// message_id, conversation_title, role, timestamp_ms, content, tool_name);
// a missing or mistyped member reads as empty text / none.
struct PastMessage {
    std::optional<std::int64_t> timestamp;  // milliseconds since 1970-01-01 UTC
    std::string conversation_id;
    std::string id;
    std::string title;
    std::string role;  // "user", "assistant" or "tool"
    std::string text;
    std::optional<std::string> tool;

    static PastMessage from_door(const nlohmann::json& value);
};

// "[2024-05-01 · <title> · the user said · id <id>]\n<text>" ("undated" without
// a timestamp; "you ran <tool>" / "you ran a tool" / "you said" for the others).
std::string render_past_message(const PastMessage& message);
// "YYYY-MM-DD" of a UTC instant in milliseconds (proleptic Gregorian).
std::string utc_date_of_millis(std::int64_t millis);

// Registers read_conversation_message, then search_conversations, each
// holding its own handle to `door`.
void register_conversation_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ConversationsDoor>& door);

// {query, limit?}: the matching messages, best first, within the budget.
class SearchConversationsTool final : public LibraryTool {
public:
    explicit SearchConversationsTool(std::shared_ptr<ConversationsDoor> door) : door_(std::move(door)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    std::shared_ptr<ConversationsDoor> door_;
};

// {id}: one message in full.
class ReadConversationMessageTool final : public LibraryTool {
public:
    explicit ReadConversationMessageTool(std::shared_ptr<ConversationsDoor> door) : door_(std::move(door)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    std::shared_ptr<ConversationsDoor> door_;
};

}  // namespace quorvane::agent_tools
