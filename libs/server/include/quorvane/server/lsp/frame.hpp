#pragma once
// The base framing of the Language Server Protocol on a child's standard
// streams: a block of header lines, an empty line, and a body of exactly
// `Content-Length` bytes. The bodies (JSON-RPC) are never looked into.
//
//   BufferedReader reader(read_some_from_child);
//   while (auto body = QV_TRY(read_lsp_message(reader))) forward(*body);  // none: clean end
//   QV_TRY(write_lsp_message(write_all_to_child, R"({"jsonrpc":"2.0",…})"));
//
// Errors are base errors: InvalidInput for input that breaks the framing
// ("a header block with no Content-Length", …), Io for a stream that ends
// inside a message or cannot be read, and whatever the byte source reports
// (Cancelled when its reading was called off).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The largest body either side may declare (64 MiB); exactly this is fine.
inline constexpr std::uint64_t LSP_MESSAGE_LIMIT = 67108864;
// The longest header line; a longer one breaks the framing rather than
// growing a buffer without end.
inline constexpr std::size_t kLspHeaderLineLimit = 8192;

// Reads some bytes into `buffer`: how many, 0 at the end of the stream.
using ReadSome = std::function<Result<std::size_t>(std::span<char> buffer)>;
// Writes all of `bytes`, continuing partial writes.
using WriteAll = std::function<Status(std::string_view bytes)>;

// A buffered reader over a byte source, for header lines and exact-size bodies.
class BufferedReader {
public:
    explicit BufferedReader(ReadSome read, std::size_t capacity = 8192);

    // Appends the bytes up to and including the next "\n" to `line`, at most
    // `max_bytes` of them. Answers how many were appended: 0 at the end of the
    // stream, `max_bytes` without a "\n" when the line is longer.
    Result<std::size_t> read_line(std::string& line, std::size_t max_bytes);
    // Fills `out` completely; Io when the stream ends first.
    Status read_exact(std::span<char> out);

private:
    Result<bool> fill();  // false at the end of the stream

    ReadSome read_;
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The next message's body (UTF-8 text), or none at a clean end of the stream
// (before any header line of a block). The declared length is checked
// against LSP_MESSAGE_LIMIT before anything is allocated for the body.
Result<std::optional<std::string>> read_lsp_message(BufferedReader& reader);

// "Content-Length: <n>\r\n\r\n", then the body.
Status write_lsp_message(const WriteAll& write, std::string_view body);

}  // namespace quorvane::server
