#pragma once
// The answer of POST /api/browse/mkdir: the folder that was made.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/server/records/json_reading.hpp"

namespace quorvane::server {

// Answer of POST /api/browse/mkdir: the folder that was made.
struct FolderPath {
    std::string path;
    static Result<FolderPath> from_json(const OrderedJson& value);
    bool operator==(const FolderPath&) const = default;
};

void to_json(OrderedJson& out, const FolderPath& record);

}  // namespace quorvane::server
