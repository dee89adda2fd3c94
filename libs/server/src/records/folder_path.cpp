/*
 * Wraps one path string in a JSON object and reads it back, refusing a non-object and a missing or
 * non-string "path".
 */
#include "quorvane/server/records/folder_path.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const FolderPath& record) {
    out = OrderedJson::object();
    out["path"] = record.path;
}

Result<FolderPath> FolderPath::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct FolderPath"));
    return FolderPath{QV_TRY(required_string(value, "path"))};
}

}  // namespace quorvane::server
