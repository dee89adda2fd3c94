/*
 * Runs grep_workspace on small trees that each test writes through dir_, and checks the lines,
 * columns, texts, context and paths it returns. Calls that should succeed go through grep(), those
 * that should fail through failure(); both record a wrong outcome and return an empty value so the
 * test can go on. The rules for context lines are a table of cases run by one parameterised test.
 * The other tests cover line ends, encodings, the walk, the match limit and refused patterns.
 */
#include <quorvane/agent_tools/codebase/grep_workspace.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

#include <map>
#include <ostream>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `count` lines "line N", with " needle" after the numbers in `matching`.
std::string numbered_lines(int count, const std::vector<int>& matching) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        text += "line " + std::to_string(n);
        if (std::find(matching.begin(), matching.end(), n) != matching.end()) text += " needle";
        text += "\n";
    }
    return text;
}

// Keeps just the line numbers, so a failed comparison prints a short list; the texts are checked
// apart from it.
std::vector<std::uint64_t> numbers(const std::vector<GrepContextLine>& lines) {
    std::vector<std::uint64_t> out;
    for (const auto& l : lines) out.push_back(l.line);
    return out;
}

class GrepWorkspace : public test_support::Workspace {
protected:
    // Without a target the whole root is searched. An unexpected error is reported with its text
    // and gives no matches, so callers that index the result must check its size first.
    std::vector<GrepMatch> grep(std::string_view pattern, GrepOptions options = {},
                                std::optional<stdfs::path> target = std::nullopt) const {
        auto found = grep_workspace(target.value_or(root()), pattern, options);
        EXPECT_TRUE(found) << (found ? "" : found.error().display());
        return found ? *found : std::vector<GrepMatch>();
    }
    // Returns the displayed error, or an empty string if the search succeeded, which then also
    // fails the caller's comparison.
    std::string failure(std::string_view pattern, GrepOptions options = {}) const {
        auto found = grep_workspace(root(), pattern, options);
        EXPECT_FALSE(found);
        return found ? std::string() : found.error().display();
    }
};

// One line of the expected answer: the match's line and its context lines' numbers.
struct Expected {
    std::uint64_t line;
    std::vector<std::uint64_t> before;
    std::vector<std::uint64_t> after;
};

// One search over a file of 20 lines. `context` sets both the before and the after count, and an
// empty `max` means no limit. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct ContextCase {
    std::string name;
    std::vector<int> matching;
    std::uint64_t context;
    std::optional<std::uint64_t> max;
    std::vector<Expected> expected;
};

void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class GrepContext : public GrepWorkspace, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(GrepContext, EachLineIsReportedOnce) {
    const ContextCase& c = GetParam();
    dir_.write("f.txt", numbered_lines(20, c.matching));
    GrepOptions options;
    options.before_context = options.after_context = c.context;
    options.max_matches = c.max;
    const auto matches = grep("needle", options);
    // ASSERT, because the loop indexes c.expected by the position of each match.
    ASSERT_EQ(matches.size(), c.expected.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(matches[i].line, c.expected[i].line);
        EXPECT_EQ(numbers(matches[i].before), c.expected[i].before);
        EXPECT_EQ(numbers(matches[i].after), c.expected[i].after);
        // The exact text "line N" also proves that no matching line is handed out as context,
        // since that would end in " needle".
        for (const auto& l : matches[i].before) EXPECT_EQ(l.text, "line " + std::to_string(l.line));
        for (const auto& l : matches[i].after) EXPECT_EQ(l.text, "line " + std::to_string(l.line));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrepContext,
    ::testing::Values(ContextCase{"lone", {10}, 2, std::nullopt, {{10, {8, 9}, {11, 12}}}},
                      ContextCase{"close", {10, 12}, 2, std::nullopt, {{10, {8, 9}, {11}}, {12, {}, {13, 14}}}},
                      ContextCase{"adjacent", {5, 6}, 1, std::nullopt, {{5, {4}, {}}, {6, {}, {7}}}},
                      ContextCase{"gap", {10, 16}, 2, std::nullopt, {{10, {8, 9}, {11, 12}}, {16, {14, 15}, {17, 18}}}},
                      ContextCase{"first_line", {1}, 3, std::nullopt, {{1, {}, {2, 3, 4}}}},
                      ContextCase{"last_line", {20}, 2, std::nullopt, {{20, {18, 19}, {}}}},
                      ContextCase{"no_context", {3, 4}, 0, std::nullopt, {{3, {}, {}}, {4, {}, {}}}},
                      ContextCase{"wide",
                                  {2},
                                  1000,
                                  std::nullopt,
                                  {{2, {1}, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}}},
                      // The limit stops the search; the last match keeps its after lines up to the next match.
                      ContextCase{"limit_keeps_after", {10, 15}, 2, 1, {{10, {8, 9}, {11, 12}}}},
                      ContextCase{"limit_stops_at_match", {10, 12}, 2, 1, {{10, {8, 9}, {11}}}},
                      ContextCase{"limit_zero", {10}, 2, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(GrepWorkspace, WordsCaseColumnsAndLineText) {
    dir_.write("a.txt", "first Needle\n\xc3\xa9 needle\r\nno match\nend needle needle\r\r\n");
    auto matches = grep("needle");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].line, 2u);
    EXPECT_EQ(matches[0].col, 4u);  // after the two bytes of é and a space
    EXPECT_EQ(matches[0].text, "\xc3\xa9 needle");
    EXPECT_EQ(matches[1].line, 4u);
    EXPECT_EQ(matches[1].col, 5u);  // the first match in the line
    EXPECT_EQ(matches[1].text, "end needle needle");
    EXPECT_EQ(matches[1].path, (root() / "a.txt").string());
    EXPECT_FALSE(matches[1].enclosing_symbol);

    GrepOptions caseless;
    caseless.ignore_case = true;
    matches = grep("needle", caseless);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].col, 7u);
    // Unicode classes: \w covers é.
    EXPECT_EQ(grep("^\\w needle$").size(), 1u);
    // A line is searched without its line end, so $ sees the end of the text.
    EXPECT_EQ(grep("needle$").size(), 2u);
}

