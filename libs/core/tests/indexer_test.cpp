/*
 * Runs index builds and the single-file writers against real temporary folders, then opens the
 * SQLite store and the full-text index again to check what was left there. The fixtures share one
 * pattern: write a small source tree, let a build or a writer work on it, and compare rows, search
 * hits, events and counts with expected values. Later tests keep a store and a search index open
 * and call the writers in the order a watcher would: hold, write or remove files, then release
 * what was held. The edit tests take a new build of the same tree as the reference, so their
 * expected rows are computed and not listed by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <quorvane/testing/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>

#include "quorvane/core/bus.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/search/search_sync.hpp"
#include "quorvane/core/store/symbols.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Unwraps a result that the test expects to succeed. The check is EXPECT and not ASSERT because
// ASSERT returns without a value, which a function with a return type cannot do. Use it only where
// success is expected; tests of a failure look at the Result itself.
template <typename T>
T ok(Result<T> result) {
    EXPECT_TRUE(result) << display(result.error());
    return std::move(*result);
}

// Keeps the order of the events, so that a test can check a whole build's sequence with
// ElementsAre.
std::vector<std::string> type_names(const std::vector<CoreEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(e.type_name());
    return out;
}

// Copies the payloads out in the order they were sent. The copies stay valid after the next
// build() clears the recorded events.
template <typename Kind>
std::vector<Kind> of_kind(const std::vector<CoreEvent>& events) {
    std::vector<Kind> out;
    for (const auto& e : events) {
        if (const auto* k = e.get_if<Kind>()) out.push_back(*k);
    }
    return out;
}

// Moves the file's time relative to the one it has now. Files are compared by whole seconds, so
// text written twice within one second could carry the same time; a shift of several seconds makes
// the difference certain without a sleep.
void set_mtime(const stdfs::path& path, std::chrono::seconds offset) {
    stdfs::last_write_time(path, stdfs::last_write_time(path) + offset);
}

// The index lives under home_ and the sources under project_, so a build does not meet its own
// database while it scans. Tests call build() or build_ok() and then read the result through
// connections opened afresh.
class IndexBuildTest : public ::testing::Test {
protected:
    // Builds the index of the project folder, keeping the events.
    Result<IndexStats> build() {
        // Without this, the events of an earlier build would stand before those of this one and
        // the sequence checks would fail.
        events_.clear();
        return index_project(root(), db_, fulltext_, [this](const CoreEvent& e) { events_.push_back(e); });
    }
    IndexStats build_ok() { return ok(build()); }

    // Symbolic links in the temporary path are resolved, so the text agrees with the root the
    // store reports. canonical() needs an existing folder: a test that moves the project away has
    // to call root() before the move.
    stdfs::path root() const { return stdfs::canonical(project_.path()); }
    std::string abs(const std::string& rel) const { return path_text(root() / rel); }

    Store open_store() { return ok(Store::open(db_)); }
    SearchIndex open_search() { return ok(SearchIndex::open(fulltext_)); }

    // Stored files, project-relative, with their language ("" for none).
    std::map<std::string, std::string> stored_files() {
        Store store = open_store();
        std::map<std::string, std::string> out;
        for (const auto& row : ok(store.list_files())) {
            out[strip_project_root(row.path, root())] = row.language.value_or("");
        }
        return out;
    }
    // Opens the full-text index again for each query, so the answer shows what has reached the
    // disk and not what a writer still holds. The hits are sorted because a search returns them by
    // rank; at most 50 are looked at, far more than these projects have files.
    std::vector<std::string> search_paths(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& hit : ok(open_search().search(query, 50))) out.push_back(strip_project_root(hit.path, root()));
        std::sort(out.begin(), out.end());
        return out;
    }

    // The order of these members matters: the environment variables and both index paths are
    // initialised from home_, which therefore has to be declared before them. Destruction runs the
    // other way, so the environment is restored before the folder goes.
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
    TempDir project_;
    stdfs::path db_ = home_.path() / "index" / "quorvane.db";
    stdfs::path fulltext_ = home_.path() / "index" / "fulltext";
    std::vector<CoreEvent> events_;
};

// Covers the three ways a file can be treated: parsed (a.rs), stored as a row without a language
// (b.txt and src/c.RS), and not seen at all (node_modules/x.js). The extension is matched with its
// case, so ".RS" is not taken for Rust.
TEST_F(IndexBuildTest, FirstBuildStoresLanguagesAndLeavesSkippedFoldersOut) {
    project_.write("a.rs", "fn alpha() { beta(); }\nfn beta() {}\n");
    project_.write("b.txt", "plain words\n");
    project_.write("node_modules/x.js", "function hidden() {}\n");
    project_.write("src/c.RS", "fn upper() {}\n");

    const IndexStats stats = build_ok();
    EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"a.rs", "rust"}, {"b.txt", ""}, {"src/c.RS", ""}}));
    // Three files and not four: what lies in node_modules is not even counted as found or skipped.
    // Files without a language do count as indexed, since each gets a row.
    EXPECT_EQ(stats.files_found, 3u);
    EXPECT_EQ(stats.files_indexed, 3u);
    EXPECT_EQ(stats.files_skipped, 0u);
    EXPECT_EQ(stats.files_failed, 0u);
    EXPECT_EQ(stats.directories_indexed, 1u);  // src
    // Both symbols, alpha and beta, come from a.rs, and the one relation is alpha's call of beta.
    // The function in src/c.RS adds nothing because the file has no language.
    EXPECT_EQ(stats.symbols_extracted, 2u);
    EXPECT_EQ(stats.relations_extracted, 1u);

    EXPECT_THAT(type_names(events_),
                ElementsAre("IndexScanStarted", "IndexStarted", "IndexFileProcessed", "IndexFileProcessed",
                            "IndexFileProcessed", "IndexRelationsResolved", "IndexCompleted"));
    // The running number counts up to the number of files found, so the last event reads 3 of 3.
    const auto processed = of_kind<events::IndexFileProcessed>(events_);
    EXPECT_EQ(processed.back().file_index, 3u);
    EXPECT_EQ(processed.back().files_found, 3u);
    EXPECT_EQ(of_kind<events::IndexStarted>(events_).at(0).root, path_text(root()));

    // Only files with a language get a full-text document.
    EXPECT_THAT(search_paths("alpha"), ElementsAre("a.rs"));
    EXPECT_THAT(search_paths("plain"), IsEmpty());
    EXPECT_THAT(search_paths("hidden"), IsEmpty());

    Store store = open_store();
    EXPECT_EQ(ok(store.project_root()), root());
    ASSERT_TRUE(ok(store.get_directory("src")).has_value());
}

// Three builds of one tree: the first writes everything, the second finds nothing to do, and the
// third follows a change of one file's time.
TEST_F(IndexBuildTest, UnchangedFilesAreNotReadAgainAndATouchedFileIs) {
    project_.write("a.rs", "fn alpha() {}\n");
    project_.write("b.txt", "b\n");
    project_.write("src/c.RS", "fn c() {}\n");
    build_ok();

    const IndexStats second = build_ok();
    EXPECT_EQ(second.files_found, 3u);
    EXPECT_EQ(second.files_indexed, 0u);
    EXPECT_EQ(second.files_skipped, 3u);
    // An unchanged file is counted as skipped but sends no IndexFileProcessed; the events around
    // the files are sent all the same.
    EXPECT_THAT(type_names(events_),
                ElementsAre("IndexScanStarted", "IndexStarted", "IndexRelationsResolved", "IndexCompleted"));

    // Only the time changes, not the text. That is enough for the file to be parsed and written
    // again, which is why the third build reports one indexed file.
    set_mtime(project_ / "a.rs", std::chrono::seconds(10));
    const IndexStats third = build_ok();
    EXPECT_EQ(third.files_indexed, 1u);
    EXPECT_EQ(third.files_skipped, 2u);
    const auto processed = of_kind<events::IndexFileProcessed>(events_);
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0].path, abs("a.rs"));
    EXPECT_EQ(processed[0].file_index, 3u);  // after the two unchanged ones
    EXPECT_THAT(search_paths("alpha"), ElementsAre("a.rs"));
}

// A source over the size limit and one that is not valid UTF-8 keep a row, but get no language,
// symbols or full-text document. In latin1.rs the byte e9 would have to be followed by
// continuation bytes in UTF-8, and a parenthesis follows instead.
TEST_F(IndexBuildTest, LargeAndNonTextSourcesAreRowsOnlyAndLookedAtAgain) {
    project_.write("big.rs", std::string(3'000'000, ' '));
    project_.write("latin1.rs", "fn caf\xe9() {}\n");
    EXPECT_EQ(build_ok().files_indexed, 2u);
    EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"big.rs", ""}, {"latin1.rs", ""}}));
    EXPECT_THAT(search_paths("caf"), IsEmpty());
    EXPECT_EQ(ok(open_store().counts()).symbol_count, 0);

    // A language claims ".rs", so both are prepared again, and found unchanged in the store.
    const IndexStats again = build_ok();
    // These skips differ from those of an untouched a.rs: the files went through preparation and
    // reached the writer, which found the same row in the store. So each one still sends an event,
    // marked as skipped.
    EXPECT_EQ(again.files_indexed, 0u);
    EXPECT_EQ(again.files_skipped, 2u);
    const auto processed = of_kind<events::IndexFileProcessed>(events_);
    ASSERT_EQ(processed.size(), 2u);
    EXPECT_TRUE(processed[0].skipped);
    EXPECT_TRUE(processed[1].skipped);
}

// Removing a folder must take everything below it out of the index: file rows, folder rows,
// symbols, relations and full-text documents.
TEST_F(IndexBuildTest, VanishedFilesAndFoldersArePruned) {
    project_.write("keep.rs", "fn keep() {}\n");
    project_.write("old/gone.rs", "fn gone() { keep(); }\n");
    project_.write("old/deeper/also.rs", "fn also() {}\n");
    build_ok();
    ASSERT_THAT(search_paths("gone"), ElementsAre("old/gone.rs"));

    stdfs::remove_all(project_ / "old");
    const IndexStats stats = build_ok();
    EXPECT_EQ(stats.files_pruned, 2u);
    // The two folders are "old" and "old/deeper"; the second had a row of its own.
    EXPECT_EQ(stats.directories_pruned, 2u);
    EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"keep.rs", "rust"}}));
    std::vector<std::string> removed;
    for (const auto& e : of_kind<events::StoreFileRemoved>(events_)) removed.push_back(e.path);
    // The order is part of the check: removals are reported by path, and "old/deeper/also.rs"
    // sorts before "old/gone.rs" because 'd' comes before 'g'.
    EXPECT_THAT(removed, ElementsAre("old/deeper/also.rs", "old/gone.rs"));
    EXPECT_THAT(search_paths("gone"), IsEmpty());

    Store store = open_store();
    EXPECT_THAT(ok(store.list_directories()), IsEmpty());
    // Only keep is left. The call from gone to keep went with its source file, although the
    // function it pointed at still exists.
    EXPECT_EQ(ok(store.counts()).symbol_count, 1);
    EXPECT_EQ(ok(store.counts()).relation_count, 0);
}

// A root that cannot be listed must not be taken for an empty project. If it were, pruning would
// find no file present and delete the whole index.
TEST_F(IndexBuildTest, AnUnreadableRootFailsAndLeavesTheIndexAlone) {
    project_.write("a.rs", "fn alpha() {}\n");
    project_.write("src/b.rs", "fn beta() {}\n");
    build_ok();
    // Taken before the rename, because root() resolves the folder on disk and would throw once it
    // has moved. The new name is a sibling, so the rename stays within one file system.
    const stdfs::path original = root();
    const stdfs::path moved = project_.path().string() + ".away";
    stdfs::rename(original, moved);

    events_.clear();
    auto failed = index_project(original, db_, fulltext_, [this](const CoreEvent& e) { events_.push_back(e); });
    // The folder goes back before the first assertion: a failing ASSERT leaves the test at once,
    // and the project would stay under the other name. The checks further down also need root() to
    // resolve again.
    stdfs::rename(moved, original);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::Io);
    EXPECT_TRUE(of_kind<events::IndexCompleted>(events_).empty());
    EXPECT_TRUE(of_kind<events::StoreFileRemoved>(events_).empty());
    EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"a.rs", "rust"}, {"src/b.rs", "rust"}}));
    EXPECT_THAT(search_paths("alpha"), ElementsAre("a.rs"));
    EXPECT_EQ(ok(open_store().list_directories()).size(), 1u);
}

// The import is written relative to the importing file: './util.js' in web/app.js leads to
// web/util.js. The number must be the same in the returned stats and in the event.
TEST_F(IndexBuildTest, FileImportsAreResolved) {
    project_.write("web/app.js", "import { util } from './util.js';\nfunction main() { util(); }\n");
    project_.write("web/util.js", "export function util() {}\n");
    const IndexStats stats = build_ok();
    EXPECT_EQ(stats.file_imports_resolved, 1u);
    EXPECT_EQ(of_kind<events::IndexRelationsResolved>(events_).at(0).file_imports_resolved, 1u);
}

// Calls the two pruning steps directly, with sets made up by hand in place of a walk's results.
// This gives the cases of an unlisted folder without changing permissions on disk.
TEST_F(IndexBuildTest, PruningKeepsWhatLiesUnderAFolderThatCouldNotBeListed) {
    for (const char* rel : {"a.rs", "src/b.rs", "src/deep/c.rs", "lib/d.rs"}) project_.write(rel, "fn f() {}\n");
    build_ok();
    // `unlisted` shields everything below a folder, while `entered` shields just the folder rows
    // named in it. With "src/deep" unlisted, src/b.rs goes because src itself was listed and the
    // file not seen, src/deep/c.rs stays, and the row of "src" stays because the walk went through
    // it.
    struct Case {
        std::unordered_set<std::string> unlisted;
        std::unordered_set<std::string> entered;  // the walk reached an unlisted folder through these
        std::vector<std::string> left;            // stored files after pruning with no file seen
        std::vector<std::string> left_dirs;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}, {}},
        {{"src"}, {"src"}, {"src/b.rs", "src/deep/c.rs"}, {"src", "src/deep"}},
        {{"src/deep"}, {"src", "src/deep"}, {"src/deep/c.rs"}, {"src", "src/deep"}},
        {{""}, {}, {"a.rs", "lib/d.rs", "src/b.rs", "src/deep/c.rs"}, {"lib", "src", "src/deep"}},
    };
    for (const auto& c : cases) {
        build_ok();  // restores every row
        Store store = open_store();
        SearchIndex search = open_search();
        // The empty set stands for the files the walk saw, so each stored file looks vanished and
        // survives only through `unlisted`. Files are pruned before folders, in two separate
        // calls.
        ok(prune_vanished_files(store, search, root(), {}, c.unlisted));
        ok(prune_unentered_directories(store, c.entered, c.unlisted));
        std::vector<std::string> left;
        for (const auto& row : ok(store.list_files())) left.push_back(strip_project_root(row.path, root()));
        std::sort(left.begin(), left.end());
        std::vector<std::string> left_dirs;
        // Unlike the files above, the folders are not sorted here, so the expected lists also rely
        // on the order in which the store returns them.
        for (const auto& row : ok(store.list_directories())) left_dirs.push_back(row.path);
        EXPECT_EQ(left, c.left) << ::testing::PrintToString(c.unlisted);
        EXPECT_EQ(left_dirs, c.left_dirs) << ::testing::PrintToString(c.unlisted);
        // Directory rows must come back for the next case.
        stdfs::remove(db_);
        // SQLite keeps its write-ahead log and shared memory in these two files beside the
        // database. They go with it, so that the new database of the next round does not find the
        // log of the old one.
        stdfs::remove(db_.string() + "-wal");
        stdfs::remove(db_.string() + "-shm");
        stdfs::remove_all(fulltext_);
    }
}

// Checks prepare_file alone, without a store or a walk. Its answer has three forms: no value with
// `unchanged` counted, no value with `failed` counted, or a ParsedFile that may lack a language.
TEST(IndexBuildSteps, PrepareFileSkipsUnchangedFilesWithoutOpeningThem) {
    TempDir dir;
    const auto rs = dir.write("a.rs", "fn alpha() {}\n");
    const auto txt = dir.write("notes.txt", "n\n");
    // One byte over the limit is the smallest file that must be refused. The size is taken from
    // the constant, so the case still holds if the limit changes.
    const auto big = dir.write("big.rs", std::string(kMaxSourceFileBytes + 1, 'x'));
    const LanguageRegistry& registry = languages::language_registry();
    // Read from the registry, so that a new version of the Rust support does not break the table
    // below.
    const std::uint32_t rust_version = registry.by_name("rust")->version;
    const std::int64_t mtime = file_mtime_seconds(rs);
    const SourceRoot root = SourceRoot::open(dir.path()).value();

    enum class Outcome { Unchanged, Parsed, NoLanguage, Failed };
    struct Case {
        std::string name;
        stdfs::path path;
        std::string key;
        std::optional<FileIndexEntry> stored;
        Outcome expected;
    };
    // A stored entry spares a file only if both its second and its language version agree with the
    // present ones. With the same second and a version one off, the file is parsed again, as it is
    // with the current version and a second that is 5 less. A text file without a key has no
    // language version to outdate it, so the same second is enough there.
    const std::vector<Case> cases = {
        {"new file", rs, "rs", std::nullopt, Outcome::Parsed},
        {"same second, current version", rs, "rs", FileIndexEntry{mtime, "rust", rust_version}, Outcome::Unchanged},
        {"same second, older version", rs, "rs", FileIndexEntry{mtime, "rust", rust_version + 1}, Outcome::Parsed},
        {"other second", rs, "rs", FileIndexEntry{mtime - 5, "rust", rust_version}, Outcome::Parsed},
        {"no key", txt, "", std::nullopt, Outcome::NoLanguage},
        {"no key, unchanged", txt, "", FileIndexEntry{file_mtime_seconds(txt), "", 0}, Outcome::Unchanged},
        {"too large", big, "rs", std::nullopt, Outcome::NoLanguage},
        // A file stored without a language while one claims its extension is looked at again.
        {"too large, stored", big, "rs", FileIndexEntry{file_mtime_seconds(big), "", 0}, Outcome::NoLanguage},
        {"unreadable", dir / "missing.rs", "rs", std::nullopt, Outcome::Failed},
    };
    for (const auto& c : cases) {
        // Each case gets a map and counters of its own, so a counter can only be 0 or 1 and a
        // stored entry cannot leak into the next case. The map is keyed by the path's text, as the
        // store writes it.
        std::unordered_map<std::string, FileIndexEntry> states;
        if (c.stored) states[path_text(c.path)] = *c.stored;
        PrepareCounters counters;
        const auto parsed =
            prepare_file(PrepareContext{&states, &registry, &root}, ScannedFile{c.path, c.key}, counters);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(counters.unchanged.load(), c.expected == Outcome::Unchanged ? 1u : 0u);
        EXPECT_EQ(counters.failed.load(), c.expected == Outcome::Failed ? 1u : 0u);
        // A file without a language still yields a value, because it needs a row in the store.
        // Only unchanged and unreadable files yield none.
        EXPECT_EQ(parsed.has_value(), c.expected == Outcome::Parsed || c.expected == Outcome::NoLanguage);
        if (!parsed) continue;
        EXPECT_EQ(parsed->path, path_text(c.path));
        EXPECT_EQ(parsed->mtime, file_mtime_seconds(c.path));
        if (c.expected == Outcome::Parsed) {
            EXPECT_EQ(parsed->language, "rust");
            EXPECT_EQ(parsed->language_version, rust_version);
            EXPECT_EQ(parsed->hash.size(), 64u);
            ASSERT_EQ(parsed->symbols.size(), 1u);
            EXPECT_EQ(parsed->symbols[0].name, "alpha");
        } else {
            // Compares the whole struct and not single fields: with only path and time set, the
            // hash, content, symbols and diagnostics must all be at their defaults.
            ParsedFile bare;
            bare.path = path_text(c.path);
            bare.mtime = file_mtime_seconds(c.path);
            EXPECT_EQ(*parsed, bare);
        }
    }
    // Without stored states every file is prepared again.
    PrepareCounters counters;
    EXPECT_TRUE(prepare_file(PrepareContext{nullptr, &registry, &root}, ScannedFile{rs, "rs"}, counters).has_value());
}

// Of "/p/a/b/c.rs" come "a" and "a/b"; "/p/top.rs" adds nothing because the root has no row, and
// the file outside the root is ignored. The walked folder "a" is there already and appears once.
// "Z" comes first since capitals sort before small letters by byte value.
TEST(IndexBuildSteps, DirectoriesToIndexAddsAncestorsInByteOrder) {
    const stdfs::path root = "/p";
    std::vector<ParsedFile> files(4);
    files[0].path = "/p/a/b/c.rs";
    files[1].path = "/p/top.rs";
    files[2].path = "/elsewhere/x/y.rs";
    files[3].path = "/p/Z/z.rs";
    EXPECT_THAT(directories_to_index(root, files, {"empty", "a"}), ElementsAre("Z", "a", "a/b", "empty"));
    EXPECT_THAT(directories_to_index(root, {}, {}), IsEmpty());
}

// Rows written by the bulk writer, its batches and its joining of a caller's transaction.
class BulkWriterTest : public ::testing::Test {
protected:
    // The two in-memory or unused values from the member initialisers are replaced here by files
    // in home_. The commit hook is set last, so that writing the metadata is not counted as one of
    // the writer's commits.
    void SetUp() override {
        store_ = ok(Store::open(home_.path() / "quorvane.db"));
        ASSERT_TRUE(store_.set_metadata("project_root", "/p"));
        search_ = ok(SearchIndex::open(home_.path() / "fulltext"));
        sqlite3_commit_hook(store_.connection().raw(), &BulkWriterTest::count_commit, &commits_);
    }
    // commits_ is declared after store_ and is therefore destroyed before it. Taking the hook off
    // first keeps the connection from holding a pointer to a counter that is gone.
    void TearDown() override { sqlite3_commit_hook(store_.connection().raw(), nullptr, nullptr); }

    // Static, since SQLite takes a plain function pointer and passes the counter back as its
    // argument. The result must be 0: any other value would turn the commit into a rollback.
    static int count_commit(void* counter) {
        ++*static_cast<int*>(counter);
        return 0;
    }

    // Files /p/f<i>.rs each with one symbol that calls the next file's.
    static std::vector<ParsedFile> files(int count) {
        std::vector<ParsedFile> out;
        for (int i = 0; i < count; ++i) {
            ParsedFile f;
            f.path = "/p/f" + std::to_string(i) + ".rs";
            f.language = "rust";
            f.language_version = 1;
            // The text has no call in it. The writer does not parse; it stores the symbols and
            // relations listed in the struct, so the lists below decide what is written.
            f.content = "fn f" + std::to_string(i) + "() {}";
            f.hash = std::string(64, 'a');
            f.mtime = 100;
            ParsedSymbol symbol;
            symbol.name = "f" + std::to_string(i);
            symbol.line_start = symbol.line_end = 1;
            f.symbols.push_back(std::move(symbol));
            f.parents.push_back(ParentLink{0, std::nullopt});
            // The calls form a ring: with three files f0 calls f1, f1 calls f2 and f2 calls f0.
            // Nearly every call thus points at a symbol that is written later, and the last one at
            // the very first.
            f.relations.push_back(
                ParsedRelation{0, "f" + std::to_string((i + 1) % count), RelationKind::Calls, 1, 3, {}});
            out.push_back(std::move(f));
        }
        return out;
    }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    Store store_ = ok(Store::open_in_memory());
    SearchIndex search_ = ok(SearchIndex::open(home_.path() / "unused"));
    int commits_ = 0;
};

// 1200 files make batches of 500, 500 and 200. The relations can only be linked once all the
// symbols have rows, so they are written in a second pass with batches of its own.
TEST_F(BulkWriterTest, WritesInBatchesOf500AndLinksRelationsAfterAllSymbols) {
    const auto parsed = files(1200);
    std::vector<int> commits_before;  // commits seen when each file was reported
    const StoredCounts counts = ok(store_parsed_files(
        parsed, "/p", {}, store_, search_,
        [&](const CoreEvent& e) {
            if (e.get_if<events::IndexFileProcessed>()) commits_before.push_back(commits_);
        },
        1200, 0));
    EXPECT_EQ(counts.files_written, 1200u);
    EXPECT_EQ(counts.symbols, 1200u);
    EXPECT_EQ(counts.relations, 1200u);
    ASSERT_EQ(commits_before.size(), 1200u);
    // The event of a file is sent inside the batch that writes it. Files 0 to 499 see no commit,
    // file 500 is the first to see one, and file 1000 the first to see two.
    EXPECT_EQ(commits_before[0], 0);
    EXPECT_EQ(commits_before[499], 0);
    EXPECT_EQ(commits_before[500], 1);
    EXPECT_EQ(commits_before[1000], 2);
    EXPECT_GE(commits_, 6);  // three batches of files, three of relations

    // The last file's call reaches the first file's symbol, written long before.
    const auto last = ok(store_.get_file("/p/f1199.rs"));
    ASSERT_TRUE(last);
    const auto relations = ok(relations_of_file(store_, last->id));
    ASSERT_EQ(relations.size(), 1u);
    EXPECT_TRUE(relations[0].relation.target_id.has_value());
    EXPECT_EQ(ok(search_.search("f1199", 5)).size(), 1u);

    // Written again unchanged: every file is skipped.
    const StoredCounts again = ok(store_parsed_files(parsed, "/p", {}, store_, search_, {}, 1200, 0));
    EXPECT_EQ(again.files_written, 0u);
    EXPECT_EQ(again.files_skipped, 1200u);
}

// If the caller has a transaction open, the writer must neither commit nor end it. The hook has
// counted no commit, the transaction is still open, and the caller's rollback takes all three
// files away again.
TEST_F(BulkWriterTest, JoinsTheCallersTransaction) {
    ASSERT_TRUE(store_.connection().exec("BEGIN IMMEDIATE"));
    ok(store_parsed_files(files(3), "/p", {}, store_, search_, {}, 3, 0));
    EXPECT_EQ(commits_, 0);
    EXPECT_TRUE(store_.in_transaction());
    ASSERT_TRUE(store_.connection().exec("ROLLBACK"));
    EXPECT_FALSE(ok(store_.has_files()));
}

// A path outside the root is no error: it is counted as skipped, and the other file is written as
// usual. The event count shows that only the file inside was reported.
TEST_F(BulkWriterTest, FilesOutsideTheRootAreSkippedWithoutAnEvent) {
    auto parsed = files(2);
    parsed[1].path = "/elsewhere/x.rs";
    std::vector<CoreEvent> seen;
    const StoredCounts counts = ok(store_parsed_files(
        parsed, "/p", {}, store_, search_, [&](const CoreEvent& e) { seen.push_back(e); }, 2, 0));
    EXPECT_EQ(counts.files_written, 1u);
    EXPECT_EQ(counts.files_skipped, 1u);
    EXPECT_EQ(of_kind<events::IndexFileProcessed>(seen).size(), 1u);
}

// The one-file writers the watcher and the file routes use.
class SingleFileTest : public IndexBuildTest {
protected:
    // The build gives the store its project root. The single-file writers are not passed a root,
    // yet they report project-relative paths and refuse files outside it, so the tests below need
    // a built index first.
    void SetUp() override {
        project_.write("lib/keep.rs", "fn keep() {}\n");
        build_ok();
    }
};

// The return value tells whether something was written. The second function in the text is broken
// on purpose: a file with syntax errors must still be stored and searchable, with its errors
// counted in the event.
TEST_F(SingleFileTest, StoreParsedFileWritesChangesOnceAndReportsThem) {
    const auto path = project_.write("lib/new/fresh.rs", "fn fresh() { keep(); }\nfn broken( {\n");
    Store store = open_store();
    SearchIndex search = open_search();
    const ParsedFile parsed =
        ok(parse_file(SourceRoot::open(project_.path()).value(), path, languages::language_registry()));

    std::vector<CoreEvent> seen;
    auto record = [&](const CoreEvent& e) { seen.push_back(e); };
    EXPECT_TRUE(ok(store_parsed_file(parsed, store, search, record)));
    ASSERT_EQ(seen.size(), 1u);
    const auto* upserted = seen[0].get_if<events::StoreFileUpserted>();
    ASSERT_NE(upserted, nullptr);
    EXPECT_EQ(upserted->path, "lib/new/fresh.rs");
    EXPECT_EQ(upserted->language, std::optional<std::string>("rust"));
    EXPECT_EQ(upserted->error_count, parsed.diagnostics.size());
    EXPECT_GT(upserted->error_count, 0u);
    // The folder did not exist at the build, so its row has to come from writing the file.
    EXPECT_TRUE(ok(store.get_directory("lib/new")).has_value());
    EXPECT_THAT(search_paths("fresh"), ElementsAre("lib/new/fresh.rs"));

    // The same content again: nothing written, nothing sent.
    EXPECT_FALSE(ok(store_parsed_file(parsed, store, search, record)));
    EXPECT_EQ(seen.size(), 1u);

    // Same content under a path outside the project: the answer is false, not an error, and no row
    // appears.
    ParsedFile outside = parsed;
    outside.path = "/elsewhere/fresh.rs";
    EXPECT_FALSE(ok(store_parsed_file(outside, store, search, record)));
    EXPECT_FALSE(ok(store.get_file("/elsewhere/fresh.rs")).has_value());
}

// reindex_file reads, parses and stores in one call. forget_file undoes it by path alone and takes
// the row and the document; the other file must be left as it was.
TEST_F(SingleFileTest, ReindexAndForgetAFile) {
    const auto path = project_.write("lib/other.rs", "fn other() {}\n");
    Store store = open_store();
    SearchIndex search = open_search();
    EXPECT_TRUE(ok(reindex_file(path, store, search, languages::language_registry())));
    const auto row = ok(store.get_file(path_text(path)));
    ASSERT_TRUE(row);
    EXPECT_EQ(ok(symbols_of_file(store, row->id)).size(), 1u);
    EXPECT_THAT(search_paths("other"), ElementsAre("lib/other.rs"));

    ASSERT_TRUE(forget_file(store, search, path_text(path)));
    EXPECT_FALSE(ok(store.get_file(path_text(path))).has_value());
    EXPECT_THAT(search_paths("other"), IsEmpty());
    EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"lib/keep.rs", "rust"}}));
}

// With the second argument true, the writers put rows into the store at once but hold back the
// full-text changes until write_held. Searches in between therefore still show the old state.
TEST_F(SingleFileTest, TheWatchersHeldDocumentsGoInTogetherAndNoneIsLost) {
    Store store = open_store();
    EventBus bus;
    auto ops = watch_index_ops(std::make_shared<SearchIndex>(open_search()), true);
    // Writes the file, parses it and hands it to the watcher's writer. The returned path text is
    // the form forget_file expects.
    auto store_file = [&](const std::string& rel, const std::string& text) {
        const auto path = project_.write(rel, text);
        EXPECT_TRUE(ok(ops.store_parsed_file(
            ok(parse_file(SourceRoot::open(project_.path()).value(), path, languages::language_registry())), store,
            bus)));
        return path_text(path);
    };
    store_file("lib/one.rs", "fn one_word() {}\n");
    const std::string gone = store_file("lib/gone.rs", "fn gone_word() {}\n");
    EXPECT_THAT(search_paths("one_word"), IsEmpty());
    ASSERT_TRUE(ops.write_held);
    ASSERT_TRUE(ops.write_held(store));
    EXPECT_THAT(search_paths("one_word"), ElementsAre("lib/one.rs"));

    // Removals are held with the documents and go in the same commit: a
    // document held for a file removed after it never goes in, one held for
    // a file back after its removal stays.
    store_file("lib/two.rs", "fn two_word() {}\n");
    const std::string brief = store_file("lib/brief.rs", "fn brief_word() {}\n");
    const std::string back = store_file("lib/back.rs", "fn back_word() {}\n");
    ASSERT_TRUE(ops.write_held(store));
    // From here four files are in different states: gone and brief have a document in the index,
    // back gets a new text after its removal, and fleeting is written and removed before its
    // document was ever in the index.
    ASSERT_TRUE(ops.forget_file(store, gone));
    ASSERT_TRUE(ops.forget_file(store, back));
    store_file("lib/back.rs", "fn back_again_word() {}\n");
    const std::string fleeting = store_file("lib/fleeting.rs", "fn fleeting_word() {}\n");
    ASSERT_TRUE(ops.forget_file(store, fleeting));
    ASSERT_TRUE(ops.forget_file(store, brief));
    EXPECT_FALSE(ok(store.get_file(gone)).has_value());
    // The row is gone already, but the document is still found, because its removal waits for
    // write_held.
    EXPECT_THAT(search_paths("gone_word"), ElementsAre("lib/gone.rs"));
    ASSERT_TRUE(ops.holding());
    ASSERT_TRUE(ops.write_held(store));
    EXPECT_FALSE(ops.holding());
    // "back_word" belongs to the first text of back.rs. It must be gone although the file has a
    // document again, which shows that the old one was replaced and not kept beside the new one.
    for (const char* word : {"gone_word", "brief_word", "fleeting_word", "back_word"}) {
        EXPECT_THAT(search_paths(word), IsEmpty()) << word;
    }
    EXPECT_THAT(search_paths("two_word"), ElementsAre("lib/two.rs"));
    EXPECT_THAT(search_paths("back_again_word"), ElementsAre("lib/back.rs"));

    // A removal whose rows are back before the write (its group rolled back
    // and the removal failed again) leaves the document of the rows there.
    const std::string kept = store_file("lib/kept.rs", "fn kept_word() {}\n");
    ASSERT_TRUE(ops.write_held(store));
    ASSERT_TRUE(ops.forget_file(store, kept));
    {
        // A second search index brings the rows and the document back behind the writers' backs,
        // while they still hold the removal. write_held has to go by the rows it finds then, or it
        // would delete a document that is valid again.
        SearchIndex other = open_search();
        const auto parsed =
            ok(parse_file(SourceRoot::open(project_.path()).value(), kept, languages::language_registry()));
        ASSERT_TRUE(ok(store_parsed_file(parsed, store, other)));
    }
    ASSERT_TRUE(ops.write_held(store));
    EXPECT_THAT(search_paths("kept_word"), ElementsAre("lib/kept.rs"));

    // Writers that end with a document or a removal held (the process ended)
    // leave them to the next full-text write.
    store_file("lib/three.rs", "fn three_word() {}\n");
    ASSERT_TRUE(ops.forget_file(store, back));
    // Drops the writers without a write_held. What they held is also marked as pending in the
    // store, and that is what the flush below works from.
    ops = {};
    EXPECT_THAT(search_paths("three_word"), IsEmpty());
    EXPECT_THAT(search_paths("back_again_word"), ElementsAre("lib/back.rs"));
    SearchIndex search = open_search();
    // Two pending paths are worked off: the document of three.rs goes in, and that of back.rs,
    // which has no row any more, goes out.
    EXPECT_EQ(ok(flush_pending_documents(store, search)), 2u);
    EXPECT_THAT(search_paths("back_again_word"), IsEmpty());
    EXPECT_THAT(search_paths("three_word"), ElementsAre("lib/three.rs"));
}

// Writers bound to a project's index write nothing to it once the store holds
// another root's rows (a project opened while the watcher of this one still
// drained its changes): another root's pending documents would go into this
// index and be counted as written. The rows go in; the documents wait as
// pending for the index of the root the store holds (here a project opened
// in a sub-folder, whose files this watcher sees too).
TEST_F(SingleFileTest, WritersBoundToARootLeaveAnotherRootsDocumentsPending) {
    // Both ways of writing are tried, held and at once, because each has to compare the writer's
    // root with the store's before it touches the full-text index.
    Store store = open_store();
    EventBus bus;
    const std::string keep = abs("lib/keep.rs");
    const std::string fresh = path_text(project_.write("lib/fresh.rs", "fn fresh_word() {}\n"));
    const SourceRoot source = SourceRoot::open(project_.path()).value();
    const auto parsed_fresh = ok(parse_file(source, fresh, languages::language_registry()));
    const auto parsed_keep = ok(parse_file(source, keep, languages::language_registry()));
    const stdfs::path sub = root() / "lib";
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "documents held" : "documents written at once");
        auto ops = watch_index_ops(std::make_shared<SearchIndex>(open_search()), hold, root());
        // Gives the store another root while the writers stay bound to the old one. The new root
        // is the "lib" folder, so keep.rs and fresh.rs lie inside both and their rows are
        // accepted.
        ASSERT_TRUE(store.set_metadata("project_root", path_text(sub)));
        const std::string theirs = path_text(sub / "theirs.rs");
        mark_documents_pending(store, std::span<const std::string>(&theirs, 1));

        ASSERT_TRUE(ops.forget_file(store, keep));
        EXPECT_TRUE(ok(ops.store_parsed_file(parsed_fresh, store, bus)));
        // The function is there only if documents are held; writers that write at once leave it
        // empty, so it is tested before the call.
        if (ops.write_held) {
            ASSERT_TRUE(ops.write_held(store));
        }
        EXPECT_FALSE(ok(store.get_file(keep)).has_value());
        EXPECT_TRUE(ok(store.get_file(fresh)).has_value());
        // All three paths wait: theirs because it belongs to the other root, keep because its
        // document has to go, and fresh because its document has to come in. The two checks after
        // it show that the index was not touched.
        EXPECT_THAT(ok(pending_document_paths(store)), UnorderedElementsAre(theirs, keep, fresh));
        EXPECT_THAT(search_paths("keep"), ElementsAre("lib/keep.rs"));
        EXPECT_THAT(search_paths("fresh_word"), IsEmpty());

        // The store back with this root's rows: the next write brings them in line.
        ASSERT_TRUE(store.set_metadata("project_root", path_text(root())));
        ASSERT_TRUE(ops.forget_file(store, fresh));
        if (ops.write_held) {
            ASSERT_TRUE(ops.write_held(store));
        }
        EXPECT_THAT(ok(pending_document_paths(store)), IsEmpty());
        EXPECT_THAT(search_paths("keep"), IsEmpty());
        EXPECT_THAT(search_paths("fresh_word"), IsEmpty());

        // The next round starts from the same rows and documents.
        SearchIndex search = open_search();
        // Brings back the row and document of keep.rs from the parse made before the loop.
        // fresh.rs has neither at this point, so the second round begins like the first.
        ASSERT_TRUE(ok(store_parsed_file(parsed_keep, store, search)));
    }
}

// A file written again with other definitions: the rows are those a new
// build of the same tree holds (relations named by what they point at, not
// by ids), the symbols that stay keep their ids, and the relations of other
// files that pointed at them keep pointing at them.
class EditedFileTest : public IndexBuildTest {
protected:
    // Every symbol and relation, described without ids.
    static std::vector<std::string> described(Store& store, const stdfs::path& root) {
        // Filled by the symbol loop and read by the relation loop, which must therefore come
        // second. The lookup with at() also throws if a relation points at a symbol that has no
        // row.
        std::map<std::int64_t, std::string> where;
        std::vector<std::string> out;
        for (const auto& row : ok(list_symbols(store))) {
            const auto& s = row.symbol;
            const std::string at =
                strip_project_root(row.path, root) + ":" + s.name + "@" + std::to_string(s.line_start);
            where[s.id] = at;
            // The parent is given as the distance between the two ids, since the ids themselves
            // differ between databases: parent 10 of symbol 12 and parent 3 of symbol 5 both give
            // -2. A missing column shows as -1.
            out.push_back("symbol " + at + " " + s.kind + " " + s.signature.value_or("") + " parent " +
                          (s.parent_id ? std::to_string(*s.parent_id - s.id) : std::string("-")) + " " +
                          std::to_string(s.line_end) + ":" + std::to_string(s.col_start.value_or(-1)) + "-" +
                          std::to_string(s.col_end.value_or(-1)));
        }
        for (const auto& row : ok(list_relations(store))) {
            const auto& r = row.relation;
            out.push_back("relation " + strip_project_root(row.source_path, root) + ":" + row.source_name + " -> " +
                          r.target_name + " " + r.kind + " " + std::to_string(r.line) + ":" + std::to_string(r.col) +
                          " = " + (r.target_id ? where.at(*r.target_id) : std::string("-")));
        }
        // The rows come in an order that can depend on their ids, so both sides are sorted before
        // they are compared. Duplicates are kept, so a row written twice is noticed.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Indexes the same tree into a database that is thrown away afterwards, and describes that.
    // The store is declared after the folder, so it is closed before the folder is removed.
    std::vector<std::string> described_fresh() {
        TempDir other;
        const stdfs::path db = other.path() / "quorvane.db";
        EXPECT_TRUE(index_project(root(), db, other.path() / "fulltext", {}));
        Store store = ok(Store::open(db));
        return described(store, root());
    }

    // Empty if the file has no row. Symbols are keyed by name, so this suits files in which each
    // name is defined once.
    std::map<std::string, std::int64_t> ids_of(Store& store, const std::string& rel) {
        std::map<std::string, std::int64_t> out;
        const auto row = ok(store.get_file(abs(rel)));
        if (!row) return out;
        for (const auto& symbol : ok(symbols_of_file(store, row->id))) out[symbol.symbol.name] = symbol.symbol.id;
        return out;
    }
};

TEST_F(EditedFileTest, OnlyTheDefinitionsThatChangeAreWrittenAndTheRowsAreANewBuilds) {
    // main calls five names, of which renamed_to has no definition at first. As b.c changes, calls
    // in this untouched file have to gain and lose their targets.
    project_.write("a.c", "int main(void) { return helper(1) + other(2) + gone(3) + renamed_to(4) + later(5); }\n");
    project_.write("b.c",
                   "int helper(int x) { return x; }\nint other(int x) { return helper(x); }\n"
                   "int gone(int x) { return x; }\n");
    project_.write("c.c", "struct point { int x; };\nint later(int x) { return other(x); }\n");
    build_ok();
    const struct {
        const char* change;
        const char* text;               // b.c's new text
        std::vector<std::string> kept;  // b.c's symbols that keep their ids
    } cases[] = {
        {"a function more, at the top",
         "int added(int x) { return other(x) + gone(x); }\nint helper(int x) { return x; }\n"
         "int other(int x) { return helper(x); }\nint gone(int x) { return x; }\n",
         {"helper", "other", "gone"}},
        {"a function less",
         "int added(int x) { return other(x); }\nint helper(int x) { return x; }\n"
         "int other(int x) { return helper(x); }\n",
         {"added", "helper", "other"}},
        {"a function renamed",
         "int added(int x) { return renamed_to(x); }\nint helper(int x) { return x; }\n"
         "int renamed_to(int x) { return helper(x); }\n",
         {"added", "helper"}},
        {"a namesake of another file's function, and a struct",
         "int helper(int x) { return x; }\nint later(int x) { return helper(x); }\n"
         "struct point { int y; };\nint renamed_to(int x) { return later(x); }\n",
         {"helper", "renamed_to"}},
        {"everything new", "long first(void) { return 1; }\nlong second(void) { return first(); }\n", {}},
        {"back as it was",
         "int helper(int x) { return x; }\nint other(int x) { return helper(x); }\nint gone(int x) { return x; }\n",
         {}},
    };
    const std::string b = abs("b.c");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Store store = open_store();
        SearchIndex search = open_search();
        const auto before = ids_of(store, "b.c");
        const auto a_before = ids_of(store, "a.c");
        project_.write("b.c", c.text);
        set_mtime(b, std::chrono::seconds(5));
        ASSERT_TRUE(ok(reindex_file(b, store, search, languages::language_registry())));

        const auto after = ids_of(store, "b.c");
        for (const auto& name : c.kept) {
            ASSERT_TRUE(before.contains(name) && after.contains(name)) << name;
            EXPECT_EQ(after.at(name), before.at(name)) << name;
        }
        // The file that only calls into b.c is not written again, so its own symbols keep their
        // ids through each change.
        EXPECT_EQ(ids_of(store, "a.c"), a_before);
        // The decisive check: after each edit the incremental rows must equal those of a full
        // build, including the targets of calls from a.c and c.c.
        EXPECT_EQ(described(store, root()), described_fresh());
        // The store's reported symbol count must agree with the rows that can be listed, also
        // after symbols were added and removed one by one.
        EXPECT_EQ(ok(store.counts()).symbol_count, static_cast<std::int64_t>(ok(list_symbols(store)).size()));
    }
}

// The watcher's group holds its new files' relations until every file of the
// group has its symbols; whatever the group does to a new file meanwhile, the
// rows come out as a new build's.
TEST_F(EditedFileTest, NewFilesOfOneGroupHaveTheirRelationsChosenTogetherAsANewBuildChooses) {
    // a.c and b.c are the fixed part of the project. The steps of each case touch only n1.c and
    // n2.c, which are cleared away at its end.
    project_.write("a.c", "int main(void) { return helper(1); }\n");
    project_.write("b.c", "int helper(int x) { return x; }\n");
    build_ok();
    struct Step {
        enum { Write, Remove } what;
        const char* path;
        const char* text;
    };
    const struct {
        const char* group;
        std::vector<Step> steps;
    } cases[] = {
        {"a new file calls one that comes after it",
         {{Step::Write, "n1.c", "int first(void) { return second() + helper(2); }\n"},
          {Step::Write, "n2.c", "int second(void) { return first(); }\n"}}},
        {"a new file written again",
         {{Step::Write, "n1.c", "int first(void) { return second(); }\n"},
          {Step::Write, "n2.c", "int second(void) { return 2; }\n"},
          {Step::Write, "n1.c", "int first(void) { return helper(1); }\nint third(void) { return second(); }\n"}}},
        {"a new file removed, and one after it",
         {{Step::Write, "n1.c", "int first(void) { return second(); }\n"},
          {Step::Remove, "n1.c", nullptr},
          {Step::Write, "n2.c", "int second(void) { return helper(2); }\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        Store store = open_store();
        SearchIndex search = open_search();
        const SourceRoot source = ok(SourceRoot::open(root()));
        // A list, because adding to it does not move the elements already there. The hold may
        // refer to earlier parses until it is written, and a growing vector would relocate them.
        std::list<ParsedFile> parses;
        store.hold_new_file_relations();
        // Each write gets a later second than the one before. In the second case n1.c is written
        // twice, with shifts of 10 and 12 seconds, so its new text cannot pass for the stored one.
        int tick = 10;
        for (const Step& step : c.steps) {
            const std::string path = abs(step.path);
            if (step.what == Step::Remove) {
                // The file is deleted from the disk as well as from the index, because the build
                // used for comparison reads the folder.
                stdfs::remove(path);
                ASSERT_TRUE(forget_file(store, search, path));
                continue;
            }
            project_.write(step.path, step.text);
            set_mtime(path, std::chrono::seconds(tick++));
            // (the parses stay alive while the hold does, as the watcher's group keeps them)
            parses.push_back(ok(parse_file(source, path, languages::language_registry())));
            ASSERT_TRUE(ok(store_parsed_file(parses.back(), store, search)));
        }
        // The held relations get their targets here, when every file of the group has its symbols.
        // In the first case the call of second() in n1.c can be linked only now, as n2.c was
        // written after it. The hold is over afterwards.
        ASSERT_TRUE(write_held_file_relations(store));
        EXPECT_FALSE(store.held_file_relations().has_value());
        EXPECT_EQ(described(store, root()), described_fresh());
        for (const char* path : {"n1.c", "n2.c"}) {
            // Leaves just a.c and b.c for the next case. In the last case n1.c was already
            // forgotten by its own step, so forgetting a path without a row has to succeed too.
            ASSERT_TRUE(forget_file(store, search, abs(path)));
            stdfs::remove(abs(path));
        }
    }
}

// A file that comes back inside a group: the relations waiting for its names
// are chosen with the group's held ones, after every file of it is written.
TEST_F(EditedFileTest, AFileBackInAGroupHasWhatWaitsForItChosenAtTheGroupsEnd) {
    project_.write("a.c", "int main(void) { return helper(1) + later(2); }\n");
    project_.write("b.c", "int helper(int x) { return x; }\n");
    project_.write("c.c", "int later(int x) { return helper(x); }\n");
    build_ok();
    Store store = open_store();
    SearchIndex search = open_search();
    const std::string b = abs("b.c");
    const std::string c = abs("c.c");
    // Only the rows are removed; both files stay on disk. The two calls in a.c lose their targets
    // but remain as relations, waiting for the names to come back.
    for (const std::string& gone : {b, c}) ASSERT_TRUE(forget_file(store, search, gone));

    const SourceRoot source = ok(SourceRoot::open(root()));
    std::list<ParsedFile> parses;
    // Two separate holds: the first keeps back the relations of the files being written, the
    // second the new choice of targets for relations of other files, here those of a.c.
    store.hold_new_file_relations();
    store.hold_relinks();
    for (const std::string& back : {b, c}) {
        parses.push_back(ok(parse_file(source, back, languages::language_registry())));
        ASSERT_TRUE(ok(store_parsed_file(parses.back(), store, search)));
    }
    // nothing chosen before the group's end: a.c's two calls wait (c.c's own is held)
    const auto waiting = [&] {
        std::size_t n = 0;
        for (const auto& row : ok(list_relations(store))) n += row.relation.target_id ? 0 : 1;
        return n;
    };
    EXPECT_EQ(waiting(), 2u);
    // The group's own relations are written first and the waiting ones linked after that. Then
    // nothing waits: a.c reaches helper in b.c and later in c.c, and c.c's own call reaches
    // helper.
    ASSERT_TRUE(write_held_file_relations(store));
    ASSERT_TRUE(store.relink_held_relations());
    EXPECT_FALSE(store.holds_relinks());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(described(store, root()), described_fresh());
}

// Compares the exact text, so renaming, reordering or adding a field shows up here. Two fields get
// different values, 7 and 3, so that a mix-up between them is noticed; the others show that
// counters start at zero.
TEST(IndexStatsJson, FieldsInOrder) {
    IndexStats stats;
    stats.duration_ms = 7;
    stats.files_found = 3;
    EXPECT_EQ(stats.to_json().dump(),
              R"({"duration_ms":7,"files_found":3,"files_indexed":0,"files_skipped":0,"files_failed":0,)"
              R"("files_pruned":0,"directories_indexed":0,"directories_pruned":0,"symbols_extracted":0,)"
              R"("relations_extracted":0,"file_imports_resolved":0})");
}

}  // namespace
}  // namespace quorvane::core
