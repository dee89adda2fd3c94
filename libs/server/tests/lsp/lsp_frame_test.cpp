/*
 * Checks the framing of language-server messages in both directions. For reading, a source over a
 * fixed string feeds a `BufferedReader`, and `read_all` pulls messages until a clean end or an
 * error, which the tables compare with the expected bodies or error. The size of the reads varies,
 * so headers and bodies break at different points. For writing, the pieces are collected in a
 * list, or refused to see that the error is passed on.
 */
#include "quorvane/server/lsp/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace quorvane::server {
namespace {

// A byte source over `text` that hands out at most `chunk` bytes a read.
ReadSome string_source(std::string text, std::size_t chunk) {
    // The lambda is not `mutable`, so it cannot change its own captures; the position sits behind
    // a pointer, and copies of the lambda go on from the same byte.
    auto offset = std::make_shared<std::size_t>(0);
    return [text = std::move(text), chunk, offset](std::span<char> out) -> Result<std::size_t> {
        // Given room in `out`, a text of 5 bytes with `chunk` 3 is handed out as 3, then 2, then
        // 0; the 0 tells the reader that the input has ended.
        const std::size_t n = std::min({chunk, out.size(), text.size() - *offset});
        std::memcpy(out.data(), text.data() + *offset, n);
        *offset += n;
        return n;
    };
}

// Both members can be filled: bodies read before an error stay in the list.
struct Read {
    std::vector<std::string> bodies;
    std::optional<Error> error;
};

// Every message of `text` up to the clean end or the first error.
Read read_all(const std::string& text, std::size_t chunk) {
    BufferedReader reader(string_source(text, chunk), 16);
    Read out;
    // The tables hold at most two messages a text, so only a reader that never reports the end
    // uses up the 100 passes.
    for (int guard = 0; guard < 100; ++guard) {
        auto message = read_lsp_message(reader);
        if (!message) {
            out.error = message.error();
            return out;
        }
        // An empty optional is the end between two messages. A message of length 0 is a present
        // but empty string, so the test has to be on the optional and not on the text.
        if (!*message) return out;
        out.bodies.push_back(std::move(**message));
    }
    ADD_FAILURE() << "no end";
    return out;
}

TEST(LspFrame, ReadsMessages) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> bodies;
    };
    // Content-Length counts bytes, not characters: the euro sign takes three, which makes 4 with
    // the exclamation mark. Where two lengths are given the later one holds, so 9 followed by 1
    // reads just the `x`.
    const Case cases[] = {
        {"lower-case header", "content-length: 5\r\n\r\nhello", {"hello"}},
        {"other headers ignored", "Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n{}", {"{}"}},
        {"blank lines before, bare line feeds", "\r\n\nContent-Length: 3\n\nabc", {"abc"}},
        {"plus sign, spaces", "Content-Length:   +7  \r\n\r\n1234567", {"1234567"}},
        {"last length wins, line without colon", "Content-Length: 9\r\nnoise\r\nContent-Length: 1\r\n\r\nx", {"x"}},
        {"two messages and a clean end", "Content-Length: 1\r\n\r\naContent-Length: 0\r\n\r\n", {"a", ""}},
        {"nothing at all", "", {}},
        {"only blank lines", "\r\n\r\n", {}},
        {"multi-byte body", "Content-Length: 4\r\n\r\n\xE2\x82\xAC!", {"\xE2\x82\xAC!"}},
    };
    for (const Case& c : cases) {
        // One byte a read puts a break inside each `\r\n` and inside the multi-byte character;
        // 4096 is more than any text in the table.
        for (std::size_t chunk : {1u, 3u, 4096u}) {
            const Read read = read_all(c.text, chunk);
            // The streamed part is evaluated only when the check fails, that is when an error is
            // present, so the empty optional is not read.
            EXPECT_FALSE(read.error) << c.name << ": " << read.error->message;
            EXPECT_EQ(read.bodies, c.bodies) << c.name << " chunk " << chunk;
        }
    }
}

