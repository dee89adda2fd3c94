// The index tools and the type-check tool of quorvane_tool_run from the
// outside: the index tools on a project the real server indexed, the
// type-check tool with fake npx, node and cargo first on the PATH.
#include <quorvane/base/child_process.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "event_watch.hpp"
#include "support.hpp"
#include "tool_run_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using quorvane::testing::TempDir;

// What one run left behind. exit_code stays -1 when the program could not be run or ended without
// an exit code; answer stays null in the first case and is a discarded value when standard output
// was not JSON.
struct Ran {
    int exit_code = -1;
    json answer;
    std::string stderr_text;
};

// Runs quorvane_tool_run with HOME = `home`, no login shell and `env` on top.
Ran tool_run(const stdfs::path& home, std::vector<std::string> args,
             std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), QV_TOOL_RUN_BIN);
    quorvane::base::CommandOptions options;
    options.spawn.env = std::move(env);
    options.spawn.env["HOME"] = home.string();
    options.spawn.env["XDG_CONFIG_HOME"] = (home / ".config").string();
    options.spawn.env["SHELL"] = std::nullopt;  // the user PATH probe adds nothing
    options.timeout = std::chrono::seconds(120);
    auto ran = quorvane::base::run_command(args, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    Ran out;
    if (!ran) return out;
    out.exit_code = ran->status.code.value_or(-1);
    out.stderr_text = ran->stderr_text;
    // With exceptions off, output that is not JSON gives a discarded value instead of throwing
    // here, so the exit code and stderr still reach the caller.
    out.answer = json::parse(ran->stdout_text, nullptr, false);
    return out;
}

std::string numbered(int from, int to, const std::string& what) {
    std::string text;
    for (int n = from; n <= to; ++n) text += "// " + what + " " + std::to_string(n) + "\n";
    return text;
}

// The lines of a file whose "pin" stands on lines 10 and 12 inside keeper
// (8-14) and on line 30 outside every symbol.
std::vector<std::string> pin_lines() {
    std::vector<std::string> lines;
    for (int n = 1; n <= 7; ++n) lines.push_back("// filler " + std::to_string(n));
    for (const char* line : {"pub fn keeper() -> i32 {", "    let a = 1;", "    let b = 2; // pin", "    let c = 3;",
                             "    let d = 4; // pin", "    a + b + c + d", "}"})
        lines.emplace_back(line);
    for (int n = 15; n <= 29; ++n) lines.push_back("// filler " + std::to_string(n));
    lines.emplace_back("// pin outside every symbol");
    for (int n = 31; n <= 33; ++n) lines.push_back("// filler " + std::to_string(n));
    return lines;
}

// The pin file written with one kind of line end, or with the kinds taken in
// turn ("mixed").
struct LineEndCase {
    // Also makes up the file's name below, so it must be unique among the cases and stay declared
    // before `file`, whose initializer reads it.
    std::string name;
    std::vector<std::string> ends;
    std::string file = "src/ends_" + name + ".rs";

    std::string content() const {
        std::string text;
        const auto lines = pin_lines();
        for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + ends[i % ends.size()];
        return text;
    }
};

std::vector<LineEndCase> line_end_cases() {
    // No line of the pin file is empty, so a lone CR in the mixed case is never followed directly
    // by the next line's LF and cannot be read as a CRLF.
    return {{"crlf", {"\r\n"}}, {"cr", {"\r"}}, {"mixed", {"\n", "\r\n", "\r"}}};
}

// Lines of a minified bundle: each holds "HIT" between `before` and `after`
// and is followed by a long line of wide letters.
struct LongLineCase {
    std::string name;
    std::string before, after;
    bool cut_before, cut_after;
};

// In bytes. It is even, so wide_line() comes out at exactly this size: 524288 letters of two
// bytes.
constexpr std::size_t kLongLine = 1024 * 1024;

// "é" (two bytes) all along, so that any cut falls next to one.
std::string wide_line() {
    std::string wide;
    while (wide.size() < kLongLine) wide += "é";
    return wide;
}

