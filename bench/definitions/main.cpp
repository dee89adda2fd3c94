// Go-to-definition for many places at once, and the cost of one-file updates.
//
//   qv_bench_definitions <index database>
//     Reads one JSON object per line from standard input, {"file": ...,
//     "line": ..., "col": ...} (the route's parameters), and prints one
//     JSON line per place: the route's answer, or null when it finds none.
//
//   qv_bench_definitions --updates <folder> <count>
//     Copies the folder into a scratch folder and builds its index cold, then, for
//     `count` of its Python, TypeScript and C files spread over the tree,
//     adds a function at the end of the file and stores it again the way the
//     watcher does (reindex_file), timing each store. Prints one JSON line
//     with the median and total wall and processor time of the stores.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/core/store/symbols.hpp"

namespace {

namespace fs = std::filesystem;

double cpu_now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int updates(const fs::path& source, std::size_t count) {
    std::string pattern = (fs::temp_directory_path() / "qv-bench-updates-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path index_dir = pattern;
    ::setenv("HOME", index_dir.c_str(), 1);
    const fs::path tree = index_dir / "tree";
    fs::copy(source, tree, fs::copy_options::recursive);
    const fs::path folder = fs::canonical(tree);
    const fs::path db = index_dir / "quorvane.db";
    if (auto built = quorvane::core::index_project(folder, db, index_dir / "fulltext"); !built) {
        std::fprintf(stderr, "%s\n", built.error().display().c_str());
        return 1;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".py" || ext == ".ts" || ext == ".c")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    auto store = quorvane::core::Store::open(db);
    auto search = quorvane::core::SearchIndex::open(index_dir / "fulltext");
    if (!store || !search || files.empty()) return 1;
    std::vector<double> walls;
    std::vector<double> cpus;
    const std::size_t step = std::max<std::size_t>(1, files.size() / std::max<std::size_t>(count, 1));
    for (std::size_t i = 0; i < files.size() && walls.size() < count; i += step) {
        const fs::path& file = files[i];
        const auto ext = file.extension();
        std::ofstream(file, std::ios::app)
            << (ext == ".py"   ? "\n\ndef bench_added(value):\n    return value\n"
                : ext == ".ts" ? "\nexport function benchAdded(v: number) { return v; }\n"
                               : "\nint bench_added(int v) { return v; }\n");
        const double cpu = cpu_now();
        const auto wall = std::chrono::steady_clock::now();
        auto stored = quorvane::core::reindex_file(file, *store, *search, quorvane::languages::language_registry(), {});
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
        cpus.push_back(cpu_now() - cpu);
        if (!stored) {
            std::fprintf(stderr, "%s\n", stored.error().display().c_str());
            return 1;
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    double wall_total = 0;
    double cpu_total = 0;
    for (std::size_t i = 0; i < walls.size(); ++i) {
        wall_total += walls[i];
        cpu_total += cpus[i];
    }
    std::cout << nlohmann::json{{"updates", walls.size()},
                                {"median_wall_ms", median(walls) * 1000},
                                {"median_cpu_ms", median(cpus) * 1000},
                                {"total_wall_s", wall_total},
                                {"total_cpu_s", cpu_total}}
                     .dump()
              << "\n";
    std::error_code ec;
    fs::remove_all(index_dir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--updates") return updates(argv[2], std::stoul(argv[3]));
    const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    if (argc != 2 || first.starts_with('-')) {
        const bool asked = first == "--help" || first == "-h";
        std::fprintf(asked ? stdout : stderr, "usage: %s <index database> | --updates <folder> <count>\n", argv[0]);
        return asked ? 0 : 2;
    }
    auto store = quorvane::core::Store::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const auto read = quorvane::base::parse_json(line);
        if (!read || !read->is_object()) {
            std::cout << "null\n";
            continue;
        }
        const nlohmann::json& place = *read;
        auto found = quorvane::core::definition_at(*store, place.value("file", std::string()), place.value("line", 0),
                                                   place.value("col", 0));
        if (!found) {
            std::fprintf(stderr, "%s\n", found.error().display().c_str());
            return 1;
        }
        std::cout << (*found ? (*found)->to_json().dump() : std::string("null")) << "\n";
    }
    return 0;
}
