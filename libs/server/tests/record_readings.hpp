#pragma once
// What a record reader answers for a text, in one line: "ok: {the record
// written back}" or "{kind}: {sentence}". Read with the places of the text
// (a JsonDecodeSession open, as a request body is read) and without them (a
// value parsed elsewhere), so that a table of texts pins both the records a
// reader accepts and every sentence it refuses with.
//
// Three kinds of reader fit:
//   reading / expect_readings               a reader of a parsed value
//   reading / expect_readings + RecordForm  the same, the text read as a
//                                           request body is (base::read_record)
//   text_reading / expect_text_readings     a reader of the text itself
// The record is written back by `written`: a function returning the text to
// show, or a JSON value (dumped); without one, nlohmann's `to_json` (ADL).
#include <gtest/gtest.h>

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvane/base/json_document.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server::testing {

inline std::string error_kind_word(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::InvalidInput: return "invalid";
        case Error::Kind::Parse: return "parse";
        case Error::Kind::Refused: return "refused";
        default: return "kind " + std::to_string(static_cast<int>(kind));
    }
}

inline std::string refusal_line(const Error& error) { return error_kind_word(error.kind) + ": " + error.message; }

// Writes a record as nlohmann does (its `to_json`, found by ADL).
struct WrittenByJson {
    std::string operator()(const auto& record) const { return base::OrderedJson(record).dump(); }
};

// The line for what a reader returned.
template <class Got, class Written>
std::string reading_line(const Got& got, Written written) {
    if (!got) return refusal_line(got.error());
    if constexpr (std::same_as<std::decay_t<decltype(written(*got))>, std::string>)
        return "ok: " + written(*got);
    else
        return "ok: " + base::OrderedJson(written(*got)).dump();
}

// The members of a request record, in declared order, and its name ("struct
// QueryRequest"): the text is then read as a request body is, through
// base::read_record (the array form too, and a member named twice refused).
struct RecordForm {
    std::span<const std::string_view> members;
    std::string_view record;
};

// `read` takes the parsed value (const base::OrderedJson&).
template <class Read, class Written = WrittenByJson>
std::string reading(const std::string& text, bool placed, Read read, Written written = {}) {
    std::optional<base::JsonDecodeSession> session;
    if (placed) session.emplace();
    auto value = base::parse_json_checked(text);
    if (!value) return refusal_line(value.error());
    return reading_line(read(*value), written);
}

// The same, the text read with the record's members. Without places the
// reader is handed the text's own value, as a caller that parsed it elsewhere
// would hand it (an array stays an array).
template <class Read, class Written = WrittenByJson>
std::string reading(const std::string& text, bool placed, const RecordForm& form, Read read, Written written = {}) {
    std::optional<base::JsonDecodeSession> session;
    if (placed) session.emplace();
    auto value = base::read_record(text, form.members, form.record);
    if (!value) return refusal_line(value.error());
    if (!placed) value = base::OrderedJson::parse(text);
    return reading_line(read(*value), written);
}

// `read` takes the text (a reader that parses it itself).
template <class Read, class Written = WrittenByJson>
std::string text_reading(const std::string& text, bool placed, Read read, Written written = {}) {
    std::optional<base::JsonDecodeSession> session;
    if (placed) session.emplace();
    return reading_line(read(text), written);
}

struct ReadingCase {
    std::string text;
    std::string placed;    // with the places of the text
    std::string unplaced;  // without them
};

// Checks every case both ways with `line(text, placed)`; a case whose answer
// differs prints the line it got, ready to stand in the table.
template <class Line>
void expect_lines(const std::vector<ReadingCase>& cases, Line line) {
    for (const auto& c : cases) {
        const std::string placed = line(c.text, true);
        const std::string unplaced = line(c.text, false);
        EXPECT_TRUE(placed == c.placed && unplaced == c.unplaced)
            << "    {R\"~(" << c.text << ")~\",\n     R\"~(" << placed << ")~\",\n     R\"~(" << unplaced << ")~\"},";
    }
}

template <class Read, class Written = WrittenByJson>
void expect_readings(const std::vector<ReadingCase>& cases, Read read, Written written = {}) {
    expect_lines(cases, [&](const std::string& text, bool placed) { return reading(text, placed, read, written); });
}

template <class Read, class Written = WrittenByJson>
void expect_readings(const std::vector<ReadingCase>& cases, const RecordForm& form, Read read, Written written = {}) {
    expect_lines(cases,
                 [&](const std::string& text, bool placed) { return reading(text, placed, form, read, written); });
}

template <class Read, class Written = WrittenByJson>
void expect_text_readings(const std::vector<ReadingCase>& cases, Read read, Written written = {}) {
    expect_lines(cases,
                 [&](const std::string& text, bool placed) { return text_reading(text, placed, read, written); });
}

}  // namespace quorvane::server::testing
