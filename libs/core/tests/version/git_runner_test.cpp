/*
 * Runs the git helpers against real repositories in a sandbox folder, checks commit message
 * parsing from a table, and tests the lock refresh with a shell script in place of cargo. The
 * repository tests build a small history or work tree with init(), commit() and git(), then
 * compare what the helpers report with known values or with git's own output. init() has to come
 * before the other git steps. Failure cases check the wording of the message, which names the
 * command that failed.
 */
#include "quorvane/core/services/version/git_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "version/version_test_support.hpp"

namespace quorvane::core {
namespace {

using GitRunner = testing::GitSandbox;

TEST_F(GitRunner, RepositoryRootHeadAndCount) {
    EXPECT_FALSE(git_is_repo_root(root()));
    init();
    EXPECT_TRUE(git_is_repo_root(root()));
    // A new repository has a HEAD that points to a branch without commits. That counts as no head
    // and zero commits, not as an error.
    EXPECT_FALSE(git_head_exists(root()));
    EXPECT_EQ(git_commit_count(root()), 0u);

    dir.write("sub/a.txt", "a");
    // A folder inside the work tree belongs to the repository but is not its root.
    EXPECT_FALSE(git_is_repo_root(root() / "sub"));
    commit("first");
    commit("second");
    EXPECT_TRUE(git_head_exists(root()));
    EXPECT_EQ(git_commit_count(root()), 2u);
    // git ends its output with a newline and the helper strips it, so it is added back for the
    // comparison.
    EXPECT_EQ(git_short_head(root()).value() + "\n", git({"rev-parse", "--short", "HEAD"}));
}

TEST_F(GitRunner, ChangedPathsListMovesOnceAndUntrackedFilesOneByOne) {
    init();
    commit("base", {{"old.txt", "one\n"}, {"keep.txt", "k\n"}});
    git({"mv", "old.txt", "new.txt"});
    dir.write("keep.txt", "changed\n");
    dir.write("fresh/a.txt", "a");
    dir.write("fresh/b.txt", "b");
    auto paths = git_changed_paths(root()).value();
    // Sorted here because the test does not rely on the order of the paths.
    std::sort(paths.begin(), paths.end());
    // The move appears once, under its new name. The untracked folder is listed file by file, not
    // as a single "fresh/" entry.
    EXPECT_EQ(paths, (std::vector<std::string>{"fresh/a.txt", "fresh/b.txt", "keep.txt", "new.txt"}));
    // Other changes do not count for this check; the settings file does, even while it is still
    // untracked.
    EXPECT_FALSE(settings_file_dirty(root()));
    dir.write(".quorvane-version.json", "{}");
    EXPECT_TRUE(settings_file_dirty(root()));
}

TEST_F(GitRunner, ReleaseTagsAreSortedByVersionAndReportTheTaggedCommit) {
    init();
    commit("one");
    const std::string first = git({"rev-parse", "--short", "HEAD"});
    git({"tag", "v1.2.0"});
    git({"tag", "1.0.0"});
    git({"tag", "vnext"});
    git({"tag", "v1.2.0-"});  // an empty pre-release is no version
    commit("two");
    git({"tag", "-a", "-m", "annotated", "v1.10.0"});
    const std::string second = git({"rev-parse", "--short", "HEAD"});

    // Of five tags two remain: 1.0.0 lacks the prefix, while vnext and v1.2.0- have it but no
    // valid version after it. The newest comes first by number, so 1.10.0 precedes 1.2.0, which
    // comparing as text would reverse.
    const auto tags = git_release_tags(root(), "v").value();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "v1.10.0");
    EXPECT_EQ(tags[0].version_text, "1.10.0");
    EXPECT_EQ(tags[0].commit + "\n", second);  // the commit, not the tag object
    EXPECT_EQ(tags[1].name, "v1.2.0");
    EXPECT_EQ(tags[1].commit + "\n", first);
    EXPECT_FALSE(tags[0].date.empty());
    EXPECT_TRUE(git_tag_exists(root(), "v1.2.0"));
    EXPECT_FALSE(git_tag_exists(root(), "v9.9.9"));

    // A prefix that looks like a command line option gives an error, and no file x appears.
    auto refused = git_release_tags(root(), "--output=x");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(std::filesystem::exists(root() / "x"));
}

TEST_F(GitRunner, CommitsSinceATagOldestFirstWithoutMerges) {
    init();
    commit("chore: start");
    git({"tag", "v0.1.0"});
    commit("feat(api)!: drop the old call");
    commit("fix: typo", {});
    // The second -m becomes the body. Its footer alone marks the commit as breaking, since the
    // subject has no exclamation mark.
    git({"commit", "-q", "--allow-empty", "-m", "refactor: inner", "-m", "BREAKING CHANGE: gone"});
    const auto commits = git_commits_since(root(), "v0.1.0").value();
    // The tagged commit itself is outside the range, so "chore: start" is not among the three.
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[0].commit_type, "feat");
    EXPECT_EQ(commits[0].scope, "api");
    EXPECT_EQ(commits[0].description, "drop the old call");
    EXPECT_TRUE(commits[0].breaking);
    EXPECT_EQ(commits[1].commit_type, "fix");
    EXPECT_FALSE(commits[1].breaking);
    EXPECT_TRUE(commits[2].breaking);
}

