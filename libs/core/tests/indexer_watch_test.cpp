// The watcher running with the index build's real writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/testing/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/store/symbols.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

template <typename T>
T ok(Result<T> result) {
    EXPECT_TRUE(result) << display(result.error());
    return std::move(*result);
}

class IndexWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        project_.write("a.rs", "fn alpha() {}\n");
        project_.write("node_modules/x.js", "function x() {}\n");
        root_ = stdfs::canonical(project_.path());
        ok(index_project(root_, ok(index_db_path(root_)), ok(search_index_dir(root_))));
        lock_ = std::make_shared<StoreLock>(ok(Store::open(ok(index_db_path(root_)))));
        receiver_ = bus_->subscribe();
    }
    void TearDown() override { thread_ = {}; }

    void start() {
        thread_ = std::jthread([this](std::stop_token stop) {
            watch_project(
                root_, [] { return stdfs::path(); }, generation_, *lock_, *bus_, open_watch_run(), stop);
        });
        ASSERT_FALSE(events_until(30s, [](const CoreEvent& e) { return e.get_if<events::WatchStarted>(); }).empty());
    }

    // Events until one satisfies `done` or the time is up.
    std::vector<CoreEvent> events_until(std::chrono::milliseconds limit,
                                        const std::function<bool(const CoreEvent&)>& done = {}) {
        std::vector<CoreEvent> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto r = receiver_.recv_for(50ms);
            if (!r.is_event()) continue;
            out.push_back(*r.event);
            if (done && done(out.back())) break;
        }
        return out;
    }

    std::vector<std::string> search_paths(const std::string& query) {
        SearchIndex search = ok(SearchIndex::open(ok(search_index_dir(root_))));
        std::vector<std::string> out;
        for (const auto& hit : ok(search.search(query, 10))) out.push_back(strip_project_root(hit.path, root_));
        return out;
    }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
    TempDir project_;
    stdfs::path root_;
    std::shared_ptr<EventBus> bus_ = std::make_shared<EventBus>();
    EventReceiver receiver_;
    std::shared_ptr<StoreLock> lock_;
    std::atomic<std::uint64_t> generation_{0};
    std::jthread thread_;
};

TEST_F(IndexWatchTest, ANewFileIsIndexedAndSkippedFoldersStaySilent) {
    start();
    project_.write("node_modules/y.js", "function y() {}\n");
    EXPECT_THAT(events_until(1200ms), IsEmpty());

    project_.write("new.rs", "fn fresh() { alpha(); }\n");
    const auto seen = events_until(30s, [](const CoreEvent& e) { return e.get_if<events::WatchFileReindexed>(); });
    std::vector<std::string> kinds;
    for (const auto& e : seen) kinds.emplace_back(e.type_name());
    EXPECT_THAT(kinds, ElementsAre("FileChanged", "StoreFileUpserted", "WatchFileReindexed"));
    ASSERT_EQ(seen.size(), 3u);
    const auto* changed = seen[0].get_if<events::FileChanged>();
    EXPECT_EQ(changed->path, "new.rs");
    EXPECT_EQ(changed->kind, FileChangeKind::Created);
    const auto* reindexed = seen[2].get_if<events::WatchFileReindexed>();
    EXPECT_EQ(reindexed->kind, FileChangeKind::Created);
    EXPECT_EQ(reindexed->symbols_count, 1u);

    // The rows and the full-text document are those of the real writers.
    {
        auto guard = lock_store(*lock_);
        const auto row = ok(guard->get_file(path_text(root_ / "new.rs")));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->language, std::optional<std::string>("rust"));
        EXPECT_EQ(ok(symbols_of_file(*guard, row->id)).size(), 1u);
    }
    EXPECT_THAT(search_paths("fresh"), ElementsAre("new.rs"));

    stdfs::remove(root_ / "new.rs");
    const auto removed = events_until(30s, [](const CoreEvent& e) { return e.get_if<events::StoreFileRemoved>(); });
    ASSERT_FALSE(removed.empty());
    EXPECT_EQ(removed.back().get_if<events::StoreFileRemoved>()->path, "new.rs");
    EXPECT_THAT(search_paths("fresh"), IsEmpty());
}