// The order matters: the file is written from this list and the test pairs match i with case i.
// The last case is short on both sides and shows that a line which needs no cut comes back whole.
std::vector<LongLineCase> long_line_cases() {
    const std::string filler(kLongLine, 'x');
    const std::string wide = wide_line();
    return {
        {"in the middle", filler, filler, true, true},
        {"at the start", "", filler, false, true},
        {"at the end", filler, "", true, false},
        {"among wide letters", wide, wide, true, true},
        {"in a short line", "let a = ", ";", false, false},
    };
}

std::string long_lines_file() {
    std::string content;
    for (const auto& c : long_line_cases()) content += c.before + "HIT" + c.after + "\n" + wide_line() + "\n";
    return content;
}

// A small Rust project, opened and indexed by the real server once for the suite.
class IndexedProject : public ::testing::Test {
protected:
    // World and project live in static members, shared by the tests below. The sources must be on
    // disk before open_and_index; each ofstream here is a temporary that closes at the end of its
    // statement.
    static void SetUpTestSuite() {
        world_ = new quorvane::server::e2e::World();
        projects_ = new TempDir();
        project_ = projects_->path() / "crate";
        stdfs::create_directories(project_ / "src");
        // needle on lines 10 and 12 inside holder (8-14), and on line 30 outside every symbol.
        std::ofstream(project_ / "src/grep_me.rs")
            << numbered(1, 7, "filler") << "pub fn holder() -> i32 {\n    let a = 1;\n    let b = 2; // needle\n"
            << "    let c = 3;\n    let d = 4; // needle\n    a + b + c + d\n}\n"
            << numbered(15, 29, "filler") << "// needle outside every symbol\n"
            << numbered(31, 33, "filler");
        std::string many;
        for (int i = 0; i < 250; ++i) many += "pub fn f_" + std::to_string(1000 + i) + "() {}\n";
        std::ofstream(project_ / "src/many.rs") << many;
        std::ofstream(project_ / "src/names.rs") << "pub fn axb() {}\n\npub fn caller() -> i32 {\n    holder()\n}\n";
        // Binary mode writes the CR, LF and CRLF ends byte for byte; a text stream may translate
        // line ends on some platforms.
        for (const auto& c : line_end_cases()) std::ofstream(project_ / c.file, std::ios::binary) << c.content();
        std::ofstream(project_ / "src/bundle.min.js", std::ios::binary) << long_lines_file();
        // canonical needs an existing path, so it comes after the folder is made. From here on the
        // server and the tool are given the same resolved path.
        project_ = stdfs::canonical(project_);

        quorvane::server::e2e::Server server(*world_);
        ASSERT_NE(server.port(), 0);
        ASSERT_NO_FATAL_FAILURE(quorvane::server::e2e::open_and_index(server, project_));
    }

    static void TearDownTestSuite() {
        delete projects_;
        delete world_;
    }

    // The tool's data; fails the test unless it succeeded.
    static json data(const std::string& name, const json& args) {
        const Ran r =
            tool_run(world_->home(), {"--root", project_.string(), "--index", "--tool", name, "--args", args.dump()});
        EXPECT_EQ(r.exit_code, 0) << r.answer.dump() << r.stderr_text;
        EXPECT_EQ(r.answer.value("success", false), true) << r.answer.dump();
        return r.answer.value("data", json());
    }

    // Shared by the whole suite, so a test that writes into the project must leave it as it found
    // it, as the line edit test does by removing its files.
    static quorvane::server::e2e::World* world_;
    static TempDir* projects_;
    static stdfs::path project_;
};

quorvane::server::e2e::World* IndexedProject::world_ = nullptr;
TempDir* IndexedProject::projects_ = nullptr;
stdfs::path IndexedProject::project_;

json context_lines(std::initializer_list<int> lines, const stdfs::path& file) {
    std::vector<std::string> text;
    std::ifstream in(file);
    // getline splits at LF alone, so this helper suits grep_me.rs, which has LF ends, and not the
    // files with CR ends; their test builds its context from pin_lines().
    for (std::string line; std::getline(in, line);) text.push_back(line);
    json out = json::array();
    for (const int n : lines) out.push_back({{"line", n}, {"text", text.at(static_cast<std::size_t>(n - 1))}});
    return out;
}

