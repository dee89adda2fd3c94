/*
 * Decides whether a tool call counts as remembered by reducing its name to one canonical form and
 * looking that up in a fixed record-keeping list and in a set the caller passes.
 */
#include "quorvane/server/conversations/remembered_tools.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane::server {
namespace {

constexpr std::string_view kToolPrefix = "mcp__quorvane__";

}  // namespace

std::string canonical_tool_name(std::string_view name) {
    // Stripped before the table is searched, so that both spellings meet: "mcp__quorvane__Bash"
    // becomes "Bash" and then "run_command".
    if (name.starts_with(kToolPrefix)) name.remove_prefix(kToolPrefix.size());
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAgentNames{{
        {"Write", "write_file"},
        {"Bash", "run_command"},
        {"Read", "read_file"},
        {"Edit", "edit_file"},
        {"Grep", "code_grep"},
        {"Glob", "list_dir"},
        {"LS", "list_dir"},
    }};
    for (const auto& [theirs, ours] : kAgentNames) {
        if (name == theirs) return std::string(ours);
    }
    return std::string(name);
}

bool is_record_keeping_tool(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kRecordKeeping{"carve_memory", "channel_post", "write_whiteboard",
                                                                    "pin_standing_order", "unpin_standing_order"};
    std::string canonical = canonical_tool_name(name);
    return std::find(kRecordKeeping.begin(), kRecordKeeping.end(), canonical) != kRecordKeeping.end();
}

bool is_remembered_tool_call(const std::set<std::string, std::less<>>& kept, std::string_view name) {
    // Only `name` is made canonical, so `kept` must hold canonical names: an entry "Bash" would
    // never match.
    return is_record_keeping_tool(name) || kept.contains(canonical_tool_name(name));
}

}  // namespace quorvane::server
