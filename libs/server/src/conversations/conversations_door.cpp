/*
 * Answers conversation lookups from the store as JSON values and plain titles. The two message
 * calls look up the workspace's remembered tools, pass them to the search code and turn each hit
 * into JSON through hit_json. Their failures keep the error kind and gain a prefix naming the
 * operation.
 */
#include "quorvane/server/conversations/conversations_door.hpp"

#include <utility>

#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/message_search.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace quorvane::server {

namespace {

// Goes through OrderedJson because to_json for MessageHit is written for that type.
nlohmann::json hit_json(const MessageHit& hit) { return nlohmann::json(base::OrderedJson(hit)); }

}  // namespace

Result<std::vector<nlohmann::json>> StoreConversationsDoor::search_messages(const std::filesystem::path& workspace_root,
                                                                            std::string_view query, std::size_t limit) {
    // The server:: prefix is needed, as the bare name would find this method. The nullopt leaves
    // no conversation out.
    auto hits =
        server::search_messages(workspace_root, query, std::nullopt, limit, remembered_tools(workspace_root, sources_));
    if (!hits) return fail(hits.error().kind, "Search conversations: " + hits.error().message);
    std::vector<nlohmann::json> out;
    out.reserve(hits->size());
    for (const auto& hit : *hits) out.push_back(hit_json(hit));
    return out;
}

Result<std::optional<nlohmann::json>> StoreConversationsDoor::read_message(const std::filesystem::path& workspace_root,
                                                                           std::string_view message_id) {
    auto hit = read_message_hit(workspace_root, message_id, remembered_tools(workspace_root, sources_));
    if (!hit) return fail(hit.error().kind, "Read conversation message: " + hit.error().message);
    // Finding no message is a success with an empty optional, unlike a failed read.
    if (!*hit) return std::optional<nlohmann::json>();
    return std::optional(hit_json(**hit));
}

std::optional<std::string> StoreConversationsDoor::conversation_title(const std::filesystem::path& workspace_root,
                                                                      std::string_view conversation_id) {
    auto title = read_conversation_title(workspace_root, conversation_id);
    // A failed read, an absent title and a blank one end alike as none.
    if (!title || !*title) return std::nullopt;
    std::string trimmed(base::trim_unicode_whitespace(**title));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace quorvane::server
