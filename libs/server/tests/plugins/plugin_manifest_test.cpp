// The plugin manifest: reading it strictly, writing it back in key order,
// and the rules in the order they are checked.
#include <gtest/gtest.h>

#include "quorvane/server/plugins/plugin_data.hpp"
#include "quorvane/server/plugins/plugin_manifest.hpp"

namespace quorvane::server {
namespace {

using nlohmann::json;

TEST(PluginManifest, ReadsStrictlyAndWritesBackWithDefaults) {
    auto read = PluginManifest::read(
        R"({"id":"p","name":" P ","entry":null,"extra":1,"contributes":{"backgrounds":[{"id":"b","name":"B","entry":"b.html"}],"knowledge":"k"}})");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->entry);
    EXPECT_EQ(read->contributes.backgrounds[0].sections, std::vector<std::string>{"main"});
    read->source = "user";
    EXPECT_EQ(
        plugin_manifest_json(*read).dump(),
        R"({"activationEvents":[],"author":"","contributes":{"backgrounds":[{"description":"","entry":"b.html","id":"b","name":"B","sections":["main"]}],)"
        R"("knowledge":"k","surfaces":[]},"description":"","icon":"","id":"p","name":" P ","permissions":[],"source":"user","version":""})");
    for (const char* bad : {R"({"id":"p","name":"P","version":null})", R"({"id":"p","id":"q","name":"P"})",
                            R"({"name":"P"})", "\xEF\xBB\xBF{\"id\":\"p\",\"name\":\"P\"}"}) {
        EXPECT_FALSE(PluginManifest::read(bad)) << bad;
    }
}

TEST(PluginManifest, RulesReportTheFirstFailure) {
    struct Case {
        json manifest;
        const char* sentence;  // empty: valid
    } cases[] = {
        {{{"id", "ok.id_1-x"}, {"name", "N"}, {"entry", "pages/main.html"}}, ""},
        {{{"id", std::string(65, 'a') + " "}, {"name", "N"}}, "id too long (max 64)"},
        {{{"id", "a b"}, {"name", "N"}}, "id contains illegal character: ' '"},
        {{{"id", ".."}, {"name", "N"}}, "id cannot start with a dot"},
        {{{"id", "p"}, {"name", "   "}}, "name cannot be empty"},
        {{{"id", "p"}, {"name", "N"}, {"entry", ""}}, "entry cannot be empty"},
        {{{"id", "p"}, {"name", "N"}, {"entry", std::string(257, 'e')}}, "entry too long (max 256)"},
        {{{"id", "p"}, {"name", "N"}, {"entry", "a..b.html"}},
         "entry must be a relative path inside the plugin: \"a..b.html\""},
        {{{"id", "p"}, {"name", "N"}, {"entry", "C:x"}}, "entry must be a relative path inside the plugin: \"C:x\""},
        {{{"id", "p"},
          {"name", "N"},
          {"contributes",
           {{"backgrounds",
             {{{"id", "m"}, {"name", "M"}, {"entry", "m"}}, {{"id", "m"}, {"name", "M"}, {"entry", "m"}}}}}}},
         "duplicate background id: \"m\""},
        {{{"id", "p"},
          {"name", "N"},
          {"contributes", {{"backgrounds", {{{"id", "a b"}, {"name", "M"}, {"entry", "m"}}}}}}},
         "contributes.backgrounds id: id contains illegal character: ' '"},
        {{{"id", "p"},
          {"name", "N"},
          {"entry", "e"},
          {"contributes",
           {{"backgrounds", {{{"id", "m"}, {"name", "M"}, {"entry", "m"}}}},
            {"surfaces", {{{"id", "m"}, {"name", "S"}}}}}}},
         ""},
        {{{"id", "p"}, {"name", "N"}, {"contributes", {{"surfaces", {{{"id", "s"}, {"name", "S"}}}}}}},
         "contributes.surfaces opens the plugin's `entry` in a tab, and this plugin has no `entry`"},
        {{{"id", "p"}, {"name", "N"}, {"contributes", {{"agent", {{"name", std::string(81, 'a')}}}}}},
         "contributes.agent name is over 80 characters"},
        {{{"id", "p"}, {"name", "N"}, {"contributes", json::object()}},
         "plugin declares nothing: it needs an `entry` or a `contributes` block"},
        {{{"id", "p"}, {"name", "N"}, {"contributes", {{"knowledge", "k"}}}}, ""},
    };
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "\xC3\xA9";
    json multibyte = {{"id", "p"}, {"name", "N"}, {"contributes", {{"agent", {{"name", eighty}}}}}};
    EXPECT_EQ(validate_plugin_manifest(PluginManifest::read(multibyte.dump()).value()), std::nullopt);
    for (const auto& c : cases) {
        auto manifest = PluginManifest::read(c.manifest.dump());
        ASSERT_TRUE(manifest) << c.manifest.dump() << ": " << manifest.error().message;
        EXPECT_EQ(validate_plugin_manifest(*manifest).value_or(""), c.sentence) << c.manifest.dump();
    }
}

TEST(PluginPaths, OnlyPlainNamesPass) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::optional<std::string> parts;
    } cases[] = {{"a/b.html", "a/b.html"}, {"a//./b", "a/b"},        {"a\\b", "a/b"},
                 {"../x", std::nullopt},   {"./a", std::nullopt},    {"/etc", std::nullopt},
                 {"C:/x", std::nullopt},   {"a/../b", std::nullopt}, {"index.html\0.png"sv, std::nullopt}};
    for (const auto& c : cases) {
        auto parts = plain_relative_path(c.text);
        EXPECT_EQ(parts ? std::optional<std::string>(parts->generic_string()) : std::nullopt, c.parts) << c.text;
    }
}

}  // namespace
}  // namespace quorvane::server
