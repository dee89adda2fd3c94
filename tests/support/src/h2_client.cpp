/*
 * Drives an nghttp2 client session over a plain socket, and builds and reads raw frames for tests
 * that do without a session. Requests are submitted to the session, and a pump then alternates
 * writing and reading on the calling thread until the awaited streams close or time runs out.
 * nghttp2's callbacks run inside those reads and writes and fill in the caller's replies, found by
 * stream id. The frame helpers share nothing with the client: they turn values into bytes and
 * back.
 */
#include "quorvane/testing/h2_client.hpp"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

#include "quorvane/testing/raw_connection.hpp"

namespace quorvane::testing {

using Clock = std::chrono::steady_clock;

std::string H2Reply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return {};
}

// Handed to nghttp2 as the callbacks' user data, so its address must not change while the session
// lives; H2Client therefore holds it through a pointer.
struct H2Client::State {
    RawConnection connection;
    nghttp2_session* session = nullptr;
    // Points at replies owned by exchange() or stream(), which remove their entries before
    // returning. Frames for a stream without an entry are ignored.
    std::map<std::int32_t, H2Reply*> replies;
    // The body still belongs to the caller's request; the number is how many of its bytes have
    // been handed over.
    std::map<std::int32_t, std::pair<const std::string*, std::size_t>> bodies;  // request bodies being sent
    std::function<bool(std::string_view)> on_data;                              // streaming mode
    // 0 means none, as stream 0 is the connection itself and never carries a request.
    std::int32_t streaming_id = 0;
    std::optional<std::uint32_t> goaway;
    // Set when the peer closes, and also when the socket or the session fails; no more is sent or
    // read after that.
    bool closed = false;
    bool settings_seen = false;

    explicit State(RawConnection conn) : connection(std::move(conn)) {}
    ~State() {
        if (session) nghttp2_session_del(session);
    }

    // nghttp2 hands out its pending bytes piece by piece and returns 0 when there are none left.
    // Each piece is valid only until the next call, so it is sent at once.
    bool flush() {
        for (;;) {
            const std::uint8_t* data = nullptr;
            auto n = nghttp2_session_mem_send(session, &data);
            if (n < 0) {
                closed = true;
                return false;
            }
            if (n == 0) return true;
            if (!connection.send({reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)})) {
                closed = true;
                return false;
            }
        }
    }

    // One round: write what is pending, read what arrives within `wait`.
    bool pump(std::chrono::milliseconds wait) {
        // False from this function means that the connection is finished.
        if (!flush() || closed) return false;
        pollfd p{connection.fd(), POLLIN, 0};
        // A quiet interval is no failure: the callers loop with their own deadline and simply come
        // round again.
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buffer[65536];
        ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return false;
        }
        if (nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(buffer),
                                     static_cast<std::size_t>(n)) < 0) {
            closed = true;
            return false;
        }
        // What was just read may have queued answers, such as a SETTINGS acknowledgement or a
        // window update, or made room for a request held back by the stream cap.
        return flush();
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
        auto& s = *static_cast<State*>(user_data);
        auto it = s.replies.find(frame->hd.stream_id);
        if (it == s.replies.end()) return 0;
        std::string key(reinterpret_cast<const char*>(name), namelen);
        std::string text(reinterpret_cast<const char*>(value), valuelen);
        if (key == ":status") {
            const int status = std::stoi(text);
            // The final status comes in a later header block and is the one kept: after a 103 and
            // then a 200, the reply says 200.
            if (status >= 200) it->second->status = status;  // 1xx answers are interim
        } else {
            it->second->headers.emplace_back(std::move(key), std::move(text));
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                             std::size_t len, void* user_data) {
        auto& s = *static_cast<State*>(user_data);
        std::string_view piece(reinterpret_cast<const char*>(data), len);
        if (id == s.streaming_id && s.on_data) {
            // Only queues the reset. The next flush sends it, the stream then closes with the
            // cancel code, and that ends the loop in stream().
            if (!s.on_data(piece)) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            return 0;
        }
        if (auto it = s.replies.find(id); it != s.replies.end()) it->second->body.append(piece);
        return 0;
    }

    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user_data) {
        auto& s = *static_cast<State*>(user_data);
        if (auto it = s.replies.find(id); it != s.replies.end()) {
            it->second->closed = true;
            // The code is 0 for a stream that ended normally, which is why `reset` reads as 0 for
            // a plain answer.
            it->second->reset = code;
        }
        return 0;
    }

    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& s = *static_cast<State*>(user_data);
        // Keeps the first code when the server sends more than one GOAWAY.
        if (frame->hd.type == NGHTTP2_GOAWAY && !s.goaway) s.goaway = frame->goaway.error_code;
        // An acknowledgement only confirms the client's own settings, so it does not count as the
        // server's.
        if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) s.settings_seen = true;
        return 0;
    }

    // Called by nghttp2 whenever it can send more of a body. With 20000 bytes and room for 16384 a
    // call, the first call copies 16384 and the second the remaining 3616 and sets the end flag.
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
        auto& s = *static_cast<State*>(user_data);
        // Bound by reference, so that the advance of `at` is kept for the next call.
        auto& [body, at] = s.bodies[id];
        const std::size_t n = std::min(length, body->size() - at);
        std::memcpy(buf, body->data() + at, n);
        at += n;
        if (at == body->size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // Queues a request; nothing is written until the next flush. `request` and `reply` must stay
    // in place until the stream's entries are removed, because only pointers to the body and the
    // reply are kept.
    std::int32_t submit(const H2Request& request, H2Reply& reply) {
        std::vector<std::pair<std::string, std::string>> fields{
            {":method", request.method}, {":scheme", "http"}, {":authority", authority}, {":path", request.path}};
        // HTTP/2 requires the pseudo-header fields to come before the ordinary ones, so the
        // caller's headers are added after them.
        for (const auto& h : request.headers) fields.push_back(h);
        std::vector<nghttp2_nv> nv;
        for (auto& [name, value] : fields) {
            // nghttp2 copies names and values when no flag forbids it, so the local strings need
            // to last only until the submit call returns.
            nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                          name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        provider.read_callback = &State::read_body;
        // Without a body no provider is passed, and the HEADERS frame itself ends the stream.
        const bool with_body = !request.body.empty();
        const std::int32_t id =
            nghttp2_submit_request(session, nullptr, nv.data(), nv.size(), with_body ? &provider : nullptr, nullptr);
        // A negative id is an nghttp2 error; the reply then has no entry and keeps its initial
        // values.
        if (id > 0) {
            replies[id] = &reply;
            if (with_body) bodies[id] = {&request.body, 0};
        }
        return id;
    }

    std::string authority;
};

std::optional<H2Client> H2Client::connect(std::uint16_t port, std::string authority) {
    auto conn = RawConnection::open(port);
    if (!conn) return std::nullopt;
    auto state = std::make_unique<State>(std::move(*conn));
    state->authority = std::move(authority);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &State::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &State::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &State::on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &State::on_frame);
    nghttp2_session_client_new(&state->session, callbacks, state.get());
    // The session has its own copy of the callbacks by now.
    nghttp2_session_callbacks_del(callbacks);
    // Only queued here; the first pump sends the connection preface and then this frame.
    nghttp2_submit_settings(state->session, NGHTTP2_FLAG_NONE, nullptr, 0);
    // The server's SETTINGS first: its stream cap then holds for every request.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!state->settings_seen && Clock::now() < until) {
        if (!state->pump(std::chrono::milliseconds(50))) return std::nullopt;
    }
    // A server that takes the connection but sends no SETTINGS within ten seconds counts as a
    // failed connect.
    if (!state->settings_seen) return std::nullopt;
    return H2Client(std::move(state));
}

