/*
 * Checks how the server's command line is turned into settings, without starting a server. Parsing
 * gives either the arguments or an exit that carries a status and the text for standard output or
 * standard error, and the tests look at which of the two came back. Dev origins go through a
 * second, separate step: parsing keeps them as typed, and validation then normalizes them or
 * refuses the list.
 */
#include <gtest/gtest.h>

#include "quorvane/server/app/cli.hpp"

namespace quorvane::server {
namespace {

// Puts a program name first, as a real argv has. The pointers borrow from words, which is held by
// value and so outlives the call to parse_args.
std::variant<Args, CliExit> parse(std::vector<std::string> words) {
    std::vector<const char*> argv{"quorvane_server"};
    for (const auto& w : words) argv.push_back(w.c_str());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(ServerCli, NoArgumentsGiveTheDefaults) {
    auto parsed = parse({});
    ASSERT_TRUE(std::holds_alternative<Args>(parsed));
    const auto& args = std::get<Args>(parsed);
    EXPECT_FALSE(args.path);
    EXPECT_EQ(args.port, 3001);
    EXPECT_TRUE(args.dev_origins.empty());
    EXPECT_FALSE(args.page) << "no page is served unless asked";
}

TEST(ServerCli, ReadsThePageFolderToServe) {
    auto parsed = parse({"--page", "build/web/dist", "--port", "0"});
    ASSERT_TRUE(std::holds_alternative<Args>(parsed));
    EXPECT_EQ(std::get<Args>(parsed).page, std::filesystem::path("build/web/dist"));
}

TEST(ServerCli, ReadsPathPortAndRepeatedDevOriginsInOrder) {
    // The path stands between options, so its position is free. Port 0 is accepted as a value.
    auto parsed = parse({"--dev-origin", "http://localhost:5173,http://127.0.0.1", "/tmp/p", "--port", "0",
                         "--dev-origin", "http://[::1]:8080"});
    ASSERT_TRUE(std::holds_alternative<Args>(parsed));
    const auto& args = std::get<Args>(parsed);
    EXPECT_EQ(args.path, std::filesystem::path("/tmp/p"));
    EXPECT_EQ(args.port, 0);
    // A comma does not split a value.
    EXPECT_EQ(args.dev_origins,
              (std::vector<std::string>{"http://localhost:5173,http://127.0.0.1", "http://[::1]:8080"}));
}

TEST(ServerCli, CommandLineErrorsExitWithTwoAndUsage) {
    // These cover a port out of range (70000 is above 65535), negative or with trailing
    // characters, options without a value, single-value options given twice, a second path, and
    // flags that do not exist, among them -p and --version.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},
        {"--port", "-1"},
        {"--port", "12x"},
        {"--port"},
        {"--port", "1", "--port", "2"},
        {"a", "b"},
        {"--unknown"},
        {"-p", "80"},
        {"--version"},
        {"--dev-origin"},
        {"--page"},
        {"--page", "a", "--page", "b"},
    };
    for (const auto& words : cases) {
        auto parsed = parse(words);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << words.front();
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 2) << words.front();
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find("Usage: quorvane-server"), std::string::npos) << exit.err;
    }
}

TEST(ServerCli, HelpGoesToStandardOutputWithStatusZero) {
    for (const char* flag : {"-h", "--help"}) {
        auto parsed = parse({flag});
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_NE(exit.out.find("Quorvane graph API server"), std::string::npos);
        EXPECT_NE(exit.out.find("--dev-origin"), std::string::npos);
        EXPECT_TRUE(exit.err.empty());
    }
}

TEST(ServerCli, DevOriginsAreNormalizedAndDeduplicated) {
    // The first value is trimmed, lower-cased and loses its final slash, which makes it equal to
    // the second, so five values give four entries in order of first appearance. An origin without
    // a port stays distinct from the same host with one.
    auto list = validate_dev_origins({" HTTP://LocalHost:5173/ ", "http://localhost:5173", "https://127.0.0.1",
                                      "http://[::1]:8080", "http://localhost"});
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->entries(), (std::vector<std::string>{"http://localhost:5173", "https://127.0.0.1",
                                                         "http://[::1]:8080", "http://localhost"}));
}

TEST(ServerCli, NonLoopbackDevOriginsAreRefusedNamingTheValueAsTyped) {
    const char* refused[] = {
        "http://localhost:5173/app", "http://localhost:",  "ws://localhost:5173", "localhost:5173",
        "http://0.0.0.0:5173",       "http://example.com", "http://localhost//",  "HTTP://Evil.com/"};
    for (const char* value : refused) {
        auto list = validate_dev_origins({"http://localhost:3000", value});
        ASSERT_FALSE(list) << value;
        EXPECT_EQ(list.error().message, std::string("dev-origin ") + value +
                                            " is not a loopback page origin (expected e.g. http://localhost:5173)");
    }
}

}  // namespace
}  // namespace quorvane::server