TEST_F(IndexWatchTest, ManyFilesOfOneBatchAreEachSearchableWhenReported) {
    start();
    SearchIndex search = ok(SearchIndex::open(ok(search_index_dir(root_))));
    // Writes the files with a word each and waits for all of them to be
    // reported; every tenth is looked up as its event arrives (each of them
    // would keep the reader from the events for too long).
    constexpr int kFiles = 150;
    auto write_all_and_check = [&](const std::string& word) {
        SCOPED_TRACE(word);
        for (int i = 0; i < kFiles; ++i) {
            project_.write("many/f" + std::to_string(i) + ".rs", "fn " + word + std::to_string(i) + "() {}\n");
        }
        const auto found_by_word = [&](int i) {
            std::vector<std::string> found;
            for (const auto& hit : ok(search.search(word + std::to_string(i), 10))) {
                found.push_back(strip_project_root(hit.path, root_));
            }
            return found;
        };
        std::set<std::string> reported;
        // A busy machine can hold this thread back past the bus's ring of
        // events (three a file): what it missed is then asked of the index
        // whenever the events pause, until every file unreported is found.
        bool lagged = false;
        const auto unreported_found = [&] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string path = "many/f" + std::to_string(i) + ".rs";
                if (!reported.contains(path) && found_by_word(i) != std::vector<std::string>{path}) return false;
            }
            return true;
        };
        const auto end = std::chrono::steady_clock::now() + 60s;
        bool all_in = false;
        while (!all_in && std::chrono::steady_clock::now() < end) {
            const auto r = receiver_.recv_for(50ms);
            if (r.status == Received::Status::Lagged) {
                lagged = true;
                continue;
            }
            if (!r.is_event()) {
                all_in = lagged && unreported_found();
                continue;
            }
            const auto* reindexed = r.event->get_if<events::WatchFileReindexed>();
            if (!reindexed) continue;
            reported.insert(reindexed->path);
            const std::string number = reindexed->path.substr(std::string("many/f").size());
            if (number.ends_with("0.rs")) {
                EXPECT_THAT(found_by_word(std::stoi(number.substr(0, number.size() - 3))),
                            ElementsAre(reindexed->path));
            }
            all_in = reported.size() == kFiles;
        }
        EXPECT_TRUE(all_in) << reported.size() << " of " << kFiles << " reported" << (lagged ? " (events missed)" : "");
    };
    // A new folder with every file in it (taken in by the folder's event),
    // then every file changed (more than one group of a batch, so that a
    // group is parsed while the one before it is written).
    write_all_and_check("first_");
    write_all_and_check("again_");
    // Every replaced document went with its words.
    EXPECT_THAT(ok(search.search("first", 10)), IsEmpty());

    // The batch let the write-ahead log grow until its end: the writer's
    // connection has its checkpoint bound and page cache back afterwards.
    const auto settings = [&] {
        auto guard = lock_store(*lock_);
        auto& conn = guard->connection();
        auto value = [&](const char* sql) {
            auto stmt = ok(conn.prepare_uncached(sql));
            return ok(stmt.step()) ? stmt.column<std::int64_t>(0) : std::int64_t{0};
        };
        return std::pair{value("PRAGMA wal_autocheckpoint"), value("PRAGMA main.cache_size")};
    };
    const auto wanted = std::pair<std::int64_t, std::int64_t>{1000, -2000};
    for (int i = 0; i < 200 && settings() != wanted; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(settings(), wanted);
}

