// quorvane_tool_run from the outside: the file tools, with and without the
// project index, and read_file's history from a real repository.
#include <quorvane/core/index/indexer.hpp>
#include <quorvane/core/registry/project_paths.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/symbols.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <functional>

#include "tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Adds index helpers that call the core library in the test's own process, while the tools run as
// a separate program; both must reach the same database.
class FileTools : public ToolRun {
protected:
    // Builds the project's index as opening it in the studio does; HOME is
    // the test's user folder while it runs.
    stdfs::path index_project() const {
        // Must stand before the first call into core: the store and the index paths are worked out
        // from the user folder.
        quorvane::testing::ScopedEnv home("HOME", home_.path().string());
        auto opened = core::Store::open_for_project(root());
        EXPECT_TRUE(opened);
        const stdfs::path canonical = opened->root;
        auto built = core::index_project(canonical, core::index_db_path(canonical).value(),
                                         core::search_index_dir(canonical).value());
        EXPECT_TRUE(built) << (built ? "" : built.error().display());
        return canonical;
    }

    // "name@relative path" of every symbol in the index database.
    std::vector<std::string> indexed_symbols(const stdfs::path& canonical) const {
        // Set again, since the value from index_project() ended with that call.
        quorvane::testing::ScopedEnv home("HOME", home_.path().string());
        auto store = core::Store::open(core::index_db_path(canonical).value());
        EXPECT_TRUE(store);
        std::vector<std::string> out;
        const auto symbols = core::list_symbols(*store).value();
        for (const auto& s : symbols)
            out.push_back(s.symbol.name + "@" + stdfs::path(s.path).lexically_relative(canonical).string());
        return out;
    }
};

TEST_F(FileTools, CreateFileReachesTheIndexOnlyWithIndex) {
    workspace_.write("app/main.py", "def main():\n    pass\n");
    const stdfs::path canonical = index_project();
    // Shows that the index works at all; without it the Not(Contains) below would also hold for an
    // empty index.
    ASSERT_THAT(indexed_symbols(canonical), Contains("main@app/main.py"));

    // data() goes without --index: the file lands on disk, and the index does not learn of it.
    data("create_file", {{"path", "app/quiet.py"}, {"content", "def quiet():\n    pass\n"}});
    EXPECT_EQ(workspace_.read("app/quiet.py"), "def quiet():\n    pass\n");
    EXPECT_THAT(indexed_symbols(canonical), Not(Contains("quiet@app/quiet.py")));

    const Outcome out = run({"--root", root().string(), "--index", "--tool", "create_file", "--args",
                             R"({"path":"app/fresh.py","content":"def fresh():\n    return 1\n"})"});
    EXPECT_EQ(out.exit_code, 0) << out.answer.dump() << out.stderr_text;
    EXPECT_THAT(indexed_symbols(canonical), Contains("fresh@app/fresh.py"));
    // quiet.py is on disk by now and still unknown: the call indexes the file it wrote and does
    // not scan the project again.
    EXPECT_THAT(indexed_symbols(canonical), Not(Contains("quiet@app/quiet.py")));
    EXPECT_EQ(out.stderr_text, "");  // nothing to warn about
}

TEST_F(FileTools, ReadFileCutsLongLinesAndNormalisesBreaks) {
    workspace_.write("long.txt", std::string(150000, 'a'));
    workspace_.write("crlf.txt", "a\r\nb\r\n");
    const nlohmann::json long_answer = data("read_file", {{"path", "long.txt"}});
    const std::string marker =
        "\n\n... [truncated: 98304 of 150000 bytes shown (1 lines in file). Read a slice with start_line/end_line or "
        "head_tail, or raise max_bytes.]";
    EXPECT_EQ(long_answer["content"], std::string(98304, 'a') + marker);
    EXPECT_EQ(long_answer["truncated"], true);
    // The marker counts towards the returned bytes, but its line breaks do not count as returned
    // lines.
    EXPECT_EQ(long_answer["returned_bytes"], 98304 + marker.size());
    EXPECT_EQ(long_answer["returned_lines"], 1);

    const nlohmann::json crlf = data("read_file", {{"path", "crlf.txt"}});
    // CRLF becomes LF and the final break is dropped, so the text of the two lines is "a\nb" and
    // the total is 2.
    EXPECT_EQ(crlf["content"], "a\nb");
    EXPECT_EQ(crlf["total_lines"], 2);
    EXPECT_EQ(crlf["language"], "plaintext");
}

