#pragma once
// The door through which the agent memory tools reach a project's past
// conversations: search, read one message in full, learn a title.
//
//   StoreConversationsDoor door(sources);              // stateless; any thread
//   auto hits = door.search_messages(root, "deploy script", 5);
//   // failure text: "Search conversations: conversations db: database is locked"
//
// The tools take the interface (agent_tools::ConversationsDoor, handed to
// ToolDispatcher::with_conversations); this is the store's implementation.
// Answers are the JSON forms of MessageHit; a failure is an Error whose
// message is the whole sentence the tool reports, with the store's kind.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/doors.hpp"
#include "quorvane/server/conversations/rows.hpp"

namespace quorvane::server {

// The door over conversations.db (search_messages, read_message_hit,
// read_conversation_title). It keeps only where the remembered tools come
// from; every call opens its own connection.
class StoreConversationsDoor final : public agent_tools::ConversationsDoor {
public:
    explicit StoreConversationsDoor(ToolMemorySources sources = {}) : sources_(std::move(sources)) {}

    Result<std::vector<nlohmann::json>> search_messages(const std::filesystem::path& workspace_root,
                                                        std::string_view query, std::size_t limit) override;
    Result<std::optional<nlohmann::json>> read_message(const std::filesystem::path& workspace_root,
                                                       std::string_view message_id) override;
    std::optional<std::string> conversation_title(const std::filesystem::path& workspace_root,
                                                  std::string_view conversation_id) override;

private:
    ToolMemorySources sources_;
};

}  // namespace quorvane::server
