/*
 * Runs the server side of one HTTP/2 connection over an nghttp2 session: receive() feeds it the
 * client's bytes and produce() collects the bytes to send. While receive() runs, nghttp2's
 * callbacks fill one Stream per request, and once its head and enough of its body are there the
 * request goes out through hooks.dispatch. The answer comes back through respond(), and nghttp2
 * pulls its body through read_answer during produce(). Body sources and event wakers reach a
 * stream by id through hooks.post, since it may be gone by then. next_deadline() tells when
 * on_timer() has work.
 */
#include "connection.hpp"

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "../body_pace.hpp"
#include "../body_source.hpp"
#include "../log.hpp"
#include "../stream_state.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::net::detail::h2 {

namespace {

// A token bucket: a burst, then a steady rate.
class Budget {
public:
    explicit Budget(FrameBudget limits) : limits_(limits), tokens_(limits.burst) {}

    // Takes one token; false when none is left.
    bool take(Clock::time_point now) {
        // The first call finds last_ unset and the bucket full, so there is nothing to refill.
        // With a burst of 10 and 2 tokens per second, ten calls at the same moment pass and the
        // eleventh fails; half a second later 0 + 0.5 * 2 gives one token, and one call passes.
        if (last_ != Clock::time_point{}) {
            const double seconds = std::chrono::duration<double>(now - last_).count();
            tokens_ = std::min(limits_.burst, tokens_ + seconds * limits_.per_second);
        }
        // Moves on even when the call is refused, so the same stretch of time is not credited
        // twice. Fractions of a token stay in tokens_.
        last_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

private:
    FrameBudget limits_;
    double tokens_;
    Clock::time_point last_{};
};

// Body bytes a stream may still send after its answer, as HTTP/1.1 drains.
constexpr std::size_t kMaxDiscarded = 64 * 1024 * 1024;

// Fields that describe an HTTP/1.1 connection and are forbidden in HTTP/2. content-length is
// allowed there, but respond() adds its own, and a second one could contradict it.
bool is_connection_header(std::string_view name) {
    return iequals(name, "connection") || iequals(name, "keep-alive") || iequals(name, "proxy-connection") ||
           iequals(name, "transfer-encoding") || iequals(name, "upgrade") || iequals(name, "content-length");
}

// Changes ASCII letters only, whatever the locale. HTTP/2 treats a field name with capitals as
// malformed, so respond() passes the handler's names through here.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// One request and its answer.
struct Stream {
    std::int32_t id = 0;
    // Shared with the handler, which may still be running after a reset has removed this Stream.
    std::shared_ptr<Request> request = std::make_shared<Request>();
    // The head as it arrives.
    std::string path;
    std::string authority;
    // HTTP/2 lets a client split its cookies over several fields; head_complete() joins them.
    std::vector<std::string> cookies;
    std::size_t header_bytes = 0;
    bool header_overflow = false;
    bool head_done = false;
    // The header timeout runs from here and not from the latest field, so a head that drips in
    // gains no time.
    Clock::time_point head_started = Clock::now();

    // The body: kept until the handler reads it, within the route's limit.
    std::size_t limit = 0;
    // Freed when the body passes the limit, moved into pending when it is complete.
    std::string body;
    bool body_expected = false;
    bool body_complete = false;
    bool body_too_large = false;
    bool body_wanted = false;
    // The client sent "Expect: 100-continue" and the 100 has not been dealt with yet.
    bool continue_owed = false;
    std::size_t unconsumed = 0;  // received, not yet given back to the client's window
    std::size_t discarded = 0;   // received after the answer
    // Stops a second reset and takes the stream out of both body timers.
    bool reset_sent = false;
    Clock::time_point last_data = Clock::now();
    // Kept from the handler until the start of the body came, so a body
    // that drips holds no pool thread.
    bool held = false;
    std::optional<BodyPace> pace;  // while the body is being read
    std::shared_ptr<BodySource> pending;
    // Shared with the request, so a handler can still see client_gone after this Stream has been
    // erased.
    std::shared_ptr<ConnectionStatus> status = std::make_shared<ConnectionStatus>();

    bool dispatched = false;
    // Set once: respond() ignores a second answer, and on_data() drops body bytes from then on.
    bool answered = false;

