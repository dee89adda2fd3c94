#include <quorvane/agent_tools/filesystem/read_file.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

std::string numbered(int lines) {
    std::string out;
    for (int i = 1; i <= lines; ++i) out += "l" + std::to_string(i) + "\n";
    return out;
}

TEST(ReadFileText, LineRules) {
    struct Case {
        std::string name;
        std::string bytes;
        ReadOptions options;
        std::string content;
        std::uint64_t total, returned;
        bool truncated;
    };
    const std::string ten = numbered(10);
    const std::vector<Case> cases = {
        {"empty file", "", {}, "", 0, 0, false},
        {"CRLF breaks read as LF", "a\r\nb\r\n", {}, "a\nb", 2, 2, false},
        {"a lone CR ends a line, as in code_grep and the editor", "a\rb\r", {}, "a\nb", 2, 2, false},
        {"mixed breaks", "a\rb\r\nc\nd", {.start_line = 2, .end_line = 3}, "b\nc", 4, 2, true},
        {"one line feed is one line", "\n", {}, "", 1, 1, false},
        {"max_lines 0", "x\n", {.max_lines = 0}, "", 1, 0, true},
        {"start 0 is start 1", ten, {.start_line = 0, .end_line = 2}, "l1\nl2", 10, 2, true},
        {"slice to the end", ten, {.start_line = 1, .end_line = 10}, ten.substr(0, ten.size() - 1), 10, 10, false},
        {"slice past the end", ten, {.start_line = 11}, "", 10, 0, false},
        {"end below start", ten, {.start_line = 5, .end_line = 3}, "", 10, 0, false},
        {"end alone is ignored", ten, {.max_lines = 2, .end_line = 9}, "l1\nl2", 10, 2, true},
        {"head and tail", ten, {.head_tail = 3}, "l1\nl2\nl3\n\n... (4 lines omitted) ...\n\nl8\nl9\nl10", 10, 6, true},
        {"head and tail cover all",
         ten,
         {.max_lines = 1, .head_tail = 5},
         ten.substr(0, ten.size() - 1),
         10,
         10,
         false},
        {"huge head and tail", ten, {.head_tail = UINT64_MAX}, ten.substr(0, ten.size() - 1), 10, 10, false},
        {"slice wins over head and tail", ten, {.start_line = 2, .end_line = 2, .head_tail = 1}, "l2", 10, 1, true},
        {"invalid UTF-8 repaired",
         "a\xff"
         "b",
         {},
         "a\xEF\xBF\xBD"
         "b",
         1,
         1,
         false},
    };
    for (const auto& c : cases) {
        const ShownText shown = shape_text(c.bytes, c.options);
        EXPECT_EQ(shown.content, c.content) << c.name;
        EXPECT_EQ(shown.total_lines, c.total) << c.name;
        EXPECT_EQ(shown.returned_lines, c.returned) << c.name;
        EXPECT_EQ(shown.truncated, c.truncated) << c.name;
    }
    ReadOptions many_lines;  // a slice is never cut by max_lines
    many_lines.start_line = 1;
    many_lines.max_bytes = 0;
    EXPECT_EQ(shape_text(numbered(5000), many_lines).returned_lines, 5000u);
    EXPECT_EQ(shape_text(numbered(2500), {}).returned_lines, 2000u);
}

TEST(ReadFileText, ByteCap) {
    const std::string line(150000, 'a');
    ShownText shown = shape_text(line, {});
    const std::string marker =
        "\n\n... [truncated: 98304 of 150000 bytes shown (1 lines in file). Read a slice with start_line/end_line or "
        "head_tail, or raise max_bytes.]";
    EXPECT_EQ(shown.content, std::string(98304, 'a') + marker);
    EXPECT_TRUE(shown.truncated);

    ReadOptions uncapped;
    uncapped.max_bytes = 0;
    EXPECT_EQ(shape_text(line, uncapped).content, line);

    ReadOptions four;
    four.max_bytes = 4;
    EXPECT_TRUE(shape_text("ab\xC3\xA9"
                           "cd",
                           four)
                    .content.starts_with("ab\xC3\xA9\n\n... [truncated: 4 of 6"));
    four.max_bytes = 3;  // inside "é": cut before it
    EXPECT_TRUE(shape_text("ab\xC3\xA9"
                           "cd",
                           four)
                    .content.starts_with("ab\n\n... [truncated: 2 of 6"));
}

