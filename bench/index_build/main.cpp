// Index build timing.
//
//   qv_bench_index_build <folder> [index folder]
//     Builds (or refreshes) the index of a folder and prints one JSON line
//     with the files found and written, the symbols in the index, the wall
//     and processor time and the peak resident memory. Without an index
//     folder a fresh one is made and removed afterwards (a cold build); give
//     the same index folder twice to time a no-change rebuild.
//
//   qv_bench_index_build --versus-ctags <folder> [runs (default 5)] [other program]
//     Runs universal-ctags over the folder (the languages the index parses,
//     tags to a scratch file: ctags truncates its tag file when it ends,
//     which /dev/null refuses) and a cold build, each as a child process of its
//     own, one after the other, `runs` times; prints one JSON line per run
//     with the load average at its start, both wall and processor times (user
//     + system, of the child and all its threads) and peak memories, and their
//     ratios, then the medians. Ratios are taken within a run, so machine load
//     that comes and goes hits both sides. With another program (this bench
//     built from other code), each run also times a cold build by it, before
//     or after this one's in turns, and gives its ratios as `other_*`.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/allocator.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/core/index/indexer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCtagsLanguages = "--languages=C,C++,C#,Python,Go,Rust,JavaScript,TypeScript,CSS,HTML";

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double cpu_seconds(const rusage& usage) { return seconds(usage.ru_utime) + seconds(usage.ru_stime); }

std::optional<fs::path> make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "qv-bench-index-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    return fs::path(pattern);
}

// One index build in this process; prints its JSON line.
int build_once(const fs::path& folder, const std::optional<fs::path>& given_index_dir) {
    fs::path index_dir;
    if (given_index_dir) {
        index_dir = *given_index_dir;
        fs::create_directories(index_dir);
    } else {
        auto made = make_temp_dir();
        if (!made) return 1;
        index_dir = *made;
    }
    // The server's allocator settings, so the memory peak is the server's.
    quorvane::base::configure_allocator();
    quorvane::base::keep_releasing_free_memory();
    // The user-wide state database lives under HOME; keep it beside the index.
    ::setenv("HOME", index_dir.c_str(), 1);
    // The build's own account of its times, on standard error.
    quorvane::base::LogOptions log;
    log.filter = "info,quorvane_core::indexer::pipeline=debug";
    (void)quorvane::base::init_logging(log);

    const auto started = Clock::now();
    auto stats = quorvane::core::index_project(folder, index_dir / "quorvane.db", index_dir / "fulltext");
    const auto wall = Clock::now() - started;
    if (!stats) {
        std::fprintf(stderr, "index build failed: %s\n", stats.error().display().c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::int64_t symbols = 0;
    // A reader's small page cache, as the server's routes count: the writer's
    // memory map would bring the counted index's pages into this process
    // after the build, and its peak (which --versus-ctags reads) with them.
    if (auto store = quorvane::core::Store::open_reader(index_dir / "quorvane.db", nullptr)) {
        if (auto counts = store->counts()) symbols = counts->symbol_count;
    }
    nlohmann::ordered_json line{
        {"files", stats->files_found},
        {"files_indexed", stats->files_indexed},
        {"symbols", symbols},
        {"relations_extracted", stats->relations_extracted},
        {"wall_ms", std::chrono::duration<double, std::milli>(wall).count()},
        {"cpu_ms", cpu_seconds(usage) * 1000.0},
        {"peak_rss_kb", usage.ru_maxrss},
    };
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    if (!given_index_dir) fs::remove_all(index_dir);
    return 0;
}

struct ChildTimes {
    double wall_s = 0;
    double cpu_s = 0;
    long peak_rss_kb = 0;
};

// Runs argv as a child with its output to /dev/null (or kept, with
// `keep_output`) and measures it.
std::optional<ChildTimes> run_child(const std::vector<std::string>& args, bool keep_output) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!keep_output) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto started = Clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    const auto wall = Clock::now() - started;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        return std::nullopt;
    }
    return ChildTimes{std::chrono::duration<double>(wall).count(), cpu_seconds(usage), usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

// The one-minute load average, or -1 when unknown.
double load_average() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}