    // The answer's body.
    enum class Out { None, Text, File, Events };
    // Says which of the fields below read_answer() uses: text and text_at, the file fields, or the
    // events fields.
    Out out = Out::None;
    std::string text;
    std::size_t text_at = 0;
    // Owned by the Stream once respond() has released it from the response's file.
    int fd = -1;
    std::uint64_t file_at = 0;
    std::uint64_t file_left = 0;
    SseBody events;
    // Frames taken from the channel, sent as far as events_at. A frame may be larger than
    // nghttp2's buffer, so the rest waits here for the next call.
    std::string events_ready;
    std::size_t events_at = 0;
    Clock::time_point events_written{};
    bool events_done = false;
    bool events_aborted = false;

    // Frees the answer's source however the stream went away: answered in full, reset, or dropped
    // with the connection.
    ~Stream() {
        if (fd >= 0) ::close(fd);
        if (events.channel) SseChannelAccess::end(*events.channel);
    }
};

struct Connection::Impl {
    const Router& router;
    Limits limits;
    Hooks hooks;
    std::string remote;
    nghttp2_session* session = nullptr;
    // nghttp2 holds a raw pointer to a Stream while it sends the body, so an entry leaves the map
    // only in on_stream_close() or when the whole connection goes.
    std::map<std::int32_t, std::shared_ptr<Stream>> streams;
    Budget resets;
    Budget pings;
    Budget settings;
    // Requests dispatched and not yet answered. It includes handlers whose stream the client has
    // reset, so it can exceed streams.size().
    std::size_t handlers_running = 0;
    // nghttp2 reported an error it cannot recover from: produce() stops and finished() turns true.
    bool fatal = false;
    bool gave_up = false;
    bool stopping = false;
    bool any_request = false;
    Clock::time_point last_activity = Clock::now();

    Impl(const Router& r, const Limits& l, Hooks h, std::string addr)
        : router(r),
          limits(l),
          hooks(std::move(h)),
          remote(std::move(addr)),
          resets(l.resets),
          pings(l.pings),
          settings(l.settings) {}

    ~Impl() {
        // Bodies still awaited are failed first, so their handlers get an error instead of waiting
        // for bytes that cannot come.
        for (auto& [id, stream] : streams) abandon(*stream, "the connection closed before the body was complete");
        streams.clear();
        if (session) nghttp2_session_del(session);
    }

    Stream* find(std::int32_t id) {
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    // The stream ended before its answer went out.
    static void abandon(Stream& stream, const char* reason) {
        if (!stream.answered) stream.status->client_gone = true;
        if (stream.pending) stream.pending->fail(400, reason);
    }

    void give_up(const char* why) {
        // One receive() can bring many frames over budget; the first is logged and queues the
        // GOAWAY, the others change nothing.
        if (gave_up) return;
        gave_up = true;
        server_log()->info("HTTP/2 connection from {}: {}; closing it", remote, why);
        nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
    }

    // ---- requests ----

    void on_header(Stream& stream, std::string_view name, std::string_view value) {
        // RFC 9113's accounting: each field costs its name, value and 32.
        stream.header_bytes += name.size() + value.size() + 32;
        // Checked field by field, so an oversized head is dropped as it arrives and not stored;
        // the 431 waits for head_complete(). A "cookie" field with the value "a=1" costs 6 + 3 +
        // 32 = 41.
        if (stream.header_bytes > limits.max_header_list_bytes) stream.header_overflow = true;
        if (stream.header_overflow || stream.head_done) return;  // trailers are not kept
        Request& request = *stream.request;
        // nghttp2 rejects field names with capitals, so plain comparison is enough here.
        if (name == ":method")
            request.method = std::string(value);
        else if (name == ":path")
            stream.path = std::string(value);
        else if (name == ":authority")
            stream.authority = std::string(value);
        else if (name.starts_with(':'))
            return;  // :scheme, :protocol
        else if (name == "cookie")
            stream.cookies.emplace_back(value);
        else
            request.headers.add(std::string(name), std::string(value));
    }

    // Turns the collected fields into a Request and picks the way on: 431 for an oversized head, a
    // reset at the handler cap, dispatch at once when there is no body to wait for, or a hold that
    // on_data(), body_complete() or on_timer() ends. The order matters: the router gets the
    // request with its target and headers filled in, and attach_body() needs the limit the router
    // returns.
    void head_complete(Stream& stream, bool end_stream) {
        stream.head_done = true;
        stream.body_expected = !end_stream;
        any_request = true;
        if (stream.header_overflow) {
            answer_now(stream, Response::empty(431));
            return;
        }
        // A client that resets streams whose handlers go on running could
        // make the server work without end: refuse beyond the stream cap.
        if (handlers_running >= limits.max_concurrent_streams) {
            // Makes on_data() drop body bytes already on their way. REFUSED_STREAM tells the
            // client that no work was done, so it may send the request again.
            stream.answered = true;
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_REFUSED_STREAM);
            return;
        }
        Request& request = *stream.request;
        // A plain CONNECT carries no :path, so its authority becomes the target.
        request.set_target(stream.path.empty() ? stream.authority : stream.path);
        if (!stream.authority.empty() && !request.headers.contains("Host"))
            request.headers.add("host", stream.authority);
        // The fields "a=1" and "b=2" become the single field "a=1; b=2", the form HTTP/1.1 code
        // expects.
        if (!stream.cookies.empty()) {
            std::string joined;
            for (const auto& c : stream.cookies) joined += (joined.empty() ? "" : "; ") + c;
            request.headers.add("cookie", std::move(joined));
        }
        request.http_version = 20;
        request.remote_address = remote;
        request.received_at = Clock::now();
        request.connection = stream.status;
        stream.limit = router.prepare(request);
        if (!end_stream) attach_body(stream);
        // A body declared too large is not waited for: its handler runs now and learns of it from
        // the body source.
        if (!end_stream && !stream.body_too_large) {
            stream.held = true;
            stream.pace.emplace(limits.body_timeout, limits.body_pace_window);
            // The hold ends when body bytes come, and a client that asked for a 100 may send none
            // before it.
            send_continue(stream);
            return;
        }
        dispatch(stream);
    }

