/*
 * Runs whole releases in throwaway git repositories and checks what they leave behind: manifests,
 * lock files, changelog, commit, tag and push. A release_version call either returns an outcome,
 * or an error after which the working tree must look as it did before. A failed push is the
 * exception, since it is reported inside a successful outcome. The changelog functions that supply
 * the release text are tested on their own at the end, with plain strings.
 */
#include "quorvane/core/services/version/version_release.hpp"

#include <gtest/gtest.h>

#include "version/version_test_support.hpp"

namespace quorvane::core {
namespace {

// Tests work in the repository at root(), write files through dir, and keep helpers such as the
// fake cargo and the bare remote under home, outside the work tree.
class ReleaseTest : public testing::GitSandbox {
protected:
    // A repository with package.json at `version`, its settings and a tag for it.
    void released(const std::string& version, const std::string& mode = "suggest") {
        init();
        // Manifest and settings go into one commit, so the tree is clean and a later refusal is
        // not caused by leftover changes.
        commit("chore: base", {{"package.json", package_json(version)},
                               {".quorvane-version.json", R"({"files":["package.json"],"mode":")" + mode + R"("})"}});
        // The tag uses the default prefix "v", which the settings above leave unset, so it is
        // recognised as the last release.
        git({"tag", "-a", "-m", "v" + version, "v" + version});
    }
    // Runs a release that must be refused and returns its message. After an unexpected success it
    // returns early, because error() must not be called on a result that holds a value.
    std::string refusal(const ReleaseRequest& request) {
        auto outcome = release_version(root(), request);
        EXPECT_FALSE(outcome);
        if (outcome) return "";
        EXPECT_EQ(outcome.error().kind, Error::Kind::Other) << display(outcome.error());
        return outcome.error().message;
    }
    std::string status_short() { return git({"status", "--porcelain"}); }
};

TEST_F(ReleaseTest, FirstReleaseBringsItsSettings) {
    init();
    commit("chore: start", {{"package.json", package_json("1.0.0")}});
    // With no settings in the repository or in the request, the release stops before anything is
    // written.
    EXPECT_EQ(refusal({}), "This project does not keep a version yet — choose its files first");

    ReleaseRequest request;
    // Settings sent along with the request take effect for this release and are committed with it.
    request.config = VersionConfig{{"package.json"}};
    const auto outcome = release_version(root(), request).value();
    // Without an earlier tag the declared version is released as it stands, not bumped. That is
    // why package.json is missing from the commit's file list below.
    EXPECT_EQ(outcome.version, "1.0.0");
    EXPECT_EQ(outcome.tag, "v1.0.0");
    ASSERT_TRUE(outcome.changelog);
    EXPECT_TRUE(outcome.changelog->starts_with("## v1.0.0 — ")) << *outcome.changelog;
    EXPECT_TRUE(outcome.changelog->ends_with("\n\nThe first versioned release.\n")) << *outcome.changelog;
    EXPECT_EQ(git({"tag", "--list"}), "v1.0.0\n");
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), "chore(release): v1.0.0\n");
    EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), ".quorvane-version.json\nCHANGELOG.md\n");
    // An annotated tag is an object of type "tag"; a lightweight one would print "commit" here.
    EXPECT_EQ(git({"for-each-ref", "--format=%(objecttype)", "refs/tags/v1.0.0"}), "tag\n");
    EXPECT_EQ(status_short(), "");
    EXPECT_TRUE(outcome.status.configured);
    EXPECT_EQ(outcome.status.releases.size(), 1u);
    EXPECT_EQ(outcome.commit + "\n", git({"rev-parse", "--short", "HEAD"}));
    EXPECT_TRUE(dir.read("CHANGELOG.md").starts_with("# Changelog\n\nEvery release of this project"));
}