TEST_F(FileTools, ReadFileHistoryFromARealRepository) {
    git({"init", "-q", "-b", "main"});
    workspace_.write("lib.py", "v1\n");
    git({"add", "lib.py"});
    git({"commit", "-q", "-m", "add lib"});
    workspace_.write("lib.py", "v2\n");
    // The blank line sets the trailer apart from the subject; git reads trailers from the last
    // paragraph of the message.
    git({"commit", "-q", "-am", "tune lib\n\nCo-Authored-By: Ann <ann@x>"});
    // A commit that leaves lib.py alone, between two that change it; it must be missing from that
    // file's history.
    workspace_.write("other.txt", "o\n");
    git({"add", "other.txt"});
    git({"commit", "-q", "-m", "unrelated"});
    workspace_.write("lib.py", "v3\n");
    git({"commit", "-q", "-am", "finish lib"});
    // Left uncommitted, so that the status is modified while the newest commit still holds v3.
    workspace_.write("lib.py", "v4 uncommitted\n");

    const nlohmann::json answer = data("read_file", {{"path", "lib.py"}, {"history", 10}});
    const nlohmann::json& history = answer["history"];
    EXPECT_EQ(history["status"], "modified");
    ASSERT_EQ(history["commits"].size(), 3u);
    std::vector<std::string> subjects;
    for (const auto& c : history["commits"]) subjects.push_back(c["subject"]);
    EXPECT_EQ(subjects, (std::vector<std::string>{"finish lib", "tune lib", "add lib"}));
    // The trailer's name without the mail address. A commit without such a trailer lacks the key,
    // as the next check shows.
    EXPECT_EQ(history["commits"][1]["co_authors"], nlohmann::json({"Ann"}));
    EXPECT_FALSE(history["commits"][0].contains("co_authors"));
    EXPECT_EQ(history["last_change"], history["commits"][0]);
    // git's output ends in a line break, which is cut off before the comparison. HEAD is the
    // commit that last changed lib.py, so it is the first entry.
    const std::string head = git({"rev-parse", "--short", "HEAD"});
    EXPECT_EQ(history["commits"][0]["sha"], head.substr(0, head.find('\n')));

    // Without a history count a file's history has no commits list, but last_change is still
    // given.
    const nlohmann::json batch = data("read_files", {{"paths", {"lib.py", "other.txt"}}});
    EXPECT_FALSE(batch[0]["history"].contains("commits"));
    EXPECT_EQ(batch[1]["history"]["last_change"]["subject"], "unrelated");
}

TEST_F(FileTools, WritingMovingAndDeletingThroughTheProgram) {
    const nlohmann::json three = {
        {{"path", "a"}, {"content", "1"}}, {{"path", "b"}, {"content", "2"}}, {{"path", "c"}, {"content", "3"}}};
    EXPECT_EQ(failure("create_files", {{"files", three}}),
              "Invalid argument: write_files accepts at most 2 files per call (got 3). Split the work into multiple "
              "sequential write_files calls.");
    // The call is refused as a whole: nothing was written before the number of files was checked.
    EXPECT_TRUE(stdfs::is_empty(root()));

    data("create_files",
         {{"files", {{{"path", "src/a.rs"}, {"content", "fn a() {}\n"}}, {{"path", "b.rs"}, {"content", ""}}}}});
    const nlohmann::json edited = data("edit_file", {{"path", "src/a.rs"},
                                                     {"edits",
                                                      {{{"type", "insert"}, {"line", 0}, {"content", "// top"}},
                                                       {{"type", "replace"}, {"search", ""}, {"replace", "x"}}}}});
    EXPECT_EQ(edited["edits_applied"], 1);                          // the empty search fits nowhere
    EXPECT_EQ(workspace_.read("src/a.rs"), "// top\nfn a() {}\n");  // the final break kept

    const nlohmann::json found = data("search_files", {{"path", "."}, {"pattern", "*.rs"}});
    EXPECT_EQ(found["matches"].size(), 2u);
    data("move_path", {{"sources", {"b.rs"}}, {"destination", "src"}});
    EXPECT_TRUE(stdfs::exists(root() / "src/b.rs"));
    // Paths are handled one by one: src is deleted although "." is refused, and force does not
    // lift the rule for the root.
    const nlohmann::json removed = data("delete", {{"paths", {"src", "."}}, {"force", true}});
    EXPECT_EQ(removed["deleted"], nlohmann::json({(root() / "src").string()}));
    EXPECT_EQ(removed["failed"][0]["error"], "the workspace root cannot be deleted");
    EXPECT_TRUE(stdfs::is_directory(root()));
}