    // Each call counts one handler that respond() later takes off, so a dispatched request that
    // gets no respond() keeps its place under the cap. Clearing held keeps later data and timers
    // from dispatching it again.
    void dispatch(Stream& stream) {
        stream.held = false;
        stream.dispatched = true;
        ++handlers_running;
        hooks.dispatch(stream.id, stream.request);
    }

    // A body that fell short of its pace is refused; a held one's handler
    // then runs and learns it at once.
    void cut_too_slow(Stream& stream) {
        // The reason comes from the pace, so the source is failed before the pace is reset.
        // Without a pace, paced() is false and the cut does not repeat.
        if (stream.pending) stream.pending->fail(400, stream.pace->too_slow_reason());
        stream.pace.reset();
        if (stream.held) return dispatch(stream);
        stream.reset_sent = true;
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
    }

    // Whether the body's pace is measured now: while held or read by its
    // handler (a body nobody reads waits on the flow-control window, which
    // is not the client's doing).
    static bool paced(const Stream& stream) {
        return stream.pace && !stream.body_complete && !stream.body_too_large && !stream.reset_sent &&
               !stream.answered && (stream.held || stream.body_wanted);
    }

    void attach_body(Stream& stream) {
        Request& request = *stream.request;
        auto declared = request.headers.get("content-length");
        std::uint64_t length = 0;
        // A length that is missing, or that from_chars cannot read or hold, takes the other
        // branch; on_data() then enforces the limit as the bytes arrive.
        if (declared &&
            std::from_chars(declared->data(), declared->data() + declared->size(), length).ec == std::errc{} &&
            length > stream.limit) {
            // continue_owed stays false on this path, so a client waiting for a 100 gets the final
            // answer instead of an invitation to send.
            stream.body_too_large = true;
            stream.pending = BodySource::too_large_from_the_start();
        } else {
            stream.continue_owed = iequals(request.headers.value_or("expect", ""), "100-continue");
            // The callback keeps the id and not the Stream, because it is run later through
            // hooks.post; want_body() looks the id up again.
            const std::int32_t id = stream.id;
            stream.pending = std::make_shared<BodySource>(
                [post = hooks.post, id] { post([id](Connection& connection) { connection.impl_->want_body(id); }); });
        }
        request.pending_body = stream.pending;
    }

    // Marks the body as read by its handler; a second call changes nothing. From here on_data()
    // gives window back as it stores, so the body can grow past one stream window, up to the
    // limit. Until then the client can send no more than that window.
    void want_body(std::int32_t id) {
        Stream* stream = find(id);
        if (!stream || stream->body_wanted) return;
        stream->body_wanted = true;
        // Time spent waiting for the handler must not count towards the body timeout either.
        stream->last_data = Clock::now();
        if (stream->pace) stream->pace->restart();  // the wait for the handler was not the client's
        give_back(*stream);
        send_continue(*stream);
    }

    void send_continue(Stream& stream) {
        // Body bytes already here mean the client did not wait for a 100, so none is sent. The
        // debt is cleared either way.
        if (stream.continue_owed && stream.body.empty() && !stream.body_complete) {
            // The casts only satisfy nghttp2_nv's non-const pointers: nghttp2 copies the strings.
            // 7 and 3 are the lengths of ":status" and "100".
            const nghttp2_nv status{const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
                                    const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("100")), 7, 3,
                                    NGHTTP2_NV_FLAG_NONE};
            nghttp2_submit_headers(session, NGHTTP2_FLAG_NONE, stream.id, nullptr, &status, 1, nullptr);
        }
        stream.continue_owed = false;
    }

