/*
 * Checks the version settings on their way from text to VersionConfig and back, and the separate
 * validation against a project folder. Settings come in either through read_version_config, whose
 * errors carry the file name, or through version_config_from_json, which takes a JSON value
 * already parsed and reports the bare problem. Reading judges the shape of the settings and the
 * tag prefix; whether the listed files exist and hold a version is left to
 * validate_version_config. What write_version_config stores must read back as an equal value.
 */
#include "quorvane/core/services/version/version_config.hpp"

#include <gtest/gtest.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::TempDir;

TEST(VersionConfig, ReadsDefaultsAndRefusesBrokenFiles) {
    TempDir dir;
    // A project without a settings file is no error: the result succeeds and holds nullopt.
    EXPECT_EQ(read_version_config(dir.path()).value(), std::nullopt);

    // The unknown member "extra" is ignored, and the members left out take their defaults:
    // suggest, "v" and true.
    dir.write(".quorvane-version.json", R"({"files":["package.json"],"extra":1})");
    const auto config = read_version_config(dir.path()).value();
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, (VersionConfig{{"package.json"}, VersionMode::Suggest, "v", true}));

    struct Case {
        const char* text;
        const char* message_part;
    };
    // Mode words are case-sensitive, and a member given twice is refused instead of the last one
    // winning.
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
    // The JSON itself is well formed, so the kind is Other and not Parse. The prefix is already
    // checked on reading, before any validation against the project.
    auto option = read_version_config(dir.path());
    ASSERT_FALSE(option);
    EXPECT_EQ(option.error().kind, Error::Kind::Other);
    EXPECT_EQ(option.error().message, ".quorvane-version.json: \"--output=x-\" cannot start a git tag");
}

