#pragma once
// The channel network of the remote service (below /api/v1/channels), where
// the user and the agents follow work as it happens, and the crew whiteboard
// (below /api/v1/whiteboard). channel_post writes a message into the channel
// the context points at; channel_read reads the agent's inbox (and marks what
// it showed as read) or the history; write_whiteboard leaves a signed note.
// All three belong to the library "memory", keep nothing locally and answer
// {"text": …} (channel_post also the new message's `id`).
#include <quorvane/agent_tools/executor/doors.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/agent_tools/remote/remote_request.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

class ToolDispatcher;

inline constexpr std::string_view kChannelsPath = "/api/v1/channels";
inline constexpr std::int64_t kChannelReadDefaultLimit = 20;
inline constexpr std::int64_t kChannelReadMaxLimit = 50;
inline constexpr std::size_t kChannelTextCut = 4000;

// channel_post, then channel_read without a door.
void register_channel_tools(ToolDispatcher& dispatcher);
// Replaces a held channel_read by one that reads conversation titles through
// `door`; registers nothing when the dispatcher holds no channel_read.
void register_channel_read_with_conversations(ToolDispatcher& dispatcher, std::shared_ptr<ConversationsDoor> door);

// The trimmed texts of `value`'s elements when it is an array of strings none
// of which is blank; none otherwise.
std::optional<std::vector<std::string>> trimmed_string_list(const nlohmann::json& value);

// GET /api/v1/channels + tail: the inbox form (member_kind=agent, member_id,
// limit) or the given query pairs in order.
Result<nlohmann::json> channels_get_for_agent(std::string_view context, std::string_view tail, std::string member_id,
                                              std::int64_t limit);
Result<nlohmann::json> channels_get(std::string_view context, std::string_view tail, const QueryPairs& query);

// Makes the agent a member (from the start) of the task's shared channel;
// nothing is sent when the context has none. Sent again on every call.
Result<void> join_shared_channel(const ToolContext& context, std::string_view agent_id);

// Where a message was said: "in this conversation", "in shared channel \"x\"", …
std::string describe_channel(const nlohmann::json& message, const std::optional<std::string>& conversation_id,
                             const std::optional<std::string>& title);

// A service time (RFC 3339, or "%Y-%m-%dT%H:%M:%S%.f" taken as UTC) as the
// machine's local "%Y-%m-%d %H:%M" (TZ honoured); text that is no time shows
// its first 16 characters with every "T" made a blank.
std::string format_local_time(std::string_view text);
// The local zone's offset from UTC now: "+01:00", "-05:30", "+00:19:32".
std::string local_utc_offset();

using ConversationTitles = std::map<std::string, std::string, std::less<>>;

// One message block: the head line ("#5 · 2025-01-02 13:00 · from you ·
// message · priority 50 · in this conversation") and the text, cut at 4000
// characters.
std::string render_channel_message(const nlohmann::json& message, const std::optional<std::string>& conversation_id,
                                   std::string_view reader, const ConversationTitles& titles);
std::string render_inbox(const std::vector<nlohmann::json>& messages, const std::optional<std::string>& conversation_id,
                         std::string_view reader, const ConversationTitles& titles, std::int64_t limit);
// Titles of the other conversations the messages were said in, each asked once.
ConversationTitles conversation_titles(ConversationsDoor* door, const ToolContext& context,
                                       const std::vector<nlohmann::json>& messages);
// One seen marker per (channel_type, platform_id), in first-seen order, with
// the largest id of that channel; the first failure stops the marking.
Result<void> mark_channels_seen(std::string_view reader, const std::vector<nlohmann::json>& messages);

class ChannelPostTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

class ChannelReadTool final : public LibraryTool {
public:
    explicit ChannelReadTool(std::shared_ptr<ConversationsDoor> door = nullptr) : door_(std::move(door)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    std::shared_ptr<ConversationsDoor> door_;
};

// {body}: posts the note signed with the agent's name to
// /api/v1/whiteboard/notes and answers "on the board as {author} ({time}) — …".
class WriteWhiteboardTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
