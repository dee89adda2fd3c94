#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>

#include <quorvane/testing/temp_dir.hpp>

#include <chrono>
#include <algorithm>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/core/watch/watcher.hpp"

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Collects what the watcher delivers until `until` or `deadline`.
struct Collected {
    std::set<std::string> settled;
    std::set<std::string> continuing;
    std::vector<std::string> errors;
};

Collected collect(FileWatcher& watcher, std::chrono::milliseconds deadline,
                  const std::function<bool(const Collected&)>& until = {}) {
    Collected out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        WatchMessage message;
        const auto r = watcher.receive(message, 50ms);
        if (r == FileWatcher::Receive::Closed) break;
        if (r != FileWatcher::Receive::Message) continue;
        if (auto* e = std::get_if<Error>(&message)) {
            out.errors.push_back(e->message);
            continue;
        }
        if (std::holds_alternative<WatchEventsLost>(message)) continue;
        for (const auto& c : std::get<std::vector<WatchChange>>(message)) {
            (c.kind == ChangeKind::Settled ? out.settled : out.continuing).insert(c.path.string());
        }
        if (until && until(out)) break;
    }
    return out;
}

auto has(const std::string& path) {
    return [path](const Collected& c) { return c.settled.contains(path); };
}

class FileWatcherTest : public ::testing::Test {
protected:
    std::unique_ptr<FileWatcher> start() {
        auto watcher = create_watcher(dir_.path(), std::make_shared<fs::WatchPathFilter>(dir_.path()));
        EXPECT_TRUE(watcher) << display(watcher.error());
        return watcher ? std::move(*watcher) : nullptr;
    }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
    TempDir dir_;
};

TEST_F(FileWatcherTest, NewFileArrivesSettledWhileIgnoredFoldersHaveNoWatch) {
    dir_.write("node_modules/pkg/x.js", "x\n");
    dir_.write("src/a.rs", "fn a() {}\n");
    auto watcher = start();
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->is_watching(dir_.path()));
    EXPECT_TRUE(watcher->is_watching(dir_ / "src"));
    EXPECT_FALSE(watcher->is_watching(dir_ / "node_modules"));
    EXPECT_FALSE(watcher->is_watching(dir_ / "node_modules/pkg"));

    dir_.write("node_modules/pkg/x.js", "changed\n");
    dir_.write("new.rs", "fn main() {}\n");
    const auto got = collect(*watcher, 2s, has((dir_ / "new.rs").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "new.rs").string()));
    for (const auto& p : got.settled) EXPECT_EQ(p.find("node_modules"), std::string::npos) << p;
}

TEST_F(FileWatcherTest, NewAndMovedFoldersAreFollowed) {
    dir_.write("src/a.rs", "fn a() {}\n");
    auto watcher = start();
    ASSERT_TRUE(watcher);

    std::filesystem::create_directories(dir_ / "fresh/deeper");
    auto got = collect(*watcher, 2s, has((dir_ / "fresh").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "fresh").string()));
    EXPECT_TRUE(watcher->is_watching(dir_ / "fresh/deeper"));
    dir_.write("fresh/deeper/b.rs", "fn b() {}\n");
    got = collect(*watcher, 2s, has((dir_ / "fresh/deeper/b.rs").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "fresh/deeper/b.rs").string()));

    std::filesystem::rename(dir_ / "src", dir_ / "lib");
    got = collect(*watcher, 2s, [&](const Collected& c) {
        return c.settled.contains((dir_ / "src").string()) && c.settled.contains((dir_ / "lib").string());
    });
    EXPECT_TRUE(got.settled.contains((dir_ / "src").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "lib").string()));
    EXPECT_FALSE(watcher->is_watching(dir_ / "src"));
    EXPECT_TRUE(watcher->is_watching(dir_ / "lib"));
    dir_.write("lib/c.rs", "fn c() {}\n");
    got = collect(*watcher, 2s, has((dir_ / "lib/c.rs").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "lib/c.rs").string()));

    // A folder created under an ignored name gets no watch.
    std::filesystem::create_directories(dir_ / "target/debug");
    collect(*watcher, 1s, has((dir_ / "target").string()));
    EXPECT_FALSE(watcher->is_watching(dir_ / "target"));
}