H2Client::H2Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
H2Client::H2Client(H2Client&&) noexcept = default;
H2Client& H2Client::operator=(H2Client&&) noexcept = default;
H2Client::~H2Client() = default;

std::vector<H2Reply> H2Client::exchange(const std::vector<H2Request>& requests, std::chrono::milliseconds timeout) {
    // Sized once and never grown, because the session state keeps pointers to its elements.
    std::vector<H2Reply> replies(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) state_->submit(requests[i], replies[i]);
    const auto until = Clock::now() + timeout;
    auto all_closed = [&] {
        for (const auto& r : replies) {
            if (!r.closed) return false;
        }
        return true;
    };
    while (!all_closed() && Clock::now() < until) {
        // Streams still open when the connection ends or time runs out come back with `closed`
        // false and whatever had arrived by then.
        if (!state_->pump(std::chrono::milliseconds(50))) break;
    }
    state_->replies.clear();
    state_->bodies.clear();
    return replies;
}

H2Reply H2Client::stream(const H2Request& request, const std::function<bool(std::string_view)>& on_data,
                         std::chrono::milliseconds timeout) {
    H2Reply reply;
    const std::int32_t id = state_->submit(request, reply);
    // The id is known only after the submit, but no data can be missed, as nothing is read before
    // the first pump.
    state_->streaming_id = id;
    state_->on_data = on_data;
    const auto until = Clock::now() + timeout;
    while (!reply.closed && Clock::now() < until) {
        if (!state_->pump(std::chrono::milliseconds(50))) break;
    }
    state_->flush();
    state_->on_data = nullptr;
    state_->streaming_id = 0;
    state_->replies.erase(id);
    state_->bodies.erase(id);
    // The body stays empty, since its pieces went to `on_data`; status, headers and reset code are
    // filled in as usual.
    return reply;
}

std::optional<std::uint32_t> H2Client::goaway() const { return state_->goaway; }

bool H2Client::closed() const { return state_->closed; }

// Keeps pumping, so a GOAWAY sent before the close is still recorded and open streams still get
// their frames.
bool H2Client::wait_closed(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!state_->closed && Clock::now() < until) state_->pump(std::chrono::milliseconds(50));
    return state_->closed;
}

