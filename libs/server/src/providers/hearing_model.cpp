/*
 * Converts a HearingModel to and from JSON through a single field table, so reading and writing
 * share the same three required members.
 */
#include "quorvane/server/providers/hearing_model.hpp"

#include <array>

#include "quorvane/base/record_form.hpp"

namespace quorvane::base::form {

template <>
struct RecordForm<server::HearingModel> {
    using M = server::HearingModel;
    static constexpr std::string_view expecting = "struct HearingModel";
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::name>("name", Req),
        field<&M::note>("note", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

// The signature is the one nlohmann looks up by argument type, which lets a record be assigned
// directly to a JSON value.
void to_json(base::OrderedJson& out, const HearingModel& record) { out = base::form::to_ordered_json(record); }

Result<HearingModel> HearingModel::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<HearingModel>(value);
}

}  // namespace quorvane::server
