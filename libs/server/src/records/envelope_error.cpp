/*
 * Converts an error's code and message to JSON and back; reading stops at the first member that is
 * missing or not a string, so no half-filled record is returned.
 */
#include "quorvane/server/records/envelope_error.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const EnvelopeError& record) {
    out = OrderedJson::object();
    out["code"] = record.code;
    out["message"] = record.message;
}

Result<EnvelopeError> EnvelopeError::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct EnvelopeError"));
    EnvelopeError record;
    record.code = QV_TRY(required_string(value, "code"));
    record.message = QV_TRY(required_string(value, "message"));
    return record;
}

}  // namespace quorvane::server
