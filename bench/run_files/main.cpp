// The run-file tree of a task whose working folder holds 5,000 entries:
// 50 folders of 99 files each, two levels deep. The walk lists, stats and
// sorts every entry (folders first, Unicode lower-case names). Target: under
// 100 ms for a warm build (the file system's caches filled by a first pass).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/run_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace vizede = quorvane::vizede;

double build_ms(const std::vector<vizede::RunFileRoot>& roots, std::size_t& entries, bool& truncated) {
    const auto start = std::chrono::steady_clock::now();
    const auto tree = vizede::build_root_tree("bench", std::nullopt, roots);
    const auto stop = std::chrono::steady_clock::now();
    entries = 0;
    for (const auto& root : tree.roots) entries += root.entries.size();
    truncated = tree.truncated;
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

}  // namespace

int main() {
    quorvane::testing::TempDir dir;
    for (int d = 0; d < 50; ++d) {
        const fs::path folder = dir.path() / ("Folder-" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < 99; ++f) std::ofstream(folder / ("file-" + std::to_string(f) + ".txt")) << "x";
    }
    const std::vector<vizede::RunFileRoot> roots{{"work", "Working folder", dir.path()}};
    std::size_t entries = 0;
    bool truncated = false;
    const double cold = build_ms(roots, entries, truncated);
    double best = 1e9;
    double total = 0;
    constexpr int kRounds = 10;
    for (int i = 0; i < kRounds; ++i) {
        const double ms = build_ms(roots, entries, truncated);
        best = std::min(best, ms);
        total += ms;
    }
    std::printf(
        "run-file tree: %zu entries%s; cold %.1f ms, warm mean %.1f ms, best %.1f ms (target: under 100 ms warm)\n",
        entries, truncated ? " (truncated)" : "", cold, total / kRounds, best);
    return 0;
}