TEST_F(IndexedProject, CodeGrepReportsEachContextLineOnceWithTheEnclosingSymbol) {
    const json answer = data("code_grep", {{"pattern", "needle"}, {"context", 2}});
    EXPECT_EQ(answer["pattern"], "needle");
    EXPECT_EQ(answer["total"], 3);
    EXPECT_EQ(answer["truncated"], false);
    const json& m = answer["matches"];
    ASSERT_EQ(m.size(), 3u) << answer.dump();
    const stdfs::path file = project_ / "src/grep_me.rs";
    const json holder{{"kind", "function"}, {"name", "holder"}};

    EXPECT_EQ(m[0]["path"], "src/grep_me.rs");
    EXPECT_EQ(m[0]["line"], 10);
    // Columns start at 1: four spaces, "let b = 2;" (10 characters), a space, "//" and a space
    // make 18, so needle begins in column 19.
    EXPECT_EQ(m[0]["col"], 19);
    EXPECT_EQ(m[0]["text"], "    let b = 2; // needle");
    EXPECT_EQ(m[0]["before"], context_lines({8, 9}, file));
    EXPECT_EQ(m[0]["after"], context_lines({11}, file));  // line 12 is a match, not context
    EXPECT_EQ(m[0]["enclosing_symbol"], holder);

    EXPECT_EQ(m[1]["line"], 12);
    EXPECT_EQ(m[1]["before"], json::array());  // lines 10 and 11 were reported already
    EXPECT_EQ(m[1]["after"], context_lines({13, 14}, file));
    EXPECT_EQ(m[1]["enclosing_symbol"], holder);

    EXPECT_EQ(m[2]["line"], 30);
    EXPECT_EQ(m[2]["before"], context_lines({28, 29}, file));
    EXPECT_EQ(m[2]["after"], context_lines({31, 32}, file));
    // The key must be present and hold null. This check tells that from an answer that leaves the
    // key out.
    EXPECT_TRUE(m[2].contains("enclosing_symbol"));
    EXPECT_EQ(m[2]["enclosing_symbol"], nullptr);
}

// A CR, an LF and a CRLF each end a line, as in the editor and the index: the
// matches of a file name the lines the editor shows whatever its line ends.
TEST_F(IndexedProject, CodeGrepCountsLinesAsTheEditorDoesWhateverTheLineEnds) {
    const auto lines = pin_lines();
    const auto shown = [&](std::initializer_list<int> numbers) {
        json out = json::array();
        for (const int n : numbers) out.push_back({{"line", n}, {"text", lines.at(static_cast<std::size_t>(n - 1))}});
        return out;
    };
    const json keeper{{"kind", "function"}, {"name", "keeper"}};
    // The same result is expected for each kind of line end. "// pin" puts the last match in
    // column 4, and the second match has no lines before it, as 10 and 11 belong to the first
    // match's report.
    const json expected = json::array({
        {{"line", 10}, {"col", 19}, {"before", shown({8, 9})}, {"after", shown({11})}, {"enclosing_symbol", keeper}},
        {{"line", 12},
         {"col", 19},
         {"before", json::array()},
         {"after", shown({13, 14})},
         {"enclosing_symbol", keeper}},
        {{"line", 30},
         {"col", 4},
         {"before", shown({28, 29})},
         {"after", shown({31, 32})},
         {"enclosing_symbol", nullptr}},
    });
    for (const auto& c : line_end_cases()) {
        SCOPED_TRACE(c.name);
        const json answer = data("code_grep", {{"pattern", "pin"}, {"path", c.file}, {"context", 2}});
        const json& matches = answer["matches"];
        ASSERT_EQ(matches.size(), expected.size()) << answer.dump();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Path and text are filled in per file, then whole objects are compared, so an extra
            // key such as text_col or a CR left at the end of the text fails the test.
            json want = expected[i];
            want["path"] = c.file;
            want["text"] = lines.at(want["line"].get<std::size_t>() - 1);
            EXPECT_EQ(matches[i], want);
        }
    }
}

