// 10,000 creates through a project API engine (each its own transaction with
// its change row), then one filtered, sorted page over them, a hundred times.
// Targets on tmpfs: at least 2,000 creates a second; one page under 10 ms.
//
//   qv_bench_api_records [FOLDER]   (default: a fresh folder under /dev/shm)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "quorvane/api/engine.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fills a throwaway collection through the engine directly, with no HTTP in the way, then times a
// repeated list query over what was stored. The creates are timed as one block and reported as a
// rate, while each page is timed alone and reported as median and worst. The query depends on the
// titles and views the create loop makes, so changing one changes how many records the other
// matches.
constexpr int kCreates = 10000;
constexpr int kPages = 100;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const stdfs::path base = argc > 1 ? stdfs::path(argv[1]) : stdfs::path("/dev/shm");
    const stdfs::path project = base / ("qv_bench_api_records." + std::to_string(getpid()));
    stdfs::create_directories(project / "api" / "collections");
    // The bodies made below have to satisfy these rules: the shortest title, "Post number 0", has
    // 13 characters, and each slug carries its own i, so none repeats.
    std::ofstream(project / "api" / "collections" / "posts.json")
        << R"({"fields": [{"name": "title", "type": "text", "required": true, "min": 3, "max": 120},
                          {"name": "slug", "type": "text", "unique": true},
                          {"name": "views", "type": "number"}]})";
    auto engine = quorvane::api::open_api_engine(project);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().message.c_str());
        return 1;
    }
    auto start = Clock::now();
    // Views run from 0 to 999 and start again, so each value is shared by ten records, such as i =
    // 7, 1007 and 2007.
    for (int i = 0; i < kCreates; ++i) {
        nlohmann::json body{
            {"title", "Post number " + std::to_string(i)}, {"slug", "post-" + std::to_string(i)}, {"views", i % 1000}};
        if (auto made = (*engine)->create_record("posts", body); !made) {
            std::fprintf(stderr, "create: %s\n", made.error().message.c_str());
            return 1;
        }
    }
    const double create_ms = ms_since(start);
    // Dividing by 1000 turns milliseconds into seconds: 5000 ms for 10,000 creates prints 2000 a
    // second.
    std::printf("creates: %d in %.0f ms = %.0f a second\n", kCreates, create_ms, kCreates / (create_ms / 1000.0));

    // Titles holding "number 9" with views of at least 500 come from i = 900 to 999 and 9500 to
    // 9999, 600 records in all. Title as second sort key settles ties in views, such as i = 999
    // and 9999, which both have 999.
    const quorvane::api::QueryPairs query{
        {"views.gte", "500"}, {"title.like", "number 9"}, {"sort", "-views,title"}, {"perPage", "50"}, {"page", "2"}};
    std::vector<double> times;
    std::int64_t total = 0;
    for (int i = 0; i < kPages; ++i) {
        start = Clock::now();
        auto page = (*engine)->list_records("posts", query);
        // The time is taken before the result is looked at, so the error check is not part of it.
        times.push_back(ms_since(start));
        if (!page) {
            std::fprintf(stderr, "list: %s\n", page.error().message.c_str());
            return 1;
        }
        total = page->total;
    }
    std::sort(times.begin(), times.end());
    // With 100 sorted times, index 50 is the upper of the two middle values, and back() is the
    // slowest.
    std::printf("page of 50 over %lld matches: median %.2f ms, worst %.2f ms\n", static_cast<long long>(total),
                times[times.size() / 2], times.back());
    engine->reset();
    std::error_code ec;
    stdfs::remove_all(project, ec);
    return 0;
}
