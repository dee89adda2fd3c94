#pragma once
// Reads a server-sent-event stream fed in arbitrary pieces: lines end in
// "\n", "\r\n" or "\r"; events end at a blank line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::net {

// Splits a byte stream into lines without their line ends.
class LineReader {
public:
    std::vector<std::string> push(std::string_view bytes);
    // The unterminated last line, if any.
    std::optional<std::string> finish();

private:
    std::string pending_;
    bool last_was_cr_ = false;
};

struct SseMessage {
    std::string event;  // empty when the stream named none
    std::string data;   // data lines joined with "\n"
    std::string id;
    std::optional<long long> retry_ms;
};

class SseReader {
public:
    // Feeds bytes; returns the events completed by them.
    std::vector<SseMessage> push(std::string_view bytes);
    // Ends the stream: an event not closed by a blank line is dispatched
    // when it carries data.
    std::optional<SseMessage> finish();

    // The last event id seen (kept across events, as the format says).
    const std::string& last_event_id() const { return last_id_; }

private:
    std::optional<SseMessage> take_line(std::string_view line);
    std::optional<SseMessage> dispatch();

    LineReader lines_;
    SseMessage current_;
    bool has_data_ = false;
    std::string last_id_;
    bool first_line_ = true;
};

}  // namespace quorvane::net
