#pragma once
// A LoRA chosen in an image-generation request.
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// A LoRA chosen in an image-generation request.
struct LoraPick {
    std::string id;
    float strength = 0.0f;
    // Reads an object (members in any order, others skipped) or a two-element
    // array [id, strength].
    static Result<LoraPick> from_json(const base::OrderedJson& value);
    // Reads the JSON text, also refusing a member given twice.
    static Result<LoraPick> read(std::string_view text);
    bool operator==(const LoraPick&) const = default;
};

}  // namespace quorvane::server