TEST_F(FileWatcherTest, AFileThatKeepsChangingIsReportedContinuingThenSettled) {
    auto watcher = start();
    ASSERT_TRUE(watcher);
    const auto path = (dir_ / "busy.log").string();
    // The writer keeps the file busy (a write every 20 ms, far inside the
    // debounce time even on a loaded machine) until the watcher has called it
    // continuing; then the file goes quiet and must settle.
    std::atomic<bool> quiet{false};
    std::thread writer([&] {
        for (int i = 0; !quiet.load(); ++i) {
            dir_.write("busy.log", std::to_string(i));
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto busy = collect(*watcher, 20s, [&](const Collected& c) { return c.continuing.contains(path); });
    quiet = true;
    writer.join();
    EXPECT_TRUE(busy.continuing.contains(path));
    const auto later = collect(*watcher, 10s, has(path));
    EXPECT_TRUE(later.settled.contains(path));
}

TEST_F(FileWatcherTest, UnignoredFolderIsWatchedAndReported) {
    std::filesystem::create_directories(dir_ / ".git");
    dir_.write(".gitignore", "gen/\n");
    dir_.write("gen/g.rs", "fn g() {}\n");
    auto watcher = start();
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->is_watching(dir_ / "gen"));

    dir_.write(".gitignore", "# nothing ignored now\n");
    const auto got = collect(*watcher, 3s, has((dir_ / "gen").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / ".gitignore").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "gen").string()));
    EXPECT_TRUE(watcher->is_watching(dir_ / "gen"));
}

TEST_F(FileWatcherTest, InfoExcludeChangesAreSeen) {
    dir_.write(".git/info/exclude", "gen/\n");
    dir_.write("gen/g.rs", "fn g() {}\n");
    auto watcher = start();
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->is_watching(dir_ / "gen"));
    EXPECT_TRUE(watcher->is_watching(dir_ / ".git/info"));
    EXPECT_FALSE(watcher->is_watching(dir_ / ".git"));

    dir_.write(".git/info/exclude", "\n");
    const auto got = collect(*watcher, 3s, has((dir_ / "gen").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / ".git/info/exclude").string()));
    EXPECT_TRUE(got.settled.contains((dir_ / "gen").string()));
    EXPECT_TRUE(watcher->is_watching(dir_ / "gen"));
}

TEST_F(FileWatcherTest, RemovingTheRootIsToldAndEndsTheWatcher) {
    const auto root = dir_ / "project";
    dir_.write("project/a.rs", "fn a() {}\n");
    auto watcher = create_watcher(root);
    ASSERT_TRUE(watcher);
    std::filesystem::remove_all(root);
    const auto got = collect(**watcher, 2s, [](const Collected& c) { return !c.errors.empty(); });
    ASSERT_FALSE(got.errors.empty());
    EXPECT_NE(got.errors[0].find("was removed or moved"), std::string::npos) << got.errors[0];
    EXPECT_FALSE(got.settled.contains(root.string()));
    WatchMessage message;
    EXPECT_EQ((*watcher)->receive(message, 1s), FileWatcher::Receive::Closed);
}

