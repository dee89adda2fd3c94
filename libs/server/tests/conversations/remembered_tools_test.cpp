/*
 * Checks which tool names count as remembered: record-keeping tools do so even with an empty kept
 * set, the others only through a kept name that covers them.
 */
#include <gtest/gtest.h>

#include "quorvane/server/conversations/remembered_tools.hpp"

namespace quorvane::server {
namespace {

TEST(RememberedToolCall, RecordKeepingToolsAlwaysCountAndOthersOnlyWhenKept) {
    struct Case {
        std::set<std::string, std::less<>> kept;
        std::string name;
        bool remembered;
    };
    // One kept name may cover several calls, as list_dir does LS and Glob; matching is
    // case-sensitive, and another server's prefix prevents it.
    const Case cases[] = {
        {{}, "carve_memory", true},         {{}, "mcp__quorvane__channel_post", true},
        {{}, "unpin_standing_order", true}, {{}, "Write", false},
        {{"write_file"}, "Write", true},    {{"write_file"}, "mcp__quorvane__write_file", true},
        {{"list_dir"}, "LS", true},         {{"list_dir"}, "Glob", true},
        {{"write_file"}, "write", false},   {{"read_file"}, "mcp__other__read_file", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_remembered_tool_call(c.kept, c.name), c.remembered) << c.name;
}

}  // namespace
}  // namespace quorvane::server
