/*
 * Covers file editing at three levels: apply_edits on plain strings, decode_edit on single JSON
 * values, and EditFileTool on real files in the fixture's workspace. The first two are driven by
 * tables, so a new rule is usually one more row. The tool tests write a file, make a call through
 * the ok or error helper and then read the disk again, because an answer alone doesn't prove what
 * was stored. The refusal and failed-write tests rest on one rule: whatever goes wrong, the old
 * content stays.
 */
#include <quorvane/agent_tools/filesystem/edit_file.hpp>

#include <quorvane/base/file_io.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

// Line numbers refer to the text as it stands when an edit's turn comes, not to the original. In
// the row that inserts "top" at 0 and then deletes {0, 1}, the delete removes "top", so the text
// ends as it began while two edits count as applied.
TEST(ApplyEdits, EachKindOnTheTextTheEditsBeforeLeft) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<Edit> edits;
        std::string after;
        // Counts the edits that took effect, not the places they changed: "a" to "bb" in "a-a-a"
        // changes three places and counts 1.
        std::uint64_t applied;
    };
    // Lines count from zero and a delete range excludes its end: {1, 3} on a, b, c, d leaves a and
    // d. An insert's number says how many lines stay above it, so 2 appends to a two-line text and
    // 3 doesn't fit. An edit that doesn't fit is skipped whole, never clipped. Inserted lines take
    // on the break style around them.
    const std::vector<Case> cases = {
        {"absent search is skipped", "abc", {ReplaceEdit{"x", "y"}}, "abc", 0},
        {"every occurrence, counted once", "a-a-a", {ReplaceEdit{"a", "bb"}}, "bb-bb-bb", 1},
        {"no overlaps, from the start", "aaa", {ReplaceEdit{"aa", "b"}}, "ba", 1},
        {"empty search never fits", "abc", {ReplaceEdit{"", "-"}}, "abc", 0},
        {"replace keeps CRLF and the final break", "a\r\nb\r\n", {ReplaceEdit{"b", "c"}}, "a\r\nc\r\n", 1},
        {"insert between CRLF lines keeps them and the final break",
         "one\r\ntwo\r\n",
         {InsertEdit{1, "mid"}},
         "one\r\nmid\r\ntwo\r\n",
         1},
        {"insert at 0 into an empty text", "", {InsertEdit{0, "x\ny\n"}}, "x\ny\n", 1},
        {"insert after the last line", "a\nb", {InsertEdit{2, "c"}}, "a\nb\nc", 1},
        {"insert past the end is skipped", "a\nb", {InsertEdit{3, "c"}}, "a\nb", 0},
        {"insert content with a break leaves an empty line", "a\nb", {InsertEdit{1, "x\n"}}, "a\nx\n\nb", 1},
        {"delete a range keeps the final break", "a\nb\nc\nd\n", {DeleteEdit{1, 3}}, "a\nd\n", 1},
        {"delete everything", "a\nb\n", {DeleteEdit{0, 2}}, "", 1},
        {"empty range is skipped", "a\nb", {DeleteEdit{1, 1}}, "a\nb", 0},
        {"range past the end is skipped whole", "a\nb", {DeleteEdit{1, 3}}, "a\nb", 0},
        {"start past the end is skipped", "a\nb", {DeleteEdit{2, 2}}, "a\nb", 0},
        {"delete counts the inserted line", "a\nb", {InsertEdit{0, "top"}, DeleteEdit{0, 1}}, "a\nb", 2},
        {"a lone CR ends a line, as read_file counts", "a\rb\nc", {InsertEdit{1, "x"}}, "a\rx\rb\nc", 1},
        {"insert after the last line of a text with a final break",
         "a\r\nb\r\n",
         {InsertEdit{2, "c"}},
         "a\r\nb\r\nc\r\n",
         1},
        {"insert at the top takes the first line's break", "a\r\nb", {InsertEdit{0, "top"}}, "top\r\na\r\nb", 1},
        {"delete the last line of a text without a final break", "a\nb\nc", {DeleteEdit{2, 3}}, "a\nb", 1},
        {"delete the first lines of a CRLF text", "a\r\nb\r\nc\r\n", {DeleteEdit{0, 2}}, "c\r\n", 1},
        {"replace then a skipped one", "abc", {ReplaceEdit{"b", "B"}, ReplaceEdit{"b", "z"}}, "aBc", 1},
    };
    // EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the row's name
    // tells which one failed.
    for (const auto& c : cases) {
        const EditOutcome out = apply_edits(c.text, c.edits);
        EXPECT_EQ(out.text, c.after) << c.name;
        EXPECT_EQ(out.applied, c.applied) << c.name;
    }
}

