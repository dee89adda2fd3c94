#pragma once
// The one-line rendering of a stored tool call, shared by the message search
// (no length limit) and the memory features (their own limit).
//
//   auto summary = summarize_tool_call(payload, 2000);   // {"name","text"} or none
//   // carve_memory({"tags":["a"]})
//   // <the long text of the record-keeping call on its own line>
//   // <the output, trimmed>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "quorvane/server/conversations/records.hpp"

namespace quorvane::server {

struct ToolCallSummary {
    std::string name;  // the stored name, trimmed (not the canonical one)
    std::string text;

    bool operator==(const ToolCallSummary&) const = default;
};

// None when the payload's "name" is not a text or is blank. Otherwise
// "name(args)" where args is the compact JSON of a non-empty "input" object
// (keys sorted) cut to 400 characters; for a record-keeping tool the input's
// longest text member (by bytes; the later key wins a tie) is taken out of the
// args and follows on its own line; then the "output" text (its "stdout" when
// it is JSON with a text "stdout"), trimmed, on its own line. The whole is cut
// to `max_chars` characters (cut_text).
std::optional<ToolCallSummary> summarize_tool_call(const JsonValue& payload,
                                                   std::size_t max_chars = std::numeric_limits<std::size_t>::max());

}  // namespace quorvane::server
