#pragma once
// The tool list and the result of running one tool.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// Answer of GET /api/tools: the tool definitions in their own JSON form.
struct ToolList {
    std::vector<base::OrderedJson> tools;
    static Result<ToolList> from_json(const base::OrderedJson& value);
    bool operator==(const ToolList&) const = default;
};

// Answer of POST /api/tools/execute.
struct ToolRunResult {
    bool success = false;
    std::optional<base::OrderedJson> data;
    std::optional<std::string> error;
    static Result<ToolRunResult> from_json(const base::OrderedJson& value);
    bool operator==(const ToolRunResult&) const = default;
};

void to_json(base::OrderedJson& out, const ToolList& record);
void to_json(base::OrderedJson& out, const ToolRunResult& record);

}  // namespace quorvane::server
