/*
 * Checks which server address is used, which credentials file belongs to it, when the account
 * token may be sent there, and how the tasks door token is read. The path runs from environment
 * variables to a base URL, from its host and port to a file name below HOME, and from that file to
 * the token. The environment belongs to the whole process, so tests change it through ScopedEnv
 * objects, and the fixtures point HOME at a temporary directory. The trimming tests call
 * resolve_api_base_url, because api_base_url keeps its first answer.
 */
#include "quorvane/core/services/remote_service.hpp"

#include <gtest/gtest.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// QUORVANE_RUN_API_URL comes before QUORVANE_API_URL, but a value that is blank after trimming
// counts as unset. In the first block the three spaces are passed over, and the second variable
// loses its outer spaces and both trailing slashes.
TEST(ApiBaseUrl, EnvironmentOrderTrimmingAndSlashes) {
    {
        ScopedEnv run("QUORVANE_RUN_API_URL", "   ");
        ScopedEnv api("QUORVANE_API_URL", " http://127.0.0.1:9000// ");
        EXPECT_EQ(resolve_api_base_url(), "http://127.0.0.1:9000");
    }
    {
        ScopedEnv run("QUORVANE_RUN_API_URL", "https://run.example/base/");
        ScopedEnv api("QUORVANE_API_URL", "https://api.example");
        EXPECT_EQ(resolve_api_base_url(), "https://run.example/base");
    }
    {
        ScopedEnv run("QUORVANE_RUN_API_URL", std::nullopt);
        // U+3000 and U+00A0 are spaces outside ASCII, so trimming ASCII whitespace alone would
        // leave them in the URL.
        ScopedEnv api("QUORVANE_API_URL", "\u3000https://api.example\u00a0");
        EXPECT_EQ(resolve_api_base_url(), "https://api.example");
    }
    {
        // Nothing set: the built-in public base, an https URL without a trailing slash.
        ScopedEnv run("QUORVANE_RUN_API_URL", std::nullopt);
        ScopedEnv api("QUORVANE_API_URL", std::nullopt);
        const std::string base = resolve_api_base_url();
        EXPECT_TRUE(base.starts_with("https://")) << base;
        EXPECT_FALSE(base.ends_with("/"));
    }
}

// Compares with the first answer instead of a fixed URL, since that answer depends on the
// environment at the first call in this process. api_url joins by plain concatenation, so the path
// brings its own leading slash.
TEST(ApiBaseUrl, ComputedOncePerProcess) {
    const std::string first = api_base_url();
    ScopedEnv api("QUORVANE_RUN_API_URL", "https://changed-later.example");
    EXPECT_EQ(api_base_url(), first);
    EXPECT_EQ(api_url("/api/v1/x"), first + "/api/v1/x");
}

TEST(Credentials, FileNameByHost) {
    struct Case {
        const char* base;
        const char* name;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8002/api", "credentials.local-8002.json"},
        {"http://[::1]:8002", "credentials.local-8002.json"},
        {"http://localhost", "credentials.local.json"},
        {"http://localhost:", "credentials.local.json"},
        {"http://0.0.0.0:80x", "credentials.local.json"},
        {"http://[::1]", "credentials.local.json"},
        {"http://LOCALHOST:8002", "credentials.json"},
        {"https://127.0.0.2:8002", "credentials.json"},
        {"https://api.example.com", "credentials.json"},
        {"http://:8002", "credentials.json"},
        {"http:///path", "credentials.json"},
        {"localhost:3000", "credentials.local-3000.json"},
        {"http://[::1:8002", "credentials.json"},
        {"", "credentials.json"},
    };
    for (const Case& c : cases) EXPECT_EQ(credentials_file_name(c.base), c.name) << c.base;
}

// Over https the host does not matter; over http it must be this machine. The scheme is compared
// without regard to case. In the last URL "localhost" is user information before the "@" and the
// host is evil.example, so looking at how the text begins would give the wrong answer.
TEST(Credentials, PlainHttpOnlyToThisMachine) {
    EXPECT_TRUE(account_token_may_travel_to("https://api.example.com"));
    EXPECT_TRUE(account_token_may_travel_to("http://127.0.0.1:8002"));
    EXPECT_TRUE(account_token_may_travel_to("http://localhost:8002/api"));
    EXPECT_TRUE(account_token_may_travel_to("HTTP://[::1]:8002"));
    EXPECT_FALSE(account_token_may_travel_to("http://api.example.com"));
    EXPECT_FALSE(account_token_may_travel_to("HTTP://192.168.1.5:8002"));
    EXPECT_FALSE(account_token_may_travel_to("http://localhost@evil.example"));
}

