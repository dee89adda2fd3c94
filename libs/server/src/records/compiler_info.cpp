/*
 * Writes a compiler record as JSON, keeping "version" present as null when it is unset.
 */
#include "quorvane/server/records/compiler_info.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const CompilerInfo& record) {
    out = OrderedJson::object();
    out["source"] = record.source;
    out["version"] = record.version ? OrderedJson(*record.version) : OrderedJson(nullptr);
}

}  // namespace quorvane::server