// Files of one group edited inside a comment keep their symbols and rows, but
// their documents are the new text: found by the new words, no longer by the
// old ones, while the files the group left alone keep their hits.
TEST_F(IndexWatchTest, AnEditThatKeepsTheSymbolsStillReplacesTheDocument) {
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) {
        project_.write("c/f" + std::to_string(i) + ".rs",
                       "// oldword" + std::to_string(i) + " shared\nfn same_" + std::to_string(i) + "() {}\n");
    }
    ok(index_project(root_, ok(index_db_path(root_)), ok(search_index_dir(root_))));
    start();
    for (int i = 0; i < kFiles; i += 2) {
        project_.write("c/f" + std::to_string(i) + ".rs",
                       "// newword" + std::to_string(i) + " shared\nfn same_" + std::to_string(i) + "() {}\n");
    }
    std::set<std::string> reported;
    events_until(30s, [&](const CoreEvent& e) {
        if (const auto* reindexed = e.get_if<events::WatchFileReindexed>()) reported.insert(reindexed->path);
        return reported.size() == kFiles / 2;
    });
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(kFiles / 2));
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        const std::string path = "c/f" + n + ".rs";
        if (i % 2 == 0) {
            EXPECT_THAT(search_paths("newword" + n), ElementsAre(path));
            EXPECT_THAT(search_paths("oldword" + n), IsEmpty()) << path;
        } else {
            EXPECT_THAT(search_paths("oldword" + n), ElementsAre(path));
        }
        EXPECT_THAT(search_paths("same_" + n), ElementsAre(path));
    }
    EXPECT_EQ(search_paths("shared").size(), static_cast<std::size_t>(kFiles));
}

// The files of a group go in with one transaction; when one of them fails,
// the others still go in (one by one) and each is reported once, after its
// rows can be read.
TEST_F(IndexWatchTest, AFailedFileOfAGroupLeavesTheOthersWrittenAndReportedOnce) {
    OpenWatchRun failing = [open = open_watch_run()](const stdfs::path& root) -> Result<WatchIndexOps> {
        WatchIndexOps ops = QV_TRY(open(root));
        ops.store_parsed_file = [write = ops.store_parsed_file](const ParsedFile& parsed, Store& store,
                                                                EventSink& sink) -> Result<bool> {
            auto written = write(parsed, store, sink);
            if (stdfs::path(parsed.path).filename().string().starts_with("bad")) {
                return fail(other_error("this file is refused"));
            }
            return written;
        };
        return ops;
    };
    thread_ = std::jthread([this, failing](std::stop_token stop) {
        watch_project(
            root_, [] { return stdfs::path(); }, generation_, *lock_, *bus_, failing, stop);
    });
    ASSERT_FALSE(events_until(30s, [](const CoreEvent& e) { return e.get_if<events::WatchStarted>(); }).empty());

    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        project_.write("group/good" + std::to_string(i) + ".rs", "fn good_" + std::to_string(i) + "() {}\n");
        if (i == kFiles / 2) project_.write("group/bad.rs", "fn bad_one() {}\n");
    }
    std::map<std::string, int> reported;
    std::vector<std::string> unreadable;
    events_until(60s, [&](const CoreEvent& e) {
        const auto* reindexed = e.get_if<events::WatchFileReindexed>();
        if (!reindexed) return false;
        ++reported[reindexed->path];
        auto guard = lock_store(*lock_);
        if (!ok(guard->get_file(path_text(root_ / reindexed->path)))) unreadable.push_back(reindexed->path);
        return reported.size() == kFiles;
    });
    EXPECT_THAT(unreadable, IsEmpty());
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [path, count] : reported) {
        EXPECT_TRUE(path.starts_with("group/good")) << path;
        EXPECT_EQ(count, 1) << path;
    }
}

// b.rs calls into a.rs and is called from c.rs.
class IndexWatchRowsTest : public IndexWatchTest {
protected:
    void SetUp() override {
        project_.write("b.rs", "fn beta() { alpha(); }\n");
        project_.write("c.rs", "fn gamma() { beta(); }\n");
        IndexWatchTest::SetUp();
    }

    struct Rows {
        std::int64_t mtime = 0;
        std::vector<SymbolRecord> symbols;                              // of b.rs
        std::vector<std::pair<std::string, RelationRecord>> relations;  // every one, by source file
    };
    Rows rows_of_b() {
        auto guard = lock_store(*lock_);
        Rows rows;
        const auto file = ok(guard->get_file(path_text(root_ / "b.rs")));
        if (!file) return rows;
        rows.mtime = file->mtime;
        for (auto& symbol : ok(symbols_of_file(*guard, file->id))) rows.symbols.push_back(std::move(symbol.symbol));
        for (auto& relation : ok(list_relations(*guard))) {
            rows.relations.emplace_back(strip_project_root(relation.source_path, root_), std::move(relation.relation));
        }
        return rows;
    }
};