TEST_F(FileTools, LinksAreDeletedAndMovedThemselvesWhereverTheyPoint) {
    quorvane::testing::TempDir outside;
    outside.write("keep.txt", "kept");
    stdfs::create_directory_symlink(outside.path(), root() / "out");
    stdfs::create_directory_symlink(outside.path(), root() / "out2");
    stdfs::create_symlink(outside.path() / "missing", root() / "dangling");

    // Reading or writing through a link that leads outside stays refused.
    EXPECT_EQ(failure("read_file", {{"path", "out/keep.txt"}}),
              "Invalid argument: Path escapes the workspace boundary: out/keep.txt");
    // Writing through this link would create the file missing in the outside folder, so it is
    // refused though nothing is there yet.
    EXPECT_EQ(failure("create_file", {{"path", "dangling"}, {"content", "x"}}),
              "Invalid argument: Path escapes the workspace boundary: dangling");

    const nlohmann::json removed = data("delete", {{"paths", {"out", "dangling"}}});
    EXPECT_EQ(removed["deleted"], nlohmann::json({(root() / "out").string(), (root() / "dangling").string()}));
    EXPECT_EQ(removed["failed"], nlohmann::json::array());
    // symlink_status looks at the link itself. Plain exists() follows it and would report the
    // dangling link as gone even if it were still there.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root() / "out")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root() / "dangling")));
    EXPECT_EQ(outside.read("keep.txt"), "kept");

    const nlohmann::json moved = data("move_path", {{"sources", {"out2"}}, {"destination", "linked"}});
    EXPECT_EQ(moved["failed"], nlohmann::json::array());
    EXPECT_TRUE(stdfs::is_symlink(root() / "linked"));
    EXPECT_EQ(stdfs::read_symlink(root() / "linked"), outside.path());
    EXPECT_EQ(outside.read("keep.txt"), "kept");

    // A NUL byte is named for what it is.
    EXPECT_EQ(failure("read_file", {{"path", std::string("a\0b", 3)}}),
              "Invalid argument: Path holds a NUL byte: a\\u{0}b");
    // The length is given, as a string built from the literal alone would end at the NUL. delete
    // reports the bad path under failed, where read_file fails the whole call.
    const nlohmann::json refused = data("delete", {{"paths", {std::string("x\0", 2)}}});
    EXPECT_EQ(refused["failed"][0]["error"], "Invalid argument: Path holds a NUL byte: x\\u{0}");
}

// A file where a folder should be is answered with the system's sentence,
// not taken for a link that leads outside.
TEST_F(FileTools, AFileWhereAFolderShouldBeIsNamedAsSuch) {
    std::ofstream(root() / "f.txt") << "a file\n";
    stdfs::create_directory(root() / "d");
    const std::string file_folder = (root() / "f.txt").string();
    struct Case {
        std::string tool;
        nlohmann::json args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"create_dirs", {{"paths", {"f.txt/z"}}}, "Not a directory"},
        {"move_path", {{"sources", {"d"}}, {"destination", "f.txt/z"}}, "rename failed: Not a directory"},
        {"copy_path", {{"sources", {"d"}}, {"destination", "f.txt/z"}}, "Not a directory"},
        {"create_file",
         {{"path", "f.txt/z"}, {"content", "x"}},
         "IO error: could not create a temporary file for " + file_folder + "/z: No such file or directory"},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer = tool(c.tool, c.args).answer;
        // The folder tools answer with a list of failures under data, while create_file fails as a
        // call and has its sentence under error; both are brought to one text here.
        const std::string text = answer.contains("data") ? answer["data"]["failed"][0]["error"].get<std::string>()
                                                         : answer.value("error", "");
        EXPECT_EQ(text, c.error) << c.tool << ": " << answer.dump();
    }
}

