#pragma once
// The error object inside a message hub envelope (its "error" member).
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// The error object inside a message hub envelope (its "error" member).
struct EnvelopeErrorBody {
    std::string code;
    std::string message;
    static Result<EnvelopeErrorBody> from_json(const base::OrderedJson& value);
    bool operator==(const EnvelopeErrorBody&) const = default;
};

void to_json(base::OrderedJson& out, const EnvelopeErrorBody& record);

}  // namespace quorvane::server
