// 100 clients wait on GET /events?since=now&wait=30; one create wakes them.
// Target: all answered within 200 ms of the create.
//
//   qv_bench_api_feed [FOLDER]   (default: a fresh folder under /dev/shm)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "quorvane/api/service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"

namespace {
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Serves a throwaway project over HTTP and measures how long one new record takes to reach the
// slowest of many long-polling threads. The threads share an atomic count of good answers and an
// atomic time of the latest answer, which main reads once it has joined them. The waiters have to
// be connected before the create, because since=now asks only for what comes after the request.
constexpr int kWaiters = 100;
}  // namespace

int main(int argc, char** argv) {
    const stdfs::path base = argc > 1 ? stdfs::path(argv[1]) : stdfs::path("/dev/shm");
    const stdfs::path project = base / ("qv_bench_api_feed." + std::to_string(getpid()));
    stdfs::create_directories(project / "api" / "collections");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the engine opens the project. An ofstream makes no folders, hence the
    // create_directories first.
    std::ofstream(project / "api" / "collections" / "posts.json")
        << R"({"fields": [{"name": "title", "type": "text"}]})";
    auto engine = quorvane::api::open_api_engine(project);
    if (!engine) return 1;
    auto server = quorvane::net::Server::start(quorvane::api::api_router(*engine, {}));
    if (!server) return 1;
    const std::string url = (*server)->base_url() + "/events?since=now&wait=30";

    std::atomic<int> answered{0}, with_event{0};
    std::atomic<std::int64_t> last_answer_ns{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            quorvane::net::HttpClient client;
            auto answer = client.send(quorvane::net::ClientRequest::get(url));
            const auto now = Clock::now().time_since_epoch().count();
            std::int64_t seen = last_answer_ns.load();
            // Keeps the maximum over all threads: a failed exchange reloads seen, and the loop
            // ends once this time is stored or a later one is found. Failed requests record their
            // time too.
            while (now > seen && !last_answer_ns.compare_exchange_weak(seen, now)) {}
            if (answer && answer->status == 200 && answer->body.find("\"created\"") != std::string::npos) ++with_event;
            ++answered;
        });
    }
    // Let every waiter reach its wait: the feed answers nothing until a change.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Read before the create, so the printed delay includes the work of storing the record.
    const auto created = Clock::now();
    (void)(*engine)->create_record("posts", {{"title", "wake up"}});
    for (auto& t : waiters) t.join();
    // The stored count is in ticks of Clock, so it goes back through Clock::duration before the
    // subtraction.
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(last_answer_ns.load())) - created)
            .count();
    std::printf("%d waiters, %d answered with the event; the last %.1f ms after the create\n", kWaiters,
                with_event.load(), ms);
    (*server)->stop();
    engine->reset();
    std::error_code ec;
    stdfs::remove_all(project, ec);
    return 0;
}