int versus_ctags(const std::string& self, const fs::path& folder, int runs, const std::optional<std::string>& other) {
    std::vector<double> wall_ratios;
    std::vector<double> cpu_ratios;
    std::vector<double> ctags_walls;
    std::vector<double> ctags_cpus;
    std::vector<double> build_walls;
    std::vector<double> build_cpus;
    std::vector<double> memory_ratios;
    std::vector<double> other_wall_ratios;
    std::vector<double> other_memory_ratios;
    const auto tags_dir = make_temp_dir();
    if (!tags_dir) return 1;
    const std::string tags_file = (*tags_dir / "tags").string();
    for (int run = 1; run <= runs; ++run) {
        const double load = load_average();
        const auto ctags = run_child({"ctags", "-R", "-f", tags_file, kCtagsLanguages, folder.string()}, false);
        std::error_code ignored;
        fs::remove(tags_file, ignored);
        if (!ctags) return 1;
        std::optional<ChildTimes> build;
        std::optional<ChildTimes> other_build;
        // The two builds take turns at going first.
        const bool other_first = other && run % 2 == 0;
        if (other_first && !(other_build = run_child({*other, folder.string()}, false))) return 1;
        if (!(build = run_child({self, folder.string()}, false))) return 1;
        if (other && !other_first && !(other_build = run_child({*other, folder.string()}, false))) return 1;
        const double wall_ratio = build->wall_s / ctags->wall_s;
        const double cpu_ratio = build->cpu_s / ctags->cpu_s;
        const double memory_ratio =
            static_cast<double>(build->peak_rss_kb) / static_cast<double>(std::max(ctags->peak_rss_kb, 1L));
        memory_ratios.push_back(memory_ratio);
        wall_ratios.push_back(wall_ratio);
        cpu_ratios.push_back(cpu_ratio);
        ctags_walls.push_back(ctags->wall_s);
        ctags_cpus.push_back(ctags->cpu_s);
        build_walls.push_back(build->wall_s);
        build_cpus.push_back(build->cpu_s);
        nlohmann::ordered_json line{
            {"run", run},
            {"load", load},
            {"ctags_wall_s", round3(ctags->wall_s)},
            {"ctags_cpu_s", round3(ctags->cpu_s)},
            {"build_wall_s", round3(build->wall_s)},
            {"build_cpu_s", round3(build->cpu_s)},
            {"wall_ratio", round3(wall_ratio)},
            {"cpu_ratio", round3(cpu_ratio)},
            {"ctags_peak_rss_kb", ctags->peak_rss_kb},
            {"build_peak_rss_kb", build->peak_rss_kb},
            {"memory_ratio", round3(memory_ratio)},
        };
        if (other_build) {
            const double other_wall = other_build->wall_s / ctags->wall_s;
            const double other_memory =
                static_cast<double>(other_build->peak_rss_kb) / static_cast<double>(std::max(ctags->peak_rss_kb, 1L));
            other_wall_ratios.push_back(other_wall);
            other_memory_ratios.push_back(other_memory);
            line["other_first"] = other_first;
            line["other_wall_s"] = round3(other_build->wall_s);
            line["other_cpu_s"] = round3(other_build->cpu_s);
            line["other_wall_ratio"] = round3(other_wall);
            line["other_peak_rss_kb"] = other_build->peak_rss_kb;
            line["other_memory_ratio"] = round3(other_memory);
        }
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }
    nlohmann::ordered_json summary{
        {"runs", runs},
        {"median_ctags_wall_s", round3(median(ctags_walls))},
        {"median_ctags_cpu_s", round3(median(ctags_cpus))},
        {"median_build_wall_s", round3(median(build_walls))},
        {"median_build_cpu_s", round3(median(build_cpus))},
        {"median_wall_ratio", round3(median(wall_ratios))},
        {"median_cpu_ratio", round3(median(cpu_ratios))},
        {"median_memory_ratio", round3(median(memory_ratios))},
    };
    if (!other_wall_ratios.empty()) {
        summary["median_other_wall_ratio"] = round3(median(other_wall_ratios));
        summary["median_other_memory_ratio"] = round3(median(other_memory_ratios));
    }
    std::printf("%s\n", summary.dump().c_str());
    std::error_code ignored;
    fs::remove_all(*tags_dir, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--versus-ctags") {
        const int runs = argc >= 4 ? std::atoi(argv[3]) : 5;
        if (runs < 1) {
            std::fprintf(stderr, "runs must be at least 1\n");
            return 2;
        }
        // The child is this program, found the way it was started.
        const std::string self = fs::canonical("/proc/self/exe").string();
        return versus_ctags(self, argv[2], runs, argc >= 5 ? std::optional<std::string>(argv[4]) : std::nullopt);
    }
    // A folder that does not exist is filled with the generated tree: an
    // option taken for one would write 20,000 files under its name.
    const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    if (argc < 2 || first.starts_with('-')) {
        std::fprintf(first == "--help" || first == "-h" ? stdout : stderr,
                     "usage: %s <folder> [index folder]\n"
                     "       %s --versus-ctags <folder> [runs] [other program]\n",
                     argv[0], argv[0]);
        return first == "--help" || first == "-h" ? 0 : 2;
    }
    return build_once(argv[1], argc >= 3 ? std::optional<fs::path>(argv[2]) : std::nullopt);
}
