// GET / of a project's API over one keep-alive connection, 2,000 times,
// through the loopback-host, cross-origin and request-log layers (target:
// under 0.3 ms a request); then one sign-in, where Argon2 dominates.
//
//   qv_bench_api_service [FOLDER]   (default: a fresh folder under /dev/shm)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "quorvane/api/service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"

namespace {
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Measures the mean time of a small GET through the full API router, then of the same request to a
// router with a single handler, and last the time of one login. One client object sends
// everything, to two servers in this process. The gap between the two means is what the API layers
// and their root handler add to the plain server. The login needs the account made by the signup
// just before it.
constexpr int kRequests = 2000;
}  // namespace

int main(int argc, char** argv) {
    const stdfs::path base = argc > 1 ? stdfs::path(argv[1]) : stdfs::path("/dev/shm");
    const stdfs::path project = base / ("qv_bench_api_service." + std::to_string(getpid()));
    stdfs::create_directories(project / "api");
    // An empty JSON object is enough for the file, but it has to be on disk before the engine is
    // opened.
    std::ofstream(project / "api" / "sign-in.json") << "{}";
    auto engine = quorvane::api::open_api_engine(project);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().message.c_str());
        return 1;
    }
    auto server = quorvane::net::Server::start(quorvane::api::api_router(*engine, {}));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message.c_str());
        return 1;
    }
    quorvane::net::ClientOptions options;
    // With HTTP/2 off, requests go over HTTP/1.1, where they follow one another on the kept
    // connection.
    options.http2 = false;
    quorvane::net::HttpClient client(options);
    const std::string url = (*server)->base_url() + "/";
    // The first request also pays for connecting, but spread over 2000 requests a 2 ms setup adds
    // only 0.001 ms to the mean.
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        auto answer = client.send(quorvane::net::ClientRequest::get(url));
        // One failure ends the run, so the mean is made of 200 answers only.
        if (!answer || answer->status != 200) {
            std::fprintf(stderr, "GET / failed\n");
            return 1;
        }
    }
    const double per = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRequests;
    std::printf("GET /: %d requests over keep-alive, %.3f ms a request\n", kRequests, per);

    // The same round trip to a bare router on this machine, for comparison:
    // what the HTTP server itself costs before any layer of the API.
    quorvane::net::Router bare;
    bare.get("/", [](quorvane::net::Request&) { return quorvane::net::Response::json(nlohmann::json{{"ok", true}}); });
    auto plain = quorvane::net::Server::start(std::move(bare));
    // The comparison is optional: if this second server does not start, its line is left out and
    // the sign-in is still measured.
    if (plain) {
        const auto bare_start = Clock::now();
        for (int i = 0; i < kRequests; ++i)
            (void)client.send(quorvane::net::ClientRequest::get((*plain)->base_url() + "/"));
        const double bare_per =
            std::chrono::duration<double, std::milli>(Clock::now() - bare_start).count() / kRequests;
        std::printf("GET / of a bare router: %.3f ms a request\n", bare_per);
        (*plain)->stop();
    }

    // Signup and login send this same object, so the password is bound to match.
    const nlohmann::json credentials{{"email", "bench@example.org"}, {"password", "correct horse"}};
    (void)client.send(quorvane::net::ClientRequest::json("POST", (*server)->base_url() + "/auth/signup", credentials));
    // The clock starts after the signup, which hashes a password too and would otherwise be
    // counted.
    const auto sign_in_start = Clock::now();
    auto signed_in =
        client.send(quorvane::net::ClientRequest::json("POST", (*server)->base_url() + "/auth/login", credentials));
    const double sign_in_ms = std::chrono::duration<double, std::milli>(Clock::now() - sign_in_start).count();
    // Status 0 means that no HTTP answer came back; any other number is the server's own status,
    // so a refused login shows here beside its time.
    std::printf("one sign-in: %.1f ms (status %d)\n", sign_in_ms, signed_in ? signed_in->status : 0);
    (*server)->stop();
    // The engine pointer is dropped after the server has stopped and before the project folder is
    // deleted. With an error code passed in, a failed delete does not throw.
    engine->reset();
    std::error_code ec;
    stdfs::remove_all(project, ec);
    return 0;
}
