#pragma once
// Chat messages and tool calls in the chat-completions wire form. Objects
// built here keep their keys in ascending byte order and are written compact,
// so written requests are reproducible byte for byte.
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/llm_core/message.hpp"

namespace quorvane::sdk {

using llm_core::Message;
using llm_core::ToolCall;

// {"content":…,"role":…[,"tool_call_id":…][,"tool_calls":[…]]}; content is
// always present (null included).
nlohmann::json message_to_wire(const Message& message);
nlohmann::json messages_to_wire(const std::vector<Message>& messages);
// [{"function":{"arguments":…,"name":…},"id":…,"type":…}, …]; the arguments
// stay text inside a string.
nlohmann::json tool_calls_to_wire(const std::vector<ToolCall>& calls);

// Reads one element of a `tool_calls` array: `id`, `type` and `function`
// (with `name` and `arguments`) are required strings; other keys are ignored.
// Error::Kind::Parse ("missing field `id`", "invalid type: map, expected a string").
Result<ToolCall> tool_call_from_wire(const nlohmann::json& value);
// Reads a message in the form message_to_wire writes (content missing = null).
Result<Message> message_from_wire(const nlohmann::json& value);

}  // namespace quorvane::sdk
