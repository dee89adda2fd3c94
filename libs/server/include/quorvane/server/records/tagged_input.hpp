#pragma once
// Recognisers of member names and kind tags in input that other areas read.
// Names are compared exactly (case-sensitive); a name outside a record's list
// is `Skip`, so a reader passes over that member without error.
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// Members of a stored conversation record, in the record's order.
enum class ConversationField {
    Title,
    CreatedAt,
    UpdatedAt,
    Messages,
    Usage,
    CliConversationId,
    ModelSelection,
    Platform,
    Skip,
};
ConversationField conversation_field(std::string_view name);

// Kind of a message hub envelope; the values 0 to 3 in this order.
enum class EnvelopeKind { Request = 0, Response = 1, Event = 2, Cancel = 3 };
std::string_view to_string(EnvelopeKind kind);
// Any other text is refused with an error that lists the four names.
Result<EnvelopeKind> parse_envelope_kind(std::string_view text);

// Members of a configured MCP server entry, in the record's order.
enum class ServerConfigMember { Type, Url, Command, Args, Env, Headers, Skip };
ServerConfigMember server_config_member(std::string_view name);

// Members of a memory sleep usage record, in the record's order.
enum class SleepUsageMember { Created, Updated, Dropped, Memories, ProtectedNames, Usage, Skip };
SleepUsageMember sleep_usage_member(std::string_view name);

}  // namespace quorvane::server