// Lost events (an overflowed queue, asked for directly here: a full queue
// cannot be produced on demand) are told to the reader, whose catch-up with
// the index's files reports what the index does not hold, whatever the
// files' times.
TEST_F(FileWatcherTest, LostEventsAreToldAndTheCatchUpReportsWhatTheIndexLacks) {
    dir_.write("a/old.rs", "fn o() {}\n");
    dir_.write("a/kept.rs", "fn k() {}\n");
    dir_.write("a/b/new.rs", "fn n() {}\n");
    dir_.write("node_modules/m/recent.js", "m\n");
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(dir_ / "a/old.rs", long_ago);
    std::filesystem::last_write_time(dir_ / "a/kept.rs", long_ago);
    auto watcher = start();
    ASSERT_TRUE(watcher);
    watcher->resync();
    std::optional<WatchEventsLost> lost;
    for (int i = 0; i < 40 && !lost; ++i) {
        WatchMessage message;
        if (watcher->receive(message, 50ms) != FileWatcher::Receive::Message) continue;
        if (auto* told = std::get_if<WatchEventsLost>(&message)) lost = *told;
    }
    ASSERT_TRUE(lost) << "the lost events were not told";
    // The index holds kept.rs as it is and a file that is gone since.
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(long_ago));
    std::unordered_map<std::string, FileWatcher::IndexedFile> indexed;
    const auto kept_bytes = base::read_file(dir_ / "a/kept.rs");
    ASSERT_TRUE(kept_bytes);
    indexed[(dir_ / "a/kept.rs").string()] = {second.time_since_epoch().count(), base::blake3_hex(*kept_bytes)};
    indexed[(dir_ / "a/gone.rs").string()] = {second.time_since_epoch().count(), ""};
    watcher->catch_up(lost->recheck, indexed);
    const auto got = collect(*watcher, 2s, [&](const Collected& c) {
        return c.settled.contains((dir_ / "a/old.rs").string()) && c.settled.contains((dir_ / "a/b/new.rs").string()) &&
               c.settled.contains((dir_ / "a/gone.rs").string());
    });
    EXPECT_TRUE(got.errors.empty());
    for (const char* reported : {"a/old.rs", "a/b/new.rs", "a/gone.rs"})
        EXPECT_TRUE(got.settled.contains((dir_ / reported).string())) << reported;
    EXPECT_FALSE(got.settled.contains((dir_ / "a/kept.rs").string()));
    for (const auto& p : got.settled) EXPECT_EQ(p.find("node_modules"), std::string::npos) << p;
    // Watching goes on afterwards.
    dir_.write("a/b/later.rs", "fn l() {}\n");
    EXPECT_TRUE(collect(*watcher, 2s, has((dir_ / "a/b/later.rs").string()))
                    .settled.contains((dir_ / "a/b/later.rs").string()));
}

// A run that stops (a restart after a rebuild, another project opened) hands
// what it saw change and had not delivered to the next run, whose catch-up
// reports it even where the index's second and bytes say nothing moved: a
// file renamed over another of the same size and times.
TEST_F(FileWatcherTest, AStoppedWatcherHandsItsUndeliveredChangesToTheNextCatchUp) {
    dir_.write("a/kept.rs", "fn k() {}\n");
    dir_.write("a/over.rs", "fn o() {}\n");
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(dir_ / "a/kept.rs", long_ago);
    std::filesystem::last_write_time(dir_ / "a/over.rs", long_ago);
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(long_ago));
    const auto kept_bytes = base::read_file(dir_ / "a/kept.rs");
    ASSERT_TRUE(kept_bytes);
    auto first = start();
    ASSERT_TRUE(first);
    const auto renamed_at = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    std::filesystem::rename(dir_ / "a/over.rs", dir_ / "a/kept.rs");
    std::vector<std::filesystem::path> carried = first->stop();
    first.reset();
    for (const char* moved : {"a/over.rs", "a/kept.rs"}) {
        EXPECT_NE(std::find(carried.begin(), carried.end(), dir_ / moved), carried.end()) << moved;
    }

    // The index still holds kept.rs with the second and bytes of the one
    // now gone, the same size. The next run reports it from what was carried;
    // and so does a catch-up that has nothing carried (the rename fell
    // between two runs' watches), by the file's status change.
    std::unordered_map<std::string, FileWatcher::IndexedFile> indexed;
    indexed[(dir_ / "a/kept.rs").string()] = {second.time_since_epoch().count(), base::blake3_hex(*kept_bytes)};
    carried.push_back(dir_.path().parent_path() / "elsewhere.rs");
    for (const bool carry : {true, false}) {
        SCOPED_TRACE(carry ? "carried" : "between two runs");
        auto next = start();
        ASSERT_TRUE(next);
        next->catch_up(carry ? std::filesystem::file_time_type::clock::now() : renamed_at, indexed,
                       carry ? carried : std::vector<std::filesystem::path>{});
        const auto got = collect(*next, 2s, has((dir_ / "a/kept.rs").string()));
        EXPECT_TRUE(got.settled.contains((dir_ / "a/kept.rs").string()));
        for (const auto& p : got.settled) EXPECT_TRUE(p.starts_with(dir_.path().string() + "/")) << p;
    }
}

