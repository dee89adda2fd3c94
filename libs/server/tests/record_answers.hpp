#pragma once
// What a record reader answers for a text, in one line: "ok {the record written
// again}" or "{error kind} {message}", read with the places of a decode
// session (as request bodies are) or from a value without places.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/json_document.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server::testing {

// With `members`, the text is read as a request body is (base::read_record:
// the array form too, and a member named twice refused).
template <class Read, class Write>
std::string answer_of(Read read, Write write, const std::string& text, bool placed,
                      std::span<const std::string_view> members = {}, std::string_view record = {}) {
    std::optional<base::JsonDecodeSession> session;
    if (placed) session.emplace();
    auto parsed = members.empty() ? base::parse_json_checked(text) : base::read_record(text, members, record);
    if (!parsed) return "not JSON " + parsed.error().message;
    if (!placed) parsed = base::OrderedJson::parse(text);
    auto read_back = read(*parsed);
    if (!read_back) return std::to_string(static_cast<int>(read_back.error().kind)) + " " + read_back.error().message;
    return "ok " + base::OrderedJson(write(*read_back)).dump();
}

// The same for a record that nlohmann writes (a `to_json` found by ADL).
template <class Read>
std::string answer_of(Read read, const std::string& text, bool placed) {
    return answer_of(
        read, [](const auto& record) { return base::OrderedJson(record); }, text, placed);
}

// One text and its answers with and without places.
struct AnswerCase {
    std::string text;
    std::string placed;
    std::string unplaced;
};

// Checks every case of a table; a failure shows the answer given.
template <class Answer>
void expect_answers(const std::vector<AnswerCase>& cases, Answer answer) {
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.text, true), c.placed) << "placed: " << c.text;
        EXPECT_EQ(answer(c.text, false), c.unplaced) << "unplaced: " << c.text;
    }
}

}  // namespace quorvane::server::testing