TEST(ReadFileText, BinaryTestAndLanguages) {
    std::string late_zero(9000, 'a');
    late_zero[8999] = '\0';
    std::string early_zero = late_zero;
    early_zero[100] = '\0';
    std::string tenth(100, 'a');
    for (int i = 0; i < 10; ++i) tenth[static_cast<std::size_t>(i)] = '\x0b';
    std::string more = tenth;
    more[10] = '\x0c';
    EXPECT_FALSE(looks_binary(""));
    EXPECT_FALSE(looks_binary(late_zero));
    EXPECT_TRUE(looks_binary(early_zero));
    EXPECT_FALSE(looks_binary(tenth));
    EXPECT_TRUE(looks_binary(more));
    EXPECT_FALSE(looks_binary("\t\r\n\x7f\x80\xff"));

    const std::vector<std::pair<std::string, std::optional<std::string_view>>> names = {
        {"a.rs", "rust"},           {"x/y.tsx", "typescript"}, {"a.b.py", "python"},        {"h.hpp", "cpp"},
        {"Makefile", std::nullopt}, {".bashrc", std::nullopt}, {"notes.TXT", std::nullopt}, {"a.RS", std::nullopt},
        {"a.mjs", std::nullopt},    {"a.", std::nullopt},      {"q.yml", "yaml"},           {"run.bash", "shell"},
    };
    for (const auto& [name, language] : names) EXPECT_EQ(language_for_path(name), language) << name;
}

class ReadFile : public test_support::Workspace {
protected:
    std::string at(const std::string& rel) const { return (root() / rel).string(); }
    ReadFileTool read_;
    ReadFilesTool batch_;
};

TEST_F(ReadFile, AnswersTheFileWithItsFacts) {
    const auto file = dir_.write("a.rs", "fn a() {}\r\n");
    ::chmod(file.c_str(), 0444);
    const auto answer = ok(read_, {{"path", "a.rs"}});
    EXPECT_EQ(answer["content"], "fn a() {}");
    EXPECT_EQ(answer["language"], "rust");
    EXPECT_EQ(answer["path"], at("a.rs"));
    EXPECT_EQ(answer["size_bytes"], 11);
    EXPECT_EQ(answer["returned_bytes"], 9);
    EXPECT_EQ(answer["metadata"]["readonly"], true);
    EXPECT_TRUE(std::string(answer["metadata"]["modified"]).ends_with("Z"));
    EXPECT_FALSE(answer.contains("history"));  // not in a repository
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "is_binary", "language", "metadata", "path", "returned_bytes",
                                              "returned_lines", "size_bytes", "total_lines", "truncated"}));

    dir_.write("blob.bin", std::string("ab\0cd", 5));
    const auto binary = ok(read_, {{"path", "blob.bin"}});
    EXPECT_EQ(binary["is_binary"], true);
    EXPECT_EQ(binary["content"], "");
    EXPECT_EQ(binary["size_bytes"], 5);
    EXPECT_EQ(binary["total_lines"], 0);
}

TEST_F(ReadFile, SizeLimitsAndRefusals) {
    context_.max_file_bytes = 4;
    dir_.write("four", "abcd");
    dir_.write("five", "abcde");
    make_dir("folder");
    EXPECT_EQ(ok(read_, {{"path", "four"}})["content"], "abcd");
    EXPECT_EQ(error(read_, {{"path", "five"}}), "Invalid argument: File too large: 5 bytes (max 4)");
    EXPECT_EQ(error(read_, {{"path", "folder"}}), "Invalid argument: Not a file: " + at("folder"));
    EXPECT_EQ(error(read_, {{"path", "gone"}}), "Not found: File not found: " + at("gone"));
    EXPECT_EQ(error(read_, {{"path", "four"}, {"max_lines", -1}}),
              "Invalid argument: Invalid parameters: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(error(read_, {{"path", "four"}, {"start_line", "1"}}),
              "Invalid argument: Invalid parameters: invalid type: string \"1\", expected u64");
    EXPECT_EQ(ok(read_, {{"path", "four"}, {"start_line", nullptr}, {"history", nullptr}})["content"], "abcd");
}

TEST_F(ReadFile, BatchReadsInOrderAndStopsAtTheFirstFailure) {
    dir_.write("a.txt", numbered(20));
    dir_.write("b.txt", "b");
    dir_.write("c.bin", std::string("\0", 1));
    const auto both =
        ok(batch_, {{"paths", {"a.txt", "b.txt", "a.txt", "c.bin"}}, {"max_lines", 10}, {"max_bytes", 5}});
    ASSERT_EQ(both.size(), 4u);
    EXPECT_EQ(both[0]["returned_lines"], 10);
    EXPECT_TRUE(std::string(both[0]["content"]).starts_with("l1\nl2\n\n... [truncated: 5 of "));
    EXPECT_EQ(both[1]["content"], "b");
    EXPECT_EQ(both[2], both[0]);
    EXPECT_EQ(both[3]["is_binary"], true);
    EXPECT_EQ(ok(batch_, {{"paths", nlohmann::json::array()}}), nlohmann::json::array());
    EXPECT_EQ(error(batch_, {{"paths", {"a.txt", "missing", "b.txt"}}}), "Not found: File not found: " + at("missing"));
    EXPECT_EQ(error(batch_, {{"paths", {"../out", "missing"}}}),
              "Invalid argument: Path escapes the workspace boundary: ../out");
    EXPECT_EQ(error(batch_, nlohmann::json::object()), "Invalid argument: Invalid parameters: missing field `paths`");
}

}  // namespace
}  // namespace quorvane::agent_tools
