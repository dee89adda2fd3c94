// The words in which roles, reasoning formats, delta kinds and stream events
// are written.
#include <array>
#include <utility>

#include "quorvane/llm_core/message.hpp"
#include "quorvane/llm_core/reasoning_format.hpp"
#include "quorvane/llm_core/stream_event.hpp"

namespace quorvane::llm_core {

namespace {
// Searched in both directions, so a name written for a listed role reads back as that role. A role
// without a row would be written as "user" and come back as User.
constexpr std::array<std::pair<Role, std::string_view>, 4> kRoles{{
    {Role::System, "system"},
    {Role::User, "user"},
    {Role::Assistant, "assistant"},
    {Role::Tool, "tool"},
}};

// Only the key can be read back; the label goes out and no function here parses it, so "ThinkTags"
// is not accepted where "think_tags" is.
struct FormatNames {
    ReasoningFormat format;
    std::string_view key;
    std::string_view label;
};
constexpr std::array<FormatNames, 3> kFormats{{
    {ReasoningFormat::ThinkTags, "think_tags", "ThinkTags"},
    {ReasoningFormat::ReasoningContent, "reasoning_content", "ReasoningContent"},
    {ReasoningFormat::None, "none", "None"},
}};
}  // namespace

std::string_view role_name(Role role) {
    for (const auto& [r, name] : kRoles)
        if (r == role) return name;
    return "user";
}

// The match is exact: "User" or an empty name gives nullopt, whereas role_name falls back to
// "user" for an unlisted role.
std::optional<Role> role_from_name(std::string_view name) {
    for (const auto& [r, n] : kRoles)
        if (n == name) return r;
    return std::nullopt;
}

std::string_view reasoning_format_key(ReasoningFormat format) {
    for (const auto& f : kFormats)
        if (f.format == format) return f.key;
    return "none";
}

std::optional<ReasoningFormat> reasoning_format_from_key(std::string_view key) {
    for (const auto& f : kFormats)
        if (f.key == key) return f.format;
    return std::nullopt;
}

std::string_view reasoning_format_label(ReasoningFormat format) {
    for (const auto& f : kFormats)
        if (f.format == format) return f.label;
    return "None";
}

std::string_view delta_kind_name(DeltaKind kind) {
    switch (kind) {
        case DeltaKind::System: return "System";
        case DeltaKind::Reasoning: return "Reasoning";
        case DeltaKind::Content: return "Content";
    }
    // Reached only by a value outside the three cases; with no default label, a compiler can warn
    // about an enumerator that has no case.
    return "Content";
}

std::string_view stream_event_type(const StreamEvent& event) {
    // Listed in the order of StreamEvent's alternatives, because index() picks the entry. The
    // assertion below compares only the counts, so swapping two alternatives would still compile
    // and give each the other's name.
    static constexpr std::array<std::string_view, 6> kTypes{"PhaseStart",    "Delta", "PhaseEnd",
                                                            "ToolCallReady", "Done",  "Error"};
    static_assert(std::variant_size_v<StreamEvent> == kTypes.size());
    return kTypes[event.index()];
}

}  // namespace quorvane::llm_core
