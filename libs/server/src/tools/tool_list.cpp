#include "quorvane/server/tools/tool_list.hpp"

namespace quorvane::server {

void to_json(base::OrderedJson& out, const ToolList& record) {
    out = base::OrderedJson::object();
    out["tools"] = base::OrderedJson::array();
    for (const auto& tool : record.tools) out["tools"].push_back(tool);
}

Result<ToolList> ToolList::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct ToolList"));
    auto tools = QV_TRY(base::required_array(value, "tools"));
    return ToolList{std::vector<base::OrderedJson>(tools.begin(), tools.end())};
}

void to_json(base::OrderedJson& out, const ToolRunResult& record) {
    out = base::OrderedJson::object();
    out["success"] = record.success;
    if (record.data) out["data"] = *record.data;
    if (record.error) out["error"] = *record.error;
}

Result<ToolRunResult> ToolRunResult::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct ToolRunResult"));
    ToolRunResult record;
    record.success = QV_TRY(base::required_bool(value, "success"));
    record.data = QV_TRY(base::optional_value(value, "data"));
    record.error = QV_TRY(base::optional_string(value, "error"));
    return record;
}

}  // namespace quorvane::server