// home_ has to stay declared before home_env_, whose initialiser reads its path. The file name in
// store() is the one derived from kBase, so changing the port means changing both.
class StoredCredentials : public ::testing::Test {
protected:
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    static constexpr const char* kBase = "http://127.0.0.1:8002";
    void store(const std::string& content) const { home_.write(".quorvane/USER/credentials.local-8002.json", content); }
};

// The token is handed over byte for byte, with inner and outer spaces kept.
TEST_F(StoredCredentials, ReadsTheTokenExactly) {
    EXPECT_EQ(credentials_path_for(kBase), home_ / ".quorvane/USER/credentials.local-8002.json");
    store(R"({"token":" tok en ","token_id":"1","user_id":"u"})");
    const auto token = load_account_token_for(kBase);
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(*token, " tok en ");

    store(R"({"token":""})");
    // An empty token is a successful read; value_or("?") would show "?" had it been an error.
    EXPECT_EQ(load_account_token_for(kBase).value_or("?"), "");
}

TEST_F(StoredCredentials, FailuresAreSentences) {
    struct Case {
        std::optional<std::string> content;  // none: no file
        std::string message_start;
        Error::Kind kind;
    };
    // Valid JSON without a text token and broken JSON are both Parse, told apart by their message.
    // The byte 0xff is not UTF-8 and already fails as a read, hence Io.
    const Case cases[] = {
        {std::nullopt, "no stored credentials \u2014 sign in first", Error::Kind::NotFound},
        {R"({"token":5})", "credentials missing token field", Error::Kind::Parse},
        {"[]", "credentials missing token field", Error::Kind::Parse},
        {R"({"other":"x"})", "credentials missing token field", Error::Kind::Parse},
        {"{\"token\":\"\xff\"}", "read credentials: ", Error::Kind::Io},
        {"{\"token\": sk-very-secret", "parse credentials: ", Error::Kind::Parse},
    };
    for (const Case& c : cases) {
        // Clears the file left by the previous row, so a row without content really meets a
        // missing file. Removing a file that does not exist is no error.
        std::filesystem::remove(home_ / ".quorvane/USER/credentials.local-8002.json");
        if (c.content) store(*c.content);
        const auto token = load_account_token_for(kBase);
        ASSERT_FALSE(token.has_value()) << c.message_start;
        EXPECT_TRUE(token.error().message.starts_with(c.message_start)) << token.error().message;
        EXPECT_EQ(token.error().kind, c.kind) << token.error().message;
        // Whatever went wrong, the file's content never shows in the sentence.
        EXPECT_EQ(token.error().message.find("secret"), std::string::npos) << token.error().message;
    }
}

// The same readable file serves both URLs, so the refusal comes from the address alone and not
// from a missing token.
TEST_F(StoredCredentials, PlainHttpBaseToAnotherMachineIsRefused) {
    home_.write(".quorvane/USER/credentials.json", R"({"token":"abc"})");
    const auto refused = load_account_token_for("http://api.example.com");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Error::Kind::Refused);
    EXPECT_EQ(load_account_token_for("https://api.example.com").value_or("?"), "abc");
}

// As above, home_ must be declared before the member that reads its path.
class TasksDoorToken : public ::testing::Test {
protected:
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    std::optional<std::string> read_with(const std::string& content) const {
        home_.write(".quorvane/tasks/door-token", content);
        return read_tasks_door_token();
    }
};

TEST_F(TasksDoorToken, ReadsBareOrHeaderForm) {
    EXPECT_EQ(tasks_door_token_path(), home_ / ".quorvane/tasks/door-token");
    EXPECT_EQ(read_tasks_door_token(), std::nullopt);  // no file yet

    struct Case {
        const char* content;
        std::optional<std::string> token;
    };
    // The first line that is not blank decides, and later lines are ignored. It is either the bare
    // token or the expected header, with its name in any case and its value trimmed. Another
    // header name gives no token, even though a bare one follows on the next line.
    const Case cases[] = {
        {"abc123\n", "abc123"},
        {"  \r\n\t\nX-QUORVANE-TASKSD-TOKEN:  tok \r\nlater\n", "tok"},
        {"x-quorvane-tasksd-token:tok", "tok"},
        {"authorization: tok\nbare-token\n", std::nullopt},
        {"x-quorvane-tasksd-token:   \n", std::nullopt},
        {"\n\n  \n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_with(c.content), c.token) << c.content;
}

}  // namespace
}  // namespace quorvane::core
