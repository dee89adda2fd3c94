// The Markdown records of the user's folders: the name rule, the written
// file forms and how they read back, listing and merging, the legacy
// instructions migration, and creates that meet.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "quorvane/base/file_io.hpp"
#include "quorvane/server/user_records/commands.hpp"
#include "quorvane/server/user_records/instructions.hpp"
#include "quorvane/server/user_records/record_names.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"
#include "quorvane/server/tools/tool_routes.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Fixture that confines the tests to one temporary folder: HOME points at it, so user-scope
// records land under its .quorvane/USER, and the workspace root is a path inside it. gtest builds
// a new fixture for each test, so no record carries over from one to the next.
class UserRecords : public ::testing::Test {
protected:
    // Makes the missing parent folders first, because an ofstream does not create them. Binary
    // mode keeps the bytes as given, and the temporary stream closes at the end of the statement,
    // so the text is on disk before the caller's next line.
    void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Declared first because home and root are initialised from it; being first, it is also
    // destroyed last.
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    // Just a path: the fixture does not create the folder.
    fs::path root = dir.path() / "shop";
};

// The rules apply in this order: empty, too long, illegal character, leading dot. ".a b" breaks
// the last two and is reported for its space. The character is named as a whole code point, so
// both bytes of the accented letter appear, while a tab and a zero-width space are shown escaped.
TEST(RecordNames, TheFirstBrokenRuleIsReported) {
    struct Case {
        std::string name;
        const char* error;  // empty: accepted
    } cases[] = {
        {"deploy-1.2_x", ""},
        {"a.b", ""},
        {std::string(64, 'a'), ""},
        {"", "name cannot be empty"},
        {std::string(65, 'a'), "name too long (max 64)"},
        {"sp ace", "name contains illegal character: ' '"},
        {".a b", "name contains illegal character: ' '"},
        {"it's", "name contains illegal character: '\\''"},
        {"a\\b", "name contains illegal character: '\\\\'"},
        {"tab\there", "name contains illegal character: '\\t'"},
        {"caf\xC3\xA9", "name contains illegal character: '\xC3\xA9'"},
        {"zw\xE2\x80\x8B", "name contains illegal character: '\\u{200b}'"},
        {".hidden", "name cannot start with a dot"},
        {"..", "name cannot start with a dot"},
    };
    // 22 letters of two bytes each make 44 bytes, under the limit of 64 whether bytes or letters
    // are counted, so the illegal character is what gets reported.
    std::string twenty_two_letters;
    for (int i = 0; i < 22; ++i) twenty_two_letters += "\xC3\xA9";
    EXPECT_EQ(check_record_name(twenty_two_letters).error().message, "name contains illegal character: '\xC3\xA9'");
    for (const auto& c : cases) {
        const Status checked = check_record_name(c.name);
        if (*c.error == '\0') {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a success.
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        } else {
            // ASSERT leaves the test here, since the lines below read an error that an accepted
            // name does not have.
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message, c.error) << c.name;
            EXPECT_EQ(checked.error().kind, Error::Kind::InvalidInput) << c.name;
        }
    }
}

