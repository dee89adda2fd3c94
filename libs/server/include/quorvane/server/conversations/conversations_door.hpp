#pragma once
// The door through which the agent memory tools reach a project's past
// conversations: search, read one message in full, learn a title.
//
//   StoreConversationsDoor door(sources);              // stateless; any thread
//   auto hits = door.search_messages(root, "deploy script", 5);
//   // failure text: "Search conversations: conversations db: database is locked"
//
// The tools take the interface; the server hands them the store's
// implementation. Answers are the JSON forms of MessageHit; a failure is the
// whole sentence the tool reports.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/conversations/rows.hpp"

namespace quorvane::server {

class ConversationsDoor {
public:
    virtual ~ConversationsDoor() = default;
    // The best matching messages of the project, at most `limit`; failure
    // "Search conversations: {}".
    virtual std::expected<std::vector<nlohmann::json>, std::string> search_messages(
        const std::filesystem::path& workspace_root, std::string_view query, std::size_t limit) = 0;
    // One message (content cut at 100000 characters), or none; failure
    // "Read conversation message: {}".
    virtual std::expected<std::optional<nlohmann::json>, std::string> read_message(
        const std::filesystem::path& workspace_root, std::string_view message_id) = 0;
    // The conversation's title trimmed; none when unknown, blank, or the store fails.
    virtual std::optional<std::string> conversation_title(const std::filesystem::path& workspace_root,
                                                          std::string_view conversation_id) = 0;
};

// The door over conversations.db (search_messages, read_message_hit,
// read_conversation_title). It keeps only where the remembered tools come
// from; every call opens its own connection.
class StoreConversationsDoor final : public ConversationsDoor {
public:
    explicit StoreConversationsDoor(ToolMemorySources sources = {}) : sources_(std::move(sources)) {}

    std::expected<std::vector<nlohmann::json>, std::string> search_messages(
        const std::filesystem::path& workspace_root, std::string_view query, std::size_t limit) override;
    std::expected<std::optional<nlohmann::json>, std::string> read_message(
        const std::filesystem::path& workspace_root, std::string_view message_id) override;
    std::optional<std::string> conversation_title(const std::filesystem::path& workspace_root,
                                                  std::string_view conversation_id) override;

private:
    ToolMemorySources sources_;
};

}  // namespace quorvane::server
