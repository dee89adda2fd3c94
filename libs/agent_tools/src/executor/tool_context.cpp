/*
 * Builds the context that tools run with, from a workspace root and a shared no-op event sink,
 * with setters that return the context for chaining. Ids are trimmed on the way in, and a blank
 * one counts as none.
 */
#include "quorvane/agent_tools/executor/tool_context.hpp"

#include <quorvane/base/text.hpp>

#include <utility>

namespace quorvane::agent_tools {
namespace {

std::optional<std::string> trimmed_id(std::optional<std::string> id) {
    if (!id) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(*id);
    if (text.empty()) return std::nullopt;
    // `text` is only a view into `id`, which ends with this function, hence the copy.
    return std::string(text);
}

}  // namespace

std::shared_ptr<core::EventSink> no_op_event_sink() {
    static const std::shared_ptr<core::EventSink> sink = std::make_shared<core::NullSink>();
    return sink;
}

ToolContext::ToolContext(std::filesystem::path root) : workspace_root(std::move(root)), host(no_op_event_sink()) {}

ToolContext& ToolContext::with_conversation(std::optional<std::string> id) {
    conversation_id = trimmed_id(std::move(id));
    return *this;
}

ToolContext& ToolContext::with_agent(std::optional<std::string> id) {
    agent_id = trimmed_id(std::move(id));
    return *this;
}

ToolContext& ToolContext::with_host(std::shared_ptr<core::EventSink> sink) {
    // A null sink turns into the no-op one, so this setter never leaves `host` null.
    host = sink ? std::move(sink) : no_op_event_sink();
    return *this;
}

}  // namespace quorvane::agent_tools
