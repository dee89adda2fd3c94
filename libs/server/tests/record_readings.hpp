#pragma once
// What a record reader answers for a text, in one line: "ok: {the record
// written back}" or "{kind}: {sentence}". Read with the places of the text
// (a JsonDecodeSession open, as a request body is read) and without them (a
// value parsed elsewhere), so that a table of texts pins both the records a
// reader accepts and every sentence it refuses with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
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

// `read` takes the parsed value (const base::OrderedJson&); `written` turns
// the record into the text the line shows after "ok: ".
template <class Read, class Written>
std::string reading(const std::string& text, bool placed, Read read, Written written) {
    std::optional<base::JsonDecodeSession> session;
    if (placed) session.emplace();
    auto value = base::parse_json_checked(text);
    if (!value) return error_kind_word(value.error().kind) + ": " + value.error().message;
    auto got = read(*value);
    if (!got) return error_kind_word(got.error().kind) + ": " + got.error().message;
    return "ok: " + written(*got);
}

template <class Read>
std::string reading(const std::string& text, bool placed, Read read) {
    return reading(text, placed, read, [](const auto& record) { return base::OrderedJson(record).dump(); });
}

struct ReadingCase {
    std::string text;
    std::string placed;    // with the places of the text
    std::string unplaced;  // without them
};

// Checks every case both ways; a case whose answer differs prints the line
// it got, ready to stand in the table.
template <class Read, class Written>
void expect_readings(const std::vector<ReadingCase>& cases, Read read, Written written) {
    for (const auto& c : cases) {
        const std::string placed = reading(c.text, true, read, written);
        const std::string unplaced = reading(c.text, false, read, written);
        EXPECT_TRUE(placed == c.placed && unplaced == c.unplaced)
            << "    {R\"~(" << c.text << ")~\",\n     R\"~(" << placed << ")~\",\n     R\"~(" << unplaced << ")~\"},";
    }
}

template <class Read>
void expect_readings(const std::vector<ReadingCase>& cases, Read read) {
    expect_readings(cases, read, [](const auto& record) { return base::OrderedJson(record).dump(); });
}

}  // namespace quorvane::server::testing