// The sentences are compared whole because the tool hands them on to its caller behind a prefix,
// as the `swap` call further down shows.
TEST(DecodeEdit, VariantsAndTheirMessages) {
    // The two number rows differ on purpose: -1 is an integer outside the range, hence "invalid
    // value", while 1.5 is the wrong kind of number, hence "invalid type".
    const std::vector<std::pair<nlohmann::json, std::string>> refused = {
        {{{"search", "a"}}, "missing field `type`"},
        {{{"type", "rename"}}, "unknown variant `rename`, expected one of `replace`, `insert`, `delete`"},
        {{{"type", 3}}, "invalid type: integer `3`, expected variant identifier"},
        {{{"type", "replace"}, {"search", "a"}}, "missing field `replace`"},
        {{{"type", "insert"}, {"line", -1}, {"content", ""}}, "invalid value: integer `-1`, expected u64"},
        {{{"type", "delete"}, {"start_line", 1.5}, {"end_line", 2}},
         "invalid type: floating point `1.5`, expected u64"},
        {"replace", "invalid type: string \"replace\", expected internally tagged enum Edit"},
    };
    for (const auto& [value, message] : refused) {
        auto edit = decode_edit(value);
        // An edit that decodes against expectation yields an empty string, which matches no row,
        // so wrongful acceptance fails too.
        EXPECT_EQ(edit ? "" : edit.error().message, message) << value.dump();
    }
    // Unknown members such as `extra` are ignored. nlohmann::json stores the literal 2 as a signed
    // integer, so a signed value that isn't negative must pass as u64.
    auto insert = decode_edit({{"type", "insert"}, {"line", 2}, {"content", "x"}, {"extra", true}});
    ASSERT_TRUE(insert);
    EXPECT_EQ(std::get<InsertEdit>(*insert).line, 2u);
}

class EditFile : public test_support::Workspace {
protected:
    // Builds the full path the tool puts in its answers and error texts, although the calls pass
    // names relative to the root.
    std::string at(const std::string& rel) const { return (root() / rel).string(); }
    EditFileTool tool_{nullptr};
};

TEST_F(EditFile, WritesTheResultOnceAndAnswersWhatWasApplied) {
    // The execute bits in 0751 matter: a file created the ordinary way gets none, so the mode
    // check below can tell a kept mode from a default one.
    const auto file = dir_.write("a.txt", "one\ntwo\n");
    ::chmod(file.c_str(), 0751);
    auto answer = ok(tool_, {{"path", "a.txt"},
                             {"edits",
                              {{{"type", "replace"}, {"search", "two"}, {"replace", "2"}},
                               {{"type", "replace"}, {"search", "absent"}, {"replace", "x"}}}}});
    EXPECT_EQ(answer,
              (nlohmann::json{{"dry_run", false}, {"edits_applied", 1}, {"path", at("a.txt")}, {"preview", nullptr}}));
    EXPECT_EQ(dir_.read("a.txt"), "one\n2\n");
    // The keyword `struct` is required, since the function of the same name hides the type.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);  // the file's mode survives the replacing rename

    // Nothing fits: the file is still written back, unchanged.
    answer = ok(tool_, {{"path", "a.txt"}, {"edits", {{{"type", "replace"}, {"search", "zzz"}, {"replace", "x"}}}}});
    // Zero applied edits is a normal answer, not an error.
    EXPECT_EQ(answer["edits_applied"], 0);
    EXPECT_EQ(dir_.read("a.txt"), "one\n2\n");
}

