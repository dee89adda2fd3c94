/*
 * Checks the text parsers behind a release: versions, commit messages, changelog sections, tag
 * lines, version file paths and the git argument lists. Until the last fixture the tests work on
 * hand-written strings, built with the separator bytes the parsers expect from git, so they need
 * no repository. GitRoundTrip then closes the loop: argument lists built by the library go to a
 * real git in a temporary directory, and its output goes back into the parsers. A change to the
 * field order or the separators therefore has to be made on both the argument side and the reading
 * side.
 */
#include "quorvane/core/services/release.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

// Kept as a std::string so that a literal + US compiles. Written inside a literal the byte would
// be fragile, since a hex escape swallows the hex digits after it: "\x1fabc" is one escape, not a
// separator and three letters.
const std::string US = "\x1f";  // field separator in git output
const std::string RS = "\x1e";  // record separator

// Surrounding whitespace and one lowercase "v" are dropped, then exactly three numbers must
// follow. Anything else gives nullopt, not a partly filled version.
TEST(ReleaseVersion, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        std::optional<ReleaseVersion> expected;
    };
    // A trailing "-" or "+" with nothing after it equals a version without that part. The largest
    // number accepted is 18446744073709551615, which is 2^64 - 1; one more must be refused,
    // because wrapping would turn it into version 0.0.0.
    const Case cases[] = {
        {"v1.2.3-rc.1+b5", ReleaseVersion{1, 2, 3, "rc.1", "b5"}},
        {"1.2.3", ReleaseVersion{1, 2, 3, {}, {}}},
        {"  v0.10.0\n", ReleaseVersion{0, 10, 0, {}, {}}},
        {"1.2.3+build-7", ReleaseVersion{1, 2, 3, {}, "build-7"}},  // the "-" belongs to the build
        {"1.2.3-", ReleaseVersion{1, 2, 3, {}, {}}},
        {"1.2.3+", ReleaseVersion{1, 2, 3, {}, {}}},
        {"18446744073709551615.0.0", ReleaseVersion{18446744073709551615ULL, 0, 0, {}, {}}},
        {"01.2.3", std::nullopt},
        {"1.02.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1.2.+3", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_release_version(c.text), c.expected) << "text: '" << c.text << "'";
    }
}

// A header is a type, an optional scope, an optional "!" and a colon followed by a space. The type
// comes back in lower case and the scope trimmed, with an empty scope counting as none. A subject
// that misses the pattern is not an error: it has no type and its whole text becomes the
// description. The breaking flag is separate from the type, so "Update README" can carry it
// through its body alone.
TEST(ConventionalCommits, ClassifiesSubjects) {
    struct Case {
        const char* subject;
        const char* body;
        std::optional<std::string> type;
        std::optional<std::string> scope;
        std::string description;
        bool breaking;
    };
    // The near misses pin the pattern down: a space before the colon, an unclosed parenthesis, no
    // colon, a type starting with a digit, no space after the colon. In a body the marker counts
    // at the very start of a line and in capitals, so the indented and the lower-case rows stay
    // false.
    const Case cases[] = {
        {"feat(parser)!: support records", "", "feat", "parser", "support records", true},
        {"Fix: crash on empty file", "", "fix", {}, "crash on empty file", false},
        {"fix(): typo", "", "fix", {}, "typo", false},
        {"fix( core ): spaced scope", "", "fix", "core", "spaced scope", false},
        {"feat(ui) : x", "", {}, {}, "feat(ui) : x", false},
        {"feat(ui", "", {}, {}, "feat(ui", false},
        {"feat()", "", {}, {}, "feat()", false},
        {"Update README", "", {}, {}, "Update README", false},
        {"2fa: add codes", "", {}, {}, "2fa: add codes", false},
        {"feat:no space", "", {}, {}, "feat:no space", false},
        {"  docs: typo  ", "", "docs", {}, "typo", false},
        {"Update README", "Long text\nBREAKING CHANGE: drops the old API", {}, {}, "Update README", true},
        {"fix: x", "BREAKING-CHANGE: y", "fix", {}, "x", true},
        {"fix: x", "  BREAKING CHANGE: indented", "fix", {}, "x", false},
        {"fix: x", "breaking change: x", "fix", {}, "x", false},
        {"fix: x", "one\r\nBREAKING CHANGE: crlf", "fix", {}, "x", true},
    };
    for (const Case& c : cases) {
        const ConventionalCommit commit = parse_commit_message("abc1234", c.subject, c.body);
        EXPECT_EQ(commit.hash, "abc1234");
        EXPECT_EQ(commit.commit_type, c.type) << c.subject;
        EXPECT_EQ(commit.scope, c.scope) << c.subject;
        EXPECT_EQ(commit.description, c.description) << c.subject;
        // The body is printed too, because several rows share the subject "fix: x" and differ only
        // there.
        EXPECT_EQ(commit.breaking, c.breaking) << c.subject << " / " << c.body;
    }
}