// Every answer whole: from the settings file (with places) and from a value
// made in code (without).
TEST(VersionConfig, AnswersEachTextWithItsSettingsOrItsRefusal) {
    struct Case {
        const char* text;
        std::string from_file;
        std::string from_value;
    };
    // Flattens a result into one line, so that each case compares kind, message and all settings
    // at once. The leading number is the integer value of Error::Kind, so reordering that enum
    // changes the expected texts below.
    const auto answer = [](const Result<VersionConfig>& read) -> std::string {
        if (!read) return std::to_string(static_cast<int>(read.error().kind)) + " " + read.error().message;
        return "ok " + version_config_json(*read).dump();
    };
    // Members may come in any order but are printed in a fixed one. The two ways in differ on
    // arrays: the file reader takes one as the members by position, so [["a"],"manual"] sets files
    // and mode and leaves the rest at their defaults, while the value reader refuses any sequence.
    // An error inside a member names its place, as in files[1] for the second entry.
    const Case cases[] = {
        {R"({"changelog":false,"tag_prefix":"r","mode":"auto","files":["a","b"]})",
         "ok {\"files\":[\"a\",\"b\"],\"mode\":\"auto\",\"tag_prefix\":\"r\",\"changelog\":false}",
         "ok {\"files\":[\"a\",\"b\"],\"mode\":\"auto\",\"tag_prefix\":\"r\",\"changelog\":false}"},
        {R"({"files":[]})", "ok {\"files\":[],\"mode\":\"suggest\",\"tag_prefix\":\"v\",\"changelog\":true}",
         "ok {\"files\":[],\"mode\":\"suggest\",\"tag_prefix\":\"v\",\"changelog\":true}"},
        {R"({"files":null})", "5 .quorvane-version.json: files: invalid type: null, expected a sequence",
         "1 files: invalid type: null, expected a sequence"},
        {R"({"files":"a"})", "5 .quorvane-version.json: files: invalid type: string \"a\", expected a sequence",
         "1 files: invalid type: string \"a\", expected a sequence"},
        {R"({"files":["a",null]})", "5 .quorvane-version.json: files[1]: invalid type: null, expected a string",
         "1 files[1]: invalid type: null, expected a string"},
        {R"({"files":[],"mode":null})", "5 .quorvane-version.json: mode: invalid type: null, expected enum VersionMode",
         "1 mode: invalid type: null, expected enum VersionMode"},
        {R"({"files":[],"mode":2})",
         "5 .quorvane-version.json: mode: invalid type: integer `2`, expected enum VersionMode",
         "1 mode: invalid type: integer `2`, expected enum VersionMode"},
        {R"({"files":[],"mode":"later"})",
         "5 .quorvane-version.json: mode: unknown variant `later`, expected one of `manual`, `suggest`, `auto`",
         "1 mode: unknown variant `later`, expected one of `manual`, `suggest`, `auto`"},
        {R"({"files":[],"tag_prefix":null})",
         "5 .quorvane-version.json: tag_prefix: invalid type: null, expected a string",
         "1 tag_prefix: invalid type: null, expected a string"},
        {R"({"files":[],"tag_prefix":7})",
         "5 .quorvane-version.json: tag_prefix: invalid type: integer `7`, expected a string",
         "1 tag_prefix: invalid type: integer `7`, expected a string"},
        {R"({"files":[],"changelog":null})",
         "5 .quorvane-version.json: changelog: invalid type: null, expected a boolean",
         "1 changelog: invalid type: null, expected a boolean"},
        {R"({"files":[],"changelog":1})",
         "5 .quorvane-version.json: changelog: invalid type: integer `1`, expected a boolean",
         "1 changelog: invalid type: integer `1`, expected a boolean"},
        {R"([["a"],"manual"])", "ok {\"files\":[\"a\"],\"mode\":\"manual\",\"tag_prefix\":\"v\",\"changelog\":true}",
         "1 invalid type: sequence, expected struct VersionConfig"},
        {R"([])", "5 .quorvane-version.json: missing field `files`",
         "1 invalid type: sequence, expected struct VersionConfig"},
        {R"("files")", "5 .quorvane-version.json: invalid type: string \"files\", expected struct VersionConfig",
         "1 invalid type: string \"files\", expected struct VersionConfig"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.write(".quorvane-version.json", c.text);
        auto from_file = read_version_config(dir.path());
        // The file has just been written, so the inner optional must be filled and value() may
        // unwrap it. An error is wrapped again because answer takes a Result of a plain
        // VersionConfig, not of an optional one.
        const std::string file_answer =
            from_file ? answer(from_file->value()) : answer(std::unexpected(from_file.error()));
        EXPECT_EQ(file_answer, c.from_file) << "file: " << c.text;
        // The parse call throws on malformed JSON, so this table can hold well-formed texts only;
        // broken ones belong in the test above.
        EXPECT_EQ(answer(version_config_from_json(nlohmann::ordered_json::parse(c.text))), c.from_value)
            << "value: " << c.text;
    }
}

TEST(VersionConfig, WritesAllMembersInOrder) {
    TempDir dir;
    // Only files is given, yet the defaults are written out too, so the stored file shows every
    // setting.
    ASSERT_TRUE(write_version_config(dir.path(), VersionConfig{{"package.json"}}));
    EXPECT_EQ(dir.read(".quorvane-version.json"),
              "{\n  \"files\": [\n    \"package.json\"\n  ],\n  \"mode\": \"suggest\",\n  \"tag_prefix\": \"v\",\n"
              "  \"changelog\": true\n}\n");
    // Manual and false differ from the defaults, so a member lost in writing or reading would come
    // back as suggest or true and fail the comparison.
    const VersionConfig manual{{"a/Cargo.toml", "package.json"}, VersionMode::Manual, "", false};
    ASSERT_TRUE(write_version_config(dir.path(), manual));
    EXPECT_EQ(read_version_config(dir.path()).value(), manual);
}

TEST(VersionConfig, ValidationStopsAtTheFirstProblem) {
    TempDir dir;
    // Two sound manifests with different versions, one whose version is no number, and one that
    // inherits its version from a workspace.
    dir.write("package.json", R"({"version":"1.0.0"})");
    dir.write("app/package.json", R"({"version":"2.0.0"})");
    dir.write("odd/package.json", R"({"version":"one"})");
    dir.write("member/Cargo.toml", "[package]\nversion.workspace = true\n");

    struct Case {
        std::vector<std::string> files;
        std::string prefix;
        std::string error;  // empty: accepted
    };
    // Listed files need not agree on a version: 1.0.0 and 2.0.0 pass together. README.md is never
    // written here, yet the answer is about its kind, so the name is judged before the file is
    // opened. A slash may end a prefix, whereas whitespace (U+3000 included), "^" and a leading
    // dash are refused.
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
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a success.
            EXPECT_TRUE(checked) << c.prefix << ": " << display(checked.error());
        } else {
            ASSERT_FALSE(checked) << c.error;
            EXPECT_EQ(checked.error().message, c.error);
            EXPECT_EQ(checked.error().kind, Error::Kind::Other) << c.error;
        }
    }
    // The path is well formed and the name is known, so the failure comes from opening the file,
    // and it keeps the kind Io where the cases above give Other.
    auto missing = validate_version_config(dir.path(), VersionConfig{{"gone/package.json"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

}  // namespace
}  // namespace quorvane::core
