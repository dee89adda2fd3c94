/*
 * Checks how manifest files, the settings file and git history combine into one version status,
 * and which next version comes out of it. The fixture tests lay out files in a temporary folder,
 * some of them inside a real git repository, then call version_status or save_version_settings on
 * that folder. The order of the steps carries meaning: what is committed before a tag belongs to
 * that release, and what is committed after it feeds the proposal. The SuggestBump test needs no
 * folder, since it hands parsed commit subjects straight to suggest_bump.
 */
#include "quorvane/core/services/version/version_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "version/version_test_support.hpp"

namespace quorvane::core {
namespace {

using VersionStatusTest = testing::GitSandbox;

// Keeps the order of the status, so a comparison with its result also checks how the files are
// sorted.
std::vector<std::string> paths_of(const std::vector<VersionFileStatus>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.path);
    return out;
}

// No init() here, so the folder is outside git. Both manifests are found, but only the one at the
// root becomes part of the default configuration; the one in docs is listed as untracked.
TEST_F(VersionStatusTest, WithoutSettingsTheRootManifestsAreTracked) {
    dir.write("package.json", package_json("1.0.0"));
    dir.write("docs/package.json", package_json("2.0.0"));
    const auto status = version_status(root()).value();
    EXPECT_FALSE(status.configured);
    EXPECT_EQ(paths_of(status.files), (std::vector<std::string>{"package.json", "docs/package.json"}));
    EXPECT_TRUE(status.files[0].tracked);
    EXPECT_FALSE(status.files[1].tracked);
    // The defaults are filled into config even though configured is false, so a reader of the
    // status gets a usable file list either way.
    EXPECT_EQ(status.config.files, std::vector<std::string>{"package.json"});
    EXPECT_EQ(status.current, "1.0.0");
    EXPECT_FALSE(status.mismatch);
    // Not a repository: no git state, no proposal, candidates from the files.
    EXPECT_FALSE(status.git.repo);
    EXPECT_FALSE(status.next);
    EXPECT_TRUE(status.releases.empty());
    EXPECT_EQ(status.bumps.patch, "1.0.1");
    EXPECT_EQ(status.bumps.minor, "1.1.0");
    EXPECT_EQ(status.bumps.major, "2.0.0");

    const auto json = version_status_json(status);
    EXPECT_EQ(json["files"][0].dump(),
              R"({"path":"package.json","kind":"package-json","version":"1.0.0","tracked":true,"error":null})");
    // An absent proposal is written as null and its key stays, which the key list below relies on.
    EXPECT_EQ(json["next"], nullptr);
    std::vector<std::string> keys;
    // Collected in iteration order and compared as a vector, so a reordered, added or dropped key
    // fails the test.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"configured", "config", "files", "current", "mismatch", "git", "releases",
                                              "commits", "next", "bumps"}));
}

// A file that cannot give a version keeps its place in the list with an error of its own, and the
// status as a whole still succeeds. The indexes below follow the order of "files" in the settings.
TEST_F(VersionStatusTest, FileErrorsAndMismatch) {
    dir.write("package.json", package_json("1.0.0"));
    dir.write("Cargo.toml", "[package]\nversion = \"v1.0.0\"\n");
    dir.write(".quorvane-version.json",
              R"({"files":["package.json","Cargo.toml","gone/package.json","notes.txt","member/Cargo.toml"]})");
    dir.write("member/Cargo.toml", "[package]\nversion.workspace = true\n");
    const auto status = version_status(root()).value();
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.current, "1.0.0");
    EXPECT_TRUE(status.mismatch);  // "v1.0.0" is another text
    // Stops the test here when the count is wrong, because the lines below index up to files[4].
    ASSERT_EQ(status.files.size(), 5u);
    EXPECT_EQ(status.files[2].error, "file not found");
    EXPECT_EQ(status.files[3].error, "notes.txt: not a known manifest");
    EXPECT_FALSE(status.files[3].kind);
    EXPECT_EQ(status.files[4].error, "declares no version of its own");
    for (const auto& file : status.files) EXPECT_TRUE(file.tracked) << file.path;
}

