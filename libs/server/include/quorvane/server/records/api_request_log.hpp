#pragma once
// The log of requests a project API served.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <cstdint>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/server/records/json_reading.hpp"

namespace quorvane::server {

// One entry of GET /api/project-api/requests: a request the project API served.
struct ApiRequestLogEntry {
    std::uint64_t seq = 0;
    std::string at;
    std::string method;
    std::string path;
    std::uint16_t status = 0;
    std::uint64_t ms = 0;
    std::optional<std::string> error;
    std::optional<std::string> body;
    std::optional<std::string> log;
    static Result<ApiRequestLogEntry> from_json(const OrderedJson& value);
    bool operator==(const ApiRequestLogEntry&) const = default;
};

void to_json(OrderedJson& out, const ApiRequestLogEntry& record);

}  // namespace quorvane::server
