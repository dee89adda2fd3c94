/*
 * Maps a record of three strings to JSON and back; reading checks id, name and note in that order,
 * so the error names the first bad one, while empty strings pass.
 */
#include "quorvane/server/records/hearing_model.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const HearingModel& record) {
    out = OrderedJson::object();
    out["id"] = record.id;
    out["name"] = record.name;
    out["note"] = record.note;
}

Result<HearingModel> HearingModel::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct HearingModel"));
    HearingModel record;
    record.id = QV_TRY(required_string(value, "id"));
    record.name = QV_TRY(required_string(value, "name"));
    record.note = QV_TRY(required_string(value, "note"));
    return record;
}

}  // namespace quorvane::server