TEST_F(IndexWatchRowsTest, AChangedFileIsReportedAsBeforeAndKeepsTheRowsTheParseGivesAgain) {
    start();
    const struct {
        const char* change;
        std::optional<std::string> text;  // none: the same bytes, a new modification time
        bool same_rows;                   // the symbols keep their ids (a rewrite may or may not give new ones)
        std::int64_t beta_line;
        const char* found;  // a word only the new text holds
    } cases[] = {
        {"touched", std::nullopt, true, 1, nullptr},
        {"a line above the symbols", "// shifted\nfn beta() { alpha(); }\n", true, 2, "shifted"},
        {"a body with a call more", "// shifted\nfn beta() { alpha(); alpha(); }\n", true, 2, nullptr},
        {"a symbol more", "// shifted\nfn beta() { alpha(); alpha(); }\nfn delta() {}\n", false, 2, "delta"},
    };
    auto mtime = std::chrono::file_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const Rows before = rows_of_b();
        if (c.text) project_.write("b.rs", *c.text);
        mtime += 10s;
        stdfs::last_write_time(root_ / "b.rs", mtime);
        const std::int64_t want =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                .count();
        std::vector<std::string> kinds;
        const auto seen = events_until(30s, [&](const CoreEvent& e) {
            return e.get_if<events::WatchFileReindexed>() && rows_of_b().mtime == want;
        });
        for (const auto& e : seen) kinds.emplace_back(e.type_name());
        ASSERT_THAT(kinds, ::testing::IsSupersetOf({"FileChanged", "StoreFileUpserted", "WatchFileReindexed"}));
        EXPECT_EQ(seen.front().get_if<events::FileChanged>()->kind, FileChangeKind::Modified);
        EXPECT_EQ(seen.back().get_if<events::WatchFileReindexed>()->kind, FileChangeKind::Modified);

        const Rows after = rows_of_b();
        ASSERT_FALSE(after.symbols.empty());
        EXPECT_EQ(after.symbols.front().name, "beta");
        EXPECT_EQ(after.symbols.front().line_start, c.beta_line);
        if (c.same_rows) {
            EXPECT_EQ(after.symbols.front().id, before.symbols.front().id);
        }
        // c.rs's call keeps pointing at b.rs's beta, whichever its id.
        bool linked = false;
        for (const auto& [source, relation] : after.relations) {
            if (source == "c.rs" && relation.target_name == "beta")
                linked = relation.target_id == after.symbols.front().id;
        }
        EXPECT_TRUE(linked);
        if (c.same_rows && !c.text) {
            EXPECT_EQ(after.relations, before.relations);
        }
        if (c.found) {
            EXPECT_THAT(search_paths(c.found), ElementsAre("b.rs"));
        }
    }
}

// Removed files of a batch with more than one group: the relations their
// symbols took are chosen again (each group's on the pool, over a snapshot
// of its commit, but the last's) among the namesakes left, as a fresh build
// of the files left chooses them, also where a group removes the file the
// group before it chose.
class IndexWatchRemovalsTest : public IndexWatchTest {
protected:
    static constexpr int kLibraries = 150;
    static constexpr int kRemoved = 140;  // three groups: 64, 64 and 12

    void SetUp() override {
        for (int i = 0; i < kLibraries; ++i) {
            // Each library calls the next one's own function: a file back
            // takes another file of its group as a target.
            project_.write(library(i), "struct dev { int x; };\nint shared(void) { return " + std::to_string(i) +
                                           "; }\nint only" + std::to_string(i) + "(void) { return 0; }\nint next" +
                                           std::to_string(i) + "(void) { return only" +
                                           std::to_string((i + 1) % kLibraries) + "(); }\n");
        }
        // Many symbols besides: a group's choice then reads the lists of
        // its names rather than every symbol at once.
        std::string many;
        for (int i = 0; i < 2000; ++i) many += "int many" + std::to_string(i) + "(void) { return 0; }\n";
        project_.write("app/many.c", many);
        for (int i = 0; i < 4; ++i) {
            project_.write("app/c" + std::to_string(i) + ".c", "int use" + std::to_string(i) +
                                                                   "(struct dev *d) { return shared() + only" +
                                                                   std::to_string(i * 40) + "() + d->x; }\n");
        }
        IndexWatchTest::SetUp();
    }