    // Reopens the client's window for what this stream's body has used.
    void give_back(Stream& stream) {
        if (stream.unconsumed == 0) return;
        nghttp2_session_consume_stream(session, stream.id, stream.unconsumed);
        // Without this the next call would credit the same bytes again and open the window too
        // far.
        stream.unconsumed = 0;
    }

    // Takes one DATA chunk. Before the answer it is stored, up to the limit; after the answer it
    // is dropped but still given back, or the client would stall on a closed window and never
    // finish sending.
    void on_data(Stream& stream, const std::uint8_t* data, std::size_t size) {
        stream.last_data = Clock::now();
        stream.unconsumed += size;
        if (stream.answered) {
            // The answer went out before the client finished sending: take
            // the rest and drop it (clients take a reset here for a failure),
            // up to a point.
            stream.discarded += size;
            give_back(stream);
            if (stream.discarded > kMaxDiscarded && !stream.reset_sent) {
                stream.reset_sent = true;
                // NO_ERROR tells the client that the answer stands and only the rest of its body
                // is unwanted.
                nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR);
            }
            return;
        }
        if (!stream.body_too_large) {
            // With a limit of 1000, 900 bytes stored and 200 arriving, 1100 is over; a body of
            // exactly 1000 passes.
            if (stream.body.size() + size > stream.limit) {
                stream.body_too_large = true;
                // Swapping frees the memory at once, where clear() would keep the capacity.
                std::string().swap(stream.body);
                if (stream.pending) stream.pending->too_large();
            } else {
                stream.body.append(reinterpret_cast<const char*>(data), size);
            }
        }
        // The client's window reopens only for a body its handler reads;
        // anything else waits for the answer.
        if (stream.body_wanted && !stream.body_too_large) give_back(stream);
        // Comes before the pace check: paced() is false for an oversized body, and the return
        // there would leave the request held.
        if (stream.held && stream.body_too_large) return dispatch(stream);
        if (!paced(stream)) return;
        if (stream.pace->after_read(size) == BodyPace::Verdict::TooSlow) return cut_too_slow(stream);
        // A body that ends before it reaches this size is dispatched by body_complete().
        if (stream.held && stream.body.size() >= kBodyBeforeHandler) dispatch(stream);
    }

    // Runs when END_STREAM arrives, on DATA or on trailers. The source is settled before a held
    // request is dispatched, so the handler finds its outcome ready.
    void body_complete(Stream& stream) {
        stream.body_complete = true;
        if (stream.pending) {
            if (stream.body_too_large)
                stream.pending->too_large();
            else
                stream.pending->complete(std::move(stream.body));
        }
        if (stream.held) dispatch(stream);
    }

    // A body the server is reading (for its handler, or to drop after the
    // answer) that has not ended: it must keep arriving.
    static bool awaits_body(const Stream& stream) {
        // A body nobody reads is left out, since a closed window may be why the client is silent.
        // After the answer it counts again, because on_data() then takes and drops the rest and
        // the window stays open.
        return stream.body_expected && !stream.body_complete && !stream.reset_sent &&
               (((stream.body_wanted || stream.held) && !stream.body_too_large) || stream.answered);
    }

    // ---- answers ----

    void answer_now(Stream& stream, Response response) {
        ++handlers_running;  // balanced in respond()
        respond(stream.id, std::move(response));
    }

