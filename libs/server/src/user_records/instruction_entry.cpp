#include "quorvane/server/user_records/instruction_entry.hpp"

namespace quorvane::server {

std::string_view to_string(InstructionType type) {
    return type == InstructionType::Auto ? "auto" : "manual";
}

Result<InstructionType> parse_instruction_type(std::string_view text) {
    if (text == "manual") return InstructionType::Manual;
    if (text == "auto") return InstructionType::Auto;
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `manual` or `auto`");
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
    auto type = QV_TRY(base::required_string(value, "type"));
    record.type = QV_TRY(parse_instruction_type(type));
    return record;
}

}  // namespace quorvane::server
