#include "quorvane/server/user_records/instruction_entry.hpp"

namespace quorvane::server {

std::string_view to_string(InstructionType type) { return type == InstructionType::Auto ? "auto" : "manual"; }

namespace {

// In declared order: refusals list them so.
constexpr std::string_view kInstructionTypeWords[] = {"auto", "manual"};

InstructionType instruction_type_at(std::size_t index) {
    return index == 0 ? InstructionType::Auto : InstructionType::Manual;
}

}  // namespace

Result<InstructionType> parse_instruction_type(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kInstructionTypeWords); ++i)
        if (text == kInstructionTypeWords[i]) return instruction_type_at(i);
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected " + base::expected_words(kInstructionTypeWords));
}

Result<InstructionType> instruction_type_member(const base::OrderedJson& object) {
    const auto word = QV_TRY(
        base::word_member(object, "type", base::Presence::Required, kInstructionTypeWords, "enum InstructionType"));
    return instruction_type_at(*word);
}

void to_json(base::OrderedJson& out, const InstructionEntry& record) {
    out = base::OrderedJson::object();
    out["name"] = record.name;
    out["description"] = record.description;
    out["body"] = record.body;
    out["type"] = to_string(record.type);
}

Result<InstructionEntry> InstructionEntry::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct InstructionEntry"));
    InstructionEntry record;
    record.name = QV_TRY(base::required_string(value, "name"));
    record.description = QV_TRY(base::required_string(value, "description"));
    record.body = QV_TRY(base::required_string(value, "body"));
    record.type = QV_TRY(instruction_type_member(value));
    return record;
}

}  // namespace quorvane::server
