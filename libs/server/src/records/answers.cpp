/*
 * Converts plain records to and from ordered JSON. A record has a to_json that builds the output
 * object afresh and a from_json that first insists on an object, then reads the members one at a
 * time; QV_TRY returns the first error, so no half-filled record gets out. Optional members are
 * left out of the output when unset. The two sides must stay in step: a key renamed in one of them
 * breaks reading back what the other wrote.
 */
#include "quorvane/server/records/answers.hpp"

#include <limits>

namespace quorvane::server {

// ---- FolderPath, HearingModel, EnvelopeError, AgentRef, NameAndDescription ----

void to_json(OrderedJson& out, const FolderPath& record) {
    // Assigning a fresh object discards whatever out held. ordered_json keeps insertion order, so
    // the order of the assignments in these writers is the key order in the text.
    out = OrderedJson::object();
    out["path"] = record.path;
}

Result<FolderPath> FolderPath::from_json(const OrderedJson& value) {
    // The type check runs first, so an array or a string is turned down here before a member is
    // looked up.
    QV_TRY(expect_object(value, "struct FolderPath"));
    return FolderPath{QV_TRY(required_string(value, "path"))};
}

void to_json(OrderedJson& out, const HearingModel& record) {
    out = OrderedJson::object();
    out["id"] = record.id;
    out["name"] = record.name;
    out["note"] = record.note;
}

Result<HearingModel> HearingModel::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct HearingModel"));
    HearingModel record;
    record.id = QV_TRY(required_string(value, "id"));
    record.name = QV_TRY(required_string(value, "name"));
    record.note = QV_TRY(required_string(value, "note"));
    return record;
}

void to_json(OrderedJson& out, const EnvelopeError& record) {
    out = OrderedJson::object();
    out["code"] = record.code;
    out["message"] = record.message;
}

Result<EnvelopeError> EnvelopeError::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct EnvelopeError"));
    EnvelopeError record;
    record.code = QV_TRY(required_string(value, "code"));
    record.message = QV_TRY(required_string(value, "message"));
    return record;
}

void to_json(OrderedJson& out, const AgentRef& record) {
    out = OrderedJson::object();
    out["id"] = record.id;
    out["name"] = record.name;
}

Result<AgentRef> AgentRef::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct AgentRef"));
    AgentRef record;
    record.id = QV_TRY(required_string(value, "id"));
    record.name = QV_TRY(required_string(value, "name"));
    return record;
}

void to_json(OrderedJson& out, const NameAndDescription& record) {
    out = OrderedJson::object();
    out["name"] = record.name;
    out["description"] = record.description;
}

Result<NameAndDescription> NameAndDescription::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct NameAndDescription"));
    NameAndDescription record;
    record.name = QV_TRY(required_string(value, "name"));
    record.description = QV_TRY(required_string(value, "description"));
    return record;
}

// ---- InstructionEntry ----

std::string_view to_string(InstructionType type) {
    // Whatever is not Auto comes out as "manual", so a third InstructionType would need its own
    // branch here and in parse_instruction_type.
    return type == InstructionType::Auto ? "auto" : "manual";
}

// Inverse of to_string. The match is exact, so "Auto" or "manual " with a trailing space is an
// InvalidInput error that quotes the text.
Result<InstructionType> parse_instruction_type(std::string_view text) {
    if (text == "manual") return InstructionType::Manual;
    if (text == "auto") return InstructionType::Auto;
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `manual` or `auto`");
}

void to_json(OrderedJson& out, const InstructionEntry& record) {
    out = OrderedJson::object();
    out["name"] = record.name;
    out["description"] = record.description;
    out["body"] = record.body;
    out["type"] = to_string(record.type);
}

Result<InstructionEntry> InstructionEntry::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct InstructionEntry"));
    InstructionEntry record;
    record.name = QV_TRY(required_string(value, "name"));
    record.description = QV_TRY(required_string(value, "description"));
    record.body = QV_TRY(required_string(value, "body"));
    // Read as a string first and then mapped, so a missing "type" and an unknown word fail at
    // separate steps; there is no default.
    auto type = QV_TRY(required_string(value, "type"));
    record.type = QV_TRY(parse_instruction_type(type));
    return record;
}

// ---- SymbolRef ----

void to_json(OrderedJson& out, const SymbolRef& record) {
    out = OrderedJson::object();
    out["name"] = record.name;
    out["path"] = record.path;
    out["line"] = record.line;
    if (record.kind) out["kind"] = *record.kind;
}

