// Fuzz target: the JSON readers that take text from outside. Each input is
// read by the event scanner (json_events.hpp), by json.hpp's plain and strict
// readers and by the request-body reader (json_document.hpp); beyond never
// crashing, they must keep the promises their headers make:
//  - the scanner is as strict as json.hpp's readers: both accept a text or
//    both refuse it (nesting limits equal);
//  - the strict reader accepts exactly what the plain one does without a key
//    given twice in one object;
//  - the request-body reader reads JSON: it accepts what the scanner accepts
//    within its own nesting limit and refuses the rest (a byte order mark
//    before the value, which the others skip, it refuses);
//  - the scanner's events are well formed (matching brackets, growing ends,
//    keys only in objects) and its refusals end with their place;
//  - a sink that takes no string text (as the streamed chunk reader does)
//    sees the same events, strings without their text, and the same answer;
//  - a string written by append_json_string is JSON whatever its bytes, and
//    reads back as the same text when it was UTF-8; append_json_utf8_string
//    writes the same text; append_json_value writes what dump() does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_document.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"

namespace {

using quorvane::Error;
using quorvane::base::JsonEvent;
using Kind = JsonEvent::Kind;

bool ends_with_place(const std::string& message) {
    const auto at = message.rfind(" at line ");
    if (at == std::string::npos) return false;
    const auto column = message.find(" column ", at + 9);
    if (column == std::string::npos || column == at + 9) return false;
    const std::string_view digits = std::string_view(message).substr(column + 8);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape of an accepted event list; gives its deepest nesting and
// whether some object names a key twice.
std::size_t check_events(const std::vector<JsonEvent>& events, std::string_view text, bool& repeated_key) {
    QV_FUZZ_CHECK(!events.empty(), text);
    std::vector<std::size_t> open;
    std::vector<std::set<std::string>> keys;
    std::size_t deepest = 0;
    std::size_t last_end = 0;
    bool want_key = false;  // inside an object, before a member
    for (std::size_t i = 0; i < events.size(); ++i) {
        const JsonEvent& e = events[i];
        QV_FUZZ_CHECK(e.end >= last_end && e.end <= text.size(), text);
        last_end = e.end;
        const bool in_object = !open.empty() && events[open.back()].kind == Kind::BeginObject;
        if (e.kind == Kind::EndObject || e.kind == Kind::EndArray) {
            QV_FUZZ_CHECK(!open.empty(), text);
            const JsonEvent& begin = events[open.back()];
            QV_FUZZ_CHECK(begin.close == i, text);
            QV_FUZZ_CHECK((begin.kind == Kind::BeginObject) == (e.kind == Kind::EndObject), text);
            QV_FUZZ_CHECK(!in_object || want_key, text, "an object closed after a key");
            if (begin.kind == Kind::BeginObject) keys.pop_back();
            open.pop_back();
        } else if (in_object && want_key) {
            QV_FUZZ_CHECK(e.kind == Kind::Key, text, "a value where a key belongs");
            repeated_key |= !keys.back().insert(e.text).second;
            want_key = false;
            continue;
        } else {
            QV_FUZZ_CHECK(e.kind != Kind::Key, text, "a key outside an object");
            QV_FUZZ_CHECK(i == 0 || !open.empty(), text, "a second top-level value");
        }
        const bool in_object_now = !open.empty() && events[open.back()].kind == Kind::BeginObject;
        if (e.kind == Kind::BeginObject || e.kind == Kind::BeginArray) {
            QV_FUZZ_CHECK(e.close > i && e.close < events.size(), text);
            open.push_back(i);
            deepest = std::max(deepest, open.size());
            if (e.kind == Kind::BeginObject) keys.emplace_back();
            want_key = e.kind == Kind::BeginObject;
        } else {
            want_key = in_object_now;  // a value ends a member
        }
    }
    QV_FUZZ_CHECK(open.empty(), text);
    return deepest;
}

// Takes no string text and checks that the events are those of the list.
class TextlessSink final : public quorvane::base::JsonEventSink {
public:
    TextlessSink(const std::vector<JsonEvent>* events, std::string_view input) : events_(events), input_(input) {
        wants_string_text = false;
    }
    quorvane::Status on_event(JsonEvent& e) override {
        QV_FUZZ_CHECK(e.kind != Kind::String || e.text.empty(), input_, "a string with text");
        if (events_) {
            QV_FUZZ_CHECK(seen_ < events_->size(), input_, "more events than the list");
            const JsonEvent& listed = (*events_)[seen_];
            // The list gives "-0" as an Unsigned 0, the scan as an Integer 0.
            const bool minus_zero = listed.kind == Kind::Unsigned && e.kind == Kind::Integer && e.integer == 0;
            QV_FUZZ_CHECK((listed.kind == e.kind || minus_zero) && listed.start == e.start && listed.end == e.end,
                          input_);
            QV_FUZZ_CHECK(e.kind != Kind::Key || listed.text == e.text, input_, "a key without its text");
        }
        ++seen_;
        return {};
    }
    std::size_t seen() const { return seen_; }

private:
    const std::vector<JsonEvent>* events_;
    std::string_view input_;
    std::size_t seen_ = 0;
};

// A string written as JSON is one JSON string; read back it is `utf8` itself.
void check_written_string(std::string_view utf8, std::string_view input) {
    std::string written;
    quorvane::base::append_json_string(written, utf8);
    std::string fast;
    quorvane::base::append_json_utf8_string(fast, utf8);
    QV_FUZZ_CHECK(fast == written, input, written + " vs " + fast);
    auto back = quorvane::base::parse_json_events(written, 1);
    QV_FUZZ_CHECK(back.has_value(), input, written);
    QV_FUZZ_CHECK(back->size() == 1 && back->front().kind == Kind::String && back->front().text == utf8, input,
                  written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace base = quorvane::base;

    auto events = base::parse_json_events(text, base::kJsonDepthLimit);
    bool repeated_key = false;
    std::size_t deepest = 0;
    if (events) {
        deepest = check_events(*events, text, repeated_key);
        for (const JsonEvent& e : *events) {
            if (e.kind == Kind::String || e.kind == Kind::Key) check_written_string(e.text, text);
        }
    } else {
        QV_FUZZ_CHECK(events.error().kind == Error::Kind::Parse, text, events.error().message);
        QV_FUZZ_CHECK(ends_with_place(events.error().message), text, events.error().message);
    }

    {
        TextlessSink textless(events ? &*events : nullptr, text);
        base::JsonScanOptions options;
        options.max_depth = base::kJsonDepthLimit;
        options.skip_bom = true;
        options.too_deep = "recursion limit exceeded: more than " + std::to_string(base::kJsonDepthLimit) +
                           " nested arrays or objects";
        const auto scanned = base::scan_json(text, options, textless);
        QV_FUZZ_CHECK(scanned.has_value() == events.has_value(), text,
                      scanned ? std::string("textless scan accepted") : scanned.error().message);
        if (events) QV_FUZZ_CHECK(textless.seen() == events->size(), text, "fewer events than the list");
        if (!events) QV_FUZZ_CHECK(scanned.error().message == events.error().message, text, scanned.error().message);
    }

    auto plain = base::parse_json(text);
    QV_FUZZ_CHECK(plain.has_value() == events.has_value(), text,
                  plain ? events.error().message : plain.error().message);
    auto strict = base::parse_json_strict(text);
    QV_FUZZ_CHECK(strict.has_value() == (events.has_value() && !repeated_key), text,
                  strict ? std::string("strict reader accepted") : strict.error().message);

    auto document = base::read_json_text(text);
    const bool document_should =
        events.has_value() && deepest <= base::kJsonNestingLimit && !text.starts_with("\xEF\xBB\xBF");
    QV_FUZZ_CHECK(document.has_value() == document_should, text,
                  document ? std::string("body reader accepted") : document.error().message);
    if (!document) QV_FUZZ_CHECK(ends_with_place(document.error().message), text, document.error().message);

    if (plain) {
        std::string written;
        base::append_json_value(written, *plain);
        QV_FUZZ_CHECK(written == plain->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), text, written);
        QV_FUZZ_CHECK(base::parse_json_events(written, base::kJsonDepthLimit).has_value(), text, written);
    }

    // Any bytes at all, written as a JSON string, are JSON.
    std::string raw;
    base::append_json_string(raw, text);
    QV_FUZZ_CHECK(base::parse_json_events(raw, 1).has_value(), text, raw);
    if (base::is_valid_utf8(text)) check_written_string(text, text);
    return 0;
}
