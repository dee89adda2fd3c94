// Removed files on a copy of an index: the rows' side of a watcher batch.
// Copies INDEX_DB (checkpointed: its log is not copied) aside for each
// round, makes what the server reads ahead once an index is quiet, then
// removes the files listed (one stored path a line) as the watcher's
// groups do: 64 files a transaction, the relations that pointed into them
// held and chosen again at the group's end, no checkpoint until the end.
// Prints one JSON line a round: the thread's processor time in the rows'
// removal, the choice and the commits, and the wall; then the processor
// time of reading the namesake lists of the files' relations' names on a
// fresh open (what a return of the files reads first); then the medians.
// The thread's processor time is the figure to compare on a loaded
// machine; the full-text documents are not part of it. With `ahead`, the
// choice of every group but the last is made on the pool over a reader's
// snapshot of its commit and written by the next group (RelinksAhead), as
// the watcher makes it: the choice's figure is then the writer's share (the
// targets written, those chosen again, the last group's choice).
//
//   qv_bench_removals INDEX_DB PATHS [rounds=3] [ahead]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "store/relinks_ahead.hpp"
#include "store/stored_targets.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kGroup = 64;

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool check(const quorvane::Status& status, const char* what) {
    if (status) return true;
    std::fprintf(stderr, "%s failed: %s\n", what, status.error().display().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INDEX_DB PATHS [rounds]\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const bool ahead = argc > 4 && std::string(argv[4]) == "ahead";
    std::vector<std::string> paths;
    {
        std::ifstream in(argv[2]);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) paths.push_back(line);
        }
    }
    // The copy's folder also takes what the store opens beside its index.
    const fs::path folder = fs::temp_directory_path() / ("qv-bench-removals-" + std::to_string(::getpid()));
    const fs::path copy = folder / "quorvane.db";
    const auto remove_copy = [&] { fs::remove_all(folder); };
    std::vector<double> rows_ms, choice_ms, commit_ms, wall_ms;
    for (int round = 0; round < rounds; ++round) {
        remove_copy();
        fs::create_directories(folder);
        fs::copy_file(source, copy);
        auto opened = quorvane::core::Store::open(copy);
        if (!opened) {
            std::fprintf(stderr, "open failed: %s\n", opened.error().display().c_str());
            return 1;
        }
        quorvane::core::Store& store = *opened;
        auto& conn = store.connection();
        // The watcher's group: a wide page cache, no checkpoint until the end.
        if (!check(conn.exec("PRAGMA cache_size = -131072"), "cache") ||
            !check(conn.exec("PRAGMA wal_autocheckpoint = 0"), "checkpoint")) {
            return 1;
        }
        // What the server reads ahead once the index is quiet after a build.
        if (auto ticket = store.waiting_relations_ticket(); !ticket) {
            std::fprintf(stderr, "ticket failed: %s\n", ticket.error().display().c_str());
            return 1;
        }
        double rows = 0, choice = 0, commit = 0, waited = 0;
        quorvane::core::detail::RelinksAhead relinks;
        const auto wall0 = Clock::now();
        for (std::size_t begin = 0; begin < paths.size(); begin += kGroup) {
            double at = thread_cpu_ms();
            if (!check(conn.exec("BEGIN IMMEDIATE"), "begin")) return 1;
            store.hold_relinks();
            for (std::size_t i = begin; i < std::min(paths.size(), begin + kGroup); ++i) {
                if (!check(store.delete_file(paths[i]), "delete")) return 1;
            }
            double now = thread_cpu_ms();
            rows += now - at;
            at = now;
            const auto waited0 = Clock::now();
            if (!check(relinks.apply(store), "the choice ahead")) return 1;
            waited += std::chrono::duration<double, std::milli>(Clock::now() - waited0).count();
            std::vector<std::int64_t> held;
            if (ahead && begin + kGroup < paths.size() && relinks.can_start(store)) {
                held = store.take_held_relinks();
            } else if (!check(store.relink_held_relations(), "choice")) {
                return 1;
            }
            store.drop_held_relinks();
            now = thread_cpu_ms();
            choice += now - at;
            at = now;
            if (!check(conn.exec("COMMIT"), "commit")) return 1;
            relinks.settled();
            if (!held.empty() && !relinks.start(store, std::move(held))) {
                std::fprintf(stderr, "the choice ahead did not start\n");
                return 1;
            }
            commit += thread_cpu_ms() - at;
        }
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
        rows_ms.push_back(rows);
        choice_ms.push_back(choice);
        commit_ms.push_back(commit);
        wall_ms.push_back(wall);
        std::printf("%s\n", nlohmann::json({{"round", round + 1},
                                            {"ahead", ahead},
                                            {"apply_wall_ms", waited},
                                            {"files", paths.size()},
                                            {"rows_cpu_ms", rows},
                                            {"choice_cpu_ms", choice},
                                            {"commit_cpu_ms", commit},
                                            {"wall_ms", wall}})
                                .dump()
                                .c_str());
    }
    // The namesake lists a return of the files reads first: those of their
    // relations' names (a build keeps none), read on a fresh open.
    std::vector<double> lists_ms;
    std::size_t names = 0, candidates = 0;
    for (int round = 0; round < rounds; ++round) {
        remove_copy();
        fs::create_directories(folder);
        fs::copy_file(source, copy);
        auto opened = quorvane::core::Store::open(copy);
        if (!opened) return 1;
        quorvane::core::Store& store = *opened;
        if (auto ticket = store.waiting_relations_ticket(); !ticket) return 1;
        std::vector<std::string> wanted;
        {
            auto stmt = store.connection().prepare(
                "SELECT DISTINCT r.target_name FROM relations r JOIN symbols s ON s.id = r.source_id "
                "JOIN files f ON f.id = s.file_id WHERE f.path IN (SELECT value FROM json_each(?1)) "
                "AND r.kind <> 'imports' AND r.target_name IS NOT NULL");
            if (!stmt || !stmt->bind(1, nlohmann::json(paths).dump())) return 1;
            while (true) {
                auto row = stmt->step();
                if (!row) return 1;
                if (!*row) break;
                wanted.push_back(stmt->column<std::string>(0));
            }
        }
        const double at = thread_cpu_ms();
        quorvane::core::detail::StoredTargets targets(store);
        candidates = 0;
        for (const std::string& name : wanted) candidates += targets.symbols_named(name).size();
        if (!check(targets.take_failure(), "lists")) return 1;
        lists_ms.push_back(thread_cpu_ms() - at);
        names = wanted.size();
    }
    std::printf("%s\n", nlohmann::json(
                            {{"names", names}, {"candidates", candidates}, {"median_lists_cpu_ms", median(lists_ms)}})
                            .dump()
                            .c_str());
    remove_copy();
    std::printf("%s\n", nlohmann::json({{"median_rows_cpu_ms", median(rows_ms)},
                                        {"median_choice_cpu_ms", median(choice_ms)},
                                        {"median_commit_cpu_ms", median(commit_ms)},
                                        {"median_wall_ms", median(wall_ms)}})
                            .dump()
                            .c_str());
    return 0;
}
