/*
 * Turns a SymbolRef into JSON and back, under the same four member names both ways. An absent kind
 * is left out of the object rather than written as null.
 */
#include "quorvane/server/search/symbol_ref.hpp"

#include <limits>

namespace quorvane::server {

void to_json(base::OrderedJson& out, const SymbolRef& record) {
    out = base::OrderedJson::object();
    out["name"] = record.name;
    out["path"] = record.path;
    out["line"] = record.line;
    if (record.kind) out["kind"] = *record.kind;
}

Result<SymbolRef> SymbolRef::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct SymbolRef"));
    SymbolRef record;
    record.name = QV_TRY(base::required_string(value, "name"));
    record.path = QV_TRY(base::required_string(value, "path"));
    // The bound is the largest value the cast keeps unchanged: 4294967295 fits, while 4294967296
    // would wrap to 0.
    record.line = static_cast<std::uint32_t>(
        QV_TRY(base::required_unsigned(value, "line", std::numeric_limits<std::uint32_t>::max())));
    record.kind = QV_TRY(base::optional_string(value, "kind"));
    return record;
}

}  // namespace quorvane::server
