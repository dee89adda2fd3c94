/*
 * Checks file_history against real git repositories. Every test gets a new fixture and with it a
 * fresh repository, makes its commits through the git helper and compares the reported commits,
 * status and note with what it just did. The last test asks for the same data through
 * ReadFileTool, to show how the history appears in a tool's answer.
 */
#include <quorvane/agent_tools/filesystem/file_history.hpp>
#include <quorvane/agent_tools/filesystem/read_file.hpp>

#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

class FileHistoryTest : public test_support::Workspace {
protected:
    // Naming the branch keeps the setup independent of the default branch in the user's git
    // settings.
    FileHistoryTest() { git({"init", "-q", "-b", "main"}); }

    void commit(const std::string& message) const { git({"commit", "-q", "-m", message}); }
    // git ends its output with a newline, which is cut off here so that the value can be compared
    // with a reported sha.
    std::string short_head(const std::string& rev = "HEAD") const {
        std::string sha = git({"rev-parse", "--short", rev});
        return sha.substr(0, sha.find('\n'));
    }
    // Adds a.py, then changes it twice, touching another file between.
    void three_changes() const {
        // Four commits result, of which three touch a.py; "only b" is the one a history of a.py
        // must leave out. The later commits can use -a because the file is tracked by then.
        dir_.write("a.py", "v1\n");
        git({"add", "a.py"});
        commit("add a");
        dir_.write("b.py", "b\n");
        git({"add", "b.py"});
        commit("only b");
        dir_.write("a.py", "v2\n");
        git({"commit", "-q", "-am",
             "second a\n\nWhy it changed.\n\nco-authored-by: Ann <ann@x>\nReviewed-by: Bo <b@x>"});
        dir_.write("a.py", "v3\n");
        git({"commit", "-q", "-am", "third a"});
    }
};

TEST_F(FileHistoryTest, CommitsThatChangedTheFileNewestFirst) {
    three_changes();
    const auto history = file_history(root() / "a.py", 10, false);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->status, "clean");
    ASSERT_TRUE(history->commits);
    std::vector<std::string> subjects;
    for (const auto& c : *history->commits) subjects.push_back(c.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"third a", "second a", "add a"}));
    // Compared with git's own short form, since git chooses the length of the abbreviation.
    EXPECT_EQ(history->last_change->sha, short_head());
    EXPECT_FALSE(history->note);

    const HistoryCommit& second = (*history->commits)[1];
    // The key is matched though written in lower case. Only the name is kept, and the line no
    // longer appears among the trailers.
    EXPECT_EQ(second.co_authors, std::vector<std::string>{"Ann"});
    EXPECT_EQ(second.trailers, std::vector<std::string>{"Reviewed-by: Bo <b@x>"});
    EXPECT_EQ(second.author, "Tess");
    // Bodies are filled in only on request; without one the key is missing from the JSON as well.
    EXPECT_FALSE(second.body);
    EXPECT_EQ(second.to_json().dump(), R"({"author":"Tess","co_authors":["Ann"],"date":")" + second.date +
                                           R"(","sha":")" + second.sha +
                                           R"(","subject":"second a","trailers":["Reviewed-by: Bo <b@x>"]})");

    const auto full = file_history(root() / "a.py", 2, true);
    ASSERT_TRUE(full && full->commits && full->commits->size() == 2u);
    EXPECT_FALSE((*full->commits)[0].body);  // "third a" has no body
    // The full body still contains the trailer lines, even though they are also reported
    // separately.
    EXPECT_EQ((*full->commits)[1].body, "Why it changed.\n\nco-authored-by: Ann <ann@x>\nReviewed-by: Bo <b@x>");

    // A limit of 0 asks for status and last change alone. The commit list is then absent, not
    // empty.
    const auto last_only = file_history(root() / "a.py", 0, false);
    ASSERT_TRUE(last_only);
    EXPECT_FALSE(last_only->commits);
    EXPECT_EQ(last_only->last_change->subject, "third a");
    EXPECT_FALSE(last_only->to_json().contains("commits"));
}

TEST_F(FileHistoryTest, StatusWords) {
    dir_.write(".gitignore", "*.log\n");
    dir_.write("tracked.txt", "t");
    git({"add", ".gitignore", "tracked.txt"});
    commit("start");
    // Changed after the commit and not staged, which already counts as "modified". staged.txt is
    // in the index but in no commit, so it's "added" and has no last change.
    dir_.write("tracked.txt", "changed");
    dir_.write("new.txt", "n");
    dir_.write("staged.txt", "s");
    git({"add", "staged.txt"});
    dir_.write("debug.log", "l");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tracked.txt", "modified"}, {"new.txt", "untracked"}, {"staged.txt", "added"},
        {"debug.log", "ignored"},    {".gitignore", "clean"},
    };
    for (const auto& [name, status] : expected) {
        const auto history = file_history(root() / name, 0, false);
        ASSERT_TRUE(history) << name;
        EXPECT_EQ(history->status, status) << name;
        // Only a file in HEAD's tree has a last change.
        EXPECT_EQ(history->last_change.has_value(), status == "modified" || status == "clean") << name;
    }
}

TEST_F(FileHistoryTest, TheBudgetEndsTheWalkWithANote) {
    three_changes();
    // The minute allowed is far more than the walk needs, so the limit of 2 commits is what stops
    // it, before the 10 asked for are found.
    const auto history = file_history(root() / "a.py", 10, false, HistoryBudget{2, std::chrono::milliseconds(60000)});
    ASSERT_TRUE(history && history->note);
    EXPECT_TRUE(history->note->starts_with("history walk stopped after 2 commits (")) << *history->note;
    EXPECT_TRUE(history->note->ends_with(" ms) before it reached what was asked; older changes were not scanned"));
    EXPECT_EQ(history->commits->size(), 2u);  // "third a" and "second a" were the first two looked at
}

TEST_F(FileHistoryTest, NoRepositoryNoHistory) {
    quorvane::testing::TempDir elsewhere;
    elsewhere.write("x.txt", "x");
    // Outside a repository the result is empty, with no status to read. The bare relative name on
    // the next line gives nothing either.
    EXPECT_FALSE(file_history(elsewhere.path() / "x.txt", 3, false));
    EXPECT_FALSE(file_history("x.txt", 3, false));
}

TEST_F(FileHistoryTest, ReadFileCarriesTheHistory) {
    three_changes();
    ReadFileTool read;
    // 80 is an upper bound; the file has three commits, and all three come back.
    auto answer = ok(read, {{"path", "a.py"}, {"history", 80}});
    EXPECT_EQ(answer["history"]["commits"].size(), 3u);
    EXPECT_EQ(answer["history"]["commits"][2]["subject"], "add a");
    // 0 doesn't switch the history off: status and last change are still in the answer.
    answer = ok(read, {{"path", "a.py"}, {"history", 0}});
    EXPECT_FALSE(answer["history"].contains("commits"));
    EXPECT_EQ(answer["history"]["status"], "clean");
    EXPECT_EQ(answer["history"]["last_change"]["subject"], "third a");
}

}  // namespace
}  // namespace quorvane::agent_tools