// A folder on the path swapped, again and again, for a link to a folder
// outside the workspace (renameat2 with RENAME_EXCHANGE) while the agent
// reads, writes and edits through it: no answer carries an outside byte and
// nothing outside is made or changed, whichever of the two the check and the
// use meet.
class SwappedFolder : public FileTools {
protected:
    // The folder and the link must both exist before the thread starts, as RENAME_EXCHANGE needs
    // both names.
    SwappedFolder() {
        outside_.write("notes.txt", "outside notes\n");
        stdfs::create_directory(root() / "sub");
        std::ofstream(root() / "sub" / "notes.txt") << "inside notes\n";
        stdfs::create_directory_symlink(outside_.path(), root() / "swap");
        racer_ = std::thread([this] {
            const std::string sub = (root() / "sub").string();
            const std::string link = (root() / "swap").string();
            // Goes on until it is told to stop and the count is even, so that sub is the real
            // folder again at the end: stopped after 7 swaps, it makes an eighth. A failed
            // exchange is not counted. The exchange is atomic, so there is no moment without a
            // sub.
            for (long swaps = 0; !stop_.load() || swaps % 2 != 0;)
                if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        });
    }
    // Needed when a test leaves early: destroying a joinable std::thread ends the program. The
    // thread also reads stop_, so it must be over before the members go.
    ~SwappedFolder() override { stop_racing(); }

    void stop_racing() {
        stop_ = true;
        if (racer_.joinable()) racer_.join();
    }

    // Runs `call` (given the run's number) until 40 runs are done and one
    // got through, or 400 are; how many got through.
    int race(const std::function<bool(int)>& call) {
        int through = 0;
        // If call 57 is the first to get through, the loop ends right after it; if one of the
        // first 40 does, it ends at 40.
        for (int i = 0; i < 40 || (through == 0 && i < 400); ++i)
            if (call(i)) ++through;
        return through;
    }

