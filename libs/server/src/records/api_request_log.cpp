/*
 * Writes one request log entry as an ordered JSON object and reads it back, where seq, at, method,
 * path, status and ms are required and error, body and log may be missing.
 */
#include "quorvane/server/records/api_request_log.hpp"

#include <limits>

namespace quorvane::server {

void to_json(OrderedJson& out, const ApiRequestLogEntry& record) {
    out = OrderedJson::object();
    out["seq"] = record.seq;
    out["at"] = record.at;
    out["method"] = record.method;
    out["path"] = record.path;
    out["status"] = record.status;
    out["ms"] = record.ms;
    // These three keys appear when their member is set, so an entry without them ends at "ms".
    if (record.error) out["error"] = *record.error;
    if (record.body) out["body"] = *record.body;
    if (record.log) out["log"] = *record.log;
}

Result<ApiRequestLogEntry> ApiRequestLogEntry::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ApiRequestLogEntry"));
    ApiRequestLogEntry record;
    record.seq = QV_TRY(required_unsigned(value, "seq"));
    record.at = QV_TRY(required_string(value, "at"));
    record.method = QV_TRY(required_string(value, "method"));
    record.path = QV_TRY(required_string(value, "path"));
    // The bound has to match the uint16_t cast; a wider one would let a larger status wrap, as
    // 65736 would to 200.
    record.status = static_cast<std::uint16_t>(
        QV_TRY(required_unsigned(value, "status", std::numeric_limits<std::uint16_t>::max())));
    record.ms = QV_TRY(required_unsigned(value, "ms"));
    record.error = QV_TRY(optional_string(value, "error"));
    record.body = QV_TRY(optional_string(value, "body"));
    record.log = QV_TRY(optional_string(value, "log"));
    return record;
}

}  // namespace quorvane::server