TEST(LspFrame, RefusesBrokenFraming) {
    struct Case {
        std::string text;
        Error::Kind kind;
        std::string message;
    };
    // `Io` means the stream stopped too early, `InvalidInput` that the bytes are wrong.
    // 18446744073709551616 is 2^64 and does not fit 64 bits, so it is no number; one less parses
    // and fails on the limit instead. The length 67108865 has no body after it, yet the limit is
    // reported and not the stream's end, so the check comes before the body is read.
    const Case cases[] = {
        {"Content-Length: -1\r\n\r\n", Error::Kind::InvalidInput, "Content-Length -1 is not a number"},
        {"Content-Length: 12abc\r\n\r\n", Error::Kind::InvalidInput, "Content-Length 12abc is not a number"},
        {"Content-Length:\r\n\r\n", Error::Kind::InvalidInput, "Content-Length  is not a number"},
        {"Content-Length: 18446744073709551616\r\n\r\n", Error::Kind::InvalidInput,
         "Content-Length 18446744073709551616 is not a number"},
        {"Content-Type: x\r\n\r\n{}", Error::Kind::InvalidInput, "a header block with no Content-Length"},
        {"Content-Length: 67108865\r\n\r\n", Error::Kind::InvalidInput,
         "a 67108865-byte message is over the 67108864-byte limit"},
        {"Content-Length: 18446744073709551615\r\n\r\n", Error::Kind::InvalidInput,
         "a 18446744073709551615-byte message is over the 67108864-byte limit"},
        {"Content-Length: 2\r\n", Error::Kind::Io, "the stream ended inside a header block"},
        {"Content-Length: 5\r\n\r\nab", Error::Kind::Io, "the stream ended inside a message body"},
        {"Content-Length: 1\r\n\r\n\xFF", Error::Kind::InvalidInput, "a message body that is not UTF-8"},
        {"X: \xFF\r\n\r\n", Error::Kind::InvalidInput, "a header line that is not UTF-8"},
        {std::string(9000, 'h'), Error::Kind::InvalidInput, "a header line longer than 8192 bytes"},
    };
    for (const Case& c : cases) {
        const Read read = read_all(c.text, 7);
        // Stops the test when there is no error, since the next lines read through the optional.
        ASSERT_TRUE(read.error) << c.message;
        EXPECT_EQ(read.error->kind, c.kind) << c.message;
        EXPECT_EQ(read.error->message, c.message);
    }
}

TEST(LspFrame, AcceptsABodyOfExactlyTheLimit) {
    std::string text = "Content-Length: 67108864\r\n\r\n";
    // The limit itself is allowed; one byte more is refused in the table above. The number in the
    // header has to equal `LSP_MESSAGE_LIMIT`, or the body would be cut short or run out.
    text.append(LSP_MESSAGE_LIMIT, 'a');
    const Read read = read_all(text, 1 << 20);
    ASSERT_FALSE(read.error) << read.error->message;
    ASSERT_EQ(read.bodies.size(), 1u);
    EXPECT_EQ(read.bodies[0].size(), LSP_MESSAGE_LIMIT);
}

TEST(LspFrame, WritesHeaderThenBody) {
    std::vector<std::string> writes;
    const WriteAll write = [&](std::string_view bytes) {
        // Copies the bytes, because a view need not stay valid after the call.
        writes.emplace_back(bytes);
        return ok();
    };
    ASSERT_TRUE(write_lsp_message(write, "{}"));
    // Two writes, header first; the 2 is the byte length of `{}`.
    EXPECT_EQ(writes, (std::vector<std::string>{"Content-Length: 2\r\n\r\n", "{}"}));

    // Fails on the first write, and the caller gets that error's message unchanged.
    const WriteAll broken = [](std::string_view) { return fail(Error::Kind::Io, "pipe closed"); };
    auto failed = write_lsp_message(broken, "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "pipe closed");
}

}  // namespace
}  // namespace quorvane::server
