// HTTP server benchmark: a small JSON route behind one layer, driven for a
// fixed time over loopback, printed on one line.
//
//   qv_bench_http_server [--seconds 5] [--connections 64] [--io-threads 0]
//       HTTP/1.1: keep-alive connections, one client thread each, one
//       request at a time (the in-process driver).
//   qv_bench_http_server --protocol http2 [--connections 4] [--streams 64]
//       cleartext HTTP/2: few connections, many concurrent streams each,
//       driven by h2load (Debian's nghttp2-client).
//   qv_bench_http_server --protocol http1 --driver h2load [--connections 64]
//       HTTP/1.1 keep-alive through the same h2load, for a like-for-like
//       comparison.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quorvane::net::Request;
using quorvane::net::Response;

// Filled in by parse and passed unchanged from main to the driver. For connections, 0 is a
// placeholder that parse replaces once it knows the protocol.
struct Options {
    double seconds = 5;
    int connections = 0;  // 0: 64 for HTTP/1.1, 4 for HTTP/2
    int streams = 64;     // concurrent streams per HTTP/2 connection
    unsigned io_threads = 0;
    bool http2 = false;
    bool h2load = false;  // drive with h2load (always for HTTP/2)
    int driver_threads = 4;
};

// Reads the arguments in pairs, a flag and then its value. Unknown flags are skipped together with
// their value, a last flag without a value is not looked at, and text that is not a number reads
// as 0.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--seconds")
            o.seconds = std::atof(value.c_str());
        else if (flag == "--connections")
            o.connections = std::atoi(value.c_str());
        else if (flag == "--streams")
            o.streams = std::atoi(value.c_str());
        else if (flag == "--io-threads")
            o.io_threads = static_cast<unsigned>(std::atoi(value.c_str()));
        else if (flag == "--protocol")
            o.http2 = value == "http2";
        else if (flag == "--driver")
            o.h2load = value == "h2load";
        else if (flag == "--driver-threads")
            o.driver_threads = std::atoi(value.c_str());
    }
    // The in-process driver writes and reads plain HTTP/1.1 text, so HTTP/2 has to go through
    // h2load whatever --driver says.
    if (o.http2) o.h2load = true;
    // Has to come before the clamp below, which would turn the placeholder 0 into 1 connection.
    if (o.connections == 0) o.connections = o.http2 ? 4 : 64;
    o.seconds = std::clamp(o.seconds, 0.5, 60.0);
    o.connections = std::clamp(o.connections, 1, 1024);
    o.streams = std::clamp(o.streams, 1, 100);
    // Uses connections as the upper bound, so that value must already be clamped to at least 1.
    // With 4 connections, --driver-threads 8 becomes 4.
    o.driver_threads = std::clamp(o.driver_threads, 1, o.connections);
    return o;
}

// The number after `key` in `text` ("finished in 5.00s, 123.4 req/s" ...).
double number_after(const std::string& text, const std::string& key) {
    // Gives -1 when the key is absent, which callers can tell from a real count of 0. atof skips
    // leading spaces and stops at the first character that is not part of a number.
    auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

// The line of `text` that begins with `prefix`.
std::string line_of(const std::string& text, const std::string& prefix) {
    auto at = text.find(prefix);
    if (at == std::string::npos) return {};
    // Without a newline after the match, the count is still huge and substr cuts it to the end of
    // the text, so a last line without a line end works too.
    return text.substr(at, text.find('\n', at) - at);
}

// Runs h2load against the server and prints its figures on one line.
int run_h2load(const Options& options, std::uint16_t port) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/status?verbose=1";
    std::vector<std::string> argv{"h2load",
                                  "-c",
                                  std::to_string(options.connections),
                                  "-m",
                                  std::to_string(options.http2 ? options.streams : 1),
                                  "-t",
                                  std::to_string(options.driver_threads),
                                  "-D",
                                  std::to_string(static_cast<int>(options.seconds)),
                                  "--warm-up-time",
                                  "1"};
    if (!options.http2) argv.push_back("--h1");
    argv.push_back(url);
    quorvane::base::CommandOptions run;
    // Leaves a minute on top of the measured time for warm-up, connecting and shutdown: a 5 s run
    // may take 65 s.
    run.timeout = std::chrono::seconds(static_cast<int>(options.seconds) + 60);
    auto ran = quorvane::base::run_command(argv, run);
    // A child that left no exit code counts as -1, so it is treated as a failure like a non-zero
    // exit.
    if (!ran || ran->status.code.value_or(-1) != 0) {
        std::fprintf(stderr, "h2load failed (is nghttp2-client installed?): %s\n",
                     ran ? ran->stderr_text.c_str() : ran.error().message.c_str());
        return 1;
    }
    const std::string& out = ran->stdout_text;
    const std::string requests = line_of(out, "requests:");
    const std::string latency = line_of(out, "time for request:");
    std::printf("http_server %s (h2load): %d connections x %d streams, %u cores, %.0f req/s; %s; %s\n",
                options.http2 ? "HTTP/2" : "HTTP/1.1", options.connections, options.http2 ? options.streams : 1,
                std::thread::hardware_concurrency(), number_after(out, "s, "), requests.c_str(), latency.c_str());
    // From "1000 succeeded, 0 failed" this reads 0. If the line is missing the result is -1, which
    // also makes the exit status 1.
    const double failed = number_after(requests, "succeeded, ");
    return failed == 0 ? 0 : 1;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Turns off Nagle's algorithm, so a small request is not held back waiting for an
    // acknowledgement, which would show up as latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one response (Content-Length framed) from `fd`; false on failure.
bool read_response(int fd, std::string& buffer) {
    char tmp[4096];
    for (;;) {
        // The buffer is tested before any recv, since bytes left by an earlier call may already
        // hold a whole response.
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            auto at = buffer.find("Content-Length: ");
            // A match beyond the blank line would be text in the body, not a header.
            if (at == std::string::npos || at > head_end) return false;
            // 16 is the length of "Content-Length: ", so parsing starts at the digits.
            std::size_t length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
            // The 4 covers the blank line's "\r\n\r\n": headers ending at offset 100 with a
            // 50-byte body need 154 bytes.
            std::size_t total = head_end + 4 + length;
            if (buffer.size() >= total) {
                if (buffer.compare(0, 12, "HTTP/1.1 200") != 0) return false;
                // Removes just this response, so whatever follows it stays for the next call on
                // the same connection.
                buffer.erase(0, total);
                return true;
            }
        }
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        // 0 means the peer closed the connection and a negative value is an error; either way the
        // response is incomplete.
        if (n <= 0) return false;
        buffer.append(tmp, static_cast<std::size_t>(n));
    }
}

