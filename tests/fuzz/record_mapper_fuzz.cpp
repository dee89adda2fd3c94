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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/tasks/record_reader.hpp"

namespace {

namespace tasks = quorvane::tasks;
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
    }
    return 0;
}
