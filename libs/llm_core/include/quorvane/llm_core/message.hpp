#pragma once
// A conversation with a model is a list of messages; an assistant message may
// carry tool calls, and each call's answer goes back as a `tool` message that
// names the call. Plain values: copying a conversation copies everything.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::llm_core {

enum class Role { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_name(Role role);
std::optional<Role> role_from_name(std::string_view name);

struct ToolCallFunction {
    std::string name;
    // The arguments as the model wrote them (a JSON object in text form); never parsed here.
    std::string arguments;

    bool operator==(const ToolCallFunction&) const = default;
};

struct ToolCall {
    std::string id;
    std::string type;  // endpoints send "function"
    ToolCallFunction function;

    bool operator==(const ToolCall&) const = default;
};

struct Message {
    Role role = Role::User;
    // Sent unchanged: as a rule a string; an array of content parts for input
    // with images; may be null.
    nlohmann::json content;
    std::optional<std::vector<ToolCall>> tool_calls;  // the calls an assistant message makes
    std::optional<std::string> tool_call_id;          // on a tool message: the call it answers

    static Message system(std::string text) { return Message{Role::System, std::move(text), {}, {}}; }
    static Message user(std::string text) { return Message{Role::User, std::move(text), {}, {}}; }
    static Message assistant(nlohmann::json content, std::optional<std::vector<ToolCall>> calls = {}) {
        return Message{Role::Assistant, std::move(content), std::move(calls), {}};
    }
    static Message tool(std::string call_id, std::string text) {
        return Message{Role::Tool, std::move(text), {}, std::move(call_id)};
    }

    bool operator==(const Message&) const = default;
};

}  // namespace quorvane::llm_core
