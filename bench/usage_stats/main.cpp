// qv_bench_usage_stats — times, with HOME and CLAUDE_PROJECTS_DIR in a
// temporary folder holding 2,000 small transcripts in 4 folders:
//   refresh    a refresh when no transcript changed (median of 5, ms)
//   listing    the session listing of a folder of 500 transcripts whose
//              summaries are cached (median of 5, ms)
// Targets: refresh under 1 s, listing under 200 ms. Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/text.hpp"
#include "quorvane/server/claude_import/sessions.hpp"
#include "quorvane/server/stats/db.hpp"

namespace fs = std::filesystem;

namespace {

// Runs fn five times and returns the third smallest time (index 5 / 2 = 2), so one slow run does
// not move the result: 9, 3, 4, 3, 30 sorts to 3, 3, 4, 9, 30 and gives 4.
template <typename Fn>
double median_ms(Fn&& fn) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// Ends the process with status 1, so code after a failed check is never reached and may
// dereference what was checked.
void fail(const char* step) {
    std::fprintf(stderr, "%s failed\n", step);
    std::exit(1);
}

}  // namespace

int main() {
    // The process id keeps runs at the same time in separate folders, and the removal at the end
    // takes only this run's.
    const fs::path home = fs::temp_directory_path() / ("qv-bench-usage-" + std::to_string(::getpid()));
    const fs::path transcripts = home / "claude";
    const fs::path project = home / "shop";
    fs::create_directories(project);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CLAUDE_PROJECTS_DIR", transcripts.c_str(), 1);
    for (int f = 0; f < 4; ++f) {
        const fs::path folder = transcripts / ("-work-p" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 500; ++i) {
            // The temporary stream closes at the end of the statement, so each file is complete on
            // disk before anything reads it.
            std::ofstream(folder / ("s" + std::to_string(f) + "-" + std::to_string(i) + ".jsonl"))
                << R"({"type":"user","uuid":"u1","timestamp":"2025-01-01T10:00:00Z","cwd":"/work/p","message":{"role":"user","content":"hello"}})"
                << "\n"
                << R"({"type":"assistant","uuid":"a1","timestamp":"2025-01-01T10:00:05Z","message":{"id":"m1","model":"x","content":[{"type":"text","text":"hi"}],"usage":{"input_tokens":3,"output_tokens":2}}})"
                << "\n";
        }
    }
    auto conn = quorvane::server::open_analytics_db();
    // This untimed pass takes in the new transcripts, leaving the timed passes nothing to ingest.
    if (!conn || !quorvane::server::stats_ingest_transcripts(*conn)) fail("first refresh");
    const double refresh = median_ms([&] {
        auto report = quorvane::server::stats_ingest_transcripts(*conn);
        // An ingested file would mean the unchanged case was not what got timed, so the run stops
        // without printing figures.
        if (!report || report->files_ingested != 0) fail("refresh");
    });

    const fs::path folder = transcripts / "-work-p0";
    const std::string prefix = quorvane::base::utf8_lossy(folder.string());
    {
        // Untimed first listing: it saves the fresh scans for the timed runs to load. The block
        // drops its results, so each timed run loads its own.
        auto cached = quorvane::server::load_transcript_scans(project, prefix);
        auto index = quorvane::server::load_import_index(project);
        if (!cached || !index) fail("loads");
        auto described = quorvane::server::describe_transcript_sessions(folder, *index, "shop", *cached);
        if (!described || !quorvane::server::save_transcript_scans(project, described->fresh_scans))
            fail("first listing");
    }
    const double listing = median_ms([&] {
        // Both loads count towards the listing time.
        auto cached = quorvane::server::load_transcript_scans(project, prefix);
        auto index = quorvane::server::load_import_index(project);
        if (!cached || !index) fail("loads");
        auto described = quorvane::server::describe_transcript_sessions(folder, *index, "shop", *cached);
        // No fresh scans shows that the summaries came from the cache; 500 sessions shows that the
        // whole folder was listed.
        if (!described || !described->fresh_scans.empty() || described->sessions.size() != 500) fail("listing");
    });
    std::printf("%s\n", nlohmann::json{{"refresh_ms", refresh}, {"listing_ms", listing}}.dump().c_str());
    std::error_code ignored;
    // With the error code this does not throw on a failed removal, and the exit status stays 0.
    fs::remove_all(home, ignored);
    return 0;
}