// read_file numbers lines as code_grep and the editor do: the lines a match
// names are the lines read there, whatever the file's line ends, each with
// its own text.
TEST_F(IndexedProject, ReadFileCountsLinesAsCodeGrepDoesWhateverTheLineEnds) {
    const auto lines = pin_lines();
    for (const auto& c : line_end_cases()) {
        SCOPED_TRACE(c.name);
        const json matches = data("code_grep", {{"pattern", "pin"}, {"path", c.file}})["matches"];
        ASSERT_EQ(matches.size(), 3u) << matches.dump();
        for (const auto& match : matches) {
            const int line = match["line"].get<int>();
            const json read = data("read_file", {{"path", c.file}, {"start_line", line}, {"end_line", line}});
            EXPECT_EQ(read["content"], match["text"]) << line;
        }
        const json slice = data("read_file", {{"path", c.file}, {"start_line", 10}, {"end_line", 12}});
        // In the mixed file these three lines end in LF, CRLF and CR; the answer joins them with
        // LF and puts no break after the last.
        EXPECT_EQ(slice["content"], lines[9] + "\n" + lines[10] + "\n" + lines[11]);
        EXPECT_EQ(slice["returned_lines"], 3);
        EXPECT_EQ(slice["total_lines"], lines.size());
        const json ends = data("read_file", {{"path", c.file}, {"head_tail", 1}});
        EXPECT_EQ(ends["content"], lines.front() + "\n\n... (" + std::to_string(lines.size() - 2) +
                                       " lines omitted) ...\n\n" + lines.back());
    }
}