// One per client thread. Only that thread writes it while running, and main reads it after the
// join, so it needs no lock.
struct Worker {
    std::vector<std::uint32_t> latencies_us;
    std::uint64_t requests = 0;
    bool failed = false;
};

// Body of one client thread: sends a request, waits for its full response and records the time,
// until stop is set or something fails. The flag is checked between requests, so one in flight is
// finished and counted.
void drive(std::uint16_t port, const std::atomic<bool>& stop, Worker& w) {
    int fd = connect_loopback(port);
    if (fd < 0) {
        w.failed = true;
        return;
    }
    const std::string request = "GET /api/status?verbose=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    std::string buffer;
    // Room for 65,536 samples up front keeps early reallocations out of the timed loop.
    w.latencies_us.reserve(1 << 16);
    // Relaxed order is enough because the flag publishes no other data; the join makes the results
    // visible to main.
    while (!stop.load(std::memory_order_relaxed)) {
        auto begun = Clock::now();
        // A partial send counts as a failure. MSG_NOSIGNAL makes a closed connection return an
        // error instead of raising SIGPIPE, which would end the process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !read_response(fd, buffer)) {
            w.failed = true;
            break;
        }
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();
        w.latencies_us.push_back(static_cast<std::uint32_t>(us));
        ++w.requests;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    quorvane::net::Router router;
    router.get("/api/status", [](Request& req) {
        nlohmann::json body = {
            {"ok", true}, {"verbose", req.query_param("verbose").value_or("0")}, {"version", "0.1.0"}};
        return Response::json(body);
    });
    // Does nothing but pass the request on, so the figures include the cost of going through a
    // layer.
    router.layer([](Request& req, const quorvane::net::Next& next) { return next(req); });
    auto server =
        quorvane::net::Server::start(std::move(router), quorvane::net::ServerOptions{.io_threads = options.io_threads});
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message.c_str());
        return 1;
    }
    const std::uint16_t port = (*server)->port();
    if (options.h2load) {
        const int status = run_h2load(options, port);
        (*server)->stop();
        return status;
    }

    std::atomic<bool> stop = false;
    // Sized once and never grown, because the threads hold pointers to its elements.
    std::vector<Worker> workers(static_cast<std::size_t>(options.connections));
    std::vector<std::thread> threads;
    auto begun = Clock::now();
    // The pointer is captured by value, as w refers to another worker on the next turn.
    for (auto& w : workers) threads.emplace_back([&, wp = &w] { drive(port, stop, *wp); });
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Taken after the joins, so the time spent finishing the last requests is in the divisor just
    // as those requests are in the total.
    const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
    (*server)->stop();

    std::vector<std::uint32_t> all;
    std::uint64_t total = 0;
    int failures = 0;
    for (auto& w : workers) {
        total += w.requests;
        failures += w.failed ? 1 : 0;
        all.insert(all.end(), w.latencies_us.begin(), w.latencies_us.end());
    }
    std::sort(all.begin(), all.end());
    // Picks a sample by rank from the sorted list, rounding down: with 1000 samples p50 is index
    // 499 and p99 is index 989. An empty list gives 0, which also avoids the wrap-around of size()
    // - 1.
    auto pct = [&](double p) { return all.empty() ? 0u : all[static_cast<std::size_t>(p * (all.size() - 1))]; };
    std::printf(
        "http_server: %d connections, %u cores, %.1f s, %llu requests, %.0f req/s, p50 %u us, p99 %u us, %d failed connections\n",
        options.connections, std::thread::hardware_concurrency(), elapsed, static_cast<unsigned long long>(total),
        static_cast<double>(total) / elapsed, pct(0.50), pct(0.99), failures);
    return failures == 0 ? 0 : 1;
}
