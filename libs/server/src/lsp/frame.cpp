/*
 * Reads and writes messages framed by a Content-Length header block, a blank line and a body of
 * exactly that many bytes. BufferedReader pulls chunks from a caller-supplied read function;
 * read_lsp_message takes header lines from it and then the body, so bytes that arrived along with
 * the headers must be used up before the stream is read again. Use one reader for the whole
 * stream, since it may already hold the start of the next message.
 */
#include "quorvane/server/lsp/frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "quorvane/base/text.hpp"

namespace quorvane::server {
namespace {

// An unsigned decimal with an optional leading "+"; nothing else.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // from_chars would stop quietly at the first non-digit, so "12x" is turned away here, as are
    // "", "+" and "-5".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value past 64 bits, such as a run of 30 nines, sets ec and gives nullopt instead of a
    // wrapped number.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

// At least one byte of room: with an empty buffer a read could return only 0, which fill() takes
// for the end of the stream.
BufferedReader::BufferedReader(ReadSome read, std::size_t capacity)
    : read_(std::move(read)), buffer_(std::max<std::size_t>(capacity, 1), '\0') {}

// Overwrites the buffer from its start, so call it only once begin_ has reached end_. False means
// the stream ended.
Result<bool> BufferedReader::fill() {
    begin_ = 0;
    end_ = QV_TRY(read_(std::span<char>(buffer_.data(), buffer_.size())));
    return end_ > 0;
}

// Appends to `line`, newline included, and returns how many bytes it added. With a nonzero
// max_bytes, 0 means the stream ended; a last line without a newline is still returned.
Result<std::size_t> BufferedReader::read_line(std::string& line, std::size_t max_bytes) {
    std::size_t appended = 0;
    while (appended < max_bytes) {
        if (begin_ == end_ && !QV_TRY(fill())) return appended;
        const std::string_view available(buffer_.data() + begin_, end_ - begin_);
        const auto newline = available.find('\n');
        std::size_t take = newline == std::string_view::npos ? available.size() : newline + 1;
        // With max_bytes 5 and "abcdefg\n" buffered, this call takes "abcde" and leaves "fg\n" for
        // the next one.
        take = std::min(take, max_bytes - appended);
        line.append(available.substr(0, take));
        begin_ += take;
        appended += take;
        if (line.ends_with('\n')) return appended;
    }
    return appended;
}

Status BufferedReader::read_exact(std::span<char> out) {
    std::size_t done = 0;
    // Bytes already buffered first, then straight into `out`.
    const std::size_t buffered = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.data() + begin_, buffered);
    begin_ += buffered;
    done += buffered;
    while (done < out.size()) {
        const std::size_t n = QV_TRY(read_(out.subspan(done)));
        if (n == 0) return fail(Error::Kind::Io, "the stream ended inside a message body");
        done += n;
    }
    return ok();
}

// An empty optional is a clean end, before any header line. An end later on, inside the headers or
// the body, is an Io error.
Result<std::optional<std::string>> read_lsp_message(BufferedReader& reader) {
    bool seen_header = false;
    std::optional<std::uint64_t> length;
    for (;;) {
        std::string line;
        const std::size_t n = QV_TRY(reader.read_line(line, kLspHeaderLineLimit + 1));
        if (n == 0) {
            if (!seen_header) return std::optional<std::string>();
            return fail(Error::Kind::Io, "the stream ended inside a header block");
        }
        // The limit counts the line ending too. One byte more than the limit was asked for, so a
        // longer line shows itself without being read whole.
        if (n > kLspHeaderLineLimit) {
            return fail(Error::Kind::InvalidInput,
                        fmt::format("a header line longer than {} bytes", kLspHeaderLineLimit));
        }
        if (!base::is_valid_utf8(line)) return fail(Error::Kind::InvalidInput, "a header line that is not UTF-8");
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            if (!seen_header) continue;  // blank lines before a block
            break;
        }
        seen_header = true;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view name = base::trim_ascii_whitespace(std::string_view(line).substr(0, colon));
        if (!base::iequals_ascii(name, "Content-Length")) continue;
        const std::string_view value = base::trim_ascii_whitespace(std::string_view(line).substr(colon + 1));
        // If the header is repeated, the last value counts, but every one must parse.
        length = parse_length(value);
        if (!length) return fail(Error::Kind::InvalidInput, fmt::format("Content-Length {} is not a number", value));
    }
    if (!length) return fail(Error::Kind::InvalidInput, "a header block with no Content-Length");
    // Checked before the body is allocated, so a huge claimed length costs no memory.
    if (*length > LSP_MESSAGE_LIMIT) {
        return fail(Error::Kind::InvalidInput,
                    fmt::format("a {}-byte message is over the {}-byte limit", *length, LSP_MESSAGE_LIMIT));
    }
    std::string body(static_cast<std::size_t>(*length), '\0');
    QV_TRY(reader.read_exact(std::span<char>(body.data(), body.size())));
    if (!base::is_valid_utf8(body)) return fail(Error::Kind::InvalidInput, "a message body that is not UTF-8");
    return std::optional<std::string>(std::move(body));
}

// The length is in bytes, not characters: "é" in UTF-8 counts as 2. If the header fails to go out,
// the body is not tried.
Status write_lsp_message(const WriteAll& write, std::string_view body) {
    QV_TRY(write(fmt::format("Content-Length: {}\r\n\r\n", body.size())));
    QV_TRY(write(body));
    return ok();
}

}  // namespace quorvane::server
