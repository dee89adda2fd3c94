/*
 * Checks what validate_git_read gives for a verb and its arguments: the full argument list to run,
 * or an error with a message. Accepted calls are compared as whole lists, with kLead put in front
 * of the expected tail, so an added, lost or reordered argument fails a test. Refused calls are
 * compared by exact message, through refusal() or the table in VerbRules, so a change of wording
 * in the guard has to be made here as well.
 */
#include <quorvane/agent_tools/git/git_guard.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::agent_tools {
namespace {

using Args = std::vector<std::string>;

// Twelve elements in a fixed order, compared one by one. Each -c is followed by its setting as an
// element of its own, and the whole lead stands before the verb because git reads these as global
// options only there.
const Args kLead = {"--no-pager", "--no-optional-locks",      "-c", "color.ui=never",
                    "-c",         "core.quotepath=off",       "-c", "core.fsmonitor=false",
                    "-c",         "core.hooksPath=/dev/null", "-c", "safe.bareRepository=explicit"};

// The tail starts with the verb: {"log", "-p"} gives 14 elements, the 12 of kLead and then these
// two.
Args with_lead(Args tail) {
    Args out = kLead;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An accepted call
// gives an empty string, so the caller's comparison fails too and error() is not read on a
// success.
std::string refusal(std::string_view verb, const Args& args) {
    auto result = validate_git_read(verb, args);
    EXPECT_FALSE(result.has_value()) << verb;
    return result ? std::string() : result.error().message;
}

TEST(GitGuard, VerbsOutsideTheListAreRefusedWithTheList) {
    const std::string all =
        "log, show, diff, status, blame, annotate, shortlog, describe, grep, rev-parse, rev-list, ls-files, ls-tree, "
        "cat-file, name-rev, merge-base, for-each-ref, show-ref, show-branch, cherry, range-diff, whatchanged, "
        "diff-tree, diff-files, diff-index, check-ignore, check-attr, count-objects, reflog, branch, tag, stash, "
        "worktree";
    // "Log" shows that case counts, and the empty verb is refused with the same message around
    // empty quotes. The order of the list is part of the expected text.
    for (const std::string verb : {"commit", "Log", "push", "", "config"}) {
        EXPECT_EQ(refusal(verb, {}), "'" + verb + "' is not a read-only git verb. Allowed: " + all);
    }
}

TEST(GitGuard, RefusedLongOptionsAlsoAbbreviatedOrExtended) {
    const std::string tail = " writes, runs a program, or reads outside the repo; not allowed";
    // Each pair holds the argument and the option it is refused as. The name before '=' is matched
    // in both directions: --out is a beginning of --output, and --output is a beginning of
    // --output-indicator-new.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"--output=out.txt", "--output"},
        {"--out=x", "--output"},
        {"--output-indicator-new=+", "--output"},
        {"--no", "--no-index"},
        {"--ext-diff", "--ext-diff"},
        {"--open-files-in-pager", "--open-files-in-pager"},
        {"--contents=/etc/passwd", "--contents"},
        {"--git-dir=/elsewhere", "--git-dir"},
        {"--work-tree", "--work-tree"},
        {"--pathspec-from-file=/tmp/list", "--pathspec-from-file"},
        {"--pathspec", "--pathspec-from-file"},
    };
    for (const auto& [arg, option] : refused) {
        // The harmless -p comes first, so the guard has to look past the first argument. The
        // message quotes the argument with its value, then the option.
        EXPECT_EQ(refusal("log", {"-p", arg}), "'" + arg + "' (" + option + ")" + tail) << arg;
    }
    for (const std::string arg : {"--o", "--g", "--w", "--c", "--e", "--p"}) {
        EXPECT_EQ(refusal("log", {arg}), "'" + arg + "' is too short to tell apart from a writing option");
    }
    // --no-color passes although --no is refused, since neither it nor --no-index begins the
    // other. For log the arguments must come back unchanged and in order, with nothing added after
    // the verb.
    const Args passing = {"--no-color",     "--stat",          "-p", "--", "-O", "--name-only",
                          "--format=%h %s", "--pretty=oneline"};
    Args expected = {"log"};
    expected.insert(expected.end(), passing.begin(), passing.end());
    EXPECT_EQ(validate_git_read("log", passing).value(), with_lead(expected));
}

TEST(GitGuard, VerbRules) {
    struct Case {
        std::string verb;
        Args args;
        std::optional<Args> runs;  // the whole list after the leading arguments
        std::string refused;       // when it does not run
    };
    // Some rows expect arguments the caller did not give: diff gets --no-ext-diff right after the
    // verb, tag and branch get --list, but branch --show-current does not. For reflog, "expire" is
    // refused after --all yet passed on after -n 5.
    const std::vector<Case> cases = {
        {"diff", {"--cached"}, Args{"diff", "--no-ext-diff", "--cached"}, ""},
        {"diff", {}, Args{"diff", "--no-ext-diff"}, ""},
        {"tag", {}, Args{"tag", "--list"}, ""},
        {"tag", {"-d", "v1"}, std::nullopt, "tag -d: changes refs; tag is list-only here"},
        {"tag", {"--message=x"}, std::nullopt, "tag --message=x: changes refs; tag is list-only here"},
        {"branch", {"--show-current"}, Args{"branch", "--show-current"}, ""},
        {"branch", {"-a"}, Args{"branch", "--list", "-a"}, ""},
        {"branch", {"-D", "topic"}, std::nullopt, "branch -D: changes refs; branch is list-only here"},
        {"branch",
         {"--set-upstream-to=origin/x"},
         std::nullopt,
         "branch --set-upstream-to=origin/x: changes refs; branch is list-only here"},
        {"grep", {"-Oless", "x"}, std::nullopt, "'-Oless' opens files in a pager program; not allowed"},
        {"grep",
         {"--open-files-in-pager"},
         std::nullopt,
         "'--open-files-in-pager' (--open-files-in-pager) writes, runs a program, or reads outside the repo; not "
         "allowed"},
        {"stash", {"list"}, Args{"stash", "list"}, ""},
        {"stash", {"show", "-p"}, Args{"stash", "show", "-p"}, ""},
        {"stash", {"pop"}, std::nullopt, "stash: only `list` and `show` are read-only"},
        {"stash", {}, std::nullopt, "stash: only `list` and `show` are read-only"},
        {"worktree", {"list"}, Args{"worktree", "list"}, ""},
        {"worktree", {"add", "x"}, std::nullopt, "worktree: only `list` is read-only"},
        {"worktree", {}, std::nullopt, "worktree: only `list` is read-only"},
        {"reflog", {"--all", "expire"}, std::nullopt, "reflog expire: rewrites the reflog; not allowed"},
        {"reflog", {"drop"}, std::nullopt, "reflog drop: rewrites the reflog; not allowed"},
        {"reflog", {"show"}, Args{"reflog", "show"}, ""},
        {"reflog", {"-n", "5", "expire"}, Args{"reflog", "-n", "5", "expire"}, ""},
        {"reflog", {}, Args{"reflog"}, ""},
    };
    for (const auto& c : cases) {
        auto result = validate_git_read(c.verb, c.args);
        if (c.runs) {
            // ASSERT keeps the next line from reading a missing list. The streamed message is
            // evaluated only when the check fails, which is when there is an error to read.
            ASSERT_TRUE(result.has_value()) << c.verb << ": " << result.error().message;
            EXPECT_EQ(*result, with_lead(*c.runs)) << c.verb;
        } else {
            // An accepted call counts as an empty message, which no refusing row expects, so it
            // shows up as a mismatch.
            EXPECT_EQ(result.has_value() ? "" : result.error().message, c.refused) << c.verb;
        }
    }
}

}  // namespace
}  // namespace quorvane::agent_tools