TEST(CommitClassification, ConventionalSubjectsAndFooters) {
    struct Case {
        const char* subject;
        const char* body;
        std::optional<std::string> kind;
        std::optional<std::string> scope;
        const char* description;
        bool breaking;
    };
    // The type is lowercased and needs a colon followed by a space: "Fix: typo" gives "fix", while
    // "fix:typo" stays whole as the description. Empty parentheses give no scope. A breaking
    // footer may use a space or a hyphen but must begin its line, so the indented one does not
    // count.
    const Case cases[] = {
        {"feat(api)!: drop the old call", "", "feat", "api", "drop the old call", true},
        {"Fix: typo", "", "fix", std::nullopt, "typo", false},
        {"fix:typo", "", std::nullopt, std::nullopt, "fix:typo", false},
        {"Merge branch x", "", std::nullopt, std::nullopt, "Merge branch x", false},
        {"feat(): x", "", "feat", std::nullopt, "x", false},
        {"  docs: spaced  ", "", "docs", std::nullopt, "spaced", false},
        {"anything", "text\nBREAKING CHANGE: yes", std::nullopt, std::nullopt, "anything", true},
        {"chore: x", "BREAKING-CHANGE: yes\r\n", "chore", std::nullopt, "x", true},
        {"chore: x", " BREAKING CHANGE: indented", "chore", std::nullopt, "x", false},
    };
    for (const Case& c : cases) {
        const auto commit = parse_commit("abc1234", c.subject, c.body);
        EXPECT_EQ(commit.commit_type, c.kind) << c.subject;
        EXPECT_EQ(commit.scope, c.scope) << c.subject;
        EXPECT_EQ(commit.description, c.description) << c.subject;
        EXPECT_EQ(commit.breaking, c.breaking) << c.subject;
    }
}

TEST_F(GitRunner, FailuresCarryGitsOwnWords) {
    init();
    commit("one");
    // Nothing to commit: git says so on standard output only.
    auto failed = run_git(root(), {"commit", "-m", "empty"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::Other);
    // The prefix names only the subcommand, without the arguments that followed it.
    EXPECT_TRUE(failed.error().message.starts_with("git commit: ")) << failed.error().message;
    EXPECT_NE(failed.error().message.find("nothing"), std::string::npos) << failed.error().message;

    auto unknown = run_git(root(), {"no-such-command"});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("git no-such-command: ")) << unknown.error().message;
}

TEST_F(GitRunner, TrackedLockFilesOnlyBesideConfiguredCargoManifests) {
    init();
    commit("base", {{"Cargo.toml", "[package]\nversion = \"1.0.0\"\n"},
                    {"Cargo.lock", "# lock\n"},
                    {"sub/Cargo.toml", "[package]\nversion = \"1.0.0\"\n"}});
    dir.write("sub/Cargo.lock", "# untracked\n");
    // The root manifest is given twice but its lock file is returned once. sub/Cargo.lock exists
    // but was written after the commit and never added, and package.json is not a Cargo manifest.
    EXPECT_EQ(tracked_lock_files(root(), {"Cargo.toml", "sub/Cargo.toml", "package.json", "Cargo.toml"}),
              (std::vector<std::string>{"Cargo.lock"}));
}

TEST_F(GitRunner, CargoRefreshRunsInTheLockFolder) {
    // A fake cargo first on PATH notes where it ran and what it was asked.
    dir.write("bin/cargo",
              "#!/bin/sh\npwd > \"$CARGO_NOTE\"\necho \"$@\" >> \"$CARGO_NOTE\"\n"
              "[ -f fail ] && { echo 'no network' >&2; exit 101; }\nexit 0\n");
    // Without the execute permission the script could not be started as cargo.
    std::filesystem::permissions(root() / "bin/cargo", std::filesystem::perms::owner_all);
    quorvane::testing::ScopedEnv path("PATH", (root() / "bin").string() + ":/usr/bin:/bin");
    quorvane::testing::ScopedEnv note("CARGO_NOTE", (root() / "note.txt").string());
    dir.write("crate/Cargo.lock", "");
    ASSERT_TRUE(cargo_refresh_lock(root(), "crate/Cargo.lock"));
    // The first line is the folder the script ran in, the second its arguments. canonical()
    // resolves symbolic links in the sandbox path, to match the real folder.
    EXPECT_EQ(dir.read("note.txt"),
              std::filesystem::canonical(root() / "crate").string() + "\nupdate --workspace --offline --quiet\n");
    // The script looks for this file in its current folder, so it fails only when run inside
    // crate. Its error text then ends up in the message.
    dir.write("crate/fail", "");
    auto failed = cargo_refresh_lock(root(), "crate/Cargo.lock");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cargo update for crate/Cargo.lock: no network");

    // With no cargo on PATH the process cannot start at all, which is reported differently from a
    // cargo that ran and failed.
    quorvane::testing::ScopedEnv no_cargo("PATH", "/nonexistent");
    auto missing = cargo_refresh_lock(root(), "crate/Cargo.lock");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("cargo could not be started to refresh crate/Cargo.lock: "))
        << missing.error().message;
}

}  // namespace
}  // namespace quorvane::core
