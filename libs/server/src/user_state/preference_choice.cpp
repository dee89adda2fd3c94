/*
 * Writes a choice as a JSON object with value before label, and reads one back, refusing anything
 * but an object that holds both strings.
 */
#include "quorvane/server/user_state/preference_choice.hpp"

namespace quorvane::server {

void to_json(base::OrderedJson& out, const PreferenceChoice& record) {
    out = base::OrderedJson::object();
    out["value"] = record.value;
    out["label"] = record.label;
}

Result<PreferenceChoice> PreferenceChoice::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct PreferenceChoice"));
    PreferenceChoice record;
    record.value = QV_TRY(base::required_string(value, "value"));
    record.label = QV_TRY(base::required_string(value, "label"));
    return record;
}

}  // namespace quorvane::server