    // Directory order is unspecified, so comparing the result with a list holds for a single name,
    // as the tests here do.
    std::vector<std::string> outside_names() const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(outside_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir outside_;
    std::atomic<bool> stop_{false};
    std::thread racer_;
};

TEST_F(SwappedFolder, NoReadCarriesAnOutsideByte) {
    int leaked = 0;
    // Even runs read, odd runs try an edit without writing it, so the file still says "inside
    // notes" for the next run.
    const int read = race([&](int i) {
        const Outcome r = i % 2 == 0
                              ? tool("read_file", {{"path", "sub/notes.txt"}})
                              : tool("edit_file", {{"path", "sub/notes.txt"},
                                                   {"edits", {{{"type", "insert"}, {"line", 0}, {"content", "x"}}}},
                                                   {"dry_run", true}});
        // The whole answer is searched, so an outside byte in an error message counts too.
        if (r.answer.dump().find("outside notes") != std::string::npos) ++leaked;
        return r.answer.dump().find("inside notes") != std::string::npos;
    });
    stop_racing();
    // Had the calls all been refused, a count of no leaks would prove nothing; at least one
    // success is needed.
    EXPECT_GT(read, 0) << "no read got through the swaps";
    EXPECT_EQ(leaked, 0);
}

TEST_F(SwappedFolder, NoWriteLandsOutside) {
    const int written = race([&](int i) {
        const nlohmann::json args =
            i % 2 == 0 ? nlohmann::json{{"path", "sub/made.txt"}, {"content", "agent text\n"}, {"overwrite", true}}
                       : nlohmann::json{{"path", "sub/notes.txt"},
                                        {"edits", {{{"type", "replace"}, {"search", "notes"}, {"replace", "edited"}}}}};
        return tool(i % 2 == 0 ? "create_file" : "edit_file", args).answer.value("success", false);
    });
    stop_racing();
    EXPECT_GT(written, 0) << "no write got through the swaps";
    // Looked up by the outside folder's own path, which the swaps do not touch. A made.txt written
    // through the link would show here, and an edit through it in the next check.
    EXPECT_EQ(outside_names(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(outside_.read("notes.txt"), "outside notes\n");
}

TEST_F(SwappedFolder, NoMoveTakesAFileOutOfTheWorkspace) {
    std::ofstream(root() / "a.txt") << "moved to and fro\n";
    int strayed = 0;
    const int moved = race([&](int i) {
        // Even runs move the file into sub, odd runs move it back. When a move fails the file
        // stays where it was, the next run finds no source and fails too, and the one after tries
        // again.
        const bool out = i % 2 == 0;
        const nlohmann::json args{{"sources", {out ? "a.txt" : "sub/a.txt"}},
                                  {"destination", out ? "sub/a.txt" : "a.txt"}};
        const nlohmann::json answer = tool("move_path", args).answer;
        const bool through = answer.contains("data") && answer["data"]["moved"].size() == 1;
        // Looked at after each call, since a later move back could hide a file that had been
        // outside for a while.
        if (outside_names() != std::vector<std::string>{"notes.txt"}) ++strayed;
        return through;
    });
    stop_racing();
    EXPECT_GT(moved, 0);
    EXPECT_EQ(strayed, 0);
    EXPECT_EQ(outside_.read("notes.txt"), "outside notes\n");
}

TEST_F(SwappedFolder, NoCopyBringsAnOutsideByteInOrWritesOutside) {
    std::ofstream(root() / "a.txt") << "copied out and back\n";
    int strayed = 0;
    const int copied = race([&](int i) {
        // Even runs could bring outside text in, odd runs could leave c.txt outside. overwrite
        // lets the copies be repeated.
        const bool in = i % 2 == 0;
        const nlohmann::json args{{"sources", {in ? "sub/notes.txt" : "a.txt"}},
                                  {"destination", in ? "copied.txt" : "sub/c.txt"},
                                  {"overwrite", true}};
        const nlohmann::json answer = tool("copy_path", args).answer;
        // Until a first copy succeeds there is no copied.txt; the stream then fails to open and
        // the text is empty.
        std::ifstream copy(root() / "copied.txt");
        const std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
        if (text.find("outside") != std::string::npos) ++strayed;
        if (outside_names() != std::vector<std::string>{"notes.txt"}) ++strayed;
        return answer.contains("data") && answer["data"]["copied"].size() == 1;
    });
    stop_racing();
    EXPECT_GT(copied, 0);
    EXPECT_EQ(strayed, 0);
    EXPECT_EQ(outside_.read("notes.txt"), "outside notes\n");
}

TEST_F(SwappedFolder, NoDeleteRemovesAnOutsideFile) {
    // The same name as the file deleted below, so a delete that follows the link would find
    // something to remove.
    outside_.write("gone.txt", "an outside file the agent must not remove\n");
    int strayed = 0;
    const int deleted = race([&](int) {
        // Made afresh for each call (through the link when it stands there just now: the outside file stays).
        std::ofstream(root() / "sub" / "gone.txt") << "made to be deleted\n";
        const nlohmann::json answer = tool("delete", {{"paths", {"sub/gone.txt"}}}).answer;
        // Existence is checked and not content: the line that makes the file may itself write
        // through the link into the outside one.
        if (!stdfs::exists(outside_.path() / "gone.txt")) ++strayed;
        return answer.contains("data") && answer["data"]["deleted"].size() == 1;
    });
    stop_racing();
    EXPECT_GT(deleted, 0);
    EXPECT_EQ(strayed, 0);
}

TEST_F(SwappedFolder, NoFolderIsMadeOutside) {
    int strayed = 0;
    const int made = race([&](int i) {
        // A new name in each run, so folders made earlier cannot pass for this run's success.
        const std::string name = "sub/made" + std::to_string(i);
        const nlohmann::json answer =
            i % 2 == 0 ? tool("create_dirs", {{"paths", {name + "/inner"}}}).answer
                       : tool("create_file", {{"path", name + "/inner/f.txt"}, {"content", "x"}, {"create_dirs", true}})
                             .answer;
        if (outside_names() != std::vector<std::string>{"notes.txt"}) ++strayed;
        // Two signs of success, one per tool: create_dirs leaves failed empty and create_file says
        // created. dump() without an indent writes no spaces, so the searched text fits as it
        // stands.
        return answer.dump().find("\"failed\":[]") != std::string::npos ||
               answer.dump().find("\"created\":true") != std::string::npos;
    });
    stop_racing();
    EXPECT_GT(made, 0);
    EXPECT_EQ(strayed, 0);
}

}  // namespace
}  // namespace quorvane::tool_run_test