    // Turns a Response into a HEADERS frame and, where there is a body, a source for
    // read_answer(). The answer may come after the client reset the stream, so the count drops
    // before the lookup: that handler must free its place too.
    void respond(std::int32_t id, Response response) {
        if (handlers_running > 0) --handlers_running;
        Stream* found = find(id);
        if (!found || found->answered) return;
        Stream& stream = *found;
        stream.answered = true;
        if (stream.pending) stream.pending->detach();
        if (stream.request->method == "HEAD") response.body.clear();
        const bool head_only = stream.request->method == "HEAD";

        if (std::holds_alternative<WebSocketBody>(response.stream)) {
            // No upgrades on HTTP/2 (no extended CONNECT either).
            response = Response::text(400, "WebSocket needs HTTP/1.1");
        } else if (response.status < 200 || response.status > 999) {
            // A handler fault (an interim status cannot end a stream), as HTTP/1.1 answers it.
            response = Response::empty(500);
        }
        const int status = response.status;
        const bool no_body = status == 204 || status == 304;
        std::optional<std::uint64_t> length;
        if (auto* file = std::get_if<FileBody>(&response.stream)) {
            if (file->file) {
                stream.file_left = file->file->size();
                stream.file_at = file->file->offset();
                length = stream.file_left;
                // The descriptor now belongs to the Stream, whose destructor closes it even when a
                // HEAD request or a 304 sends none of the file.
                stream.fd = file->file->release();
                stream.out = Stream::Out::File;
            }
        } else if (auto* sse = std::get_if<SseBody>(&response.stream)) {
            stream.events = *sse;
            if (stream.events.channel) stream.out = Stream::Out::Events;
        } else if (!no_body) {
            length = response.body.size();
            stream.text = std::move(response.body);
            stream.out = Stream::Out::Text;
        }
        // An empty body needs no DATA frame: without a provider nghttp2 ends the stream on the
        // HEADERS frame.
        if (stream.out == Stream::Out::Text && stream.text.empty()) stream.out = Stream::Out::None;
        if (head_only || no_body) {
            // Nothing will drain this channel, so it ends now and not only when the stream closes.
            if (stream.out == Stream::Out::Events) SseChannelAccess::end(*stream.events.channel);
            stream.out = Stream::Out::None;
        }

        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back(":status", std::to_string(status));
        for (const auto& [name, value] : response.headers) {
            if (is_connection_header(name)) continue;
            fields.emplace_back(lower(name), value);
        }
        if (length && !no_body) fields.emplace_back("content-length", std::to_string(*length));
        // These entries point into the strings of fields, which must not change until the submit
        // below. nghttp2 copies names and values there, so both vectors may go afterwards.
        std::vector<nghttp2_nv> nv;
        nv.reserve(fields.size());
        for (auto& [name, value] : fields) {
            nv.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                                    reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                                    NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        // A raw pointer: it holds because the map keeps the Stream at one address until
        // on_stream_close().
        provider.source.ptr = &stream;
        provider.read_callback = &Impl::read_answer;
        const bool with_body = stream.out != Stream::Out::None;
        if (stream.out == Stream::Out::Events) start_events(stream);
        nghttp2_submit_response(session, id, nv.data(), nv.size(), with_body ? &provider : nullptr);
        // A body still on its way is taken and dropped from now on.
        if (!stream.body_complete) give_back(stream);
    }

    // Starts the keep-alive clock and hooks up the channel's waker. The waker may fire after the
    // stream has closed, so it posts the id, and resume() does nothing when that id is gone.
    void start_events(Stream& stream) {
        stream.events_written = Clock::now();
        const std::int32_t id = stream.id;
        SseChannelAccess::set_waker(*stream.events.channel, [post = hooks.post, id] {
            post([id](Connection& connection) { connection.impl_->resume(id); });
        });
    }

    void resume(std::int32_t id) {
        if (find(id)) nghttp2_session_resume_data(session, id);
    }

    // nghttp2 calls this from produce() when the stream has room to send. It returns the number of
    // bytes put into buf and sets EOF along with the last of them.
    static ssize_t read_answer(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                               std::uint32_t* flags, nghttp2_data_source* source, void* user_data) {
        auto& stream = *static_cast<Stream*>(source->ptr);
        auto& impl = *static_cast<Impl*>(user_data);
        switch (stream.out) {
            case Stream::Out::Text: {
                // For a text of 20000 bytes and a length of 16384, the first call copies 16384;
                // the second copies 3616 and sets EOF.
                const std::size_t n = std::min(length, stream.text.size() - stream.text_at);
                std::memcpy(buf, stream.text.data() + stream.text_at, n);
                stream.text_at += n;
                if (stream.text_at == stream.text.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
                return static_cast<ssize_t>(n);
            }
            case Stream::Out::File: {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, stream.file_left));
                ssize_t n = 0;
                do {
                    // An empty window makes want 0 and ends the body at once, which the test below
                    // keeps apart from a file that shrank. pread takes its position from file_at,
                    // so a window's offset needs no seek.
                    n = want == 0 ? 0 : ::pread(stream.fd, buf, want, static_cast<off_t>(stream.file_at));
                } while (n < 0 && errno == EINTR);
                // A file that shrank or failed under us: the stream is reset.
                if (n < 0 || (n == 0 && want > 0)) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                stream.file_at += static_cast<std::uint64_t>(n);
                stream.file_left -= static_cast<std::uint64_t>(n);
                if (stream.file_left == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
                return n;
            }
            case Stream::Out::Events: return impl.read_events(stream, buf, length, flags);
            case Stream::Out::None: break;
        }
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
    }

    // Takes new frames only when the earlier ones have gone out. Frames already taken are sent
    // before a close or an abort takes effect, so both flags are remembered and tested once
    // events_ready is empty.
    ssize_t read_events(Stream& stream, std::uint8_t* buf, std::size_t length, std::uint32_t* flags) {
        if (stream.events_at == stream.events_ready.size()) {
            stream.events_ready.clear();
            stream.events_at = 0;
            auto drained = SseChannelAccess::take(*stream.events.channel);
            for (auto& frame : drained.frames) stream.events_ready += frame;
            // stopping ends the stream here because the channel itself may stay open.
            stream.events_done = stream.events_done || drained.closed || stopping;
            stream.events_aborted = stream.events_aborted || drained.aborted;
        }
        if (stream.events_ready.empty()) {
            // A cut-off body resets the stream instead of ending it.
            if (stream.events_aborted) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            if (stream.events_done) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
                return 0;
            }
            // nghttp2 then leaves the stream alone until it is resumed, which the waker, the
            // keep-alive timer and stop() do.
            return NGHTTP2_ERR_DEFERRED;
        }
        const std::size_t n = std::min(length, stream.events_ready.size() - stream.events_at);
        std::memcpy(buf, stream.events_ready.data() + stream.events_at, n);
        stream.events_at += n;
        stream.events_written = Clock::now();
        return static_cast<ssize_t>(n);
    }