// A record is hash, subject and body with US between them. Missing trailing fields are tolerated,
// down to a bare hash with an empty description, but a record holding nothing except line ends is
// no commit.
TEST(ConventionalCommits, ReadsLogRecords) {
    EXPECT_EQ(parse_log_record("\r\n\n"), std::nullopt);
    EXPECT_EQ(parse_log_record(""), std::nullopt);

    // The leading newline is what stands between one record's RS and the next hash; left in place
    // it would become part of the hash.
    auto no_body = parse_log_record("\nabc" + US + "feat: one");
    ASSERT_TRUE(no_body);
    EXPECT_EQ(no_body->hash, "abc");
    EXPECT_EQ(no_body->commit_type, "feat");
    EXPECT_FALSE(no_body->breaking);

    auto only_hash = parse_log_record("abc");
    ASSERT_TRUE(only_hash);
    EXPECT_EQ(only_hash->hash, "abc");
    EXPECT_EQ(only_hash->description, "");

    auto with_body = parse_log_record("def" + US + "Rework" + US + "BREAKING CHANGE: all of it\n");
    ASSERT_TRUE(with_body);
    EXPECT_TRUE(with_body->breaking);

    // The newline after the last RS forms a third piece without a hash, which must not turn into a
    // third commit.
    const auto commits =
        parse_log_records("a1" + US + "feat: x" + US + "" + RS + "\nb2" + US + "fix: y" + US + "body" + RS + "\n");
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].hash, "a1");
    EXPECT_EQ(commits[1].hash, "b2");
}

// Collects the titles of all matching sections instead of stopping at the first, so a commit
// claimed by two sections shows up as a list of two and fails the comparison.
std::vector<std::string> sections_of(const ConventionalCommit& commit) {
    std::vector<std::string> titles;
    for (const ChangelogSection& section : CHANGELOG_SECTIONS) {
        if (section.contains(commit)) titles.emplace_back(section.title);
    }
    return titles;
}

// Breaking takes precedence over the type: "feat!: new API" is listed under Breaking and not again
// under Features. Types without a section, such as docs, are listed nowhere unless the commit is
// breaking.
TEST(ChangelogSections, PutEachCommitIntoAtMostOne) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sections_of(parse_commit_message("h", "feat!: new API", "")), V{"Breaking"});
    EXPECT_EQ(sections_of(parse_commit_message("h", "Feat: dark mode", "")), V{"Features"});
    EXPECT_EQ(sections_of(parse_commit_message("h", "fix: leak", "")), V{"Fixes"});
    EXPECT_EQ(sections_of(parse_commit_message("h", "perf: cache parse trees", "")), V{"Performance"});
    EXPECT_EQ(sections_of(parse_commit_message("h", "docs: typo", "")), V{});
    EXPECT_EQ(sections_of(parse_commit_message("h", "Update README", "")), V{});
    EXPECT_EQ(sections_of(parse_commit_message("h", "Update README", "BREAKING CHANGE: x")), V{"Breaking"});
    std::vector<std::string_view> titles;
    for (const auto& s : CHANGELOG_SECTIONS) titles.push_back(s.title);
    // The order is part of the check, so adding, renaming or moving a section means changing this
    // list. The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Breaking", "Features", "Fixes", "Performance"}));
}

