#include "quorvane/core/services/version/version_config.hpp"

#include <gtest/gtest.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::TempDir;

TEST(VersionConfig, ReadsDefaultsAndRefusesBrokenFiles) {
    TempDir dir;
    EXPECT_EQ(read_version_config(dir.path()).value(), std::nullopt);

    dir.write(".quorvane-version.json", R"({"files":["package.json"],"extra":1})");
    const auto config = read_version_config(dir.path()).value();
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, (VersionConfig{{"package.json"}, VersionMode::Suggest, "v", true}));

    struct Case {
        const char* text;
        const char* message_part;
    };
    const Case broken[] = {
        {"", ""},
        {"null", "invalid type: null"},
        {R"({"mode":"auto"})", "missing field `files`"},
        {R"({"files":[],"mode":"Suggest"})", "unknown variant `Suggest`"},
        {R"({"files":[],"files":[]})", "duplicate field `files`"},
        {R"({"files":[1]})", "invalid type: integer `1`"},
        {R"({"files":[],"changelog":"yes"})", "invalid type: string \"yes\""},
    };
    for (const Case& c : broken) {
        dir.write(".quorvane-version.json", c.text);
        auto read = read_version_config(dir.path());
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind, Error::Kind::Parse) << c.text;
        EXPECT_TRUE(read.error().message.starts_with(".quorvane-version.json: ")) << read.error().message;
        EXPECT_NE(read.error().message.find(c.message_part), std::string::npos) << read.error().message;
    }

    // git would read tag names made from this prefix as options.
    dir.write(".quorvane-version.json", R"({"files":[],"tag_prefix":"--output=x-"})");
    auto option = read_version_config(dir.path());
    ASSERT_FALSE(option);
    EXPECT_EQ(option.error().kind, Error::Kind::Other);
    EXPECT_EQ(option.error().message, ".quorvane-version.json: \"--output=x-\" cannot start a git tag");
}

TEST(VersionConfig, WritesAllMembersInOrder) {
    TempDir dir;
    ASSERT_TRUE(write_version_config(dir.path(), VersionConfig{{"package.json"}}));
    EXPECT_EQ(dir.read(".quorvane-version.json"),
              "{\n  \"files\": [\n    \"package.json\"\n  ],\n  \"mode\": \"suggest\",\n  \"tag_prefix\": \"v\",\n"
              "  \"changelog\": true\n}\n");
    const VersionConfig manual{{"a/Cargo.toml", "package.json"}, VersionMode::Manual, "", false};
    ASSERT_TRUE(write_version_config(dir.path(), manual));
    EXPECT_EQ(read_version_config(dir.path()).value(), manual);
}

TEST(VersionConfig, ValidationStopsAtTheFirstProblem) {
    TempDir dir;
    dir.write("package.json", R"({"version":"1.0.0"})");
    dir.write("app/package.json", R"({"version":"2.0.0"})");
    dir.write("odd/package.json", R"({"version":"one"})");
    dir.write("member/Cargo.toml", "[package]\nversion.workspace = true\n");

    struct Case {
        std::vector<std::string> files;
        std::string prefix;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"package.json"}, "v", ""},
        {{"./package.json", "app/package.json"}, "release-", ""},
        {{"package.json"}, "release/", ""},
        {{"package.json"}, "", ""},
        {{}, "v", "Pick at least one file to keep the version in"},
        {{"/package.json"}, "v", "/package.json: must be a path inside the project, with forward slashes"},
        {{"app\\package.json"}, "v", "app\\package.json: must be a path inside the project, with forward slashes"},
        {{"C:/x/package.json"}, "v", "C:/x/package.json: must be a path inside the project, with forward slashes"},
        {{"app//package.json"}, "v", "app//package.json: must be a path inside the project, with forward slashes"},
        {{"app/"}, "v", "app/: must be a path inside the project, with forward slashes"},
        {{"../package.json"}, "v", "../package.json: must be a path inside the project, with forward slashes"},
        {{"README.md"}, "v", "README.md: not a known manifest"},
        {{"member/Cargo.toml"}, "v", "member/Cargo.toml: declares no version of its own"},
        {{"odd/package.json"}, "v", "odd/package.json: \"one\" is not a version number"},
        {{"package.json"}, "my v", "\"my v\" cannot start a git tag"},
        {{"package.json"}, "v^", "\"v^\" cannot start a git tag"},
        {{"package.json"}, "v\u3000", "\"v\u3000\" cannot start a git tag"},
        {{"package.json"}, "-v", "\"-v\" cannot start a git tag"},
    };
    for (const Case& c : cases) {
        auto checked =
            validate_version_config(dir.path(), VersionConfig{c.files, VersionMode::Suggest, c.prefix, true});
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.prefix << ": " << display(checked.error());
        } else {
            ASSERT_FALSE(checked) << c.error;
            EXPECT_EQ(checked.error().message, c.error);
            EXPECT_EQ(checked.error().kind, Error::Kind::Other) << c.error;
        }
    }
    auto missing = validate_version_config(dir.path(), VersionConfig{{"gone/package.json"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

}  // namespace
}  // namespace quorvane::core