    // ---- nghttp2's callbacks ----

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& impl = *static_cast<Impl*>(user_data);
        // Trailers arrive as HEADERS too; only the request category opens a new stream.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto stream = std::make_shared<Stream>();
        stream->id = frame->hd.stream_id;
        impl.streams[stream->id] = std::move(stream);
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
        auto& impl = *static_cast<Impl*>(user_data);
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        if (Stream* stream = impl.find(frame->hd.stream_id)) {
            impl.on_header(*stream, {reinterpret_cast<const char*>(name), namelen},
                           {reinterpret_cast<const char*>(value), valuelen});
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& impl = *static_cast<Impl*>(user_data);
        const auto now = Clock::now();
        const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        switch (frame->hd.type) {
            case NGHTTP2_RST_STREAM:
                if (!impl.resets.take(now)) impl.give_up("too many RST_STREAM frames");
                return 0;
            case NGHTTP2_PING:
                // An ACK answers one of our own frames, so only what the client starts costs a
                // token.
                if (!(frame->hd.flags & NGHTTP2_FLAG_ACK) && !impl.pings.take(now))
                    impl.give_up("too many PING frames");
                return 0;
            case NGHTTP2_SETTINGS:
                if (!(frame->hd.flags & NGHTTP2_FLAG_ACK) && !impl.settings.take(now))
                    impl.give_up("too many SETTINGS frames");
                return 0;
            case NGHTTP2_HEADERS: {
                // By now on_header() has seen every field of this block, so the head can be judged
                // as a whole.
                Stream* stream = impl.find(frame->hd.stream_id);
                if (!stream) return 0;
                if (!stream->head_done)
                    impl.head_complete(*stream, end_stream);
                else if (end_stream)
                    impl.body_complete(*stream);  // after trailers
                return 0;
            }
            case NGHTTP2_DATA:
                // The bytes have already gone through on_data_chunk(); only the end of the body is
                // left to note.
                if (Stream* stream = impl.find(frame->hd.stream_id); stream && end_stream) impl.body_complete(*stream);
                return 0;
            default: return 0;
        }
    }

    static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t len, void* user_data) {
        auto& impl = *static_cast<Impl*>(user_data);
        // The connection's window is given back at once: only streams hold
        // back what their handlers have not asked for.
        nghttp2_session_consume_connection(session, len);
        // Automatic window updates are off, so bytes for a stream not in the map are given back
        // here; no give_back() will do it.
        if (Stream* stream = impl.find(stream_id))
            impl.on_data(*stream, data, len);
        else
            nghttp2_session_consume_stream(session, stream_id, len);
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
        auto& impl = *static_cast<Impl*>(user_data);
        auto it = impl.streams.find(stream_id);
        if (it == impl.streams.end()) return 0;
        // Also runs after a complete answer, where client_gone stays unset because answered is
        // true.
        abandon(*it->second, "the client reset the stream before the body was complete");
        impl.streams.erase(it);
        return 0;
    }
};

