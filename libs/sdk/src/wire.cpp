#include "quorvane/sdk/wire.hpp"

#include "json_fields.hpp"

namespace quorvane::sdk {

using namespace detail;
using nlohmann::json;

json tool_calls_to_wire(const std::vector<ToolCall>& calls) {
    json out = json::array();
    for (const auto& call : calls) {
        out.push_back(json{
            {"id", call.id},
            {"type", call.type},
            {"function", json{{"name", call.function.name}, {"arguments", call.function.arguments}}},
        });
    }
    return out;
}

json message_to_wire(const Message& message) {
    json out = json::object();
    out["role"] = std::string(llm_core::role_name(message.role));
    out["content"] = message.content;
    if (message.tool_calls) out["tool_calls"] = tool_calls_to_wire(*message.tool_calls);
    if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
    return out;
}

json messages_to_wire(const std::vector<Message>& messages) {
    json out = json::array();
    for (const auto& m : messages) out.push_back(message_to_wire(m));
    return out;
}

namespace {

Result<std::string> required_string(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (!v) return missing_field(key);
    return read_string(*v);
}

}  // namespace

Result<ToolCall> tool_call_from_wire(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ToolCall");
    ToolCall call;
    call.id = QV_TRY(required_string(value, "id"));
    call.type = QV_TRY(required_string(value, "type"));
    const json* function = member(value, "function");
    if (!function) return missing_field("function");
    if (!function->is_object()) return invalid_type(*function, "struct ToolCallFunction");
    call.function.name = QV_TRY(required_string(*function, "name"));
    call.function.arguments = QV_TRY(required_string(*function, "arguments"));
    return call;
}

Result<Message> message_from_wire(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct Message");
    Message message;
    const json* role = member(value, "role");
    if (!role) return missing_field("role");
    auto index = read_variant(*role, {"system", "user", "assistant", "tool"});
    if (!index) return std::unexpected(in_field("role", index.error()));
    static constexpr llm_core::Role kRoles[] = {llm_core::Role::System, llm_core::Role::User, llm_core::Role::Assistant,
                                                llm_core::Role::Tool};
    message.role = kRoles[*index];
    if (const json* content = member(value, "content")) message.content = *content;
    if (const json* calls = member(value, "tool_calls"); calls && !calls->is_null()) {
        if (!calls->is_array()) return invalid_type(*calls, "a sequence");
        std::vector<ToolCall> list;
        for (const auto& c : *calls) {
            auto call = tool_call_from_wire(c);
            if (!call) return std::unexpected(in_field("tool_calls", call.error()));
            list.push_back(std::move(*call));
        }
        message.tool_calls = std::move(list);
    }
    if (const json* id = member(value, "tool_call_id"); id && !id->is_null()) {
        auto text = read_string(*id);
        if (!text) return std::unexpected(in_field("tool_call_id", text.error()));
        message.tool_call_id = std::move(*text);
    }
    return message;
}

}  // namespace quorvane::sdk