TEST_F(ReleaseTest, RefusalsWriteNothing) {
    released("1.2.0", "manual");
    // The changelog is committed first, so the refusals in the table come from the requested
    // version and not from a dirty file.
    dir.write("CHANGELOG.md", "# mine\n");
    git({"add", "CHANGELOG.md"});
    git({"commit", "-q", "-m", "docs: changelog"});

    struct Case {
        ReleaseRequest request;
        std::string message;
    };
    ReleaseRequest same;
    same.version = "1.2.0";
    ReleaseRequest older;
    older.version = "v1.1.9";
    ReleaseRequest junk;
    junk.version = "1.3";
    ReleaseRequest odd_label;
    odd_label.version = "1.3.0-a_b";
    ReleaseRequest quote_label;
    quote_label.version = "1.3.0-\"x";
    // Messages give the parsed number without its "v", but quote unreadable input as typed. The
    // empty request falls through to the commits, and the only one since v1.2.0 is a docs commit,
    // which proposes no bump.
    const Case cases[] = {
        {same, "1.2.0 is not after the last release, 1.2.0"},
        {older, "1.1.9 is not after the last release, 1.2.0"},
        {junk, "\"1.3\" is not a version number"},
        {odd_label, "\"1.3.0-a_b\" is not a version number"},
        {quote_label, "\"1.3.0-\"x\" is not a version number"},
        {{}, "Nothing to release since v1.2.0: no feat, fix or perf commits. Choose a bump to release anyway"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.request), c.message);

    // 1.4.0 would be a good next version, so only the uncommitted edit to a file the release
    // writes can stop it.
    dir.write("CHANGELOG.md", "# mine, edited\n");
    ReleaseRequest later;
    later.version = "1.4.0";
    EXPECT_EQ(refusal(later),
              "Commit or discard the changes in CHANGELOG.md, first — a release writes that file itself");
    EXPECT_EQ(dir.read("package.json"), package_json("1.2.0"));
    // The one entry is the test's own edit, still unstaged, so the refused release neither staged
    // nor changed anything.
    EXPECT_EQ(status_short(), " M CHANGELOG.md\n");
}

TEST_F(ReleaseTest, ReleasesTheAskedVersionWithChangelogAndTagMessage) {
    released("1.2.0");
    // A changelog with its own title and an older entry, to see where the new entry is put. It is
    // committed together with the feature.
    dir.write("CHANGELOG.md", "# Project history\n\n## v1.2.0 — 2020-01-01\n\nOlder.\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "feat(ui): a panel"});
    commit("fix: crash");
    commit("chore: tidy");

    ReleaseRequest request;
    request.version = "v1.3.0";
    const auto outcome = release_version(root(), request).value();
    // The version comes back without the "v" of the request, while the tag gets the prefix from
    // the settings.
    EXPECT_EQ(outcome.version, "1.3.0");
    EXPECT_EQ(outcome.tag, "v1.3.0");
    EXPECT_FALSE(outcome.pushed);
    EXPECT_FALSE(outcome.push_error);
    EXPECT_EQ(dir.read("package.json"), package_json("1.3.0"));
    const std::string entry = *outcome.changelog;
    // Each line ends with the commit's hash in brackets, which differs from run to run, so the
    // search stops at the opening bracket. The scope "ui" becomes a bold lead-in, and the chore
    // commit is left out.
    EXPECT_NE(entry.find("\n### Features\n\n- **ui:** a panel ("), std::string::npos) << entry;
    EXPECT_NE(entry.find("\n### Fixes\n\n- crash ("), std::string::npos) << entry;
    EXPECT_EQ(entry.find("tidy"), std::string::npos) << entry;
    EXPECT_EQ(dir.read("CHANGELOG.md"), "# Project history\n\n" + entry + "\n## v1.2.0 — 2020-01-01\n\nOlder.\n");
    // The tag message is the tag name, a blank line and the entry. Its headings begin with "#",
    // which git's default cleanup of tag messages drops as comment lines, so this also shows that
    // they survive.
    EXPECT_EQ(git({"tag", "-l", "--format=%(contents)", "v1.3.0"}), "v1.3.0\n\n" + entry + "\n");
    EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), "CHANGELOG.md\npackage.json\n");
    EXPECT_FALSE(outcome.status.next);  // nothing since the new release
    EXPECT_EQ(release_outcome_json(outcome)["push_error"], nullptr);
}

TEST_F(ReleaseTest, ABumpGoesOnWhereTheCommitsProposeNothing) {
    released("1.2.0", "manual");
    ReleaseRequest request;
    // No commit follows v1.2.0, so the explicit bump alone carries the release: minor takes 1.2.0
    // to 1.3.0, and the entry gets the line for releases without visible changes.
    request.bump = BumpKind::Minor;
    const auto outcome = release_version(root(), request).value();
    EXPECT_EQ(outcome.tag, "v1.3.0");
    EXPECT_NE(outcome.changelog->find("No user-facing changes."), std::string::npos);
}

TEST_F(ReleaseTest, ChangelogOffWritesNone) {
    init();
    commit("chore: base", {{"package.json", package_json("0.1.0")},
                           {".quorvane-version.json", R"({"files":["package.json"],"changelog":false})"}});
    // A first release at the declared 0.1.0 with the changelog off has no file to change, so no
    // release commit is made and the tag goes on the existing one.
    auto released = release_version(root(), {});
    ASSERT_TRUE(released) << display(released.error());
    const auto& outcome = *released;
    EXPECT_EQ(outcome.tag, "v0.1.0");
    EXPECT_FALSE(outcome.changelog);
    EXPECT_FALSE(std::filesystem::exists(root() / "CHANGELOG.md"));
    EXPECT_EQ(git({"tag", "-l", "--format=%(contents)", "v0.1.0"}), "v0.1.0\n\n");
    // Nothing changed: the tag marks the commit as it stands.
    EXPECT_EQ(git({"log", "--format=%s"}), "chore: base\n");
}