Connection::Connection(const Router& router, const Limits& limits, Hooks hooks, std::string remote)
    : impl_(std::make_unique<Impl>(router, limits, std::move(hooks), std::move(remote))) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Impl::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Impl::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Impl::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Impl::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Impl::on_stream_close);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Streams give their window back when their handler reads the body.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // Otherwise nghttp2 keeps closed streams in memory for its priority tree.
    nghttp2_option_set_no_closed_streams(option, 1);
    // nghttp2's own reset limit (GOAWAY INTERNAL_ERROR) stays a backstop
    // behind ours, which answers ENHANCE_YOUR_CALM.
    nghttp2_option_set_stream_reset_rate_limit(option, static_cast<std::uint64_t>(2 * limits.resets.burst),
                                               static_cast<std::uint64_t>(2 * limits.resets.per_second));
    // The session gets a raw pointer to Impl, which lives on the heap and deletes the session in
    // its destructor. nghttp2 copies callbacks and options, so both are freed right away.
    nghttp2_session_server_new2(&impl_->session, callbacks, impl_.get(), option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
}

Connection::~Connection() = default;

// Queues the server's SETTINGS first, since HTTP/2 requires them as its first frame. Returns false
// when nghttp2 does not accept the upgrade; no request is dispatched then.
bool Connection::start(const Upgrade* upgrade) {
    auto& impl = *impl_;
    const nghttp2_settings_entry entries[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, impl.limits.max_concurrent_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(impl.limits.stream_window)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(impl.limits.max_header_list_bytes)},
    };
    nghttp2_submit_settings(impl.session, NGHTTP2_FLAG_NONE, entries, std::size(entries));
    // Stream 0 means the connection as a whole, whose window SETTINGS cannot change.
    nghttp2_session_set_local_window_size(impl.session, NGHTTP2_FLAG_NONE, 0, impl.limits.connection_window);
    if (!upgrade) return true;

    const bool head = upgrade->request->method == "HEAD";
    if (nghttp2_session_upgrade2(impl.session, reinterpret_cast<const std::uint8_t*>(upgrade->settings.data()),
                                 upgrade->settings.size(), head ? 1 : 0, nullptr) != 0)
        return false;
    // The upgraded request came as HTTP/1.1, so no header callback builds its Stream. It is made
    // by hand with the id 1 that HTTP/2 reserves for it, its head and body already complete, and
    // is in the map before dispatch so that respond(1) finds it.
    auto stream = std::make_shared<Stream>();
    stream->id = 1;
    stream->request = upgrade->request;
    stream->head_done = true;
    stream->body_complete = true;
    stream->request->connection = stream->status;
    stream->limit = impl.router.prepare(*stream->request);
    stream->dispatched = true;
    impl.streams[1] = stream;
    impl.any_request = true;
    ++impl.handlers_running;
    impl.hooks.dispatch(1, stream->request);
    return true;
}

bool Connection::receive(const char* data, std::size_t size) {
    auto& impl = *impl_;
    impl.last_activity = Clock::now();
    // The callbacks above run inside this call, so requests may be dispatched before it returns.
    const auto used = nghttp2_session_mem_recv(impl.session, reinterpret_cast<const std::uint8_t*>(data), size);
    if (used < 0) {
        impl.fatal = true;
        server_log()->debug("HTTP/2 connection from {}: {}", impl.remote, nghttp2_strerror(static_cast<int>(used)));
        return false;
    }
    return true;
}