// The fields are name, date, marked commit and the id of the tagged object. For an annotated tag
// the third field wins, here 3c4d5e6 over 9a8b7c6. A lightweight tag leaves it empty, and the
// fourth is then the commit itself.
TEST(ReleaseTags, ReadTagLines) {
    const auto annotated =
        parse_tag_line("v1.4.0" + US + "2024-05-01T10:00:00+02:00" + US + "3c4d5e6" + US + "9a8b7c6", "v");
    ASSERT_TRUE(annotated);
    EXPECT_EQ(annotated->name, "v1.4.0");
    EXPECT_EQ(annotated->version_text, "1.4.0");
    EXPECT_EQ(annotated->date, "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(annotated->commit, "3c4d5e6");

    const auto lightweight = parse_tag_line("v1.4.0" + US + "2024-05-01" + US + "" + US + "9a8b7c6", "v");
    ASSERT_TRUE(lightweight);
    EXPECT_EQ(lightweight->commit, "9a8b7c6");

    // A name alone is enough; the missing fields come back empty instead of refusing the line.
    const auto bare = parse_tag_line("v1.4.0", "v");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->date, "");
    EXPECT_EQ(bare->commit, "");

    const auto full = parse_tag_line("v1.2.3-rc.1+build.5", "v");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version_text, "1.2.3-rc.1+build.5");
    EXPECT_EQ(full->version, (ReleaseVersion{1, 2, 3, "rc.1", "build.5"}));

    // The prefix is matched by case and what follows it must be a full version, so "V1.0.0" and
    // "v1.2" both fail.
    for (const char* refused : {"release-1.0", "V1.0.0", "v1.2", ""}) {
        EXPECT_EQ(parse_tag_line(refused, "v"), std::nullopt) << refused;
    }
    EXPECT_TRUE(parse_tag_line("2.0.0", ""));
}

// Lines that are no release tag are skipped without ending the list, so v2.0.0 is still found
// after "not-a-tag".
TEST(ReleaseTags, ReadTagListsWhateverTheLineEnds) {
    const std::string lf =
        "v1.0.0" + US + "d1" + US + "" + US + "c1\nnot-a-tag\nv2.0.0" + US + "d2" + US + "" + US + "c2\n";
    const std::string crlf =
        "v1.0.0" + US + "d1" + US + "" + US + "c1\r\nnot-a-tag\r\nv2.0.0" + US + "d2" + US + "" + US + "c2\r\n";
    const auto from_lf = parse_tag_list(lf, "v");
    ASSERT_EQ(from_lf.size(), 2u);
    EXPECT_EQ(from_lf[0].name, "v1.0.0");
    EXPECT_EQ(from_lf[1].commit, "c2");
    // The commit is the last field on the line, so a carriage return left behind would show here
    // as "c2\r" against "c2".
    EXPECT_EQ(parse_tag_list(crlf, "v"), from_lf);

    const auto last_line = parse_tag_list("v1.0.0\nv3.1.4", "v");
    ASSERT_EQ(last_line.size(), 2u);
    EXPECT_EQ(last_line[1].version_text, "3.1.4");
    EXPECT_TRUE(parse_tag_list("\n", "v").empty());
    EXPECT_TRUE(parse_tag_list("", "v").empty());
}

// Paths are compared component by component: "/w/ap" is a textual prefix of
// "/w/app/pkg/package.json" but not a folder above it. A trailing slash and "." components make no
// difference.
TEST(VersionFiles, RelativePathsByWholeComponents) {
    EXPECT_EQ(version_file_relative_path("/w/app", "/w/app/pkg/package.json"), "pkg/package.json");
    EXPECT_EQ(version_file_relative_path("/w/app/", "/w/app/pkg/package.json"), "pkg/package.json");
    EXPECT_EQ(version_file_relative_path("/w/ap", "/w/app/pkg/package.json"), std::nullopt);
    // The root itself gives an empty path, which is a result and not the same as nullopt for a
    // file outside the root.
    EXPECT_EQ(version_file_relative_path("/w/app", "/w/app"), "");
    EXPECT_EQ(version_file_relative_path("/w/./app", "/w/app/./pkg/Cargo.toml"), "pkg/Cargo.toml");
    EXPECT_EQ(version_file_relative_path("/w/app", "/other/package.json"), std::nullopt);
    // The result is slash-separated UTF-8 text: a backslash becomes "/", and the invalid byte 0xff
    // becomes EF BF BD, the replacement character. It may therefore differ from the name on disk.
    EXPECT_EQ(version_file_relative_path("/w/app", "/w/app/odd\\name.json"), "odd/name.json");
    EXPECT_EQ(version_file_relative_path("/w/app", "/w/app/bad\xff.json"), "bad\xEF\xBF\xBD.json");
}

