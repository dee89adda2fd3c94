/*
 * Turns streamed events into one-line strings that compare easily against literals, and builds the
 * server-sent-event text of the opposite direction. The vector overload of describe calls the
 * single-event one and keeps the order of the events, so a whole stream can be checked with one
 * equality. The chunk builder passes its JSON through sse, which supplies the blank line that ends
 * an event.
 */
#pragma once
// Shared by the stream tests: events written as short lines that read like
// the expectations.
#include <string>
#include <vector>

#include "quorvane/llm_core/stream_event.hpp"
#include "quorvane/llm_core/usage.hpp"

namespace quorvane::sdk::testing {

// "PhaseStart Reasoning", "Delta Content def", "ToolCallReady id|-  name  args",
// "Done model {usage json}|-", "Error message".
inline std::string describe(const llm_core::StreamEvent& event) {
    namespace ev = llm_core::stream_event;
    using llm_core::delta_kind_name;
    // The closing else takes every remaining alternative, so a new event type with a string
    // message would print as "Error", and one without would not compile.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::PhaseStart>)
                return "PhaseStart " + std::string(delta_kind_name(e.kind));
            else if constexpr (std::is_same_v<E, ev::PhaseEnd>)
                return "PhaseEnd " + std::string(delta_kind_name(e.kind));
            else if constexpr (std::is_same_v<E, ev::Delta>)
                return "Delta " + std::string(delta_kind_name(e.kind)) + " " + e.text;
            else if constexpr (std::is_same_v<E, ev::ToolCallReady>)
                return "ToolCallReady " + e.id.value_or("-") + " " + e.name + " " + e.arguments;
            else if constexpr (std::is_same_v<E, ev::Done>)
                return "Done " + e.model + " " + (e.usage ? llm_core::to_json(*e.usage).dump() : "-");
            else
                return "Error " + e.message;
        },
        event);
}

inline std::vector<std::string> describe(const std::vector<llm_core::StreamEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

// "data: <payload>\n\n"
inline std::string sse(const std::string& payload) { return "data: " + payload + "\n\n"; }
// dump() supplies the surrounding quotes and the escapes, so a"b goes in as "a\"b" and the payload
// stays valid JSON on one line. Text that is not valid UTF-8 makes dump() throw.
inline std::string content_chunk(const std::string& text) {
    return sse(R"({"choices":[{"index":0,"delta":{"content":)" + nlohmann::json(text).dump() + "}}]}");
}

}  // namespace quorvane::sdk::testing
