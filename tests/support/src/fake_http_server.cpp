/*
 * Plays a scripted HTTP/1.1 server on loopback, whose replies can be slow, cut up, short or never
 * finished. One acceptor thread hands each connection to its own worker, which reads a request,
 * records it, picks a reply and writes it, again and again while the connection may stay open. The
 * test thread scripts replies and waits on what was recorded through state shared under one mutex
 * and one condition variable. Stopping shuts the sockets down first to wake blocked threads, then
 * joins them, and closes the descriptors last.
 */
#include "quorvane/testing/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quorvane/net/response.hpp"

namespace quorvane::testing {

using net::Headers;
using net::iequals;
using net::status_reason;

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply r;
    r.status = status;
    r.headers.set("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::text(std::string body, int status) {
    FakeReply r;
    r.status = status;
    r.headers.set("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

// The reply goes out in chunked coding only when `chunks` is not empty or hang_after_chunks is
// set; an empty list gives an ordinary reply with Content-Length 0.
FakeReply FakeReply::chunked(std::vector<FakeChunk> chunks, std::string content_type) {
    FakeReply r;
    r.headers.set("Content-Type", std::move(content_type));
    r.chunks = std::move(chunks);
    return r;
}

namespace {

// Where a frame is cut in two: inside its first multi-byte character, else
// in the middle of its first line.
std::size_t sse_cut(std::string_view frame) {
    // Bytes from 0xC0 up start a multi-byte UTF-8 character, and the cut falls right after that
    // byte. In "data: é" the character begins at index 6, so 7 is returned and its second byte
    // opens the next piece. The loop stops one short of the end so that the second piece is never
    // empty.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i)
        if (static_cast<unsigned char>(frame[i]) >= 0xC0) return i + 1;
    // For "data: hi\n\n" the first line break is at 8, so the cut is at 4: "data" and ": hi\n\n".
    // A frame without a line break is halved by its size, and the lower bound of 1 keeps the first
    // piece from being empty.
    return std::max<std::size_t>(1, std::min(frame.find_first_of("\r\n"), frame.size()) / 2);
}

// Long enough apart that the reader sees the two pieces in two reads.
constexpr std::chrono::milliseconds kSplitPause{2};

}  // namespace

// Makes one chunk of each event, or two when `wire.split` asks for it, so a reader has to join the
// pieces itself.
FakeReply FakeReply::sse(const std::vector<std::string>& data, std::chrono::milliseconds gap, SseWire wire) {
    FakeReply r;
    r.headers.set("Content-Type", "text/event-stream");
    for (const auto& d : data) {
        std::string frame;
        // The comment shares the event's chunk, so a split may fall in it: with "\n" line ends and
        // plain ASCII data the cut is after ": keep".
        if (wire.comments) frame += ": keep-alive" + wire.line_end + wire.line_end;
        frame += "data: " + d + wire.line_end + wire.line_end;
        if (!wire.split || frame.size() < 2) {
            r.chunks.push_back(FakeChunk{std::move(frame), gap});
            continue;
        }
        const std::size_t cut = sse_cut(frame);
        // `gap` is waited once per event, before its first piece; the second piece follows after
        // the split pause alone.
        r.chunks.push_back(FakeChunk{frame.substr(0, cut), gap});
        r.chunks.push_back(FakeChunk{frame.substr(cut), kSplitPause});
    }
    return r;
}

FakeReply FakeReply::hanging() {
    FakeReply r;
    r.hang = true;
    return r;
}

// State shared by the test thread, the acceptor and the workers. `mu` guards the members from
// `queue` down to `stopping`; `listen_fd` and `port` are set before the acceptor starts, so the
// threads read them without the lock.
struct FakeHttpServer::Impl {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mu;
    // Also signalled when a held client hangs up, so each waiter has to check its own predicate
    // after waking.
    mutable std::condition_variable cv;  // requests arrived / stopping
    std::deque<FakeReply> queue;
    Responder responder;
    std::vector<RecordedRequest> requests;
    // These stay open until stop() has joined the workers. Closing one earlier would let the
    // system give its number to another socket, which stop() would then shut down by mistake.
    std::vector<int> client_fds;
    std::vector<std::thread> workers;
    std::size_t connections = 0;
    std::size_t hung_up = 0;
    bool stopping = false;

    bool is_stopping() const {
        std::lock_guard lock(mu);
        return stopping;
    }

    // Sleeps up to `d`; false when the server stopped meanwhile.
    bool pause(std::chrono::milliseconds d) const {
        // The predicate is checked again on each wake-up, so a notification for a new request does
        // not cut the pause short.
        std::unique_lock lock(mu);
        return !cv.wait_for(lock, d, [&] { return stopping; });
    }

    // send() may take only part of the data, so the rest is offered again. MSG_NOSIGNAL makes a
    // vanished peer an error return instead of a SIGPIPE that would end the test process.
    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads more bytes into `buffer`; false on close or error.
    static bool fill(int fd, std::string& buffer) {
        char tmp[16384];
        for (;;) {
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer.append(tmp, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Decodes a chunked body. For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, the loop waits
    // for 7 bytes (data and its line break), keeps 5 and drops 7; the size 0 then ends the body.
    static bool read_chunked(int fd, std::string& buffer, std::string& body) {
        for (;;) {
            std::size_t eol;
            while ((eol = buffer.find("\r\n")) == std::string::npos) {
                if (!fill(fd, buffer)) return false;
            }
            // The size is hexadecimal, and strtoul stops at the first other character, so an
            // extension after ";" is ignored.
            std::size_t size = std::strtoul(buffer.substr(0, eol).c_str(), nullptr, 16);
            buffer.erase(0, eol + 2);
            while (buffer.size() < size + 2) {
                if (!fill(fd, buffer)) return false;
            }
            body.append(buffer, 0, size);
            buffer.erase(0, size + 2);
            if (size == 0) return true;
        }
    }

    // Takes one request off the front of `buffer`, reading more as needed; bytes past its end stay
    // there for the next call. False means the peer closed or failed before the request was whole,
    // and nothing is recorded then.
    bool read_request(int fd, std::string& buffer, RecordedRequest& out, bool& keep_alive) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(fd, buffer)) return false;
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        auto sp1 = request_line.find(' ');
        // The target lies between the first and the last space: "GET /a?x=1 HTTP/1.1" gives the
        // target "/a?x=1" and the path "/a".
        auto sp2 = request_line.rfind(' ');
        out.method = request_line.substr(0, sp1);
        out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        out.path = out.target.substr(0, out.target.find('?'));
        keep_alive = request_line.substr(sp2 + 1) != "HTTP/1.0";
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                out.headers.add(line.substr(0, colon), value);
            }
            pos = next + 2;
        }
        if (iequals(out.headers.value_or("Connection", ""), "close")) keep_alive = false;
        // Such a client holds its body back until it sees this interim answer, so it must go out
        // before the body is read, or both sides would wait.
        if (iequals(out.headers.value_or("Expect", ""), "100-continue")) {
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
        }
        if (iequals(out.headers.value_or("Transfer-Encoding", ""), "chunked"))
            return read_chunked(fd, buffer, out.body);
        // Without a Content-Length the body counts as empty.
        std::size_t length =
            std::strtoul(std::string(out.headers.value_or("Content-Length", "0")).c_str(), nullptr, 10);
        while (buffer.size() < length) {
            if (!fill(fd, buffer)) return false;
        }
        out.body = buffer.substr(0, length);
        buffer.erase(0, length);
        return true;
    }

    // Queued replies come first and are used once each, in push order; the responder answers when
    // the queue is empty, and a 404 stands in when there is none.
    FakeReply next_reply(const RecordedRequest& request) {
        std::unique_lock lock(mu);
        if (!queue.empty()) {
            FakeReply r = std::move(queue.front());
            queue.pop_front();
            return r;
        }
        if (responder) {
            // The copy runs without the lock, so a responder may call back into methods that take
            // `mu`, such as requests() or push(), and a slow one does not hold up other
            // connections. Several workers may run it at the same time.
            auto copy = responder;
            lock.unlock();
            return copy(request);
        }
        return FakeReply::text("no scripted reply", 404);
    }

    // Holds a hanging reply until the client goes away (counted in
    // `hung_up`) or the server stops (which shuts every connection down).
    void wait_for_hang_up(int fd) {
        char tmp[4096];
        for (;;) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, -1) < 0 && errno == EINTR) continue;
            // stop() sets `stopping` before it shuts the sockets down, so a wake-up caused by the
            // server itself is not counted as a client hanging up.
            if (is_stopping()) return;
            // Does not block even if poll woke for nothing. End of stream and a reset connection
            // both fall through to the count below.
            const ssize_t n = ::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n > 0) continue;  // anything sent after the held request is dropped
            {
                std::lock_guard lock(mu);
                ++hung_up;
            }
            cv.notify_all();
            return;
        }
    }

    // False when the connection must close.
    bool answer(int fd, const FakeReply& reply, bool keep_alive, bool head_only) {
        if (reply.delay.count() > 0 && !pause(reply.delay)) return false;
        if (reply.hang) {
            wait_for_hang_up(fd);
            return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + status_reason(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        // With hang_after_chunks the reply is chunked even without chunks, so the client gets a
        // head and then waits for a body.
        const bool chunked = !reply.chunks.empty() || reply.hang_after_chunks;
        if (chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
        // An announced length may differ from the body's size. With 100 announced and 10 bytes
        // sent, the client can learn that the rest is not coming only from the close.
        const bool closes = !keep_alive || reply.close_after || reply.announced_length;
        if (closes) head += "Connection: close\r\n";
        head += "\r\n";
        if (!chunked) {
            // A HEAD answer keeps the Content-Length of the body it leaves out.
            if (!head_only) head += reply.body;
            return send_all(fd, head) && !closes;
        }
        if (!send_all(fd, head)) return false;
        for (const auto& chunk : reply.chunks) {
            if (chunk.delay_before.count() > 0 && !pause(chunk.delay_before)) return false;
            // Runs on the worker thread after the chunk's delay and before its bytes are sent, so
            // a test can act at a known point in the body.
            if (chunk.before) chunk.before();
            // A chunk of size 0 would end the body, so an empty one sends nothing; its delay and
            // its hook have still taken effect.
            if (chunk.data.empty()) continue;
            char size[32];
            // Chunk sizes are written in hexadecimal: 26 bytes give "1a".
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.data.size());
            if (!send_all(fd, std::string(size) + chunk.data + "\r\n")) return false;
        }
        if (reply.hang_after_chunks) {
            // The closing chunk is withheld, so the client sees an unfinished body until stop().
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return stopping; });
            return false;
        }
        return send_all(fd, "0\r\n\r\n") && keep_alive && !reply.close_after;
    }

    void serve(int fd) {
        // Lives as long as the connection, because one read may bring the start of the next
        // request along with the current one.
        std::string buffer;
        for (;;) {
            RecordedRequest request;
            bool keep_alive = true;
            if (!read_request(fd, buffer, request, keep_alive)) break;
            {
                // Recorded before the reply is chosen, so wait_for_requests() can return while the
                // reply is still delayed or held.
                std::lock_guard lock(mu);
                requests.push_back(request);
            }
            cv.notify_all();
            FakeReply reply = next_reply(request);
            if (!answer(fd, reply, keep_alive, request.method == "HEAD")) break;
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    void accept_loop() {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;  // the listener was shut down
            }
            // Held from the check to the new worker's entry in the list: either stop() finds this
            // connection and its thread, or this loop sees `stopping` and closes the socket
            // itself.
            std::lock_guard lock(mu);
            if (stopping) {
                ::close(fd);
                return;
            }
            // Without this the system could hold small chunks back and join them, and the scripted
            // gaps and splits would be lost.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            client_fds.push_back(fd);
            ++connections;
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }
};