    static std::string library(int i) {
        std::string number = std::to_string(i);
        return "lib/l" + std::string(3 - number.size(), '0') + number + ".c";
    }

    // Every relation as (source file, line, col, name) -> the target's file and line, or "-".
    using Targets = std::map<std::tuple<std::string, std::int64_t, std::int64_t, std::string>, std::string>;
    static Targets targets_of(Store& store) {
        Targets out;
        auto stmt = ok(store.connection().prepare_uncached(
            "SELECT f.path, r.line, r.col, r.target_name, COALESCE(tf.path || ':' || t.line_start, '-')\n"
            "FROM relations r JOIN symbols s ON s.id = r.source_id JOIN files f ON f.id = s.file_id\n"
            "LEFT JOIN symbols t ON t.id = r.target_id LEFT JOIN files tf ON tf.id = t.file_id"));
        while (ok(stmt.step())) {
            out[{stmt.column<std::string>(0), stmt.column<std::int64_t>(1), stmt.column<std::int64_t>(2),
                 stmt.column<std::string>(3)}] = stmt.column<std::string>(4);
        }
        return out;
    }
    std::int64_t files_left() {
        auto guard = lock_store(*lock_);
        auto stmt = ok(guard->connection().prepare_uncached("SELECT COUNT(*) FROM files"));
        EXPECT_TRUE(ok(stmt.step()));
        return stmt.column<std::int64_t>(0);
    }
    // Waits until the index holds `files` files: the events may outrun this
    // thread on a busy machine, so the rows are looked at whenever they pause.
    void wait_for_files(std::int64_t files) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (files_left() != files && std::chrono::steady_clock::now() < end) {
            (void)receiver_.recv_for(100ms);
        }
        ASSERT_EQ(files_left(), files);
    }
    // The targets the watcher left, and those of a fresh build of the same files.
    Targets watched_targets() {
        auto guard = lock_store(*lock_);
        return targets_of(*guard);
    }
    Targets fresh_targets() {
        TempDir fresh;
        ok(index_project(root_, fresh.path() / "quorvane.db", fresh.path() / "fulltext"));
        Store built = ok(Store::open(fresh.path() / "quorvane.db"));
        return targets_of(built);
    }
};

TEST_F(IndexWatchRemovalsTest, CallersTakeTheNamesakesLeftAsAFreshBuild) {
    start();
    const std::int64_t before = files_left();
    for (int i = 0; i < kRemoved; ++i) stdfs::remove(root_ / library(i));
    // each removal is reported
    wait_for_files(before - kRemoved);
    ASSERT_FALSE(HasFatalFailure());
    const Targets watched = watched_targets();
    const Targets expected = fresh_targets();
    EXPECT_EQ(watched, expected);
    // What the callers take: a library left, and none for a function that went.
    std::set<std::string> left;
    for (int i = kRemoved; i < kLibraries; ++i) left.insert(path_text(root_ / library(i)) + ":2");
    int calls = 0;
    for (const auto& [key, target] : watched) {
        const std::string& name = std::get<3>(key);
        if (name == "shared") {
            EXPECT_TRUE(left.contains(target)) << target;
            ++calls;
        }
        if (name == "only0" || name == "only40") {
            EXPECT_EQ(target, "-");
        }
    }
    EXPECT_EQ(calls, 4);
}