TEST_F(ReleaseTest, CargoLockFilesAreRefreshedAndCommittedOrEverythingIsPutBack) {
    init();
    commit("chore: base", {{"Cargo.toml", "[package]\nname = \"c\"\nversion = \"0.1.0\" # ours\n"},
                           {"Cargo.lock", "old lock\n"},
                           {"sub/Cargo.toml", "[package]\nversion = \"0.1.0\"\n"},
                           {".quorvane-version.json", R"({"files":["Cargo.toml","sub/Cargo.toml"]})"}});
    // This lock file stays out of git on purpose: a release refreshes and commits the tracked
    // Cargo.lock only.
    dir.write("sub/Cargo.lock", "untracked lock\n");
    const std::string bin = (home.path() / "bin").string();
    home.write("bin/cargo", "#!/bin/sh\necho refreshed > Cargo.lock\n");
    std::filesystem::permissions(home.path() / "bin/cargo", std::filesystem::perms::owner_all);

    {
        // The inner block ends the life of this PATH setting before the one with the fake cargo is
        // made.
        quorvane::testing::ScopedEnv no_cargo("PATH", "/usr/bin:/bin:/nonexistent-cargo-free");
        // A real cargo on this PATH would start and spoil the expected failure. The skip leaves
        // the whole test, so the successful release further down is not run either.
        if (std::filesystem::exists("/usr/bin/cargo")) GTEST_SKIP() << "cargo is installed in /usr/bin";
        ReleaseRequest request;
        request.version = "0.2.0";
        const std::string message = refusal(request);
        EXPECT_TRUE(message.starts_with("cargo could not be started to refresh Cargo.lock: ")) << message;
        // Both manifests must hold the old version after the failure, even though only the lock
        // refresh went wrong.
        EXPECT_EQ(dir.read("Cargo.toml"), "[package]\nname = \"c\"\nversion = \"0.1.0\" # ours\n");
        EXPECT_EQ(dir.read("sub/Cargo.toml"), "[package]\nversion = \"0.1.0\"\n");
        EXPECT_FALSE(std::filesystem::exists(root() / "CHANGELOG.md"));
        EXPECT_EQ(status_short(), "?? sub/Cargo.lock\n");
    }

    quorvane::testing::ScopedEnv with_cargo("PATH", bin + ":/usr/bin:/bin");
    // The same version is asked for again, so a tag left behind by the failed attempt would make
    // this release fail.
    ReleaseRequest request;
    request.version = "0.2.0";
    const auto outcome = release_version(root(), request).value();
    EXPECT_EQ(dir.read("Cargo.toml"), "[package]\nname = \"c\"\nversion = \"0.2.0\" # ours\n");
    EXPECT_EQ(dir.read("Cargo.lock"), "refreshed\n");
    EXPECT_EQ(dir.read("sub/Cargo.lock"), "untracked lock\n");
    EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}),
              "CHANGELOG.md\nCargo.lock\nCargo.toml\nsub/Cargo.toml\n");
    EXPECT_EQ(status_short(), "?? sub/Cargo.lock\n");
}

TEST_F(ReleaseTest, AFailedPushIsReportedNotFailed) {
    released("1.0.0");
    const auto remote = home.path() / "remote.git";
    git({"init", "-q", "--bare", remote.string()}, home.path());
    // A pre-receive hook that exits with 1 makes the remote reject the whole push, and its message
    // reaches the pusher through stderr.
    home.write("remote.git/hooks/pre-receive", "#!/bin/sh\necho 'refused by policy' >&2\nexit 1\n");
    // Git runs a hook only if it is executable.
    std::filesystem::permissions(remote / "hooks/pre-receive", std::filesystem::perms::owner_all);
    git({"remote", "add", "origin", remote.string()});
    // With "current", a plain push sends the branch to one of the same name, so no upstream has to
    // be set up.
    git({"config", "push.default", "current"});

    ReleaseRequest request;
    request.bump = BumpKind::Patch;
    request.push = true;
    // value() succeeds here: commit and tag exist locally by then, so a refused push must not turn
    // the release into an error.
    const auto outcome = release_version(root(), request).value();
    EXPECT_EQ(outcome.tag, "v1.0.1");
    EXPECT_FALSE(outcome.pushed);
    ASSERT_TRUE(outcome.push_error);
    EXPECT_TRUE(outcome.push_error->starts_with("git push: ")) << *outcome.push_error;
    EXPECT_NE(outcome.push_error->find("refused by policy"), std::string::npos) << *outcome.push_error;

    std::filesystem::remove(remote / "hooks/pre-receive");
    // This bump starts from v1.0.1, the release whose push failed, and gives v1.0.2.
    request.bump = BumpKind::Patch;
    const auto pushed = release_version(root(), request).value();
    EXPECT_TRUE(pushed.pushed);
    EXPECT_FALSE(pushed.push_error);
    // Tags that had not reached the remote before arrive with the next push that works, so v1.0.0
    // and v1.0.1 are there as well as the new one.
    EXPECT_EQ(git({"tag", "--list"}, remote), "v1.0.0\nv1.0.1\nv1.0.2\n");
}

