#pragma once
// Cleartext HTTP/2 for tests: a well-behaved client over nghttp2 that sends
// many requests as concurrent streams on one connection, and hand-made
// frames for tests that must break the protocol's rules.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct H2Request {
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers{};  // lower-case names
    std::string body{};
};

struct H2Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false;      // the stream ended (answered or reset)
    std::uint32_t reset = 0;  // the RST_STREAM error code, 0 when none
    // The first value of a header (lower-case name), empty when absent.
    std::string header(std::string_view name) const;
};

class H2Client {
public:
    // Connects by prior knowledge and sends the client preface.
    static std::optional<H2Client> connect(std::uint16_t port, std::string authority = "127.0.0.1");
    H2Client(H2Client&&) noexcept;
    H2Client& operator=(H2Client&&) noexcept;
    ~H2Client();

    // Sends every request as a stream of this connection (nghttp2 keeps to
    // the server's concurrent-stream cap, opening more as streams end) and
    // waits until each has ended or the connection closed or `timeout`
    // passed. Replies come in the order of `requests`.
    std::vector<H2Reply> exchange(const std::vector<H2Request>& requests,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends one request and hands each piece of its answer's body to
    // `on_data` until it returns false (the stream is then reset) or the
    // stream ends. Returns the reply without the body.
    H2Reply stream(const H2Request& request, const std::function<bool(std::string_view)>& on_data,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The error code of a GOAWAY the server sent, if any.
    std::optional<std::uint32_t> goaway() const;
    // True once the server closed the connection.
    bool closed() const;
    // Reads until the server closes the connection; false after `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout);

    struct State;

private:
    explicit H2Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Hand-made HTTP/2 frames.
namespace h2_frames {

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7,
                              kContinuation = 9;
inline constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4, kAck = 0x1;
inline constexpr std::uint32_t kEnhanceYourCalm = 0xb, kCancel = 0x8;

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload);
// A header block of literals (no indexing, no Huffman coding).
std::string header_block(const std::vector<std::pair<std::string, std::string>>& fields);
// HEADERS (and CONTINUATION frames for a long block) carrying `block`.
std::string headers(std::uint32_t stream, std::string_view block, std::uint8_t flags = kEndStream | kEndHeaders);
// A GET of `path`.
std::string get_headers(std::uint32_t stream, std::string_view path, std::string_view authority = "127.0.0.1",
                        std::uint8_t flags = kEndStream | kEndHeaders);
std::string rst_stream(std::uint32_t stream, std::uint32_t code = kCancel);
std::string ping(std::string_view opaque8 = "12345678");
std::string settings();

struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};
// The whole frames in `bytes` (what follows the last whole frame is left).
std::vector<Frame> parse(std::string_view bytes);
// The error code of the first GOAWAY among `frames`.
std::optional<std::uint32_t> goaway_code(const std::vector<Frame>& frames);

}  // namespace h2_frames

}  // namespace quorvane::testing
