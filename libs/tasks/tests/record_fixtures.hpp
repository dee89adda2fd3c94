#pragma once
// Small documents and helpers shared by the task model's tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/record_reader.hpp"

namespace quorvane::tasks::testing {

using OJson = nlohmann::ordered_json;

// A task document with exactly its nine required members.
inline OJson minimal_document() {
    return OJson{{"schema_version", 1},
                 {"id", "t1"},
                 {"name", "Nightly"},
                 {"kind", "shell"},
                 {"payload", nullptr},
                 {"execution", OJson::object()},
                 {"triggers", OJson::array()},
                 {"enabled", true},
                 {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
}

// A run record with its seven required members, running.
inline OJson minimal_run() {
    return OJson{{"id", "run-1-1"},
                 {"task_id", "t1"},
                 {"task_name", "Nightly"},
                 {"task_kind", "shell"},
                 {"fired_by", {{"source", "studio"}, {"cause", {{"type", "manual"}, {"initiator", "me"}}}}},
                 {"started_at", "2024-01-15T12:00:00Z"},
                 {"state", {{"state", "running"}}}};
}

// The message of a refusal without its " at line L column C".
inline std::string without_place(const std::string& message) {
    const auto at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

// Reads `text` as R, expecting a refusal; its message without the place.
template <typename R>
std::string refusal(std::string_view text) {
    auto read = read_json<R>(text);
    EXPECT_FALSE(read) << text;
    if (read) return "(read)";
    EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
    return without_place(read.error().message);
}

// Reads and writes back compactly; "refused: <message>" when the text is refused.
template <typename R>
std::string normalized(std::string_view text) {
    auto read = read_json<R>(text);
    if (!read) return "refused: " + read.error().message;
    return write_json(*read);
}

}  // namespace quorvane::tasks::testing
