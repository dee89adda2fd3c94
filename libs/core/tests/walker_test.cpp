/*
 * Checks which files and folders an index scan finds, in what order, and what index_walk reports
 * about them. Each test builds a small tree in a temporary folder and scans it with the shared
 * language registry. scan_index_tree gives the plain listing, while index_walk also passes the
 * files to a callback and gathers parsed results, counts and the paths it has seen. The listing
 * serves as the reference for index_walk's order, and a walk through fs::WalkerBuilder serves as
 * the reference for the listing itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/testing/temp_dir.hpp>

#include <algorithm>
#include <mutex>
#include <set>

#include "quorvane/core/index/walker.hpp"
#include "quorvane/fs/walk.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class IndexScanTest : public ::testing::Test {
protected:
    // Returns pairs of relative path and extension key as a set, so comparisons ignore the scan
    // order. Tests about order read scan.files directly.
    std::set<std::pair<std::string, std::string>> files(const IndexScan& scan) {
        std::set<std::pair<std::string, std::string>> out;
        for (const auto& f : scan.files) {
            out.emplace(f.path.lexically_relative(dir_.path()).string(), f.extension_key);
        }
        return out;
    }
    // Unlike files(), keeps the order of the scan, so ElementsAre and vector comparisons check it
    // as well.
    std::vector<std::string> dirs(const IndexScan& scan) {
        std::vector<std::string> out;
        for (const auto& d : scan.directories) out.push_back(d.lexically_relative(dir_.path()).string());
        return out;
    }

    // Must be declared before the two environment guards, because their initialisers call
    // home_.path(). Pointing HOME and XDG_CONFIG_HOME at an empty folder keeps ignore rules from
    // the real home out of the scans.
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
    TempDir dir_;
    const LanguageRegistry& registry_ = languages::language_registry();
};

// A file of no known language is still listed, with an empty key. The match is case-sensitive:
// "a.rs" gets "rs", but "src/c.RS" gets "". The node_modules folder is skipped without any ignore
// file.
TEST_F(IndexScanTest, ExtensionKeysAndSkippedFolders) {
    dir_.write("a.rs", "fn a() {}\n");
    dir_.write("b.txt", "b\n");
    dir_.write("node_modules/x.js", "x\n");
    dir_.write("src/c.RS", "fn c() {}\n");
    dir_.write("Makefile", "all:\n");
    const auto scan = scan_index_tree(dir_.path(), registry_);
    EXPECT_EQ(files(scan), (std::set<std::pair<std::string, std::string>>{
                               {"a.rs", "rs"}, {"b.txt", ""}, {"src/c.RS", ""}, {"Makefile", ""}}));
    // The scanned root itself is not among the directories.
    EXPECT_THAT(dirs(scan), ElementsAre("src"));
    EXPECT_EQ(scan_index_files(dir_.path(), registry_).size(), 4u);
}

// The .gitignore stays the same throughout; only the .git folder decides whether its rules count.
// Without it dist2 is scanned and the hidden .well-known is skipped, and with it both outcomes
// turn round.
TEST_F(IndexScanTest, RepositoryRulesAndWhitelist) {
    dir_.write(".gitignore", "dist2/\n!.well-known/\n");
    dir_.write("dist2/a.js", "a\n");
    dir_.write(".well-known/a", "a\n");
    auto without_repo = files(scan_index_tree(dir_.path(), registry_));
    EXPECT_TRUE(without_repo.contains({"dist2/a.js", "js"}));
    EXPECT_FALSE(without_repo.contains({".well-known/a", ""}));

    // An empty .git folder is enough to make the tree count as a repository.
    std::filesystem::create_directories(dir_ / ".git");
    auto with_repo = files(scan_index_tree(dir_.path(), registry_));
    EXPECT_FALSE(with_repo.contains({"dist2/a.js", "js"}));
    EXPECT_TRUE(with_repo.contains({".well-known/a", ""}));
}

// Neither kind of link is followed or listed, so d/x.rs appears once and not again under dlink.
TEST_F(IndexScanTest, LinksAreLeftOutAndAFileRootIsItsOnlyFile) {
    dir_.write("real.rs", "fn r() {}\n");
    dir_.write("d/x.rs", "fn x() {}\n");
    std::filesystem::create_symlink(dir_ / "real.rs", dir_ / "link.rs");
    std::filesystem::create_directory_symlink(dir_ / "d", dir_ / "dlink");
    const auto scan = scan_index_tree(dir_.path(), registry_);
    EXPECT_EQ(files(scan), (std::set<std::pair<std::string, std::string>>{{"real.rs", "rs"}, {"d/x.rs", "rs"}}));
    EXPECT_THAT(dirs(scan), ElementsAre("d"));

    // With a file as root, the scan returns that path itself and no folders.
    const auto single = scan_index_tree(dir_ / "real.rs", registry_);
    ASSERT_EQ(single.files.size(), 1u);
    EXPECT_EQ(single.files[0].path, dir_ / "real.rs");
    EXPECT_TRUE(single.directories.empty());

    const auto missing = scan_index_tree(dir_ / "missing", registry_);
    EXPECT_TRUE(missing.files.empty());
    EXPECT_TRUE(missing.directories.empty());
    // The lists alone look just like those of an empty folder; root_error is what tells the two
    // apart.
    EXPECT_TRUE(missing.root_error.has_value());
}

TEST_F(IndexScanTest, AnUnreadableRootIsReportedNotMistakenForAnEmptyProject) {
    const auto root = dir_ / "gone";
    const auto result =
        index_walk(root, registry_, [](const ScannedFile&, PrepareCounters&) { return std::optional<ParsedFile>(); });
    ASSERT_TRUE(result.root_error.has_value());
    EXPECT_NE(result.root_error->find("gone"), std::string::npos);
    // The empty string is the root's path relative to itself. It marks the root as a folder whose
    // contents are unknown, as opposed to one known to be empty.
    EXPECT_EQ(result.unlisted_directories, (std::unordered_set<std::string>{""}));

    dir_.write("present/a.rs", "fn a() {}\n");
    // The callback returns nothing for a.rs, yet the walk is not in error: a file without a result
    // is no sign of an unreadable folder.
    const auto fine = index_walk(dir_ / "present", registry_,
                                 [](const ScannedFile&, PrepareCounters&) { return std::optional<ParsedFile>(); });
    EXPECT_FALSE(fine.root_error.has_value());
    EXPECT_TRUE(fine.unlisted_directories.empty());
}

// The tree holds 43 files. All of them reach the callback, notes.txt included, and 41 give a
// parsed entry, since unchanged.rs and broken.rs return an empty optional.
TEST_F(IndexScanTest, IndexWalkKeepsScanOrderAndCounts) {
    for (int i = 0; i < 40; ++i) dir_.write("src/lib/f" + std::to_string(i) + ".rs", "fn f() {}\n");
    dir_.write("src/unchanged.rs", "fn u() {}\n");
    dir_.write("src/broken.rs", "fn b() {}\n");
    dir_.write("notes.txt", "n\n");

    // The callback may run on several threads at once, so the shared vector needs a lock. For the
    // same reason its order means nothing, and only its size is checked.
    std::mutex mutex;
    std::vector<std::string> called;
    const auto result = index_walk(dir_.path(), registry_, [&](const ScannedFile& file, PrepareCounters& counters) {
        {
            std::lock_guard lock(mutex);
            called.push_back(file.path.string());
        }
        const auto name = file.path.filename().string();
        if (name == "unchanged.rs") {
            counters.unchanged.fetch_add(1);
            // Spelled out as an optional because all returns of a lambda with a deduced type must
            // agree; a bare std::nullopt would not compile beside the others.
            return std::optional<ParsedFile>();
        }
        if (name == "broken.rs") {
            counters.failed.fetch_add(1);
            return std::optional<ParsedFile>();
        }
        ParsedFile parsed;
        parsed.path = file.path.string();
        return std::optional<ParsedFile>(std::move(parsed));
    });

    // The expected order comes from a separate scan of the same tree, less the two files without a
    // result, so the test does not hard-code how names are sorted.
    const auto scan = scan_index_tree(dir_.path(), registry_);
    std::vector<std::string> expected_order;
    for (const auto& f : scan.files) {
        const auto name = f.path.filename().string();
        if (name != "unchanged.rs" && name != "broken.rs") expected_order.push_back(f.path.string());
    }
    std::vector<std::string> parsed_order;
    for (const auto& p : result.parsed) parsed_order.push_back(p.path);
    EXPECT_EQ(parsed_order, expected_order);
    EXPECT_EQ(called.size(), scan.files.size());
    EXPECT_EQ(result.seen_files.size(), scan.files.size());
    // Unchanged and failed files stay in seen_files, so having no parsed entry does not make a
    // file look absent. These paths start with the root's path, whereas the entered directories
    // are relative to it.
    EXPECT_TRUE(result.seen_files.contains((dir_ / "src/broken.rs").string()));
    EXPECT_TRUE(result.seen_files.contains((dir_ / "src/unchanged.rs").string()));
    EXPECT_EQ(result.entered_directories, (std::unordered_set<std::string>{"src", "src/lib"}));
    EXPECT_EQ(result.unchanged_count, 1u);
    EXPECT_EQ(result.failed_count, 1u);
}

// Folders are listed side by side; the files and folders still come in the
// order of a walk on one thread (a first build numbers its rows by it), with
// every folder's rules applied.
TEST_F(IndexScanTest, FoldersListedSideBySideKeepTheWalkOrder) {
    // These rules sit at the root and have to reach every level below: y.log and build/z.c must
    // vanish from all 30 sub-folders.
    dir_.write(".gitignore", "*.log\nbuild/\n");
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const std::string folder = "m" + std::to_string(a) + "/s" + std::to_string(b);
            dir_.write(folder + "/x.c", "int x;\n");
            dir_.write(folder + "/y.log", "y\n");
            dir_.write(folder + "/build/z.c", "int z;\n");
            // A rule of one folder only. It hides x.c in s2 and must not leak into s1 or s3, which
            // may be listed at the same time.
            if (b == 2) dir_.write(folder + "/.gitignore", "x.c\n");
            dir_.write(folder + "/deep/er/w.c", "int w;\n");
        }
        dir_.write("m" + std::to_string(a) + "/top.h", "int t;\n");
    }
    // Needed before both walks, since without a repository the ignore files would not be applied.
    std::filesystem::create_directories(dir_ / ".git");
    std::vector<std::string> walked_files;
    std::vector<std::string> walked_dirs;
    fs::WalkerBuilder builder(dir_.path());
    fs::configure_walker(builder);
    builder.walk([&](fs::WalkerItem item) {
        // Leaves only this lambda on failure, not the test; the walk goes on with the next item.
        ASSERT_TRUE(item.has_value());
        const std::string relative = item->path.lexically_relative(dir_.path()).string();
        if (item->is_dir()) {
            // Depth 0 is the root, which scan.directories leaves out as well.
            if (item->depth > 0) walked_dirs.push_back(relative);
        } else {
            walked_files.push_back(relative);
        }
    });
    const auto scan = scan_index_tree(dir_.path(), registry_);
    std::vector<std::string> scanned_files;
    for (const auto& f : scan.files) scanned_files.push_back(f.path.lexically_relative(dir_.path()).string());
    EXPECT_EQ(scanned_files, walked_files);
    EXPECT_EQ(dirs(scan), walked_dirs);
    // Guards against both walks being wrong in the same way. Each m folder gives 5 * 2 - 1 + 1 =
    // 10 files, so 60 in all; the logs, the build folders and the .gitignore files add none.
    EXPECT_EQ(scanned_files.size(), 6u * (5u * 2u - 1u + 1u));  // x.c and w.c (no x.c in s2), top.h
}

TEST_F(IndexScanTest, IndexWalkOfAnEmptyFolder) {
    const auto result = index_walk(dir_.path(), registry_, [](const ScannedFile&, PrepareCounters&) {
        // Records a failure if the callback is called at all. It does not leave the lambda, so a
        // value must still be returned.
        ADD_FAILURE() << "nothing to prepare";
        return std::optional<ParsedFile>();
    });
    EXPECT_TRUE(result.parsed.empty());
    EXPECT_TRUE(result.seen_files.empty());
    // The root was listed, but it is not counted as an entered directory.
    EXPECT_TRUE(result.entered_directories.empty());
    EXPECT_EQ(result.unchanged_count + result.failed_count, 0u);
}

}  // namespace
}  // namespace quorvane::core