TEST_F(GrepWorkspace, InvalidUtf8IsSearchedWithReplacementsAndBinaryFilesAreSkipped) {
    // A lone \xe9 is not valid UTF-8 and becomes U+FFFD, which takes three bytes. The column
    // counts in the replaced text: 3 + 3 + 1 bytes come before the word, so it is 8, where the
    // file's own bytes would give 6.
    dir_.write("latin1.txt", "caf\xe9 needle\n");
    // The length of 9 is needed: without it the string would end at the NUL, and the file would
    // hold plain "needle" and match.
    dir_.write("blob.bin", std::string("needle\0\x01\x02", 9));
    const auto matches = grep("needle");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].text, "caf\xef\xbf\xbd needle");
    EXPECT_EQ(matches[0].col, 8u);
}

TEST_F(GrepWorkspace, TheWalkSkipsWhatTheProjectSkipsAndNeverFollowsLinks) {
    testing::TempDir outside;
    outside.write("secret.txt", "needle\n");
    dir_.write("src/a.txt", "needle\n");
    dir_.write("node_modules/pkg/index.js", "needle\n");
    dir_.write("build/out.txt", "needle\n");
    dir_.write(".hidden/x.txt", "needle\n");
    // Both link targets hold the word, so following either the folder or the file link would add a
    // path to the list.
    stdfs::create_directory_symlink(outside.path(), root() / "linked");
    stdfs::create_symlink(outside.path() / "secret.txt", root() / "secret.txt");
    std::vector<std::string> paths;
    for (const auto& m : grep("needle")) paths.push_back(m.path);
    EXPECT_THAT(paths, ElementsAre((root() / "src/a.txt").string()));
    // A folder above node_modules as the target changes nothing; a single file is searched alone.
    EXPECT_THAT(grep("needle", {}, root() / "node_modules/.."), ::testing::SizeIs(1));
    // Written only now, so that the checks above count one file. With two files holding the word,
    // the single-file target must give its own match alone.
    dir_.write("src/b.txt", "needle\n");
    paths.clear();
    for (const auto& m : grep("needle", {}, root() / "src/b.txt")) paths.push_back(m.path);
    EXPECT_THAT(paths, ElementsAre((root() / "src/b.txt").string()));
}

TEST_F(GrepWorkspace, TheWalkStopsAfterTheFileThatReachedTheLimit) {
    // Five files with three matches each, 15 in all. A limit of 7 takes two whole files and one
    // match of a third, so the count has to carry over from file to file.
    for (int f = 0; f < 5; ++f) dir_.write("f" + std::to_string(f) + ".txt", numbered_lines(5, {1, 2, 3}));
    GrepOptions options;
    options.max_matches = 2;
    const auto two = grep("needle", options);
    ASSERT_EQ(two.size(), 2u);
    // Compares the two paths with each other, so the test does not depend on which file the walk
    // reaches first.
    EXPECT_EQ(two[0].path, two[1].path);
    options.max_matches = 7;
    EXPECT_EQ(grep("needle", options).size(), 7u);
    // An empty optional lifts the limit, so all 15 matches come back.
    options.max_matches.reset();
    EXPECT_EQ(grep("needle", options).size(), 15u);
}

TEST_F(GrepWorkspace, PatternsThatCannotBeUsedAreRefused) {
    dir_.write("a.txt", "needle\n");
    EXPECT_EQ(failure(""), "empty pattern");
    // The offset is where PCRE2 gave up: "(unclosed" has 9 characters, so 9 is its end.
    EXPECT_EQ(failure("(unclosed"), "Invalid regex pattern: missing closing parenthesis at offset 9");
    GrepOptions none;
    // A limit of 0 asks for no matches, yet the bad pattern must still be refused, so the pattern
    // has to be checked before the limit can end the search.
    none.max_matches = 0;
    EXPECT_EQ(failure("[z-a]", none), "Invalid regex pattern: range out of order in character class at offset 3");
}

TEST_F(GrepWorkspace, APatternThatBacktracksWithoutEndStopsAtTheMatchLimit) {
    // The 40 x can be shared out between the nested repeats in a huge number of ways, and the "!"
    // makes each of them fail. The y after it matters: without one the line would lack a character
    // every match needs and could be dismissed without any backtracking.
    dir_.write("a.txt", "fine\n" + std::string(40, 'x') + "!y\n");
    const std::string error = failure("(x+x+)+y");
    // One line that hits the limit fails the whole search with an error. Only the start of the
    // message is compared, so text may follow it.
    EXPECT_THAT(error, ::testing::StartsWith("Invalid regex pattern: match limit exceeded")) << error;
}

}  // namespace
}  // namespace quorvane::agent_tools
