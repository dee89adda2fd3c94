#pragma once
// One entry of the instruction list and whether it is applied by hand or automatically.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// Whether an instruction is applied automatically or by hand; written "auto" /
// "manual", in that declared order.
enum class InstructionType { Auto, Manual };
std::string_view to_string(InstructionType type);
Result<InstructionType> parse_instruction_type(std::string_view text);
// The `type` member of a record: its word, placed like every refusal.
Result<InstructionType> instruction_type_member(const base::OrderedJson& object);

// One entry of GET /api/instructions/list.
struct InstructionEntry {
    std::string name;
    std::string description;
    std::string body;
    InstructionType type = InstructionType::Manual;
    static Result<InstructionEntry> from_json(const base::OrderedJson& value);
    bool operator==(const InstructionEntry&) const = default;
};

void to_json(base::OrderedJson& out, const InstructionEntry& record);

}  // namespace quorvane::server
