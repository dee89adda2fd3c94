// result.json read, checked, written and captured from a final answer, in a
// real run folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvane/tasks/result_file.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::tasks {
namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture object for each test, so each one starts with its own empty
// folder. The leading `::` is needed because a plain `testing` here would find quorvane::testing
// first.
class ResultFileTest : public ::testing::Test {
protected:
    // Replaces result.json and reads the folder again. Other files in the folder stay, so a test
    // can set up the listed files once and then try several texts.
    ResultRead read_with(const std::string& text) {
        dir.write("result.json", text);
        return read_run_result(dir.path());
    }
    quorvane::testing::TempDir dir;
};

TEST_F(ResultFileTest, ReadingRules) {
    // A folder without result.json gives neither a result nor a problem, so a run that wrote none
    // is not reported as faulty.
    EXPECT_TRUE(read_run_result(dir.path()).problems.empty());
    EXPECT_FALSE(read_run_result(dir.path()).result);

    struct Case {
        std::string text;
        std::vector<std::string> problems;
        bool has_result;
    };
    // Only unusable `data` or a wrong outer type costs the whole result. A bad `files` member or
    // entry is dropped with a problem while the data survives. Entries are numbered by their place
    // in the input, so the numbers stay right after earlier ones are dropped, and `./.` counts as
    // empty because nothing remains once its dots are removed.
    const std::vector<Case> cases = {
        {R"({"data":5})", {}, true},
        {R"({"files":[]})", {"has no \"data\" field"}, false},
        {"[1]", {"must be a JSON object: { \"data\": …, \"files\": [ … ] }"}, false},
        {R"({"data":1,"files":{}})", {"\"files\" must be an array — ignored"}, true},
        {R"({"data":1,"files":[{"path":"../x"}]})",
         {"files[0] dropped — ../x: \"..\" is not allowed — paths stay inside the run folder"},
         true},
        {R"({"data":1,"files":[{"path":"/etc/passwd"},7,{"kind":"x"},{"path":"./."},{"path":"sub"},{"path":"nope"}]})",
         {"files[0] dropped — /etc/passwd: must be relative to the run folder",
          "files[1] dropped — must be an object with a \"path\"", "files[2] dropped — has no \"path\" string",
          "files[3] dropped — empty \"path\"", "files[4] dropped — sub: not a file",
          "files[5] dropped — nope: not found in the run folder"},
         true},
    };
    // The folder has to exist before the loop, or the entry `sub` would be reported as not found
    // instead of as not a file.
    fs::create_directories(dir / "sub");
    for (const auto& c : cases) {
        auto read = read_with(c.text);
        EXPECT_EQ(read.problems, c.problems) << c.text;
        EXPECT_EQ(read.result.has_value(), c.has_result) << c.text;
    }
    EXPECT_EQ(read_with(R"({"data":5})").result->data, nlohmann::json(5));
    EXPECT_TRUE(read_with("{oops").problems.at(0).starts_with("not valid JSON: "));
}

TEST_F(ResultFileTest, SizeLimitsAndTheEntryCap) {
    // 262145 is 256 * 1024 + 1, one byte over. The text is blank and so not JSON either, yet only
    // the size is reported: the size check comes before parsing.
    auto big = read_with(std::string(262145, ' '));
    EXPECT_EQ(big.problems,
              std::vector<std::string>{
                  "262145 bytes, over the 256 KiB limit — put big data in a file and list it in \"files\""});
    // The limit on data counts its JSON form, quotes included: 70000 letters plus 2 quotes make
    // 70002 bytes, over 65536. The whole file is still far below 256 KiB, so only this limit is
    // met.
    auto fat = read_with(R"({"data":")" + std::string(70000, 'x') + "\"}");
    EXPECT_EQ(fat.problems.at(0),
              "\"data\" is 70002 bytes, over the 64 KiB limit — put big data in a file and list it in \"files\"");

    dir.write("a/b.txt", "hello");
    nlohmann::json files = nlohmann::json::array();
    files.push_back({{"path", "./a/./b.txt"}, {"kind", "report"}});
    // One entry plus 204 more makes 205, five over the cap. They all name the same file, and 200
    // are still kept, so repeated paths are not merged.
    for (int i = 1; i < 205; ++i) files.push_back({{"path", "a/b.txt"}, {"kind", "  "}});
    auto many = read_with(nlohmann::json{{"data", nullptr}, {"files", files}}.dump());
    ASSERT_TRUE(many.result);
    ASSERT_EQ(many.result->files.size(), 200u);
    // The path is stored without its `.` parts, and the size of 5 is taken from the file on disk,
    // since the entry gives none. A blank `kind` reads as unset.
    EXPECT_EQ(many.result->files[0], (ResultFile{"a/b.txt", "report", 5}));
    EXPECT_EQ(many.result->files[1].kind, std::nullopt);
    EXPECT_EQ(many.problems, std::vector<std::string>{"\"files\": only the first 200 of 205 entries were read"});
}

