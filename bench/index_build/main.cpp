// Index build timing: builds (or refreshes) the index of a folder and prints
// one JSON line with the files found and written, the symbols in the index,
// the wall time and the process's peak resident memory.
//
//   qv_bench_index_build <folder> [index folder]
//
// Without an index folder a fresh one is made and removed afterwards (a cold
// build). Give the same index folder twice to time a no-change rebuild.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/core/index/indexer.hpp"

namespace {

namespace fs = std::filesystem;

long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [index folder]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const bool temporary = argc < 3;
    fs::path index_dir;
    if (temporary) {
        std::string pattern = (fs::temp_directory_path() / "qv-bench-index-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        index_dir = pattern;
    } else {
        index_dir = argv[2];
        fs::create_directories(index_dir);
    }
    // The user-wide state database lives under HOME; keep it beside the index.
    ::setenv("HOME", index_dir.c_str(), 1);

    const auto started = std::chrono::steady_clock::now();
    auto stats = quorvane::core::index_project(folder, index_dir / "quorvane.db", index_dir / "fulltext");
    const auto wall = std::chrono::steady_clock::now() - started;
    if (!stats) {
        std::fprintf(stderr, "index build failed: %s\n", stats.error().display().c_str());
        return 1;
    }
    std::int64_t symbols = 0;
    if (auto store = quorvane::core::Store::open(index_dir / "quorvane.db")) {
        if (auto counts = store->counts()) symbols = counts->symbol_count;
    }
    nlohmann::ordered_json line{
        {"files", stats->files_found},
        {"files_indexed", stats->files_indexed},
        {"symbols", symbols},
        {"relations_extracted", stats->relations_extracted},
        {"wall_ms", std::chrono::duration<double, std::milli>(wall).count()},
        {"peak_rss_kb", peak_rss_kb()},
    };
    std::printf("%s\n", line.dump().c_str());
    if (temporary) fs::remove_all(index_dir);
    return 0;
}