// Text starting with "-" would reach git as an option, so the builders return no list at all. An
// empty starting ref is refused as well, while an empty tag prefix is valid and lists every tag
// through the pattern "*".
TEST(GitArguments, RefuseOptionLikeInput) {
    EXPECT_FALSE(release_log_git_args("--output=/tmp/x"));
    EXPECT_FALSE(release_log_git_args("-p"));
    EXPECT_FALSE(release_log_git_args(""));
    EXPECT_FALSE(tag_list_git_args("--contains"));

    const auto log = release_log_git_args("v1.0.0");
    ASSERT_TRUE(log);
    // size() is unsigned, so size() - 2 on a shorter list would wrap to a huge index.
    ASSERT_GE(log->size(), 2u);
    EXPECT_EQ((*log)[log->size() - 2], "--end-of-options");
    EXPECT_EQ(log->back(), "v1.0.0..HEAD");

    const auto tags = tag_list_git_args("");
    ASSERT_TRUE(tags);
    EXPECT_EQ((*tags)[tags->size() - 2], "--end-of-options");
    EXPECT_EQ(tags->back(), "*");
}

// The command lines against a real repository: what git prints is what the readers read.
class GitRoundTrip : public ::testing::Test {
protected:
    // For setup steps whose output does not matter. ASSERT_TRUE returns from this helper only, so
    // after a failed step the test is marked as failed but its body goes on.
    void git(std::vector<std::string> args) {
        auto result = run_git(std::move(args));
        ASSERT_TRUE(result.has_value());
    }
    // The library's argument lists start at the subcommand, so the program name and "-C" with the
    // directory are put in front here. Failures are reported with ADD_FAILURE, because the ASSERT
    // macros cannot be used in a function that returns a value.
    std::optional<std::string> run_git(std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", dir_.path().string()});
        base::CommandOptions options;
        // Pointing HOME at the temporary directory and switching off the system file keeps the
        // machine's git settings from changing the output. Without them no identity is configured,
        // so the commits and the annotated tag take theirs from these variables.
        options.spawn.env = {{"HOME", dir_.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"},
                             {"GIT_AUTHOR_NAME", "T"},       {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                             {"GIT_COMMITTER_NAME", "T"},    {"GIT_COMMITTER_EMAIL", "t@example.invalid"}};
        auto result = base::run_command(args, options);
        if (!result || !result->status.success()) {
            ADD_FAILURE() << "git failed: " << (result ? result->stderr_text : result.error().message);
            return std::nullopt;
        }
        return result->stdout_text;
    }
    testing::TempDir dir_;
};

// The first commit is tagged v1.0.0 and two more follow, so the range v1.0.0..HEAD holds exactly
// those two; the tagged commit itself is outside it.
TEST_F(GitRoundTrip, LogAndTagListReadBack) {
    git({"init", "-q", "-b", "main"});
    git({"commit", "-q", "--allow-empty", "-m", "chore: start"});
    git({"tag", "v1.0.0"});
    // Each -m becomes a paragraph of its own, so the first is the subject and the second a body
    // whose line starts with the marker.
    git({"commit", "-q", "--allow-empty", "-m", "feat(ui): dark mode", "-m", "BREAKING CHANGE: new colours"});
    git({"commit", "-q", "--allow-empty", "-m", "fix: crash"});
    git({"tag", "-a", "v1.1.0-rc.1", "-m", "candidate"});
    // Sits on the same commit as the release candidate but lacks the "v", so it must not appear in
    // the listing below.
    git({"tag", "other-tag"});

    const auto log_args = release_log_git_args("v1.0.0");
    ASSERT_TRUE(log_args);
    const auto log = run_git(*log_args);
    ASSERT_TRUE(log);
    const auto commits = parse_log_records(*log);
    ASSERT_EQ(commits.size(), 2u);
    // The older commit comes first, the reverse of git log's usual order.
    EXPECT_EQ(commits[0].commit_type, "feat");
    EXPECT_EQ(commits[0].scope, "ui");
    EXPECT_TRUE(commits[0].breaking);
    EXPECT_EQ(commits[1].description, "crash");
    EXPECT_FALSE(commits[1].hash.empty());

    const auto tag_args = tag_list_git_args("v");
    ASSERT_TRUE(tag_args);
    const auto listing = run_git(*tag_args);
    ASSERT_TRUE(listing);
    const auto tags = parse_tag_list(*listing, "v");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].version_text, "1.0.0");
    EXPECT_EQ(tags[1].version_text, "1.1.0-rc.1");
    // The annotated tag names the commit it marks, like the lightweight one.
    EXPECT_EQ(tags[1].commit, commits[1].hash);
    // A lightweight tag stores no date itself, so the listing has to supply one from the commit it
    // points at.
    EXPECT_FALSE(tags[0].date.empty());
}

}  // namespace
}  // namespace quorvane::core