// With a closed front matter block the body is trimmed at both ends; without one only leading
// whitespace goes, so "  \n lead\n" keeps its last newline. A repeated description takes the last
// value, and an unclosed block is body text in full. A byte order mark is dropped before front
// matter but otherwise stays, along with the spaces behind it.
TEST(CommandFiles, ReadBackAsTheyWereWrittenOrFound) {
    struct Case {
        std::string text;
        std::string description;
        std::string body;
    } cases[] = {
        {command_file_text("say \"hi\"", "Run it."), "say \\\"hi\\", "Run it."},
        {command_file_text("", ""), "", ""},
        {"plain text\n", "", "plain text\n"},
        {"  \n lead\n", "", "lead\n"},
        {"---\r\ndescription: 'Deploy'\r\n---\r\n\r\nRun it\r\n", "Deploy", "Run it"},
        {"---\ndescription: one\ndescription: two\n---\nbody  \n\n", "two", "body"},
        {"---\ndescription: never closed\nbody", "", "---\ndescription: never closed\nbody"},
        {"\xEF\xBB\xBF---\ndescription: x\n---", "x", ""},
        {"\xEF\xBB\xBF  body", "", "\xEF\xBB\xBF  body"},
    };
    // With neither description nor body there is no front matter at all, just a newline, which
    // reads back as an empty body.
    EXPECT_EQ(command_file_text("", ""), "\n");
    // A line break in the description would end the front matter early.
    EXPECT_EQ(command_file_text("a\nb", "x\n"), "---\ndescription: \"a b\"\n---\nx\n");
    // A CRLF pair becomes one space and a lone CR another, so "a\r\nb\r" gives "a b " with a
    // single space in the middle.
    EXPECT_EQ(command_file_text("a\r\nb\r", "x\n"), "---\ndescription: \"a b \"\n---\nx\n");
    for (const auto& c : cases) {
        EXPECT_EQ(parse_command(c.text), (ParsedCommand{c.description, c.body})) << c.text;
    }
}

// The type is matched exactly once its quotes are off: 'auto' is Auto, while "Auto" falls back to
// Manual, as does a file without a type. In an unclosed block the type line does not count either,
// so that text reads as Manual with everything in the body.
TEST(InstructionFiles, ReadBackAsTheyWereWrittenOrFound) {
    struct Case {
        std::string text;
        ParsedInstruction parsed;
    } cases[] = {
        {instruction_file_text("How \"we\" work", "Be brief.\n", InstructionType::Auto),
         {"How \\\"we\\\" work", InstructionType::Auto, "Be brief."}},
        {instruction_file_text("", "", InstructionType::Manual), {"", InstructionType::Manual, ""}},
        {"---\ntype: 'auto'\n---\nx", {"", InstructionType::Auto, "x"}},
        {"---\ntype: Auto\n---\nx", {"", InstructionType::Manual, "x"}},
        {"---\r\ndescription: d\r\ntype: auto\r\n---\r\nx\r\n", {"d", InstructionType::Auto, "x"}},
        {"---\ndescription: d\ntype: auto\nno close",
         {"", InstructionType::Manual, "---\ndescription: d\ntype: auto\nno close"}},
        {"\n  text  \n", {"", InstructionType::Manual, "text  \n"}},
    };
    // Unlike a command file, an empty instruction still gets front matter, because its type has to
    // be recorded; the description line is left out.
    EXPECT_EQ(instruction_file_text("", "", InstructionType::Manual), "---\ntype: manual\n---\n");
    for (const auto& c : cases) EXPECT_EQ(parse_instruction(c.text), c.parsed) << c.text;
}

// Five user entries must be passed over: a .txt file, an upper-case .MD, a bare ".md", a folder
// named like a command, and a file that is not UTF-8. Names differ by case, so Deploy stays beside
// deploy, which needs a file system that keeps the two files apart.
TEST_F(UserRecords, CommandsListMergedWithTheWorkspaceShadowingTheUser) {
    const fs::path user = dir.path() / ".quorvane" / "USER" / "commands";
    const fs::path own = workspace_data_dir(root).value() / "commands";
    write(user / "deploy.md", "user deploy");
    write(user / "Deploy.md", "other case");
    write(user / "notes.txt", "not a command");
    write(user / "LOUD.MD", "not a command either");
    write(user / ".md", "no name");
    fs::create_directories(user / "folder.md");
    // The byte FF cannot occur in UTF-8; such a file is left out and the listing still succeeds.
    write(user / "bad.md", "\xFF");
    write(own / "deploy.md", "---\ndescription: mine\n---\nown deploy");

    auto listed = list_commands(root).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (Command{"Deploy", "", "other case", Scope::User}));
    EXPECT_EQ(listed[1], (Command{"deploy", "mine", "own deploy", Scope::Workspace}));
    EXPECT_EQ(list_commands(std::nullopt).value().size(), 2u);  // user scope only: Deploy, deploy
}

