/*
 * Maps names to enum values, and envelope kinds back to names, by position in fixed tables. The
 * enums are cast straight from the index, so the order of a table has to match the declaration
 * order of its enum. For the field and member lookups an unknown name becomes the value equal to
 * the table's size, while parse_envelope_kind refuses it with an error.
 */
#include "quorvane/server/records/tagged_input.hpp"

#include <array>
#include <string>

namespace quorvane::server {
namespace {

// Position of `name` in `names`, or `names.size()` when it is not there.
template <std::size_t N>
std::size_t position_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return N;
}

// "messages" is at index 3 here, and a name not listed gives 8, so inserting a name in the middle
// shifts the values after it.
constexpr std::array<std::string_view, 8> kConversationFields{
    "title", "created_at", "updated_at", "messages", "usage", "cli_conversation_id", "model_selection", "platform"};
constexpr std::array<std::string_view, 4> kEnvelopeKinds{"request", "response", "event", "cancel"};
constexpr std::array<std::string_view, 6> kServerConfigMembers{"type", "url", "command", "args", "env", "headers"};
constexpr std::array<std::string_view, 6> kSleepUsageMembers{"created",  "updated",         "dropped",
                                                             "memories", "protected_names", "usage"};

}  // namespace

ConversationField conversation_field(std::string_view name) {
    return static_cast<ConversationField>(position_of(kConversationFields, name));
}

std::string_view to_string(EnvelopeKind kind) {
    // The index is not checked, so `kind` has to be one of the four listed kinds.
    return kEnvelopeKinds[static_cast<std::size_t>(kind)];
}

Result<EnvelopeKind> parse_envelope_kind(std::string_view text) {
    std::size_t at = position_of(kEnvelopeKinds, text);
    if (at < kEnvelopeKinds.size()) return static_cast<EnvelopeKind>(at);
    // The names in this message are written out by hand and have to follow kEnvelopeKinds when it
    // changes.
    return fail(Error::Kind::InvalidInput, "unknown variant `" + std::string(text) +
                                               "`, expected one of `request`, `response`, `event`, `cancel`");
}

ServerConfigMember server_config_member(std::string_view name) {
    return static_cast<ServerConfigMember>(position_of(kServerConfigMembers, name));
}

SleepUsageMember sleep_usage_member(std::string_view name) {
    return static_cast<SleepUsageMember>(position_of(kSleepUsageMembers, name));
}

}  // namespace quorvane::server
