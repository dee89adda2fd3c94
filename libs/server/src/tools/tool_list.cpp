/*
 * Ties the tool listing and the result of a tool run to their JSON forms. Each record has one
 * table of members that serves both reading and writing, so a renamed or added member is changed
 * in one place.
 */
#include "quorvane/server/tools/tool_list.hpp"

#include <array>

#include "quorvane/base/record_form.hpp"

namespace quorvane::base::form {

template <>
struct RecordForm<server::ToolList> {
    static constexpr std::string_view expecting = "struct ToolList";
    static constexpr std::array fields{
        field<&server::ToolList::tools>("tools", Req),
    };
};

// Only success is required. The execute route fills data when the tool answered and error when the
// run was refused, never both.
template <>
struct RecordForm<server::ToolRunResult> {
    static constexpr std::string_view expecting = "struct ToolRunResult";
    static constexpr std::array fields{
        field<&server::ToolRunResult::success>("success", Req),
        field<&server::ToolRunResult::data>("data", Opt, Omit),
        field<&server::ToolRunResult::error>("error", Opt, Omit),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

void to_json(base::OrderedJson& out, const ToolList& record) { out = base::form::to_ordered_json(record); }

Result<ToolList> ToolList::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<ToolList>(value);
}

void to_json(base::OrderedJson& out, const ToolRunResult& record) { out = base::form::to_ordered_json(record); }

Result<ToolRunResult> ToolRunResult::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<ToolRunResult>(value);
}

}  // namespace quorvane::server