// The removed files put back: each group of them takes the namesake lists
// read for it on the pool while its rows went in, and their relations and
// the callers waiting for their names take the targets a fresh build of the
// whole project chooses.
TEST_F(IndexWatchRemovalsTest, ReturningFilesTakeTheTargetsOfAFreshBuild) {
    start();
    const std::int64_t before = files_left();
    std::map<std::string, std::string> kept;
    for (int i = 0; i < kRemoved; ++i) {
        const auto p = root_ / library(i);
        std::ifstream in(p);
        kept[library(i)] = std::string(std::istreambuf_iterator<char>(in), {});
        stdfs::remove(p);
    }
    wait_for_files(before - kRemoved);
    for (const auto& [path, text] : kept) project_.write(path, text);
    wait_for_files(before);
    ASSERT_FALSE(HasFatalFailure());
    Targets watched = watched_targets();
    Targets expected = fresh_targets();
    // A caller's `shared` and `dev` are any library's (the first by id: the
    // files back have new ones, a fresh build numbers them otherwise).
    const std::string lib = path_text(root_ / "lib") + "/";
    for (auto* targets : {&watched, &expected}) {
        for (auto& [key, target] : *targets) {
            const bool app = std::get<0>(key).starts_with(path_text(root_ / "app"));
            if (app && (std::get<3>(key) == "shared" || std::get<3>(key) == "dev")) {
                EXPECT_TRUE(target.starts_with(lib)) << target;
                target = "a library";
            }
        }
    }
    EXPECT_EQ(watched, expected);
    int linked = 0;
    for (const auto& [key, target] : watched) {
        if (std::get<3>(key) == "only0" || std::get<3>(key) == "only40") {
            EXPECT_NE(target, "-");
            ++linked;
        }
    }
    EXPECT_EQ(linked, 4);  // from an app file and from the library before
    const auto next = watched.find({path_text(root_ / library(5)), 4, 25, "only6"});
    ASSERT_NE(next, watched.end());
    EXPECT_EQ(next->second, path_text(root_ / library(6)) + ":3");
}

// Callers whose namesakes only their includes tell apart: each folder's
// "local.h" is its own (its source beside it defines `pick`), while
// <common.h> is the same file from everywhere. When the definitions go and
// come back, the callers are chosen again by their files' includes, each
// file's as a fresh build resolves them.
class IndexWatchIncludesTest : public IndexWatchRemovalsTest {
protected:
    static constexpr const char* kFolders[] = {"a", "b", "c"};
    void SetUp() override {
        for (const std::string folder : kFolders) {
            project_.write(folder + "/local.h", "int pick(void);\n");
            project_.write(folder + "/local.c", "#include \"local.h\"\nint pick(void) { return 1; }\n");
            project_.write(folder + "/use.c", "#include <common.h>\n#include \"local.h\"\nint use_" + folder +
                                                  "(void) { return pick() + pack(); }\n");
        }
        project_.write("include/common.h", "int pack(void);\n");
        project_.write("include/common.c", "int pack(void) { return 2; }\n");
        project_.write("other/pack.c", "int pack(void) { return 3; }\nint pick(void) { return 4; }\n");
        IndexWatchRemovalsTest::SetUp();
    }
    // Where the call of `name` in `folder`'s use.c points ("none" when it has
    // no row).
    std::string target_in(const Targets& targets, const std::string& folder, const std::string& name) {
        const auto use = path_text(root_ / folder / "use.c");
        const auto call = std::ranges::find_if(
            targets, [&](const auto& row) { return std::get<0>(row.first) == use && std::get<3>(row.first) == name; });
        return call == targets.end() ? "none" : call->second;
    }
};

TEST_F(IndexWatchIncludesTest, CallersAreChosenAgainByTheirOwnFilesIncludes) {
    start();
    const std::int64_t before = files_left();
    std::vector<std::string> gone = {"include/common.c"};
    for (const std::string folder : kFolders) gone.push_back(folder + "/local.c");
    std::map<std::string, std::string> kept;
    for (const std::string& path : gone) {
        std::ifstream in(root_ / path);
        kept[path] = std::string(std::istreambuf_iterator<char>(in), {});
        stdfs::remove(root_ / path);
    }
    wait_for_files(before - static_cast<std::int64_t>(gone.size()));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(watched_targets(), fresh_targets()) << "after the removal";
    for (const auto& [path, text] : kept) project_.write(path, text);
    wait_for_files(before);
    ASSERT_FALSE(HasFatalFailure());
    const Targets watched = watched_targets();
    EXPECT_EQ(watched, fresh_targets()) << "after the return";
    for (const std::string folder : kFolders) {
        EXPECT_EQ(target_in(watched, folder, "pick"), path_text(root_ / folder / "local.c") + ":2") << folder;
        EXPECT_EQ(target_in(watched, folder, "pack"), path_text(root_ / "include/common.c") + ":1") << folder;
    }
}

