#pragma once
// What a streamed answer delivers, in order: runs of text pieces bracketed by
// phase events, then the finished tool calls, then Done (or Failed, named "Error").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvane/llm_core/usage.hpp"

namespace quorvane::llm_core {

enum class DeltaKind : std::uint8_t { System = 0, Reasoning = 1, Content = 2 };

// "System", "Reasoning", "Content".
std::string_view delta_kind_name(DeltaKind kind);

namespace stream_event {

struct PhaseStart {
    DeltaKind kind;
    bool operator==(const PhaseStart&) const = default;
};
struct Delta {
    std::string text;
    DeltaKind kind;
    bool operator==(const Delta&) const = default;
};
struct PhaseEnd {
    DeltaKind kind;
    bool operator==(const PhaseEnd&) const = default;
};
struct ToolCallReady {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;  // as accumulated, not checked to be JSON
    bool operator==(const ToolCallReady&) const = default;
};
struct Done {
    std::optional<TokenUsage> usage;
    std::string model;  // the request's model
    bool operator==(const Done&) const = default;
};
// The stream ended in failure; its type name is "Error".
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

}  // namespace stream_event

using StreamEvent = std::variant<stream_event::PhaseStart, stream_event::Delta, stream_event::PhaseEnd,
                                 stream_event::ToolCallReady, stream_event::Done, stream_event::Failed>;

// "PhaseStart", "Delta", "PhaseEnd", "ToolCallReady", "Done", "Error".
std::string_view stream_event_type(const StreamEvent& event);

}  // namespace quorvane::llm_core
