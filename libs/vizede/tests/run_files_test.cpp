// Run files on a real folder: the roots of a task, the tree walk's order,
// budget and depth, and what read_run_file serves. Also the api runner's
// curl arguments.
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/tasks/sqlite_run_store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/api_runner.hpp"
#include "quorvane/vizede/run_files.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> paths_of(const FileTree& tree) {
    std::vector<std::string> out;
    for (const auto& e : tree.entries) out.push_back(e.path);
    return out;
}

FileTree one_root(const fs::path& folder, bool* truncated = nullptr) {
    RootTree tree = build_root_tree("t", std::nullopt, {{"work", "Working folder", folder}});
    if (truncated) *truncated = tree.truncated;
    return tree.roots.at(0);
}

TEST(RunFileTree, FoldersFirstInLowerCaseOrderWithSkipsAndLinks) {
    quorvane::testing::TempDir dir;
    dir.write("b.txt", "1");
    dir.write("A.txt", "22");
    dir.write("Zeta/inner.txt", "3");
    dir.write("alpha/x", "4");
    dir.write(".git/HEAD", "ref");
    fs::create_symlink(dir / "alpha", dir / "link-to-alpha");
    const FileTree tree = one_root(dir.path());
    EXPECT_TRUE(tree.exists);
    EXPECT_EQ(paths_of(tree), (std::vector<std::string>{".git", "alpha", "alpha/x", "Zeta", "Zeta/inner.txt", "A.txt",
                                                        "b.txt", "link-to-alpha"}));
    EXPECT_TRUE(tree.entries[0].skipped);
    EXPECT_EQ(tree.entries[7].kind, EntryKind::Link);
    EXPECT_EQ(tree.entries[5].size, 2u);
    EXPECT_FALSE(tree.entries[1].size);
    EXPECT_EQ(to_value(tree.entries[1]).size(), 3u);  // path, kind, modified: no size, no skipped
}

TEST(RunFileTree, BudgetAndDepth) {
    quorvane::testing::TempDir dir;
    for (int i = 0; i < 5001; ++i) std::ofstream(dir / ("f" + std::to_string(i)));
    bool truncated = false;
    auto tree = one_root(dir.path(), &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(tree.entries.size(), 5000u);
    fs::remove(dir / "f0");
    tree = one_root(dir.path(), &truncated);
    EXPECT_FALSE(truncated);

    // One budget over all roots: the second root gets what the first left.
    quorvane::testing::TempDir small;
    small.write("x", "1");
    fs::create_symlink(dir / "f1", dir / "link");  // 5001 entries again
    const RootTree both = build_root_tree("t", "dev-1", {{"work", "w", dir.path()}, {"runs", "r", small.path()}});
    EXPECT_TRUE(both.truncated);
    EXPECT_EQ(both.roots[0].entries.size(), 5000u);
    EXPECT_TRUE(both.roots[1].exists);
    EXPECT_TRUE(both.roots[1].entries.empty());
    const RootTree missing = build_root_tree("t", std::nullopt, {{"runs", "r", dir / "nothing"}});
    EXPECT_FALSE(missing.roots[0].exists);
    EXPECT_FALSE(missing.truncated);

    quorvane::testing::TempDir deep;
    fs::path p = deep.path();
    for (int level = 1; level <= 13; ++level) p /= "d" + std::to_string(level);
    fs::create_directories(p);
    tree = one_root(deep.path());
    ASSERT_EQ(tree.entries.size(), 12u);  // d12 lies at depth 11: listed, not opened
    EXPECT_TRUE(tree.entries.back().skipped);
    EXPECT_FALSE(tree.entries[10].skipped);
}

TEST(ReadRunFile, KindsAndRefusals) {
    quorvane::testing::TempDir dir;
    dir.write("notes.txt", "hi");
    dir.write(".png", "not an image");
    dir.write("bin.dat", std::string("ab\0cd", 5));
    std::string late_zero(9001, 'a');
    late_zero[9000] = '\0';
    dir.write("late.dat", late_zero);
    dir.write("shot.PNG", "\x89PNG");
    dir.write("sub/x.txt", "x");
    quorvane::testing::TempDir outside;
    outside.write("secret", "s");
    fs::create_symlink(outside / "secret", dir / "leak");

    using Kind = VizedeReason;
    const std::vector<std::pair<std::string, Kind>> refused = {{"", Kind::OutsideFolder},
                                                               {"../x", Kind::OutsideFolder},
                                                               {"sub/../notes.txt", Kind::OutsideFolder},
                                                               {"/etc/passwd", Kind::OutsideFolder},
                                                               {"./notes.txt", Kind::OutsideFolder},
                                                               {"leak", Kind::OutsideFolder},
                                                               {"missing", Kind::NoSuchFile},
                                                               {"sub", Kind::NotAFile}};
    for (const auto& [path, kind] : refused) {
        auto read = read_run_file("work", dir.path(), path);
        ASSERT_FALSE(read) << path;
        EXPECT_TRUE(read.error().is(kind)) << path;
    }
    EXPECT_EQ(read_run_file("work", dir.path(), "sub//./x.txt")->content, "x");
    EXPECT_EQ(read_run_file("work", dir.path(), ".png")->kind, ContentKind::Text);
    EXPECT_EQ(read_run_file("work", dir.path(), "bin.dat")->kind, ContentKind::Binary);
    EXPECT_EQ(read_run_file("work", dir.path(), "late.dat")->kind, ContentKind::Text);
    auto image = read_run_file("work", dir.path(), "shot.PNG");
    EXPECT_EQ(image->kind, ContentKind::Image);
    EXPECT_EQ(image->content, "iVBORw==");
    EXPECT_EQ(image->mime, "image/png");
}

TEST(ReadRunFile, TheDaemonsAndTheUsersPrivateFoldersAreNeverServed) {
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env("HOME", home.path().string());
    home.write(".quorvane/tasks/token", "secret");
    home.write(".quorvane/USER/credentials.json", "{}");
    home.write("project/readme.md", "ok");
    // A task whose working folder is the home folder itself.
    for (const char* path : {".quorvane/tasks/token", ".quorvane/USER/credentials.json"}) {
        auto read = read_run_file("work", home.path(), path);
        ASSERT_FALSE(read) << path;
        EXPECT_TRUE(read.error().is(VizedeReason::OutsideFolder)) << path;
        EXPECT_EQ(run_file_status(read.error()), 403);
    }
    EXPECT_EQ(read_run_file("work", home.path(), "project/readme.md")->content, "ok");
}

TEST(RunFileRoots, RunsInsideTheWorkingFolderIsLeftOut) {
    quorvane::testing::TempDir dir;
    auto store = tasks::open_runs_store(dir / "tasks.db");
    ASSERT_TRUE(store);
    tasks::TaskManager manager(std::nullopt, std::make_unique<tasks::MemoryTaskRegistry>(), std::move(*store));
    tasks::TaskDocument task;
    task.id = "t";
    task.execution.workdir = dir.path().string();
    task.execution.data_dir = (dir / "runs").string();
    auto roots = run_file_roots(manager, task);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].id, "work");
    task.execution.data_dir = "/elsewhere/runs";
    roots = run_file_roots(manager, task);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[1].path, fs::path("/elsewhere/runs/t"));
    task.execution.workdir = "relative";
    EXPECT_EQ(run_file_roots(manager, task).size(), 1u);
}

