// The literal fast path must give what the regular expression gives: every
// word the page searches (escaped as the page escapes it, case ignored or
// not) and a few regular expressions, against ripgrep's lines and columns.
#include <quorvane/agent_tools/codebase/grep_workspace.hpp>
#include <quorvane/base/child_process.hpp>

#include <gtest/gtest.h>

#include "tool_test_support.hpp"

#include <algorithm>
#include <sstream>
#include <tuple>

namespace quorvane::agent_tools {
namespace {

// The defaulted comparison goes by path, line, column, then text. It serves both std::sort and the
// equality check between the two lists.
struct Hit {
    std::string path;
    std::uint64_t line;
    std::uint64_t col;
    std::string text;
    auto operator<=>(const Hit&) const = default;
};

// GoogleTest finds this by the type's namespace and uses it to print differing hits in a failure.
void PrintTo(const Hit& hit, std::ostream* os) {
    *os << hit.path << ':' << hit.line << ':' << hit.col << ':' << hit.text;
}

// What the page sends for a word: every character a regular expression reads, escaped.
std::string literal_pattern(std::string_view text) {
    // "a-b/c" becomes "a\-b\/c". PCRE2 reads a backslash before a character that is no letter or
    // digit as that character itself, so escaping more than needed does no harm.
    std::string out;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}/-").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// ours() and theirs() bring both searches to one form, sorted hits with paths relative to the
// root, so that a plain comparison of two vectors is enough.
class GrepAgainstRipgrep : public test_support::Workspace {
protected:
    void SetUp() override {
        // Lines where the word sits at block edges, twice in a line, in other
        // cases, beside the Kelvin sign and the long s, and after CRLF ends.
        std::string filler;
        for (int i = 0; i < 40; ++i) filler += "int filler_" + std::to_string(i) + " = 0; /* nothing here */\n";
        dir_.write("a/one.c", filler + "static void spin_lock_irqsave(Needle *n) { NEEDLE; needle; }\n" + filler +
                                  "x.y a-b/c (paren) [br] {cu} caf\xc3\xa9 CAF\xc3\x89\n");
        // The string is cut after \xaa because the e that follows is a hex digit and would be
        // taken into the escape.
        dir_.write("a/two.h",
                   "#define NEEDLE 1\r\nMASS ma\xc5\xbf\xc5\xbf mass\r\n\xe2\x84\xaa"
                   "elvin KELVIN\r\n" +
                       filler);
        dir_.write("b/deep/three.cpp", "use  std::vector;\ncolor colour COLOUR\nfoo_init bar_INIT\n" + filler +
                                           std::string(100, 'x') + "needle" + std::string(33, 'y') + "needle\n");
        dir_.write("b/none.txt", filler);
    }

    std::vector<Hit> ours(const std::string& pattern, bool ignore_case) const {
        GrepOptions options;
        options.ignore_case = ignore_case;
        auto found = grep_workspace(root(), pattern, options);
        EXPECT_TRUE(found) << pattern;
        std::vector<Hit> hits;
        for (const auto& m : found.value_or(std::vector<GrepMatch>{})) {
            // ripgrep counts columns from 1, so a missing column, turned into 0, shows up as a
            // difference.
            hits.push_back(Hit{std::filesystem::relative(m.path, root()).string(), m.line, m.col.value_or(0), m.text});
        }
        std::sort(hits.begin(), hits.end());
        return hits;
    }

    // ripgrep's lines, or none when it cannot run.
    std::optional<std::vector<Hit>> theirs(std::vector<std::string> flags, const std::string& pattern) const {
        // --crlf makes ripgrep take \r\n as a line end, as the search under test does. Below, -e
        // marks the pattern even if it starts with a dash, and "." with cwd at the root gives
        // relative paths.
        std::vector<std::string> argv{"rg", "-n", "--column", "--no-heading", "--color", "never", "--crlf"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.insert(argv.end(), {"-e", pattern, "."});
        base::CommandOptions command;
        command.spawn.cwd = root();
        auto ran = base::run_command(argv, command);
        if (!ran) return std::nullopt;
        // ripgrep exits with 0 for matches and 1 for none, as with "absent_word"; 2 means an
        // error.
        EXPECT_LE(ran->status.code, 1) << ran->stderr_text;
        std::vector<Hit> hits;
        std::istringstream lines(ran->stdout_text);
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with('\r')) line.pop_back();  // ours are without their line ends
            const auto first = line.find(':');
            const auto second = line.find(':', first + 1);
            const auto third = line.find(':', second + 1);
            std::string path = line.substr(0, first);
            if (path.starts_with("./")) path.erase(0, 2);
            hits.push_back(Hit{path, std::stoull(line.substr(first + 1, second - first - 1)),
                               std::stoull(line.substr(second + 1, third - second - 1)), line.substr(third + 1)});
        }
        std::sort(hits.begin(), hits.end());
        return hits;
    }
};

TEST_F(GrepAgainstRipgrep, WordsAndPatternsGiveRipgrepsLinesAndColumns) {
    const char* words[] = {"needle",  "NEEDLE", "Needle", "spin_lock",   "kelvin",       "mass",        "a-b/c", "x.y",
                           "(paren)", "[br]",   "{cu}",   "caf\xc3\xa9", "nothing here", "absent_word", "y",     ";"};
    for (const bool ignore_case : {true, false}) {
        // With -F ripgrep takes the word as plain text, while ours() gets it escaped, so both look
        // for the same characters.
        std::vector<std::string> flags{"-F"};
        if (ignore_case) flags.push_back("-i");
        for (const char* word : words) {
            const auto peer = theirs(flags, word);
            // An empty optional means that ripgrep did not run, so there is nothing to compare
            // with and the test ends as skipped, not failed.
            if (!peer) GTEST_SKIP() << "rg cannot run";
            EXPECT_EQ(ours(literal_pattern(word), ignore_case), *peer) << word << " ignore_case " << ignore_case;
        }
    }
    // These go to both sides unescaped. "(?:fill)er_3" has part of its text inside a group and
    // must find filler_3 and filler_30 to filler_39, eleven lines in each run of filler.
    const char* patterns[] = {"use\\s+std::", "colou?r", "[a-z]+_init", "spin_\\w+\\(", "ne+dle", "(?:fill)er_3"};
    for (const bool ignore_case : {true, false}) {
        std::vector<std::string> flags;
        if (ignore_case) flags.push_back("-i");
        for (const char* pattern : patterns) {
            const auto peer = theirs(flags, pattern);
            if (!peer) GTEST_SKIP() << "rg cannot run";
            EXPECT_EQ(ours(pattern, ignore_case), *peer) << pattern << " ignore_case " << ignore_case;
        }
    }
}

}  // namespace
}  // namespace quorvane::agent_tools
