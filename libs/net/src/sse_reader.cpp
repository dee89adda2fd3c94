/*
 * Parses a server-sent event stream that may arrive cut at any byte. LineReader joins the bytes
 * into lines, take_line() collects fields into the current message, and an empty line makes
 * dispatch() hand it out. Partial lines, the message being built and the last id are kept between
 * pushes, so one reader serves one stream, with finish() called at its end.
 */
#include "quorvane/net/sse_reader.hpp"

#include <charconv>

namespace quorvane::net {

std::vector<std::string> LineReader::push(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        // A \r ends its line at once, without waiting for a possible \n. The flag outlives the
        // call, so a pair split across two pushes still counts as one break.
        if (last_was_cr_) {
            last_was_cr_ = false;
            if (c == '\n') continue;  // the second half of "\r\n"
        }
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(pending_));
            pending_.clear();
            last_was_cr_ = c == '\r';
            continue;
        }
        pending_.push_back(c);
    }
    return lines;
}

std::optional<std::string> LineReader::finish() {
    if (pending_.empty()) return std::nullopt;
    std::string rest = std::move(pending_);
    pending_.clear();
    return rest;
}

std::optional<SseMessage> SseReader::dispatch() {
    std::optional<SseMessage> out;
    // Tests for a data line, not for non-empty data: "data" alone yields a message with empty
    // data. Without one, the event name and retry are discarded, but last_id_ stays for later
    // messages.
    if (has_data_) {
        current_.id = last_id_;
        out = std::move(current_);
    }
    current_ = SseMessage{};
    has_data_ = false;
    return out;
}

std::optional<SseMessage> SseReader::take_line(std::string_view line) {
    if (first_line_) {
        first_line_ = false;
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte order mark
    }
    if (line.empty()) return dispatch();
    if (line.front() == ':') return std::nullopt;  // a comment (keep-alive)
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        // Removes one space only: "data:  c" gives " c".
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        // Joins lines without a trailing newline: "a" then "b" gives "a\nb".
        if (has_data_) current_.data.push_back('\n');
        current_.data.append(value);
        has_data_ = true;
    } else if (field == "event") {
        current_.event = std::string(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
    } else if (field == "retry") {
        long long ms = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The whole value must be a number, so "3000ms" is ignored.
        if (ec == std::errc() && ptr == value.data() + value.size() && !value.empty()) current_.retry_ms = ms;
    }
    return std::nullopt;
}

std::vector<SseMessage> SseReader::push(std::string_view bytes) {
    std::vector<SseMessage> out;
    for (const auto& line : lines_.push(bytes)) {
        if (auto message = take_line(line)) out.push_back(std::move(*message));
    }
    return out;
}

// An unterminated last line counts as a complete field line, and the message goes out without its
// closing empty line.
std::optional<SseMessage> SseReader::finish() {
    if (auto rest = lines_.finish()) take_line(*rest);
    return dispatch();
}

}  // namespace quorvane::net