// Both links are refused, for different reasons: `out` leads to another folder, while `alias`
// leads to a real file inside this one and still does not count as a file.
TEST_F(ResultFileTest, LinksOutOfTheFolderAreRefused) {
    quorvane::testing::TempDir outside;
    outside.write("secret", "s");
    fs::create_symlink(outside / "secret", dir / "out");
    dir.write("real", "r");
    fs::create_symlink(dir / "real", dir / "alias");
    auto read = read_with(R"({"data":1,"files":[{"path":"out"},{"path":"alias"}]})");
    EXPECT_EQ(read.problems, (std::vector<std::string>{"files[0] dropped — out: points outside the run folder",
                                                       "files[1] dropped — alias: not a file"}));
}

// The shape comes first and the data second. `b` is a number in the shape and text in the data,
// which raises nothing, so values in a shape serve only as placeholders.
TEST(ResultShape, ComparesKeyNamesOnly) {
    EXPECT_EQ(check_result_shape({{"a", 1}, {"b", 1}}, {{"b", "x"}, {"c", 2}}),
              (std::vector<std::string>{"\"data\" is missing keys the task's shape asks for: a",
                                        "\"data\" has keys the task's shape does not: c"}));
    EXPECT_EQ(check_result_shape({{"a", 1}}, 5),
              std::vector<std::string>{"the task's result shape is an object, but \"data\" is not one"});
    EXPECT_TRUE(check_result_shape({{"a", 1}}, {{"a", "text"}}).empty());
}

TEST_F(ResultFileTest, WritingAndReplyCapture) {
    dir.write("f.txt", "12345");
    // The caller gives only the path. The size is measured while writing, and a `kind` that was
    // not given is left out.
    auto written = write_run_result(dir.path(), {{"n", 1}}, {{{"path", "f.txt"}}});
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(dir.read("result.json"),
              "{\n  \"data\": {\n    \"n\": 1\n  },\n  \"files\": [\n    {\n      \"path\": \"f.txt\",\n"
              "      \"bytes\": 5\n    }\n  ]\n}");
    // Writing is stricter than reading: a bad entry fails the whole call instead of being dropped.
    // The read further down still finds `n`, so the refused call left the earlier file alone.
    EXPECT_EQ(write_run_result(dir.path(), 1, {{{"path", "../x"}}}).error().message,
              "files[0] dropped — ../x: \"..\" is not allowed — paths stay inside the run folder");

    // A file the run wrote itself wins over its final answer.
    capture_reply_result(dir.path(), R"({"data":2})");
    EXPECT_EQ(read_run_result(dir.path()).result->data, (nlohmann::json{{"n", 1}}));

    // With the file gone, capture is free to write one again.
    fs::remove(dir / "result.json");
    EXPECT_EQ(reply_before_separator("The answer.\n--- stderr ---\nwarning"), "The answer.");
    // Plain prose is not a result, so no file appears.
    capture_reply_result(dir.path(), reply_before_separator("The answer.\n--- stderr ---\nwarning"));
    EXPECT_FALSE(fs::exists(dir / "result.json"));
    // The code fence is stripped, and the object inside becomes the data as a whole, without
    // needing a `data` key of its own.
    capture_reply_result(dir.path(), "```json\n{\"total\": 3}\n```");
    EXPECT_EQ(read_run_result(dir.path()).result->data, (nlohmann::json{{"total", 3}}));
}

}  // namespace
}  // namespace quorvane::tasks
