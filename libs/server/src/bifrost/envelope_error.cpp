#include "quorvane/server/bifrost/envelope_error.hpp"

namespace quorvane::server {

void to_json(base::OrderedJson& out, const EnvelopeErrorBody& record) {
    out = base::OrderedJson::object();
    out["code"] = record.code;
    out["message"] = record.message;
}

Result<EnvelopeErrorBody> EnvelopeErrorBody::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct EnvelopeError"));
    EnvelopeErrorBody record;
    record.code = QV_TRY(base::required_string(value, "code"));
    record.message = QV_TRY(base::required_string(value, "message"));
    return record;
}

}  // namespace quorvane::server