TEST_F(VersionStatusTest, FirstReleaseProposesWhatTheFilesSayOrZeroOneZero) {
    init();
    // Has no files to add; the helper's --allow-empty still makes it a commit, which gives the
    // total of 1 below.
    commit("chore: start");
    auto status = version_status(root()).value();
    EXPECT_TRUE(status.git.repo);
    EXPECT_TRUE(status.git.has_commits);
    EXPECT_EQ(status.git.total_commits, 1u);
    ASSERT_TRUE(status.next);
    EXPECT_EQ(status.next->version, "0.1.0");
    EXPECT_FALSE(status.next->bump);
    EXPECT_EQ(status.next->reason, "first release — tags 0.1.0 as it stands");
    EXPECT_EQ(status.bumps.minor, "0.1.0");

    commit("feat: manifest", {{"package.json", package_json("v2.1.0")}});
    status = version_status(root()).value();
    // The manifest says "v2.1.0", and the proposal drops the leading v.
    EXPECT_EQ(status.next->version, "2.1.0");
}

TEST_F(VersionStatusTest, ProposalsFromTheCommitsSinceTheLastRelease) {
    struct Case {
        const char* name;
        const char* tag;
        const char* files;
        const char* mode;
        std::vector<const char*> subjects;
        std::optional<const char*> next;
        std::optional<BumpKind> bump;
        const char* reason;
    };
    // The strongest kind of change decides both the step and the reason. With "feat!: a" and
    // "feat: b" after v1.2.0 the result is 2.0.0 and "1 breaking change"; the plain feature is not
    // mentioned. At 0.4.0 a breaking fix only moves the minor number, to 0.5.0.
    const Case cases[] = {
        {"below 1.0 a breaking fix is minor",
         "v0.4.0",
         "0.4.0",
         "suggest",
         {"fix!: change"},
         "0.5.0",
         BumpKind::Minor,
         "1 breaking change — below 1.0 that is a minor step; 1.0 is set by hand"},
        {"files ahead", "v1.2.0", "1.3.0", "suggest", {"fix: a"}, "1.3.0", std::nullopt, "the files already say 1.3.0"},
        {"manual mode", "v1.2.0", "1.2.0", "manual", {"fix: a", "fix: b", "fix: c"}, std::nullopt, std::nullopt, ""},
        {"perf counts as fix", "v1.2.0", "1.2.0", "auto", {"perf: a", "perf: b"}, "1.2.1", BumpKind::Patch, "2 fixes"},
        {"features", "v1.2.0", "1.2.0", "suggest", {"feat: a", "fix: b"}, "1.3.0", BumpKind::Minor, "1 new feature"},
        {"major", "v1.2.0", "1.2.0", "suggest", {"feat!: a", "feat: b"}, "2.0.0", BumpKind::Major, "1 breaking change"},
        {"nothing user-facing", "v1.2.0", "1.2.0", "suggest", {"docs: a"}, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the history and tags of the previous case. Several cases use v1.2.0, and git
        // refuses to create a tag that already exists.
        std::filesystem::remove_all(root() / ".git");
        init();
        dir.write(".quorvane-version.json", std::string(R"({"files":["package.json"],"mode":")") + c.mode + R"("})");
        // Committed before the tag, so the base commit, which also takes in the settings file just
        // written, is not among the commits counted below.
        commit("chore: base", {{"package.json", package_json(c.files)}});
        git({"tag", c.tag});
        for (const char* subject : c.subjects) commit(subject);
        const auto status = version_status(root()).value();
        EXPECT_EQ(status.commits.size(), c.subjects.size());
        // Must come before the dereferences: once both sides agree, a present status.next means
        // that c.next is present too.
        ASSERT_EQ(status.next.has_value(), c.next.has_value());
        if (!status.next) continue;
        EXPECT_EQ(status.next->version, *c.next);
        EXPECT_EQ(status.next->bump, c.bump);
        EXPECT_EQ(status.next->reason, c.reason);
    }
}

// Manual mode withholds only the proposal. The three candidates are still computed from 1.2.0,
// whatever the commits say.
TEST_F(VersionStatusTest, ManualModeStillOffersTheCandidates) {
    init();
    dir.write(".quorvane-version.json", R"({"files":["package.json"],"mode":"manual"})");
    commit("chore: base", {{"package.json", package_json("1.2.0")}});
    git({"tag", "v1.2.0"});
    commit("fix: a");
    const auto status = version_status(root()).value();
    EXPECT_FALSE(status.next);
    EXPECT_EQ(status.bumps.patch, "1.2.1");
    EXPECT_EQ(status.bumps.minor, "1.3.0");
    EXPECT_EQ(status.bumps.major, "2.0.0");
}

TEST_F(VersionStatusTest, KeepsTheThirtyGreatestReleasesAndListsBlockedFiles) {
    init();
    commit("chore: base", {{"package.json", package_json("0.0.45")}});
    // All 45 tags sit on the same commit, so only their version numbers can rank them. By text
    // v0.0.9 would come after v0.0.45.
    for (int i = 1; i <= 45; ++i) git({"tag", "v0.0." + std::to_string(i)});
    dir.write("package.json", package_json("0.0.46"));
    dir.write("CHANGELOG.md", "edited\n");
    dir.write("other.txt", "x\n");
    const auto status = version_status(root()).value();
    ASSERT_EQ(status.releases.size(), 30u);
    EXPECT_EQ(status.releases.front().name, "v0.0.45");
    // 30 releases counted down from 45 end at 45 - 30 + 1 = 16.
    EXPECT_EQ(status.releases.back().name, "v0.0.16");
    // The edited manifest and the two new, untracked files all count as dirty, but other.txt is
    // not among the blocked ones.
    EXPECT_EQ(status.git.dirty, 3u);
    auto blocked = status.git.blocked;
    // Sorted on a copy, so the test does not depend on the order in which blocked files are
    // listed.
    std::sort(blocked.begin(), blocked.end());
    EXPECT_EQ(blocked, (std::vector<std::string>{"CHANGELOG.md", "package.json"}));
}

TEST_F(VersionStatusTest, SavingChecksFirstAndWritesNothingOnRefusal) {
    dir.write("package.json", package_json("1.0.0"));
    // An empty file list is refused before anything reaches the disk, which the exists() check
    // below confirms.
    auto refused = save_version_settings(root(), VersionConfig{{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Pick at least one file to keep the version in");
    EXPECT_FALSE(std::filesystem::exists(root() / ".quorvane-version.json"));

    const auto saved = save_version_settings(root(), VersionConfig{{"package.json"}}).value();
    EXPECT_TRUE(saved.configured);
    EXPECT_TRUE(std::filesystem::exists(root() / ".quorvane-version.json"));
}

TEST(SuggestBump, CountsAndWords) {
    const auto commit = [](const char* subject) { return parse_commit("h", subject, ""); };
    // At 1.0.0 a breaking change is a major step with the short reason; below 1.0 the reason has a
    // longer wording.
    const VersionNumber one{1, 0, 0, {}, {}};
    EXPECT_FALSE(suggest_bump(one, {}));
    // A chore and a subject without a type prefix both leave the result empty, just as an empty
    // commit list does.
    EXPECT_FALSE(suggest_bump(one, {commit("chore: x"), commit("plain words")}));
    EXPECT_EQ(suggest_bump(one, {commit("fix: a")})->second, "1 fix");
    EXPECT_EQ(suggest_bump(one, {commit("feat: a"), commit("feat!: b")})->second, "1 breaking change");
    EXPECT_EQ(suggest_bump(one, {commit("feat: a"), commit("feat: b")})->second, "2 new features");
    // The "!" alone makes a commit breaking, even with types such as a and b.
    EXPECT_EQ(suggest_bump(one, {commit("a!: x"), commit("b!: y")})->second, "2 breaking changes");
}

}  // namespace
}  // namespace quorvane::core