Result<SymbolRef> SymbolRef::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct SymbolRef"));
    SymbolRef record;
    record.name = QV_TRY(required_string(value, "name"));
    record.path = QV_TRY(required_string(value, "path"));
    // The largest uint32 value, 4294967295, is passed as the upper bound so that the cast to 32
    // bits can't lose part of a larger number.
    record.line = static_cast<std::uint32_t>(
        QV_TRY(required_unsigned(value, "line", std::numeric_limits<std::uint32_t>::max())));
    record.kind = QV_TRY(optional_string(value, "kind"));
    return record;
}

// ---- ToolList, ToolRunResult ----

void to_json(OrderedJson& out, const ToolList& record) {
    out = OrderedJson::object();
    // Set before the loop so that an empty list is written as [] and not left out; from_json
    // requires the key.
    out["tools"] = OrderedJson::array();
    for (const auto& tool : record.tools) out["tools"].push_back(tool);
}

Result<ToolList> ToolList::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ToolList"));
    auto tools = QV_TRY(required_array(value, "tools"));
    // The tools are copied as raw JSON and nothing inside them is checked here, so a user of the
    // list has to check their shape.
    return ToolList{std::vector<OrderedJson>(tools.begin(), tools.end())};
}

void to_json(OrderedJson& out, const ToolRunResult& record) {
    out = OrderedJson::object();
    out["success"] = record.success;
    // data and error are written by whether they are set, not by success, so the output can carry
    // both, one or neither.
    if (record.data) out["data"] = *record.data;
    if (record.error) out["error"] = *record.error;
}

Result<ToolRunResult> ToolRunResult::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ToolRunResult"));
    ToolRunResult record;
    record.success = QV_TRY(required_bool(value, "success"));
    // Kept as raw JSON, unlike error, which is read as a string.
    record.data = QV_TRY(optional_value(value, "data"));
    record.error = QV_TRY(optional_string(value, "error"));
    return record;
}

// ---- MemoryTurn ----

void to_json(OrderedJson& out, const MemoryTurn& record) {
    out = OrderedJson::object();
    out["role"] = record.role;
    out["text"] = record.text;
    // Written when true and left out when false, which value_or(false) in from_json reads back as
    // false. A turn with no context, at or model is therefore just role and text.
    if (record.context) out["context"] = true;
    if (record.at) out["at"] = *record.at;
    if (record.model) out["model"] = *record.model;
}

Result<MemoryTurn> MemoryTurn::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct MemoryTurn"));
    MemoryTurn record;
    record.role = QV_TRY(required_string(value, "role"));
    record.text = QV_TRY(required_string(value, "text"));
    record.context = QV_TRY(optional_bool(value, "context")).value_or(false);
    record.at = QV_TRY(optional_string(value, "at"));
    record.model = QV_TRY(optional_string(value, "model"));
    return record;
}

// ---- ApiRequestLogEntry ----

void to_json(OrderedJson& out, const ApiRequestLogEntry& record) {
    out = OrderedJson::object();
    out["seq"] = record.seq;
    out["at"] = record.at;
    out["method"] = record.method;
    out["path"] = record.path;
    out["status"] = record.status;
    out["ms"] = record.ms;
    if (record.error) out["error"] = *record.error;
    if (record.body) out["body"] = *record.body;
    if (record.log) out["log"] = *record.log;
}

Result<ApiRequestLogEntry> ApiRequestLogEntry::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ApiRequestLogEntry"));
    ApiRequestLogEntry record;
    record.seq = QV_TRY(required_unsigned(value, "seq"));
    record.at = QV_TRY(required_string(value, "at"));
    record.method = QV_TRY(required_string(value, "method"));
    record.path = QV_TRY(required_string(value, "path"));
    // Bounded by 65535 so the cast to 16 bits keeps the value: 404 is within it, 70000 is beyond
    // it.
    record.status = static_cast<std::uint16_t>(
        QV_TRY(required_unsigned(value, "status", std::numeric_limits<std::uint16_t>::max())));
    // No bound is passed and no cast made for ms and seq, in contrast to status, which is
    // narrowed.
    record.ms = QV_TRY(required_unsigned(value, "ms"));
    record.error = QV_TRY(optional_string(value, "error"));
    record.body = QV_TRY(optional_string(value, "body"));
    record.log = QV_TRY(optional_string(value, "log"));
    return record;
}

}  // namespace quorvane::server
