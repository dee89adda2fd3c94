#include "quorvane/server/model_relay/stored_account_token.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

struct TokenCase {
    const char* name;
    std::optional<std::string> file;  // none: no credentials file
    std::optional<std::string> expected;
};

class StoredAccountToken : public ::testing::TestWithParam<TokenCase> {
protected:
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
};

TEST_P(StoredAccountToken, ReadsTheSignInOrAnswersNone) {
    const TokenCase& c = GetParam();
    const auto path = core::credentials_path();
    ASSERT_TRUE(path);
    if (c.file) {
        fs::create_directories(path->parent_path());
        std::ofstream(*path) << *c.file;
    }
    EXPECT_EQ(stored_account_token(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredAccountToken,
                         ::testing::Values(TokenCase{"NoFile", std::nullopt, std::nullopt},
                                           TokenCase{"Token", R"({"token":"tok-1","user_id":"u"})", "tok-1"},
                                           TokenCase{"NoTokenMember", R"({"user_id":"u"})", std::nullopt},
                                           TokenCase{"TokenNotText", R"({"token":5})", std::nullopt},
                                           TokenCase{"NotJson", "token=tok-1", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::server