// <common.h> has no file link from its includers: when it goes and comes
// back, they take include/common.c's `pack` again, not other/pack.c's.
TEST_F(IndexWatchIncludesTest, AnAngleBracketHeaderBackBringsItsSourceToItsIncluders) {
    start();
    const std::int64_t before = files_left();
    std::ifstream in(root_ / "include/common.h");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    stdfs::remove(root_ / "include/common.h");
    wait_for_files(before - 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(watched_targets(), fresh_targets()) << "after the removal";
    project_.write("include/common.h", text);
    wait_for_files(before);
    ASSERT_FALSE(HasFatalFailure());
    const Targets watched = watched_targets();
    EXPECT_EQ(watched, fresh_targets()) << "after the return";
    for (const std::string folder : kFolders)
        EXPECT_EQ(target_in(watched, folder, "pack"), path_text(root_ / "include/common.c") + ":1") << folder;
}

TEST_F(IndexWatchTest, TheWatcherThreadIsNamedAndStarts) {
    EXPECT_FALSE(start_file_watcher_thread(root_, FileWatcherShared{}));

    // The thread outlives the test: once the test is over its runs open
    // nothing (this test's home folder is gone by then).
    auto alive = std::make_shared<std::atomic<bool>>(true);
    OpenWatchRun open_while_alive = [alive, open = open_watch_run()](const stdfs::path& root) {
        if (!alive->load()) return Result<WatchIndexOps>(fail(other_error("test over")));
        return open(root);
    };
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    ASSERT_TRUE(start_file_watcher_thread(root_, FileWatcherShared{{}, generation, lock_, bus_, open_while_alive}));
    const auto started = events_until(30s, [](const CoreEvent& e) { return e.get_if<events::WatchStarted>(); });
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back().get_if<events::WatchStarted>()->root, path_text(root_));

    bool named = false;
    for (const auto& task : stdfs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "file-watcher";
    }
    EXPECT_TRUE(named);
    alive->store(false);
    generation->fetch_add(1);
}

}  // namespace
}  // namespace quorvane::core

namespace quorvane::core {
namespace {

TEST(IndexWatchOwnStore, AStoreInsideTheWatchedFolderDoesNotReindexItsOwnWrites) {
    // The no-project placeholder keeps its database in the folder it watches;
    // the store's own writes must not come back as file changes.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    TempDir folder;
    const stdfs::path root = stdfs::canonical(folder.path());
    auto lock = std::make_shared<StoreLock>(ok(Store::open(root / "quorvane.db")));
    {
        auto guard = lock_store(*lock);
        ASSERT_TRUE(guard->set_metadata("project_root", path_text(root)));
    }
    auto bus = std::make_shared<EventBus>();
    auto receiver = bus->subscribe();
    std::atomic<std::uint64_t> generation{0};
    std::jthread watcher([&](std::stop_token stop) {
        watch_project(
            root, [] { return stdfs::path(); }, generation, *lock, *bus, open_watch_run(), stop);
    });
    // The kinds of the events within `limit`, or up to the first of kind `until`.
    auto next_kinds = [&](std::chrono::milliseconds limit, std::string_view until = {}) {
        std::vector<std::string> kinds;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto r = receiver.recv_for(50ms);
            if (!r.is_event()) continue;
            kinds.emplace_back(r.event->type_name());
            if (kinds.back() == until) break;
        }
        return kinds;
    };
    ASSERT_THAT(next_kinds(30s, "WatchStarted"), ::testing::Contains("WatchStarted"));
    for (int i = 0; i < 5; ++i) {
        auto guard = lock_store(*lock);
        ASSERT_TRUE(guard->set_metadata("probe", std::to_string(i)));
    }
    EXPECT_THAT(next_kinds(1500ms), IsEmpty());
}

}  // namespace
}  // namespace quorvane::core
