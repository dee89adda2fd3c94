#pragma once
// One element of the `options` list of a fixed-choice preference.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// One element of the `options` list of a fixed-choice preference.
struct PreferenceChoice {
    std::string value;
    std::string label;
    static Result<PreferenceChoice> from_json(const base::OrderedJson& value);
    bool operator==(const PreferenceChoice&) const = default;
};
void to_json(base::OrderedJson& out, const PreferenceChoice& record);

}  // namespace quorvane::server