// Commands and instructions are separate sets: four creates of one name run at once, and each kind
// must yield exactly one success.
TEST_F(UserRecords, TwoCreatesOfOneNameGiveOneSuccess) {
    for (int round = 0; round < 20; ++round) {
        // A new name each round, since the records of earlier rounds are still there and would
        // make both creates fail.
        const std::string name = "race" + std::to_string(round);
        // launch::async gives each create its own thread; a deferred one would run inside get(),
        // one after the other, and nothing would meet. The lambdas may capture by reference
        // because the futures are finished before name goes out of scope.
        auto first = std::async(std::launch::async, [&] { return create_command(name, "", "a", Scope::User, root); });
        auto second = std::async(std::launch::async, [&] { return create_command(name, "", "b", Scope::User, root); });
        auto third = std::async(std::launch::async,
                                [&] { return create_instruction(name, "", "a", InstructionType::Auto, root); });
        auto fourth = std::async(std::launch::async,
                                 [&] { return create_instruction(name, "", "b", InstructionType::Auto, root); });
        EXPECT_EQ(first.get().has_value() + second.get().has_value(), 1) << name;
        EXPECT_EQ(third.get().has_value() + fourth.get().has_value(), 1) << name;
    }
}

// The instructions folder marks a migration as done. Blank legacy text must not create it, or the
// real text saved later would no longer migrate.
TEST_F(UserRecords, TheLegacyTextMigratesOnceAndOnlyWhenItSaysSomething) {
    ASSERT_TRUE(save_workspace_instructions(root, "   \n"));
    EXPECT_TRUE(load_instructions(root).value().empty());
    EXPECT_FALSE(fs::exists(workspace_data_dir(root).value() / "instructions"));

    ASSERT_TRUE(save_workspace_instructions(root, "Use tabs.\n\n"));
    auto listed = load_instructions(root).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0],
              (InstructionEntry{"general", "Migrated from legacy instructions", "Use tabs.", InstructionType::Auto}));
    // Migration copies: the entry is trimmed to "Use tabs.", while the legacy text keeps its two
    // newlines.
    EXPECT_EQ(read_workspace_instructions(root).value(), "Use tabs.\n\n");

    ASSERT_TRUE(delete_instruction("general", root));
    EXPECT_TRUE(load_instructions(root).value().empty());  // the folder exists now: no second migration
    EXPECT_EQ(delete_instruction("general", root).error().kind, Error::Kind::NotFound);
}

// A stored setting is trimmed, unquoted if it is a JSON string, and trimmed again: "\" full \""
// gives "full". Blank or absent gives nothing, and text that is not JSON passes through as it is.
TEST(ToolRequests, UiTextSettingsAndExecuteBodies) {
    struct Setting {
        std::optional<std::string> stored;
        std::optional<std::string> read;
    } settings[] = {
        {"true", "true"},   {"\"true\"", "true"},     {"  true \n", "true"},        {"\" full \"", "full"},
        {"", std::nullopt}, {"\"  \"", std::nullopt}, {std::nullopt, std::nullopt}, {"{not json", "{not json"},
    };
    for (const auto& s : settings) EXPECT_EQ(read_ui_text_setting(s.stored), s.read) << s.stored.value_or("(none)");

    // The array form is positional: tool name, args, conversation, agent, place. A null in an
    // optional slot reads as absent.
    auto array = ExecuteToolRequest::read(R"(["read_file", {"path":"a"}, null, "agent", "companion"])").value();
    EXPECT_EQ(array.tool_name, "read_file");
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(array.args, (nlohmann::json{{"path", "a"}}));
    EXPECT_EQ(array.conversation_id, std::nullopt);
    EXPECT_EQ(array.agent_id, "agent");
    EXPECT_EQ(array.place, "companion");
    EXPECT_EQ(ExecuteToolRequest::read(R"({"tool_name":"x"})").error().message, "missing field `args`");
    // A plain nlohmann parse would quietly keep one of the two args, so this shows that the repeat
    // itself is refused.
    EXPECT_NE(
        ExecuteToolRequest::read(R"({"tool_name":"x","args":1,"args":2})").error().message.find("duplicate field"),
        std::string::npos);
}

}  // namespace
}  // namespace quorvane::server
