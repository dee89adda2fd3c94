/*
 * Ties instruction entries and their type to JSON and text. The record forms name the members that
 * base::form reads and writes, while the parse functions turn the words "auto" and "manual" into
 * the type by their position in one table. A new type has to be added to the spellings, the word
 * table, to_string and instruction_type_at together.
 */
#include "quorvane/server/user_records/instruction_entry.hpp"

#include <array>

#include "quorvane/base/record_form.hpp"

namespace quorvane::base::form {

template <>
struct EnumForm<server::InstructionType> {
    static constexpr std::string_view expecting = "enum InstructionType";
    static constexpr std::array<std::string_view, 2> spellings{"auto", "manual"};
};

template <>
struct RecordForm<server::InstructionEntry> {
    using R = server::InstructionEntry;
    static constexpr std::string_view expecting = "struct InstructionEntry";
    static constexpr std::array fields{
        field<&R::name>("name", Req),
        field<&R::description>("description", Req),
        field<&R::body>("body", Req),
        field<&R::type>("type", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

std::string_view to_string(InstructionType type) { return type == InstructionType::Auto ? "auto" : "manual"; }

namespace {

// In declared order: refusals list them so.
constexpr std::string_view kInstructionTypeWords[] = {"auto", "manual"};

// The index is a position in kInstructionTypeWords: 0 is Auto and anything else Manual, so
// reordering the words would swap the types.
InstructionType instruction_type_at(std::size_t index) {
    return index == 0 ? InstructionType::Auto : InstructionType::Manual;
}

}  // namespace

// The match is exact: "Auto" or "auto " is refused, with the allowed words in the message.
Result<InstructionType> parse_instruction_type(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kInstructionTypeWords); ++i)
        if (text == kInstructionTypeWords[i]) return instruction_type_at(i);
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected " + base::expected_words(kInstructionTypeWords));
}

// Passes the same word table to word_member, so the position it yields fits instruction_type_at.
Result<InstructionType> instruction_type_member(const base::OrderedJson& object) {
    const auto word = QV_TRY(
        base::word_member(object, "type", base::Presence::Required, kInstructionTypeWords, "enum InstructionType"));
    return instruction_type_at(*word);
}

void to_json(base::OrderedJson& out, const InstructionEntry& record) { out = base::form::to_ordered_json(record); }

Result<InstructionEntry> InstructionEntry::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<InstructionEntry>(value);
}

}  // namespace quorvane::server
