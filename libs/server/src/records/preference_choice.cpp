/*
 * Converts a value and its label to JSON and back; both must be present as strings when read, and
 * the value is checked before the label.
 */
#include "quorvane/server/records/preference_choice.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const PreferenceChoice& record) {
    out = OrderedJson::object();
    out["value"] = record.value;
    out["label"] = record.label;
}

Result<PreferenceChoice> PreferenceChoice::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct PreferenceChoice"));
    PreferenceChoice record;
    record.value = QV_TRY(required_string(value, "value"));
    record.label = QV_TRY(required_string(value, "label"));
    return record;
}

}  // namespace quorvane::server
