#pragma once
// The compiler part of a language server's status.
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/server/records/json_reading.hpp"

namespace quorvane::server {

// The compiler part of a language server's status; `version` is written as null when unknown.
struct CompilerInfo {
    std::string source;
    std::optional<std::string> version;
    bool operator==(const CompilerInfo&) const = default;
};
void to_json(OrderedJson& out, const CompilerInfo& record);

}  // namespace quorvane::server