Result<std::unique_ptr<FakeHttpServer>> FakeHttpServer::start(std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listen_fd < 0) return fail(Error::Kind::Io, std::string("fake server socket: ") + std::strerror(errno));
    if (port != 0) {
        // A fixed port is bound again by the next test while the last one's
        // connections linger in TIME_WAIT.
        int one = 1;
        ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which is read back below.
    addr.sin_port = htons(port);
    if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listen_fd, 128) != 0) {
        // Taken before close(), which may overwrite errno.
        std::string reason = std::strerror(errno);
        ::close(impl->listen_fd);
        return fail(Error::Kind::Io, "fake server listen: " + reason);
    }
    socklen_t len = sizeof addr;
    ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl->port = ntohs(addr.sin_port);
    // The thread keeps the address of the Impl itself, which stays the same when the unique_ptr is
    // moved into the server object below.
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<FakeHttpServer>(new FakeHttpServer(std::move(impl)));
}

FakeHttpServer::FakeHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A test may have called stop() already; the second call returns at once.
FakeHttpServer::~FakeHttpServer() { stop(); }

std::uint16_t FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void FakeHttpServer::push(FakeReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->queue.push_back(std::move(reply));
}

void FakeHttpServer::set_responder(Responder responder) {
    std::lock_guard lock(impl_->mu);
    impl_->responder = std::move(responder);
}

