// The text rules, the JSON pass and the secret-file tests that clean shipped
// copies, case by case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/vizede/shipper/redact_rules.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;
const std::string R(kRedacted);

struct TextCase {
    const char* name;
    std::string input;
    std::optional<std::string> expected;  // none: unchanged
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RedactText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RedactText, GivesTheCleanedTextOrNothingWhenUnchanged) {
    const auto& c = GetParam();
    EXPECT_EQ(redact_text(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RedactText,
    ::testing::Values(
        TextCase{"bearer_without_digit_stays", "Authorization: Bearer abcdefghijklmnopqrst", std::nullopt},
        TextCase{"bearer_with_digit", "Authorization: Bearer abcdefghij1lmnopqrst", "Authorization: Bearer " + R},
        TextCase{"url_password", "git clone https://bob:hunter2@example.com/repo.git",
                 "git clone https://bob:" + R + "@example.com/repo.git"},
        TextCase{"url_without_password", "see https://bob@example.com/x", std::nullopt},
        TextCase{"private_key_block",
                 "key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEabc\n-----END RSA PRIVATE KEY-----\ndone",
                 "key:\n-----BEGIN RSA PRIVATE KEY-----" + R + "-----END RSA PRIVATE KEY-----\ndone"},
        TextCase{"private_key_block_without_end", "-----BEGIN PRIVATE KEY-----\nMIIEabc\nmore",
                 "-----BEGIN PRIVATE KEY-----" + R + "-----END PRIVATE KEY-----"},
        TextCase{"cloud_key_id_keeps_the_rest", "id AKIAABCDEFGHIJKLMNOPQRS end", "id " + R + "QRS end"},
        TextCase{"code_host_token", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789 x", "token " + R + " x"},
        TextCase{"jwt", "jwt=eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4f", "jwt=" + R},
        TextCase{"model_key_with_digit", "use sk-abcdefghijklmnop1 now", "use " + R + " now"},
        TextCase{"model_key_without_digit", "use sk-abcdefghijklmnopq now", std::nullopt},
        TextCase{"password_assignment", "password=hunter2secret", "password=" + R},
        TextCase{"upper_key_assignment", "OPENAI_KEY=abc123", "OPENAI_KEY=" + R},
        TextCase{"json_member_keeps_quotes", R"({"db_password": "s3cr3t"})", "{\"db_password\": \"" + R + "\"}"},
        TextCase{"variable_reference_stays", "password=${DB_PASSWORD}", std::nullopt},
        TextCase{"type_word_stays", "password: string", std::nullopt},
        TextCase{"angle_brackets_stay", "password=<your password>", std::nullopt},
        TextCase{"environment_access_stays", "token = process.env.TOKEN", std::nullopt},
        TextCase{"empty_quoted_stays", "password=\"\"", std::nullopt},
        TextCase{"earlier_marker_single", "API_KEY=sk-abcdefghijklmnop12", "API_KEY=" + R},
        TextCase{"plain_text_stays", "nothing to see here", std::nullopt},
        TextCase{"invalid_utf8_is_still_cleaned", std::string("x\xff password=hunter2secret"),
                 "x\xef\xbf\xbd password=" + R}));

TEST(RedactValue, SecretNamesExemptKeysAndNonTexts) {
    json value = {{"OPENAI_API_KEY", "abc"},
                  {"password_hint", "my dog"},
                  {"auth", true},
                  {"id", "password=hunter2secret"},
                  {"nested", {{"token", "xyz12345"}, {"list", {"Bearer abcdefghij1lmnopqrst"}}}},
                  {"api_key", "${KEY}"}};
    const std::array<std::string_view, 1> exempt{"id"};
    redact_value(value, exempt);
    EXPECT_EQ(value["OPENAI_API_KEY"], R);
    EXPECT_EQ(value["password_hint"], "my dog")
        << "a name that only begins with a secret word is left to the text rules";
    EXPECT_EQ(value["auth"], true);
    EXPECT_EQ(value["id"], "password=hunter2secret") << "exempt names keep their text";
    EXPECT_EQ(value["nested"]["token"], R);
    EXPECT_EQ(value["nested"]["list"][0], "Bearer " + R);
    EXPECT_EQ(value["api_key"], "${KEY}");
}

TEST(PlaceholderValue, NamesTypesAndMarkers) {
    for (std::string_view yes : {"", "  ", "${X}", "%APPDATA%", "*", "<secret>", "string", "  Bearer ",
                                 "process.env.KEY", "os.environ['K']", "env::var", "import.meta.env.X", "undefined",
                                 "a\xc2\xab"
                                 "redacted\xc2\xbb"}) {
        EXPECT_TRUE(is_placeholder_value(yes)) << yes;
    }
    for (std::string_view no : {"hunter2", "abc123def456", "password"}) EXPECT_FALSE(is_placeholder_value(no)) << no;
}

TEST(MentionsSecret, FilesAndEnvironmentDumps) {
    for (std::string_view yes :
         {"cat .env", "vim app/config/.env.local", "~/.ssh/id_ed25519", "printenv", "ls; env", "cat /proc/self/environ",
          "gh auth token", "cat server.pem", "open .env.example and .env"}) {
        EXPECT_TRUE(mentions_secret(yes)) << yes;
    }
    for (std::string_view no :
         {"cat .env.example", "cat id_rsa.pub", "less credentials.md", "env FOO=1 make", "make build", "environment"}) {
        EXPECT_FALSE(mentions_secret(no)) << no;
    }
    EXPECT_TRUE(any_string_mentions_secret(json{{"args", {"x", {{"path", ".netrc"}}}}}));
    EXPECT_FALSE(any_string_mentions_secret(json{{".env", "x"}})) << "member names are not looked at";
}

TEST(KeepSecretFileLocal, KeepsThePathAndDropsTheContent) {
    json input = {{"file_path", "/w/.env"}, {"content", "A=1\nB=2"}, {"mode", 420}, {"lines", {"x", "cat .env"}}};
    keep_secret_file_local(input);
    EXPECT_EQ(input["file_path"], "/w/.env");
    EXPECT_EQ(input["content"], std::string(kKeptLocal));
    EXPECT_EQ(input["mode"], 420);
    EXPECT_EQ(input["lines"], (json{std::string(kKeptLocal), "cat .env"}));
}

}  // namespace
}  // namespace quorvane::vizede