// A line edit changes the lines it names and nothing else: the file's other
// lines keep their own breaks (CRLF, LF, a lone CR) and the file its final
// break, or the lack of one; an inserted line ends as the line before it.
TEST_F(IndexedProject, EditFileLineEditsKeepTheFilesLineEnds) {
    // before and after are whole file contents with their breaks. When "one\r\ntwo" gets a line at
    // the end, two takes the file's CRLF and the new last line has none, so the file still lacks a
    // final break.
    struct Case {
        std::string name;
        std::string before;
        json edit;
        std::string after;
    };
    // An insert goes after the line it names. A delete takes the lines after start_line up to and
    // including end_line: 1 and 2 on the lines a, b, c removes b alone, unlike read_file, where
    // both ends are included.
    const std::vector<Case> cases = {
        {"an insert into a CRLF file",
         "one\r\ntwo\r\n",
         {{"type", "insert"}, {"line", 1}, {"content", "mid"}},
         "one\r\nmid\r\ntwo\r\n"},
        {"an insert after the last line",
         "one\ntwo\n",
         {{"type", "insert"}, {"line", 2}, {"content", "three"}},
         "one\ntwo\nthree\n"},
        {"an insert after a last line without a break",
         "one\r\ntwo",
         {{"type", "insert"}, {"line", 2}, {"content", "three"}},
         "one\r\ntwo\r\nthree"},
        {"a delete in a CRLF file",
         "a\r\nb\r\nc\r\n",
         {{"type", "delete"}, {"start_line", 1}, {"end_line", 2}},
         "a\r\nc\r\n"},
        {"a delete of the last line of a file without a final break",
         "a\nb\nc",
         {{"type", "delete"}, {"start_line", 2}, {"end_line", 3}},
         "a\nb"},
        {"a delete among mixed breaks",
         "a\rb\r\nc\nd\n",
         {{"type", "delete"}, {"start_line", 1}, {"end_line", 2}},
         "a\rc\nd\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = "src/line_edit_" + std::to_string(i) + ".txt";
        std::ofstream(project_ / file, std::ios::binary) << c.before;
        const json answer = data("edit_file", {{"path", file}, {"edits", json::array({c.edit})}});
        EXPECT_EQ(answer["edits_applied"], 1) << answer.dump();
        EXPECT_EQ(quorvane::testing::read_file(project_ / file), c.after);
        stdfs::remove(project_ / file);
    }
}

// The place of a match in a long line's shown text: a match's `text_col`
// where the text was cut, else its `col`.
std::size_t shown_at(const json& match) { return match.value("text_col", match["col"].get<std::size_t>()) - 1; }

// A match in a very long line (a minified bundle) answers the text around
// it, not the whole line, and says what it left out; its column stays the
// line's, and its place in the shown text is given, so that the search tab
// and agents find it. Context lines are cut the same way.
TEST_F(IndexedProject, CodeGrepAnswersTheTextAroundAMatchInAVeryLongLine) {
    const auto cases = long_line_cases();
    const std::string wide = wide_line();
    const json answer = data("code_grep", {{"pattern", "HIT"}, {"path", "src/bundle.min.js"}, {"context", 1}});
    const std::string dumped = answer.dump();
    // The file holds about 11 MiB in ten lines, each match with a long context line after it; this
    // bounds the whole answer, shown text and context together.
    EXPECT_LT(dumped.size(), 64u * 1024) << "an answer of " << dumped.size() << " bytes";
    const json& matches = answer["matches"];
    ASSERT_EQ(matches.size(), cases.size()) << dumped.substr(0, 2000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const json& m = matches[i];
        const std::string text = m["text"];
        EXPECT_EQ(m["line"], 2 * i + 1);
        // Counted in bytes: among the wide letters HIT stands after 1048576 bytes, so col is
        // 1048577 although just 524288 letters come before it.
        EXPECT_EQ(m["col"], c.before.size() + 1) << "the column is the line's";
        EXPECT_EQ(text.substr(shown_at(m), 3), "HIT") << text;
        // text_col is there exactly when a side was cut; shown_at() relies on that and falls back
        // to col for a whole line.
        EXPECT_EQ(m.contains("text_col"), c.cut_before || c.cut_after);
        // The marker at the front includes its trailing space, and the one at the end its leading
        // space, so their lengths can be taken off to leave the bytes of the line. Group 1 is the
        // count of bytes left out.
        const std::regex omitted("^\\.\\.\\. \\((\\d+) bytes omitted\\) \\.\\.\\. ");
        std::smatch head;
        EXPECT_EQ(std::regex_search(text, head, omitted), c.cut_before) << text.substr(0, 80);
        const std::regex omitted_end(" \\.\\.\\. \\((\\d+) bytes omitted\\) \\.\\.\\.$");
        std::smatch tail;
        EXPECT_EQ(std::regex_search(text, tail, omitted_end), c.cut_after) << text.substr(text.size() - 80);
        // the shown bytes are the line's, and the counts say how many were left out
        const std::string line = c.before + "HIT" + c.after;
        const std::size_t left_out_before = c.cut_before ? std::stoul(head[1]) : 0;
        const std::size_t left_out_after = c.cut_after ? std::stoul(tail[1]) : 0;
        const std::size_t kept_from = c.cut_before ? head[0].length() : 0;
        const std::size_t kept_to = text.size() - (c.cut_after ? tail[0].length() : 0);
        const std::string kept = text.substr(kept_from, kept_to - kept_from);
        EXPECT_EQ(left_out_before + kept.size() + left_out_after, line.size());
        // Compares bytes at the place the count names. A two-byte letter split at the cut and
        // replaced by something else would not match here.
        EXPECT_EQ(line.substr(left_out_before, kept.size()), kept);
        // From the place in the shown text back to the place in the line: take off the marker, add
        // what was left out. In the short line that is 8 - 0 + 0 = 8, the length of "let a = ".
        EXPECT_EQ(shown_at(m) - kept_from + left_out_before, c.before.size());
        // the context line after it is cut at its end
        ASSERT_EQ(m["after"].size(), 1u);
        // The context line is made of wide letters throughout, so what stands before its end
        // marker must be a prefix of wide_line().
        const std::string after = m["after"][0]["text"];
        EXPECT_LT(after.size(), 4096u);
        EXPECT_TRUE(std::regex_search(after, omitted_end)) << after.substr(after.size() - 80);
        EXPECT_TRUE(wide.starts_with(after.substr(0, after.find(" ... ("))));
    }
}

TEST_F(IndexedProject, SymbolsCapTheLimitAndTreatUnderscoresAsWildcards) {
    json answer = data("symbols", {{"limit", 500}});
    // The limit of 500 is lowered to 200 although the project has more than 250 symbols, and total
    // counts the symbols returned, not those found.
    EXPECT_EQ(answer["symbols"].size(), 200u);
    EXPECT_EQ(answer["total"], 200);

    // An underscore stands for any one character, so a_b finds axb; no function in the project is
    // called a_b.
    answer = data("symbols", {{"name", "a_b"}});
    std::vector<std::string> names;
    for (const auto& s : answer["symbols"]) names.push_back(s["name"]);
    EXPECT_THAT(names, ::testing::Contains("axb"));
    EXPECT_EQ(answer["symbols"][0]["file"], "src/names.rs");
    EXPECT_EQ(answer["symbols"][0]["line"], 1);
}

TEST_F(IndexedProject, ReferencesNeedASymbolAndListItsUses) {
    const Ran refused = tool_run(world_->home(), {"--root", project_.string(), "--index", "--tool", "references"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.answer, (json{{"error", "Invalid argument: symbol is required"}, {"success", false}}));

    const json answer = data("references", {{"symbol", "holder"}});
    // Fatal, because the next check reads element 0, which must exist in a const json array.
    // holder's own definition in grep_me.rs is not counted as a use.
    ASSERT_EQ(answer["total"], 1) << answer.dump();
    EXPECT_EQ(
        answer["references"][0],
        (json{{"file", "src/names.rs"}, {"kind", "calls"}, {"line", 4}, {"source", "caller"}, {"target", "holder"}}));
}

TEST_F(IndexedProject, CodeSearchAsksTheFullTextIndex) {
    const json answer = data("code_search", {{"query", "holder"}});
    std::vector<std::string> paths;
    for (const auto& m : answer["matches"]) paths.push_back(m["path"]);
    // The file that defines holder and the one that calls it, in either order: the ranking is not
    // part of this test.
    EXPECT_THAT(paths, ::testing::UnorderedElementsAre("src/grep_me.rs", "src/names.rs"));
    EXPECT_EQ(data("code_search", {{"query", "holder"}, {"limit", 0}})["matches"], json::array());
}

// check_errors with fake checkers first on the PATH: each records its folder
// and arguments.
class CheckErrors : public quorvane::tool_run_test::ToolRun {
protected:
    CheckErrors() {
        const std::string log = (bin_.path() / "calls.log").string();
        const std::string record = "printf '%s|%s|%s\\n' \"${0##*/}\" \"$PWD\" \"$*\" >> " + log + "\n";
        // A version line, one diagnostic and a summary: the tests expect a diagnostic from the
        // middle line alone. Exit code 2 reaches the answer's exit_code.
        fake("npx", record +
                        "echo 'Version 5.4.5'\necho \"src/a.ts(3,5): error TS2304: Cannot find name 'x'.\"\n"
                        "echo 'Found 1 error.'\nexit 2\n");
        fake("node", record + "echo \"lib.ts(1,1): warning TS6133: 'y' is declared but its value is never read.\"\n");
        // A file named slow in the working folder makes this one hang for 30 seconds. exec puts
        // sleep in the shell's place, so ending the process leaves no child behind; its path is
        // absolute, as PATH holds the fakes' folder alone.
        fake("cargo",
             record +
                 "if [ -f slow ]; then exec /bin/sleep 30; fi\n"
                 "echo '{\"reason\":\"compiler-message\",\"message\":{\"level\":\"error\",\"message\":\"mismatched "
                 "types\",\"code\":{\"code\":\"E0308\"},\"spans\":[{\"file_name\":\"src/main.rs\",\"line_start\":4,"
                 "\"column_start\":9,\"is_primary\":true}]}}'\n"
                 "echo '{\"reason\":\"build-finished\",\"success\":false}'\nexit 101\n");
    }

    void fake(const std::string& name, const std::string& body) const {
        const auto path = bin_.write(name, "#!/bin/sh\n" + body);
        stdfs::permissions(path, stdfs::perms::owner_all);
    }

    // PATH becomes this one folder, so a real npx, node or cargo on the machine cannot be picked
    // up.
    static quorvane::base::SpawnOptions on_path(const stdfs::path& folder) {
        quorvane::base::SpawnOptions spawn;
        spawn.env["PATH"] = folder.string();
        return spawn;
    }
    json check(const json& args) const { return data("check_errors", args, on_path(bin_.path())); }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(bin_.path() / "calls.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // The scripts log the folder they run in; comparing with the resolved root keeps the test
    // right where the temporary folder is reached through a link.
    stdfs::path real_root() const { return stdfs::canonical(root()); }

    TempDir bin_;
};

TEST_F(CheckErrors, TsconfigReferencesRunTscOncePerReferenceInTheirFolder) {
    // The project lists no files of its own, just two references. The command line names each with
    // -p, while the working folder stays web.
    workspace_.write("web/tsconfig.json", R"({"files": [], "references": [{"path": "./a"}, {"path": "./b"}]})");
    workspace_.write("web/src/a.ts", "x;\n");
    const json answer = check({{"path", "web"}});
    const std::string web = (real_root() / "web").string();
    EXPECT_THAT(calls(), ::testing::ElementsAre(
                             "npx|" + web + "|--no-install tsc -p ./a --incremental --noEmit --pretty false",
                             "npx|" + web + "|--no-install tsc -p ./b --incremental --noEmit --pretty false"));
    EXPECT_EQ(answer["checkers"],
              (json{{{"checker", "tsc"}, {"exit_code", 2}, {"project_dir", "web/./a"}, {"timed_out", false}},
                    {{"checker", "tsc"}, {"exit_code", 2}, {"project_dir", "web/./b"}, {"timed_out", false}}}));
    const json diagnostic{
        {"code", "TS2304"},       {"col", 5},           {"line", 3}, {"message", "Cannot find name 'x'."},
        {"path", "web/src/a.ts"}, {"severity", "error"}};
    // The fake prints the same line in both runs and both are kept: equal diagnostics are not
    // merged, so error_count is 2. Paths printed relative to web come back relative to the
    // workspace root.
    EXPECT_EQ(answer["diagnostics"], json::array({diagnostic, diagnostic}));
    EXPECT_EQ(answer["error_count"], 2);
    EXPECT_EQ(answer["warning_count"], 0);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["total"], 2);
    EXPECT_EQ(answer["truncated"], false);
    EXPECT_EQ(answer["timed_out"], false);
}

TEST_F(CheckErrors, ALocalTypeScriptRunsWithNode) {
    workspace_.write("tsconfig.json", "{}");
    // An empty file is enough: its presence makes the tool choose node over npx, and the fake node
    // does not read it.
    workspace_.write("node_modules/typescript/bin/tsc", "");
    const json answer = check({{"language", "TS"}});
    EXPECT_THAT(calls(), ::testing::ElementsAre("node|" + real_root().string() + "|" +
                                                (real_root() / "node_modules/typescript/bin/tsc").string() +
                                                " --incremental --noEmit --pretty false"));
    EXPECT_EQ(answer["checkers"][0]["project_dir"], ".");
    EXPECT_EQ(answer["diagnostics"][0]["path"], "lib.ts");
    EXPECT_EQ(answer["warning_count"], 1);
    EXPECT_EQ(answer["ok"], true);
}

TEST_F(CheckErrors, CargoMessagesBecomeDiagnosticsAndOtherLinesNothing) {
    workspace_.write("Cargo.toml", "[package]\nname = \"x\"\n");
    workspace_.write("src/main.rs", "fn main() {}\n");
    // A file is named here, and cargo still runs in the root, the folder with Cargo.toml.
    json answer = check({{"path", "src/main.rs"}});
    EXPECT_THAT(calls(),
                ::testing::ElementsAre("cargo|" + real_root().string() + "|check --message-format=json --quiet"));
    EXPECT_EQ(answer["diagnostics"], (json{{{"code", "E0308"},
                                            {"col", 9},
                                            {"line", 4},
                                            {"message", "mismatched types"},
                                            {"path", "src/main.rs"},
                                            {"severity", "error"}}}));
    EXPECT_EQ(answer["checkers"],
              (json{{{"checker", "cargo"}, {"exit_code", 101}, {"project_dir", "."}, {"timed_out", false}}}));
    EXPECT_EQ(answer["total"], 1);

    // A time-out of 0 ends the run at once: no error, no diagnostics, ok.
    workspace_.write("slow", "");
    // With slow in place the fake is still asleep when the time runs out, so the result does not
    // hang on which of the two is faster.
    answer = check({{"language", "rust"}, {"timeout_ms", 0}});
    EXPECT_EQ(answer["timed_out"], true);
    EXPECT_EQ(answer["checkers"][0]["timed_out"], true);
    // A run that was cut off has no exit code; null tells it from a real one.
    EXPECT_EQ(answer["checkers"][0]["exit_code"], nullptr);
    EXPECT_EQ(answer["ok"], true);
}

TEST_F(CheckErrors, AMissingCheckerFailsTheCall) {
    workspace_.write("tsconfig.json", "{}");
    // An empty folder as PATH: not even the fakes are found. With no local TypeScript in the
    // workspace the tool looks for npx.
    TempDir empty;
    const auto r = tool("check_errors", json::object(), on_path(empty.path()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.answer.value("error", ""),
                ::testing::StartsWith("Invalid argument: command not found on PATH: npx."));
}

}  // namespace