void Connection::produce(std::string& out, std::size_t max) {
    auto& impl = *impl_;
    // max is checked before each chunk, so out can end up longer by part of one chunk. The bytes
    // are copied because nghttp2's pointer holds only until the next send call.
    while (!impl.fatal && out.size() < max) {
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(impl.session, &data);
        if (n < 0) {
            impl.fatal = true;
            break;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
}

void Connection::respond(std::int32_t stream, Response response) { impl_->respond(stream, std::move(response)); }

void Connection::stop() {
    auto& impl = *impl_;
    if (impl.stopping) return;
    impl.stopping = true;
    // Names the last stream taken on, so the client knows which requests were not processed.
    // Streams already open go on to their end.
    nghttp2_submit_goaway(impl.session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(impl.session),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    for (auto& [id, stream] : impl.streams) {
        // A deferred event stream would not notice stopping until its next event; resuming it lets
        // read_events() finish it.
        if (stream->out == Stream::Out::Events) nghttp2_session_resume_data(impl.session, id);
    }
}

bool Connection::finished() const {
    const auto& impl = *impl_;
    return impl.fatal || (!nghttp2_session_want_read(impl.session) && !nghttp2_session_want_write(impl.session));
}

bool Connection::idle() const { return impl_->streams.empty(); }

// Gives the earliest moment at which on_timer() may have something to do, or time_point::max()
// when nothing is pending. Both go through the same limits, so a limit added to one belongs in the
// other, or it takes effect late or not at all.
Clock::time_point Connection::next_deadline() const {
    const auto& impl = *impl_;
    // A connection that has not yet sent a full request head gets the header timeout instead of
    // the idle one.
    const auto idle_limit = impl.any_request ? impl.limits.idle_timeout : impl.limits.header_timeout;
    Clock::time_point next = Clock::time_point::max();
    if (impl.streams.empty()) next = impl.last_activity + idle_limit;
    for (const auto& [id, stream] : impl.streams) {
        if (!stream->head_done) next = std::min(next, stream->head_started + impl.limits.header_timeout);
        if (impl.awaits_body(*stream)) next = std::min(next, stream->last_data + impl.limits.body_timeout);
        if (Impl::paced(*stream)) next = std::min(next, stream->pace->next_by());
        if (stream->out == Stream::Out::Events && stream->events.options.keep_alive.count() > 0)
            next = std::min(next, stream->events_written + stream->events.options.keep_alive);
    }
    return next;
}

void Connection::on_timer(Clock::time_point now) {
    auto& impl = *impl_;
    const auto idle_limit = impl.any_request ? impl.limits.idle_timeout : impl.limits.header_timeout;
    if (impl.streams.empty() && now >= impl.last_activity + idle_limit) {
        nghttp2_session_terminate_session(impl.session, NGHTTP2_NO_ERROR);
        return;
    }
    // Resets are only queued here; nghttp2 closes the streams when it sends them, in produce(), so
    // the map does not change under this loop.
    for (auto& [id, stream] : impl.streams) {
        if (!stream->head_done && now >= stream->head_started + impl.limits.header_timeout) {
            impl.give_up("a request head did not arrive in time");
            return;
        }
        if (Impl::paced(*stream) && now >= stream->pace->next_by() &&
            stream->pace->after_read(0) == BodyPace::Verdict::TooSlow) {
            impl.cut_too_slow(*stream);
            continue;
        }
        if (impl.awaits_body(*stream) && now >= stream->last_data + impl.limits.body_timeout) {
            if (stream->pending) stream->pending->fail(400, "the body stopped arriving");
            if (stream->held) impl.dispatch(*stream);
            stream->reset_sent = true;
            nghttp2_submit_rst_stream(impl.session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            continue;
        }
        if (stream->out == Stream::Out::Events && stream->events.options.keep_alive.count() > 0 &&
            now >= stream->events_written + stream->events.options.keep_alive) {
            // Goes behind whatever is still unsent, so it cannot land in the middle of a half-sent
            // frame.
            stream->events_ready += stream->events.options.keep_alive_text;
            stream->events_written = now;
            nghttp2_session_resume_data(impl.session, id);
        }
    }
}

// Decodes base64url: each character adds 6 bits, and a byte leaves whenever 8 are there. For "AAM"
// the values are 0, 0 and 12: after two characters 12 bits give 0x00 and leave 4, and the third
// makes 10, which give 12 >> 2 = 0x03. The last 2 bits are dropped. "=" ends the input; any other
// foreign character refuses it.
std::optional<std::string> decode_settings_header(std::string_view value) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : value) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        // Bits already used shift out at the top of the 32-bit value; the mask below hides those
        // still there.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Recognises a request to switch from HTTP/1.1 to HTTP/2. The request is moved from only after the
// last check, so on nullopt the caller still has it whole and can answer it as HTTP/1.1. A request
// with a body is not upgraded, as start() marks stream 1's body complete.
std::optional<Upgrade> upgrade_request(Request& request, bool has_body) {
    const auto& headers = request.headers;
    if (has_body || !headers.has_token("Upgrade", "h2c") || headers.has_token("Upgrade", "websocket") ||
        !headers.has_token("Connection", "upgrade") || !headers.has_token("Connection", "http2-settings"))
        return std::nullopt;
    const auto settings = headers.get_all("HTTP2-Settings");
    if (settings.size() != 1) return std::nullopt;
    auto decoded = decode_settings_header(settings.front());
    if (!decoded) return std::nullopt;
    auto upgraded = std::make_shared<Request>(std::move(request));
    // These fields concerned the HTTP/1.1 connection and its switch, so the handler does not get
    // them.
    for (const char* name : {"Upgrade", "HTTP2-Settings", "Connection"}) upgraded->headers.remove(name);
    upgraded->http_version = 20;  // answered as HTTP/2
    return Upgrade{std::move(*decoded), std::move(upgraded)};
}

}  // namespace quorvane::net::detail::h2
