#include "quorvane/server/providers/hearing_model.hpp"

namespace quorvane::server {

void to_json(base::OrderedJson& out, const HearingModel& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["name"] = record.name;
    out["note"] = record.note;
}

Result<HearingModel> HearingModel::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct HearingModel"));
    HearingModel record;
    record.id = QV_TRY(base::required_string(value, "id"));
    record.name = QV_TRY(base::required_string(value, "name"));
    record.note = QV_TRY(base::required_string(value, "note"));
    return record;
}

}  // namespace quorvane::server
