#pragma once
// One model of a speech-to-text vendor, as its `models` list holds it.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// One entry of the `models` list of a speech-to-text vendor; all members always present.
struct HearingModel {
    std::string id;
    std::string name;
    std::string note;
    static Result<HearingModel> from_json(const base::OrderedJson& value);
    bool operator==(const HearingModel&) const = default;
};

void to_json(base::OrderedJson& out, const HearingModel& record);

}  // namespace quorvane::server