namespace h2_frames {

namespace {
// Network byte order, highest byte first: 0x0b becomes 00 00 00 0b.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// Needs at least four bytes. The cast to unsigned char keeps a byte from 0x80 up from being
// widened as a negative number.
std::uint32_t get_u32(std::string_view s) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// An HPACK string length: a 7-bit prefix, then 7 bits a byte (RFC 7541 5.1).
void length(std::string& out, std::size_t n) {
    // The top bit of the first byte would announce Huffman coding and stays clear. A length of 300
    // is written as 7f ad 01: 300 - 127 = 173, whose low seven bits are 45 (0x2d, with the
    // continuation bit 0xad), and then 1.
    if (n < 127) {
        out.push_back(static_cast<char>(n));
        return;
    }
    out.push_back(0x7f);
    n -= 127;
    while (n >= 128) {
        out.push_back(static_cast<char>((n % 128) | 0x80));
        n /= 128;
    }
    out.push_back(static_cast<char>(n));
}

// A literal header field without indexing, new name (HPACK 6.2.2), no Huffman.
void literal(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(0x00);
    length(out, name.size());
    out.append(name);
    length(out, value.size());
    out.append(value);
}
}  // namespace

// Puts the nine-byte header before the payload: three bytes of length, type, flags and four bytes
// of stream id. An 8-byte ping starts 00 00 08 06 00 and then four zero bytes. Nothing is checked,
// so tests can build frames that break the rules, but the payload must stay under 16 MiB for its
// length to fit.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    // The top bit of the stream id is reserved and sent as 0.
    put_u32(out, stream & 0x7fffffff);
    out.append(payload);
    return out;
}

std::string header_block(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string block;
    for (const auto& [name, value] : fields) literal(block, name, value);
    return block;
}

std::string headers(std::uint32_t stream, std::string_view block, std::uint8_t flags) {
    // Pieces of at most the default frame size: HEADERS, then CONTINUATION.
    constexpr std::size_t kPiece = 16384;
    std::string out;
    const std::uint8_t end_headers = flags & kEndHeaders;
    // An empty block still gives one HEADERS frame. A block of 40000 bytes gives pieces of 16384,
    // 16384 and 7232.
    for (std::size_t at = 0; at == 0 || at < block.size(); at += kPiece) {
        const bool last = at + kPiece >= block.size();
        const std::uint8_t type = at == 0 ? kHeaders : kContinuation;
        // The other flags, such as end of stream, belong to the HEADERS frame; the end-of-headers
        // flag moves to the last frame. If the caller leaves it out, no frame carries it and the
        // block stays open.
        std::uint8_t f = at == 0 ? static_cast<std::uint8_t>(flags & ~kEndHeaders) : 0;
        if (last) f |= end_headers;
        out += frame(type, f, stream, block.substr(at, kPiece));
    }
    return out;
}

std::string get_headers(std::uint32_t stream, std::string_view path, std::string_view authority, std::uint8_t flags) {
    return headers(stream,
                   header_block({{":method", "GET"},
                                 {":scheme", "http"},
                                 {":authority", std::string(authority)},
                                 {":path", std::string(path)}}),
                   flags);
}

std::string rst_stream(std::uint32_t stream, std::uint32_t code) {
    std::string payload;
    put_u32(payload, code);
    return frame(kRstStream, 0, stream, payload);
}

// A longer text is cut to the eight bytes a PING carries; a shorter one is sent as it is.
std::string ping(std::string_view opaque8) { return frame(kPing, 0, 0, opaque8.substr(0, 8)); }

std::string settings() { return frame(kSettings, 0, 0, {}); }

// `bytes` must start at a frame boundary, so a captured server stream can be passed from its first
// byte.
std::vector<Frame> parse(std::string_view bytes) {
    std::vector<Frame> out;
    while (bytes.size() >= 9) {
        const std::size_t n = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[0])) << 16) |
                              (static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8) |
                              static_cast<unsigned char>(bytes[2]);
        // The frame has not arrived whole, so it is left out of the result.
        if (bytes.size() < 9 + n) break;
        Frame f;
        f.type = static_cast<std::uint8_t>(bytes[3]);
        f.flags = static_cast<std::uint8_t>(bytes[4]);
        f.stream = get_u32(bytes.substr(5, 4)) & 0x7fffffff;
        f.payload = std::string(bytes.substr(9, n));
        out.push_back(std::move(f));
        bytes.remove_prefix(9 + n);
    }
    return out;
}

std::optional<std::uint32_t> goaway_code(const std::vector<Frame>& frames) {
    for (const auto& f : frames) {
        // The payload opens with the last stream id, and the code is in bytes 4 to 7; a GOAWAY too
        // short to hold both is passed over.
        if (f.type == kGoaway && f.payload.size() >= 8) return get_u32(std::string_view(f.payload).substr(4, 4));
    }
    return std::nullopt;
}

}  // namespace h2_frames

}  // namespace quorvane::testing
