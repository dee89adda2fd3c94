// A small GET endpoint (one record read, one answer) run 1,000 times, each in
// its own fresh QuickJS runtime with the prelude and the module loaded anew.
// Target: median under 5 ms.
//
//   qv_bench_api_endpoints [FOLDER]   (default: a fresh folder under /dev/shm)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "quorvane/api/code.hpp"
#include "quorvane/api/engine.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The positions of the printed figures are computed from this count.
constexpr int kRuns = 1000;

// The name comes from the params of the request built in main. Only one record is stored, so
// perPage 1 already covers the whole collection.
constexpr const char* kEndpoint = R"JS(
export function GET(request) {
  const page = db.list("posts", { perPage: 1 });
  return reply(200, { hello: request.params.name, posts: page.total });
}
)JS";

}  // namespace

int main(int argc, char** argv) {
    const stdfs::path base = argc > 1 ? stdfs::path(argv[1]) : stdfs::path("/dev/shm");
    // The process id keeps benchmarks running at the same time in separate folders.
    const stdfs::path project = base / ("qv_bench_api_endpoints." + std::to_string(getpid()));
    stdfs::create_directories(project / "api" / "collections");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine opens the project.
    std::ofstream(project / "api" / "collections" / "posts.json")
        << R"({"fields": [{"name": "title", "type": "text"}]})";
    auto engine = quorvane::api::open_api_engine(project);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().message.c_str());
        return 1;
    }
    (void)(*engine)->create_record("posts", {{"title", "one"}});
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        // Built anew for each run because run_endpoint is given it by move, and built before the
        // clock starts so that its cost is not measured.
        nlohmann::json request{{"method", "GET"},
                               {"path", "/hello/ann"},
                               {"params", {{"name", "ann"}}},
                               {"query", nlohmann::json::object()},
                               {"headers", nlohmann::json::object()},
                               {"body", nullptr},
                               {"text", ""},
                               {"user", nullptr}};
        const auto start = Clock::now();
        auto run = quorvane::api::run_endpoint(*engine, "api/routes/hello/[name].js", kEndpoint, "GET",
                                               std::move(request), quorvane::api::Caller::anonymous());
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // One failed run ends the benchmark with exit 1 and no figures, so the printed times cover
        // successful runs only.
        if (!std::holds_alternative<quorvane::api::EndpointAnswer>(run.outcome)) {
            std::fprintf(stderr, "run failed: %s\n",
                         quorvane::api::failure_note(std::get<quorvane::api::ApiFailure>(run.outcome)).c_str());
            return 1;
        }
    }
    // The figures are read by position and need ascending order: with 1000 runs the median is
    // times[500], the p95 is times[950], and the slowest is the last.
    std::sort(times.begin(), times.end());
    std::printf("endpoint runs: %d, median %.2f ms, p95 %.2f ms, slowest %.2f ms\n", kRuns, times[kRuns / 2],
                times[kRuns * 95 / 100], times.back());
    // Drops this pointer to the engine before its project folder is deleted.
    engine->reset();
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a failed cleanup still exits
    // 0.
    stdfs::remove_all(project, ec);
    return 0;
}
