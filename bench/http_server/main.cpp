// HTTP server benchmark: a small JSON route, 64 keep-alive loopback
// connections (one client thread each), a fixed run time.
//
//   qv_bench_http_server [--seconds 5] [--connections 64] [--io-threads 0]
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

#include "quorvane/net/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quorvane::net::Request;
using quorvane::net::Response;

struct Options {
    double seconds = 5;
    int connections = 64;
    unsigned io_threads = 0;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--seconds") o.seconds = std::atof(argv[i + 1]);
        else if (flag == "--connections") o.connections = std::atoi(argv[i + 1]);
        else if (flag == "--io-threads") o.io_threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    o.seconds = std::clamp(o.seconds, 0.5, 60.0);
    o.connections = std::clamp(o.connections, 1, 1024);
    return o;
}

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
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one response (Content-Length framed) from `fd`; false on failure.
bool read_response(int fd, std::string& buffer) {
    char tmp[4096];
    for (;;) {
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            auto at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > head_end) return false;
            std::size_t length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
            std::size_t total = head_end + 4 + length;
            if (buffer.size() >= total) {
                if (buffer.compare(0, 12, "HTTP/1.1 200") != 0) return false;
                buffer.erase(0, total);
                return true;
            }
        }
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buffer.append(tmp, static_cast<std::size_t>(n));
    }
}

struct Worker {
    std::vector<std::uint32_t> latencies_us;
    std::uint64_t requests = 0;
    bool failed = false;
};

void drive(std::uint16_t port, const std::atomic<bool>& stop, Worker& w) {
    int fd = connect_loopback(port);
    if (fd < 0) {
        w.failed = true;
        return;
    }
    const std::string request = "GET /api/status?verbose=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    std::string buffer;
    w.latencies_us.reserve(1 << 16);
    while (!stop.load(std::memory_order_relaxed)) {
        auto begun = Clock::now();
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
        nlohmann::json body = {{"ok", true}, {"verbose", req.query_param("verbose").value_or("0")}, {"version", "0.1.0"}};
        return Response::json(body);
    });
    router.layer([](Request& req, const quorvane::net::Next& next) { return next(req); });
    auto server = quorvane::net::Server::start(std::move(router), quorvane::net::ServerOptions{.io_threads = options.io_threads});
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message.c_str());
        return 1;
    }
    const std::uint16_t port = (*server)->port();

    std::atomic<bool> stop = false;
    std::vector<Worker> workers(static_cast<std::size_t>(options.connections));
    std::vector<std::thread> threads;
    auto begun = Clock::now();
    for (auto& w : workers) threads.emplace_back([&, wp = &w] { drive(port, stop, *wp); });
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    stop = true;
    for (auto& t : threads) t.join();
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
    auto pct = [&](double p) { return all.empty() ? 0u : all[static_cast<std::size_t>(p * (all.size() - 1))]; };
    std::printf("http_server: %d connections, %u cores, %.1f s, %llu requests, %.0f req/s, p50 %u us, p99 %u us, %d failed connections\n",
                options.connections, std::thread::hardware_concurrency(), elapsed,
                static_cast<unsigned long long>(total), static_cast<double>(total) / elapsed, pct(0.50), pct(0.99),
                failures);
    return failures == 0 ? 0 : 1;
}
