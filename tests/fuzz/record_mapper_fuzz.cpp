// Fuzz target: the record mapper of the task model (record_reader.hpp),
// through the field tables of the task and run records it keeps on disk and
// reads from requests. For each record kind the input is read as; beyond
// never crashing, the promises of record_reader.hpp hold:
//  - a refusal is Parse when the text is not JSON (or nests too deep) and
//    InvalidInput otherwise, and ends with its place;
//  - the member-naming reader accepts what the plain one does, and when both
//    refuse, its sentence is the plain one with a path in front (or none);
//  - a record read is written, and what was written reads back as the same
//    record and writes the same text, compact or pretty; the JSON value form
//    holds the same as the text and reads back as the same record.
// The mapper's second way, over a parsed object in the table's order, is
// fuzzed through a record of every member kind it reads:
//  - a refusal is InvalidInput; a record read writes (to_ordered_json), and
//    what was written reads back and writes the same value.
// The mapper's lenient mode is fuzzed through the flow documents and payloads
// of libs/agents (flow_forms.hpp), read from the parsed input:
//  - reading is deterministic, and an ordered copy of the value reads the
//    same (the readers take it in byte order of its keys);
//  - a refusal is InvalidInput, without a place;
//  - a record read writes through its table, and what was written reads
//    back and writes the same value; a payload's JSON form is that value.
#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "flow_forms.hpp"
#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/payload.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/tasks/record_reader.hpp"