TEST_F(EditFile, DryRunPreviewsWithoutWriting) {
    dir_.write("a.txt", "x\r\ny\r\n");
    const auto answer =
        ok(tool_,
           {{"path", "a.txt"}, {"dry_run", true}, {"edits", {{{"type", "insert"}, {"line", 1}, {"content", "mid"}}}}});
    // The preview holds the entire resulting text, not a diff; a real run answers null there.
    EXPECT_EQ(answer,
              (nlohmann::json{
                  {"dry_run", true}, {"edits_applied", 1}, {"path", at("a.txt")}, {"preview", "x\r\nmid\r\ny\r\n"}}));
    EXPECT_EQ(dir_.read("a.txt"), "x\r\ny\r\n");
}

TEST_F(EditFile, WriteThroughALinkInsideTheWorkspaceKeepsTheLink) {
    dir_.write("real.txt", "old");
    stdfs::create_symlink("real.txt", root() / "alias.txt");
    ok(tool_, {{"path", "alias.txt"}, {"edits", {{{"type", "replace"}, {"search", "old"}, {"replace", "new"}}}}});
    // A rename onto alias.txt itself would turn the link into a regular file and leave real.txt at
    // "old". The two checks together rule that out.
    EXPECT_TRUE(stdfs::is_symlink(root() / "alias.txt"));
    EXPECT_EQ(dir_.read("real.txt"), "new");
}

TEST_F(EditFile, RefusalsLeaveTheFileAlone) {
    dir_.write("a.txt", "keep");
    make_dir("folder");
    dir_.write("bin.dat", std::string("\xff\xfe", 2));
    quorvane::testing::TempDir outside;
    outside.write("secret.txt", "s");
    stdfs::create_symlink(outside.path() / "secret.txt", root() / "out.txt");
    // The outer braces make an array with one edit object. Its search text "s" does occur in the
    // outside file, so following the link would visibly change that file.
    const nlohmann::json replace = {{{"type", "replace"}, {"search", "s"}, {"replace", "x"}}};

    EXPECT_EQ(error(tool_, {{"path", "missing.txt"}, {"edits", replace}}),
              "Not found: File not found: " + at("missing.txt"));
    EXPECT_EQ(error(tool_, {{"path", "folder"}, {"edits", replace}}), "IO error: Not a regular file: " + at("folder"));
    // A plain open of a pipe for reading blocks until a writer appears, so a tool that opened it
    // before looking at its type would hang here.
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(error(tool_, {{"path", "pipe"}, {"edits", replace}}), "IO error: Not a regular file: " + at("pipe"));
    EXPECT_EQ(error(tool_, {{"path", "bin.dat"}, {"edits", replace}}), "IO error: stream did not contain valid UTF-8");
    EXPECT_EQ(error(tool_, {{"path", "out.txt"}, {"edits", replace}}),
              "Invalid argument: Path escapes the workspace boundary: out.txt");
    EXPECT_EQ(outside.read("secret.txt"), "s");
    EXPECT_EQ(error(tool_, {{"path", "a.txt"}, {"edits", {{{"type", "swap"}}}}}),
              "Invalid argument: Invalid parameters: unknown variant `swap`, expected one of `replace`, `insert`, "
              "`delete`");
    EXPECT_EQ(dir_.read("a.txt"), "keep");
}

// Writes larger than `bytes` fail (EFBIG) while it lives; binds root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, so
        // that a write that is too long returns an error instead.
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        // Just the soft limit is lowered. With the hard limit untouched, a process without
        // privileges may raise it again in the destructor.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undone in reverse order, so the low limit is never in force together with the restored
    // signal action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

TEST_F(EditFile, AFailedWriteLeavesTheOldFileWhole) {
    dir_.write("a.txt", "old content");
    std::string message;
    {
        // The new text would be 200 letters plus " content", 208 bytes, well over 64. Limit and
        // signal action apply to the whole process, so the block ends before the assertions, which
        // may write output of their own.
        FileSizeLimit limit(64);
        message =
            error(tool_, {{"path", "a.txt"},
                          {"edits", {{{"type", "replace"}, {"search", "old"}, {"replace", std::string(200, 'n')}}}}});
    }
    EXPECT_TRUE(message.starts_with("IO error: ")) << message;
    EXPECT_EQ(dir_.read("a.txt"), "old content");
    // A temporary file left behind by the failed write would show up as a second entry.
    for (const auto& entry : stdfs::directory_iterator(root())) EXPECT_EQ(entry.path().filename(), "a.txt");
}

}  // namespace
}  // namespace quorvane::agent_tools