TEST(ApiPayload, CurlArguments) {
    using nlohmann::json;
    const std::vector<std::string> proto = {"--proto", "=http,https", "--proto-redir", "=http,https"};
    // The address and the body go on standard input, never among the arguments.
    auto with = [&](std::vector<std::string> rest, std::string config) {
        std::vector<std::string> all = proto;
        all.insert(all.end(), rest.begin(), rest.end());
        all.insert(all.end(), {"-K", "-"});
        return ApiCall{all, config};
    };
    EXPECT_EQ(*parse_api_payload({{"url", "  http://h/p  "}}), with({"-sS", "-X", "GET"}, "url = \"http://h/p\"\n"));
    EXPECT_EQ(
        *parse_api_payload({{"url", "https://h/p?q"}, {"port", " 81 "}, {"method", "POST"}, {"value", " {\"a\":1} "}}),
        with({"-sS", "-X", "POST", "-H", "Content-Type: application/json"},
             "url = \"https://h:81/p?q\"\ndata-raw = \"{\\\"a\\\":1}\"\n"));
    EXPECT_EQ(*parse_api_payload({{"url", "http://h"}, {"port", 81}, {"value", "x"}}),
              with({"-sS", "-X", "GET"}, "url = \"http://h\"\n"));
    // Quotes, backslashes and line breaks are escaped as curl's config reads them.
    EXPECT_EQ(parse_api_payload({{"url", "http://h"}, {"method", "PUT"}, {"value", "a\"b\\c\nd\te"}})->config,
              "url = \"http://h\"\ndata-raw = \"a\\\"b\\\\c\\nd\\te\"\n");
    EXPECT_EQ(parse_api_payload({{"url", "http://h"}, {"method", "post"}}).error().message,
              "runner error: unknown http method: \"post\"");
    EXPECT_EQ(parse_api_payload({{"url", "-oout.txt"}}).error().message,
              "runner error: api payload url must start with http:// or https://");
    EXPECT_EQ(parse_api_payload({{"url", 5}}).error().message,
              "runner error: api payload requires a non-empty \"url\" string");
}

}  // namespace
}  // namespace quorvane::vizede