namespace {

namespace tasks = quorvane::tasks;
namespace agents = quorvane::agents;
namespace form = quorvane::base::form;
using quorvane::Error;

bool ends_with_place(const std::string& message) {
    const auto at = message.rfind(" at line ");
    return at != std::string::npos && message.find(" column ", at) != std::string::npos;
}

template <typename R>
void same_record(const R& a, const R& b, std::string_view input, const std::string& written) {
    if constexpr (std::equality_comparable<R>) QV_FUZZ_CHECK(a == b, input, written);
}

template <typename R>
void check(std::string_view text, bool is_json) {
    auto record = tasks::read_json<R>(text);
    auto named = tasks::read_json_naming_member<R>(text);
    QV_FUZZ_CHECK(named.has_value() == record.has_value(), text);
    if (!record) {
        const Error& e = record.error();
        QV_FUZZ_CHECK(e.kind == (is_json ? Error::Kind::InvalidInput : Error::Kind::Parse), text, e.message);
        QV_FUZZ_CHECK(ends_with_place(e.message), text, e.message);
        const std::string& n = named.error().message;
        QV_FUZZ_CHECK(named.error().kind == e.kind, text, n);
        QV_FUZZ_CHECK(n == e.message || (n.size() > e.message.size() && n.ends_with(": " + e.message)), text,
                      n + " | " + e.message);
        return;
    }
    same_record(*record, *named, text, "member-naming reader");

    const std::string compact = tasks::write_json(*record);
    auto again = tasks::read_json<R>(compact);
    QV_FUZZ_CHECK(again.has_value(), text, compact + " | " + again.error().message);
    same_record(*record, *again, text, compact);
    QV_FUZZ_CHECK(tasks::write_json(*again) == compact, text, compact);

    const std::string pretty = tasks::write_json(*record, tasks::JsonLayout::Pretty);
    auto from_pretty = tasks::read_json<R>(pretty);
    QV_FUZZ_CHECK(from_pretty.has_value(), text, pretty + " | " + from_pretty.error().message);
    QV_FUZZ_CHECK(tasks::write_json(*from_pretty) == compact, text, pretty);

    const nlohmann::json value = tasks::to_value(*record);
    auto parsed = quorvane::base::parse_json(compact);
    QV_FUZZ_CHECK(parsed.has_value() && *parsed == value, text, compact + " | " + value.dump());
    auto from_value = tasks::from_value<R>(value);
    QV_FUZZ_CHECK(from_value.has_value(), text, value.dump() + " | " + from_value.error().message);
    QV_FUZZ_CHECK(tasks::write_json(*from_value) == compact, text, value.dump());
    const nlohmann::ordered_json ordered = value;
    auto from_ordered = tasks::from_value<R>(ordered);
    QV_FUZZ_CHECK(from_ordered.has_value() && tasks::write_json(*from_ordered) == compact, text, compact);
}

// The value a record writes, as text (a float that is not finite shows as
// null, so two writings compare equal where the records themselves may not).
template <typename R>
std::string written(const R& record) {
    return form::write_json_value(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename R>
void check_lenient(std::string_view text, const nlohmann::json& value,
                   quorvane::Result<R> (*read)(const nlohmann::json&)) {
    auto record = read(value);
    auto again = read(value);
    const nlohmann::ordered_json ordered = value;
    auto from_ordered = read(nlohmann::json(ordered));
    QV_FUZZ_CHECK(again.has_value() == record.has_value() && from_ordered.has_value() == record.has_value(), text);
    if (!record) {
        const Error& e = record.error();
        QV_FUZZ_CHECK(e.kind == Error::Kind::InvalidInput, text, e.message);
        QV_FUZZ_CHECK(!ends_with_place(e.message), text, e.message);
        QV_FUZZ_CHECK(again.error().message == e.message && from_ordered.error().message == e.message, text, e.message);
        return;
    }
    const std::string once = written(*record);
    QV_FUZZ_CHECK(written(*again) == once && written(*from_ordered) == once, text, once);
    auto back = form::read_lenient<R>(form::write_json_value(*record));
    QV_FUZZ_CHECK(back.has_value(), text, once + " | " + back.error().message);
    QV_FUZZ_CHECK(written(*back) == once, text, once + " | " + written(*back));
}

void check_payload(std::string_view text, const nlohmann::json& value) {
    auto payload = agents::read_agent_payload(value);
    if (!payload) return;
    const nlohmann::json json_form = agents::to_json(*payload);
    QV_FUZZ_CHECK(json_form == form::write_json_value(*payload), text, json_form.dump());
    auto back = agents::read_agent_payload(json_form);
    QV_FUZZ_CHECK(back.has_value() && *back == *payload, text, json_form.dump());
}

void check_lenient_records(std::string_view text) {
    auto parsed = quorvane::base::parse_json(text);
    if (!parsed) return;
    const nlohmann::json& value = *parsed;
    check_lenient<agents::FlowDefinition>(text, value, agents::parse_flow_definition);
    check_lenient<agents::FlowNode>(text, value, agents::read_flow_node);
    check_lenient<agents::FlowEdge>(text, value, agents::read_flow_edge);
    check_lenient<agents::FlowNodeData>(text, value, agents::read_flow_node_data);
    check_lenient<agents::FlowAgentConfig>(text, value, agents::read_flow_agent_config);
    check_lenient<agents::FlowNodeType>(text, value, agents::read_flow_node_type);
    check_lenient<agents::ToolEntry>(text, value, agents::read_tool_entry);
    check_lenient<agents::AgentPayload>(text, value, agents::read_agent_payload);
    check_payload(text, value);
    // The document text reads as its parsed value does.
    auto from_text = agents::read_flow_definition_text(text);
    auto from_value = agents::parse_flow_definition(value);
    QV_FUZZ_CHECK(from_text.has_value() == from_value.has_value(), text);
    if (from_text)
        QV_FUZZ_CHECK(written(*from_text) == written(*from_value), text);
    else
        QV_FUZZ_CHECK(from_text.error().message == from_value.error().message, text, from_text.error().message);
}

enum class Mood { Calm, Busy };

struct Leaf {
    std::string name;
    std::optional<std::uint32_t> size;
};

struct Sampler {
    std::string id;
    bool on = false;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    Mood mood = Mood::Calm;
    std::optional<double> cost;
    std::vector<Leaf> leaves;
    std::optional<Leaf> first;
    std::optional<quorvane::base::OrderedJson> extra;
    std::uint64_t count = 0;
    std::int64_t offset = 0;
    form::StringPairs labels;
};

}  // namespace

template <>
struct form::EnumForm<Mood> {
    static constexpr std::string_view expecting = "enum Mood";
    static constexpr std::array<std::string_view, 2> spellings{"calm", "busy"};
};

template <>
struct form::RecordForm<Leaf> {
    static constexpr std::string_view expecting = "struct Leaf";
    static constexpr std::array fields{field<&Leaf::name>("name", Req), field<&Leaf::size>("size", Opt, Omit)};
};

template <>
struct form::RecordForm<Sampler> {
    static constexpr std::string_view expecting = "struct Sampler";
    static constexpr std::array fields{
        field<&Sampler::id>("id", Req),           field<&Sampler::on>("on", Opt),
        field<&Sampler::note>("note", Opt, Omit), field<&Sampler::tags>("tags", Def),
        field<&Sampler::mood>("mood", Def),       field<&Sampler::cost>("cost", Opt),
        field<&Sampler::leaves>("leaves", Def),   field<&Sampler::first>("first", Opt, Omit),
        field<&Sampler::extra>("extra", Opt),     field<&Sampler::count>("count", Def),
        field<&Sampler::offset>("offset", Def),   field<&Sampler::labels>("labels", Def),
    };
};

namespace {

void check_members(std::string_view text) {
    auto parsed = quorvane::base::parse_ordered_json(text);
    if (!parsed) return;
    auto record = form::read_record_object<Sampler>(*parsed);
    if (!record) {
        QV_FUZZ_CHECK(record.error().kind == Error::Kind::InvalidInput, text, record.error().message);
        return;
    }
    const auto once = form::to_ordered_json(*record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto back = form::read_record_object<Sampler>(form::to_ordered_json(*record));
    QV_FUZZ_CHECK(back.has_value(), text, once + " | " + back.error().message);
    QV_FUZZ_CHECK(form::to_ordered_json(*back).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == once,
                  text, once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool is_json = quorvane::base::parse_json_events(text, tasks::kRecordDepthLimit).has_value();
    check<tasks::TaskDocument>(text, is_json);
    check<std::vector<tasks::TaskDocument>>(text, is_json);
    check<tasks::TaskRun>(text, is_json);
    check<std::vector<tasks::TaskRun>>(text, is_json);
    check<tasks::TriggerSpec>(text, is_json);
    check<tasks::FireCause>(text, is_json);
    check<tasks::RunState>(text, is_json);
    check<tasks::ChangeRequest>(text, is_json);
    check<tasks::RemoteFire>(text, is_json);
    check<tasks::TaskPatch>(text, is_json);
    check<tasks::PresenceBody>(text, is_json);

    // A parsed value (no places, the last of two equal keys kept) reads the
    // same way: whatever it gives, its writing reads back.
    if (is_json) {
        if (auto parsed = quorvane::base::parse_json(text)) {
            if (auto record = tasks::from_value<tasks::TaskDocument>(*parsed)) {
                const std::string compact = tasks::write_json(*record);
                auto again = tasks::read_json<tasks::TaskDocument>(compact);
                QV_FUZZ_CHECK(again.has_value() && *again == *record, text, compact);
            }
        }
        check_lenient_records(text);
        check_members(text);
    }
    return 0;
}