// Returns a copy, since workers may add to the list as soon as the lock is released.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

// Counts the requests since the start, so ones that arrived before the call are included; false
// when `count` is not reached in time.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

bool FakeHttpServer::wait_for_hang_ups(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->hung_up >= count; });
}

std::size_t FakeHttpServer::connection_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections;
}

// Must not be called from a responder or a chunk's hook: those run on a worker thread, and this
// joins the workers.
void FakeHttpServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopping) return;
        impl_->stopping = true;
        // Wakes workers blocked in recv, send or poll; the notification below wakes those in a
        // pause or an unfinished body.
        for (int fd : impl_->client_fds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->cv.notify_all();
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    // Joined before the workers are collected, so that no new one can be added afterwards.
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mu);
        // The threads are joined outside the lock because they take `mu` themselves on their way
        // out.
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.join();
    // No thread is left to use these descriptors, so the list is read without the lock.
    for (int fd : impl_->client_fds) ::close(fd);
    ::close(impl_->listen_fd);
}

// Turns a failed start into an exception, so a test can use the result without a check.
std::unique_ptr<FakeHttpServer> start_fake(FakeHttpServer::Responder responder) {
    auto started = FakeHttpServer::start();
    if (!started) throw std::runtime_error(started.error().message);
    if (responder) (*started)->set_responder(std::move(responder));
    return std::move(*started);
}

}  // namespace quorvane::testing