// A folder and a link to an outside folder with the same sub-folders trade
// places (RENAME_EXCHANGE) while the watcher starts, while it runs and
// handles the folder's moves, or while it catches up (as after lost events),
// and files are written in the outside folder meanwhile: the watcher never
// walks or watches the outside folder, so none of them is ever reported.
TEST_F(FileWatcherTest, AFolderSwappedForALinkToOutsideIsNeverWatched) {
    TempDir outside;
    constexpr int kSubs = 16;
    for (int i = 0; i < kSubs; ++i) {
        dir_.write("x/s" + std::to_string(i) + "/keep.rs", "fn k() {}\n");
        outside.write("s" + std::to_string(i) + "/o.rs", "fn o() {}\n");
    }
    std::filesystem::create_directory_symlink(outside.path(), dir_ / "xl");
    const auto x = (dir_ / "x").string();
    const auto xl = (dir_ / "xl").string();
    auto exchange = [&] { return ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, xl.c_str(), RENAME_EXCHANGE) == 0; };

    enum class When { Starting, Running, Rescanning };
    struct Case {
        const char* name;
        When when;
    };
    for (const Case c :
         {Case{"while the watcher starts", When::Starting}, Case{"while the watcher runs", When::Running},
          Case{"while the watcher rescans", When::Rescanning}}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const auto tag = std::to_string(round) + std::to_string(static_cast<int>(c.when));
            std::atomic<int> swaps{0};
            // The swapper trades places a bounded number of times, slowly enough
            // for the watcher to handle each move while the next one happens;
            // the writer keeps writing outside until the swapper is done.
            auto swap = [&] {
                for (int i = 0; i < 400; ++i) {
                    if (exchange()) ++swaps;
                    for (int spin = 0; spin < 2000; ++spin) std::this_thread::yield();
                }
                swaps = -1;
            };
            auto write_outside = [&] {
                for (int i = 0; swaps.load() >= 0; ++i)
                    outside.write("s" + std::to_string(i % kSubs) + "/leak" + tag + ".rs", std::to_string(i));
            };
            std::unique_ptr<FileWatcher> watcher;
            std::thread swapper;
            std::thread writer;
            if (c.when == When::Starting) {
                swapper = std::thread(swap);
                writer = std::thread(write_outside);
                while (swaps.load() >= 0 && swaps.load() < 2) std::this_thread::yield();
                watcher = start();
            } else {
                watcher = start();
                ASSERT_TRUE(watcher);
                swapper = std::thread(swap);
                writer = std::thread(write_outside);
                while (c.when == When::Rescanning && swaps.load() >= 0) {
                    watcher->catch_up(std::filesystem::file_time_type::clock::now(), {});
                    std::this_thread::yield();
                }
            }
            swapper.join();
            writer.join();
            ASSERT_TRUE(watcher);
            if (std::filesystem::is_symlink(dir_ / "x")) {
                ASSERT_TRUE(exchange());
            }
            const auto marker = dir_.write("marker" + tag + ".rs", "m\n");
            const auto got = collect(*watcher, 30s, has(marker.string()));
            EXPECT_TRUE(got.settled.contains(marker.string()));
            std::vector<std::string> outside_files;
            for (const auto* seen : {&got.settled, &got.continuing})
                std::ranges::copy_if(*seen, std::back_inserter(outside_files),
                                     [](const std::string& p) { return p.find("/leak") != std::string::npos; });
            EXPECT_TRUE(outside_files.empty())
                << outside_files.size() << " outside files reported, first as " << outside_files.front();
        }
    }
}

TEST_F(FileWatcherTest, MissingRootFailsToWatch) {
    auto watcher = create_watcher(dir_ / "missing");
    ASSERT_FALSE(watcher);
    EXPECT_EQ(watcher.error().kind, Error::Kind::Other);
    EXPECT_TRUE(watcher.error().message.starts_with("Failed to watch directory: ")) << watcher.error().message;
}

}  // namespace
}  // namespace quorvane::core
