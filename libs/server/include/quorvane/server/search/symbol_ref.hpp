#pragma once
// A symbol named by one entry of `topRefs` in the symbol card.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <cstdint>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// One entry of `topRefs` in GET /api/symbol-intel.
struct SymbolRef {
    std::string name;
    std::string path;
    std::uint32_t line = 0;
    std::optional<std::string> kind;
    static Result<SymbolRef> from_json(const base::OrderedJson& value);
    bool operator==(const SymbolRef&) const = default;
};

void to_json(base::OrderedJson& out, const SymbolRef& record);

}  // namespace quorvane::server
