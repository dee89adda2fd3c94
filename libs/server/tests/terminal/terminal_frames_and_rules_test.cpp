// The terminal's pure helpers: control frames in both forms, the git marker
// scanner across reads, the exec environment-key rule and the zsh folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvane/server/terminal/control_msg.hpp"
#include "quorvane/server/terminal/exec.hpp"
#include "quorvane/server/terminal/pty_io.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"

namespace quorvane::server::terminal {
namespace {

// One frame text with the position of the expected alternative in the parsed variant; a negative
// number stands for a refusal.
struct FrameCase {
    const char* text;
    int variant;  // -1: unreadable
};

// Sizes must be whole JSON numbers in range: 70000, -1, 1.5 and the string "120" are each refused
// rather than cut or converted. An extra member is tolerated, while a repeated "type" is not.
TEST(TerminalControl, FramesReadAsObjectsOrArraysAndRefuseEverythingElse) {
    const FrameCase cases[] = {
        {R"({"type":"resize","cols":120,"rows":40})", 0},
        {R"(["resize",120,40])", 0},
        {R"({"type":"pause","extra":true})", 1},
        {R"(["pause"])", 1},
        {R"({"type":"resume"})", 2},
        {R"({"type":"resize","cols":70000,"rows":40})", -1},
        {R"({"type":"resize","cols":-1,"rows":40})", -1},
        {R"({"type":"resize","cols":"120","rows":40})", -1},
        {R"({"type":"resize","cols":1.5,"rows":40})", -1},
        {R"({"type":"resize","cols":120})", -1},
        {R"({"type":"Pause"})", -1},
        {R"({"cols":1})", -1},
        {R"({"type":"pause","type":"pause"})", -1},
        {"ls\r", -1},
    };
    for (const auto& c : cases) {
        auto message = parse_control_msg(c.text);
        if (c.variant < 0) {
            EXPECT_FALSE(message) << c.text;
        } else {
            // A fatal check, since the next line reads through the result and needs it to hold a
            // message.
            ASSERT_TRUE(message) << c.text << ": " << message.error().message;
            // Ties the cases to the order of the variant's alternatives: 0 is resize, 1 pause and
            // 2 resume, so reordering them breaks this table.
            EXPECT_EQ(static_cast<int>(message->index()), c.variant) << c.text;
        }
    }
    auto resize = parse_control_msg(R"(["resize",120,40])");
    ASSERT_TRUE(resize);
    EXPECT_EQ(std::get<Resize>(*resize).cols, 120);
    EXPECT_EQ(std::get<Resize>(*resize).rows, 40);
}

TEST(TerminalControl, ExecFramesKeepTheirFieldsAndDefaults) {
    auto exec = parse_exec_control_msg(
        R"({"type":"exec","command":"git","args":["status"],"cwd":null,"timeout_ms":5,"env":{"B":"2","A":"1"}})");
    ASSERT_TRUE(exec) << exec.error().message;
    const auto& request = std::get<ExecRequest>(*exec);
    EXPECT_EQ(request.command, "git");
    EXPECT_EQ(request.args, std::vector<std::string>{"status"});
    // The frame gave cwd as null, which reads the same as leaving it out.
    EXPECT_FALSE(request.cwd);
    EXPECT_EQ(request.timeout_ms, 5u);
    ASSERT_TRUE(request.env);
    // The text names B before A, yet A comes first, so the map is ordered by key.
    EXPECT_EQ(request.env->begin()->first, "A");
    EXPECT_FALSE(parse_exec_control_msg(R"({"type":"exec","command":"x","timeout_ms":-1})"));
    EXPECT_FALSE(parse_exec_control_msg(R"({"type":"exec","command":"x","args":"a"})"));
    EXPECT_FALSE(parse_exec_control_msg(R"({"type":"pause"})"));
    EXPECT_TRUE(parse_exec_control_msg(R"({"type":"kill","x":1})"));
}

TEST(TerminalControl, EnvKeyRule) {
    // Names match without regard to case, but as whole words: "Path" is refused and "PATHS" is
    // not. The LD rule needs the underscore, so "ld_x" is refused and "ld" passes.
    for (const char* refused :
         {"", "path", "Path", "LD_PRELOAD", "ld_x", "1A", "A-B", "\xc3\xa9", "BASH_ENV", "zdotdir"})
        EXPECT_TRUE(env_key_refused(refused)) << refused;
    for (const char* allowed : {"ld", "LD", "A_1", "_X", "QUORVANE_LOCAL_TOKEN", "PATHS"})
        EXPECT_FALSE(env_key_refused(allowed)) << allowed;
}

TEST(GitMarkers, FoundAcrossReadsAndGivenUpWhenUnfinished) {
    GitMarkerScanner scanner;
    scanner.feed("output \x1b]69");
    // The marker opening ESC ]6970; is 7 bytes, so an unfinished opening is at most 6; here 4
    // bytes can be waiting.
    EXPECT_LE(scanner.held(), 6u);
    scanner.feed("70;git;commit;0\x07 and \x1b]6970;git;push;1\x07");
    EXPECT_EQ(scanner.held(), 0u);
    scanner.feed("\x1b]6970;" + std::string(300, 'x'));
    EXPECT_EQ(scanner.held(), 0u);  // an unfinished marker past 256 bytes is dropped
    // The scanner still works after giving up on a marker, and holds this one until its closing
    // BEL arrives.
    scanner.feed("\x1b]6970;git;log;0");
    EXPECT_GT(scanner.held(), 0u);
    scanner.feed("\x07");
    EXPECT_EQ(scanner.held(), 0u);
}

TEST(ZshIntegration, UserFolderSkipsTheIntegrationFolder) {
    const std::filesystem::path dir = zsh_integration_dir("/home/u");
    EXPECT_EQ(dir, "/home/u/.quorvane/terminal/zdotdir");
    EXPECT_EQ(real_zdotdir(std::nullopt, dir.string(), dir, "/home/u"), "/home/u");
    EXPECT_EQ(real_zdotdir("/home/u/zsh", dir.string(), dir, "/home/u"), "/home/u/zsh");
    // An empty first value counts as unset, so the second is used.
    EXPECT_EQ(real_zdotdir("", "/z", dir, "/home/u"), "/z");
}

TEST(ByteQueues, CoalesceJoinsWhatWaitsUpToTheLimit) {
    ByteQueue queue;
    // Queues 81920 bytes, which must exceed kBatchLimit for the size check below to hold.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue.push(std::string(4096, 'a' + i % 26)));
    std::string batch = coalesce_output(std::string(10, 'z'), queue);
    EXPECT_GT(batch.size(), kBatchLimit);
    // Chunks are joined whole, so a batch may pass the limit, but by no more than one 4096-byte
    // chunk.
    EXPECT_LE(batch.size(), kBatchLimit + 4096);
    queue.close();
    EXPECT_FALSE(queue.push("x"));
    std::size_t rest = 0;
    while (auto more = queue.pop()) rest += more->size();
    // Taking off the 10 leading bytes, batch and remainder add up to what was pushed: nothing is
    // lost or doubled, even after close.
    EXPECT_EQ(batch.size() - 10 + rest, 20u * 4096);
}

}  // namespace
}  // namespace quorvane::server::terminal
