/*
 * Converts tool lists and tool run results to and from JSON, where reading stops at the first
 * member that is missing or of the wrong type and returns that error.
 */
#include "quorvane/server/records/tool_list.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const ToolList& record) {
    out = OrderedJson::object();
    // Created before the loop so that an empty list is still written as an empty array, which
    // from_json needs to find.
    out["tools"] = OrderedJson::array();
    for (const auto& tool : record.tools) out["tools"].push_back(tool);
}

Result<ToolList> ToolList::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ToolList"));
    auto tools = QV_TRY(required_array(value, "tools"));
    return ToolList{std::vector<OrderedJson>(tools.begin(), tools.end())};
}

void to_json(OrderedJson& out, const ToolRunResult& record) {
    out = OrderedJson::object();
    out["success"] = record.success;
    // Unset members are left out of the object, not written as null.
    if (record.data) out["data"] = *record.data;
    if (record.error) out["error"] = *record.error;
}

Result<ToolRunResult> ToolRunResult::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ToolRunResult"));
    ToolRunResult record;
    record.success = QV_TRY(required_bool(value, "success"));
    record.data = QV_TRY(optional_value(value, "data"));
    record.error = QV_TRY(optional_string(value, "error"));
    return record;
}

}  // namespace quorvane::server