TEST(Changelog, RendersSectionsInOrder) {
    // A breaking feature is listed under Breaking only and not again under Features. The docs
    // commit and the subject with no type appear nowhere.
    const std::vector<CommitRecord> commits{
        parse_commit("a1", "feat(api)!: new call", ""), parse_commit("b2", "feat: button", ""),
        parse_commit("c3", "fix(core): leak", ""),      parse_commit("d4", "perf: faster", ""),
        parse_commit("e5", "docs: words", ""),          parse_commit("f6", "Merge stuff", "")};
    EXPECT_EQ(render_changelog_entry("v2.0.0", "2026-03-05", commits),
              "## v2.0.0 — 2026-03-05\n"
              "\n### Breaking\n\n- **api:** new call (a1)\n"
              "\n### Features\n\n- button (b2)\n"
              "\n### Fixes\n\n- **core:** leak (c3)\n"
              "\n### Performance\n\n- faster (d4)\n");
    // With nothing left to list, the entry still gets a sentence instead of ending after its
    // heading.
    EXPECT_EQ(render_changelog_entry("v1", "d", {parse_commit("x", "chore: y", "")}),
              "## v1 — d\n\nNo user-facing changes.\n");
}

TEST(Changelog, PrependKeepsOneBlankLineAroundTheEntry) {
    const std::string entry = "## v2 — d\n\nNew.\n";
    const std::string header =
        "# Changelog\n\nEvery release of this project, newest first. Written by Quorvane from the commits since the "
        "release before.\n";
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    // A file of blanks counts as no file and gets the standard header. Otherwise the entry goes
    // before the first "## " heading, or at the end if there is none. Missing blank lines are
    // added and surplus ones at the end dropped, so "# Notes only" keeps just one before the
    // entry.
    const Case cases[] = {
        {std::nullopt, header + "\n" + entry},
        {"  \n", header + "\n" + entry},
        {"## v1 — c\n\nOld.\n", entry + "\n## v1 — c\n\nOld.\n"},
        {"# Title\n\n## v1 — c\n\nOld.\n", "# Title\n\n" + entry + "\n## v1 — c\n\nOld.\n"},
        {"# Title\n## v1 — c\n", "# Title\n\n" + entry + "\n## v1 — c\n"},
        {"# Notes only\n\n\n", "# Notes only\n\n" + entry},
    };
    for (const Case& c : cases) EXPECT_EQ(prepend_changelog_entry(c.before, entry), c.after);
    // A file the releases wrote stays header, entries newest first.
    const std::string twice = prepend_changelog_entry(prepend_changelog_entry(std::nullopt, "## v1 — c\n"), entry);
    EXPECT_EQ(twice, header + "\n" + entry + "\n## v1 — c\n");
}

TEST(Changelog, ShortensLongSubjects) {
    EXPECT_EQ(shorten_subject("short"), "short");
    const std::string letters(200, 'a');
    // The limit is 160 characters before the ellipsis, so the shortened text can be one character
    // longer than that.
    EXPECT_EQ(shorten_subject(letters), std::string(160, 'a') + "…");
    // A cut at 160 would fall inside the run of c's, so the text goes back to the space after the
    // 150 b's and drops the broken word.
    std::string spaced = std::string(150, 'b') + " " + std::string(60, 'c');
    EXPECT_EQ(shorten_subject(spaced), std::string(150, 'b') + "…");
    // Here the only space is at 50, too far back to cut there, so the word is split: 50 + 1 + 109
    // = 160 characters are kept.
    std::string early = std::string(50, 'd') + " " + std::string(150, 'e');
    EXPECT_EQ(shorten_subject(early), std::string(50, 'd') + " " + std::string(109, 'e') + "…");
    // The cut goes back to the last space, and the loose ", -:" left before it is trimmed as well,
    // leaving the 120 f's.
    std::string punctuation = std::string(120, 'f') + ", -: " + std::string(100, 'g');
    EXPECT_EQ(shorten_subject(punctuation), std::string(120, 'f') + "…");
    // The boundary itself: 160 characters pass unchanged, and 161 lose one and gain the ellipsis.
    const std::string wide(161, 'x');
    EXPECT_EQ(shorten_subject(std::string(160, 'x')), std::string(160, 'x'));
    EXPECT_EQ(shorten_subject(wide), std::string(160, 'x') + "…");
}

}  // namespace
}  // namespace quorvane::core
