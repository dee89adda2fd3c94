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

TEST(PluginManifest, AnswersEachTextWithTheManifestOrItsRefusal) {
    struct Case {
        const char* text;
        std::string answer;
    };
    const auto answer = [](const Result<PluginManifest>& read) -> std::string {
        if (!read) return std::to_string(static_cast<int>(read.error().kind)) + " " + read.error().message;
        return "ok " + plugin_manifest_json(*read).dump();
    };
    const Case cases[] = {
        {R"({"activationEvents":["a"],"contributes":{"agent":{"instructions":"ai","identity":"id.md","name":"A"},"chat":{"instructions":"ci","title":"T"},"knowledge":"k","surfaces":[{"description":"d","icon":"i","name":"S","id":"s"}],"backgrounds":[{"sections":["x","y"],"description":"d","entry":"b.html","name":"B","id":"b"}]},"permissions":["p1"],"entry":"e.html","author":"au","icon":"ic","description":"de","version":"1","name":"N","id":"p"})",
         "ok {\"activationEvents\":[\"a\"],\"author\":\"au\",\"contributes\":{\"agent\":{\"identity\":\"id.md\",\"instructions\":\"ai\",\"name\":\"A\"},\"backgrounds\":[{\"description\":\"d\",\"entry\":\"b.html\",\"id\":\"b\",\"name\":\"B\",\"sections\":[\"x\",\"y\"]}],\"chat\":{\"instructions\":\"ci\",\"title\":\"T\"},\"knowledge\":\"k\",\"surfaces\":[{\"description\":\"d\",\"icon\":\"i\",\"id\":\"s\",\"name\":\"S\"}]},\"description\":\"de\",\"entry\":\"e.html\",\"icon\":\"ic\",\"id\":\"p\",\"name\":\"N\",\"permissions\":[\"p1\"],\"source\":\"\",\"version\":\"1\"}"},
        {R"({"id":"p","name":"N","entry":null,"contributes":{"knowledge":null,"chat":null,"agent":null,"backgrounds":[],"surfaces":[]}})",
         "ok {\"activationEvents\":[],\"author\":\"\",\"contributes\":{\"backgrounds\":[],\"surfaces\":[]},\"description\":\"\",\"icon\":\"\",\"id\":\"p\",\"name\":\"N\",\"permissions\":[],\"source\":\"\",\"version\":\"\"}"},
        {R"({"id":"p","name":"N","contributes":{"chat":{"title":"T","instructions":null},"agent":{"name":"A","identity":null}}})",
         "ok {\"activationEvents\":[],\"author\":\"\",\"contributes\":{\"agent\":{\"name\":\"A\"},\"backgrounds\":[],\"chat\":{\"title\":\"T\"},\"surfaces\":[]},\"description\":\"\",\"icon\":\"\",\"id\":\"p\",\"name\":\"N\",\"permissions\":[],\"source\":\"\",\"version\":\"\"}"},
        {R"({"name":"N"})", "1 missing field `id`"},
        {R"({"id":"p"})", "1 missing field `name`"},
        {R"({"id":1,"name":"N"})", "1 id: invalid type: integer `1`, expected a string"},
        {R"({"id":"p","name":null})", "1 name: invalid type: null, expected a string"},
        {R"({"id":"p","name":"N","version":null})", "1 invalid type: null, expected a string"},
        {R"({"id":"p","name":"N","description":1})", "1 invalid type: integer `1`, expected a string"},
        {R"({"id":"p","name":"N","icon":[]})", "1 invalid type: sequence, expected a string"},
        {R"({"id":"p","name":"N","author":false})", "1 invalid type: boolean `false`, expected a string"},
        {R"({"id":"p","name":"N","entry":5})", "1 invalid type: integer `5`, expected a string"},
        {R"({"id":"p","name":"N","permissions":null})", "1 invalid type: null, expected a sequence"},
        {R"({"id":"p","name":"N","permissions":["a",1]})", "1 invalid type: integer `1`, expected a string"},
        {R"({"id":"p","name":"N","contributes":null})", "1 invalid type: null, expected struct Contributes"},
        {R"({"id":"p","name":"N","contributes":[]})", "1 invalid type: sequence, expected struct Contributes"},
        {R"({"id":"p","name":"N","contributes":{"backgrounds":null}})", "1 invalid type: null, expected a sequence"},
        {R"({"id":"p","name":"N","contributes":{"backgrounds":[1]}})",
         "1 invalid type: integer `1`, expected struct BackgroundContribution"},
        {R"({"id":"p","name":"N","contributes":{"backgrounds":[{"id":"b","name":"B"}]}})", "1 missing field `entry`"},
        {R"({"id":"p","name":"N","contributes":{"backgrounds":[{"id":"b","name":"B","entry":"e","description":null}]}})",
         "1 invalid type: null, expected a string"},
        {R"({"id":"p","name":"N","contributes":{"backgrounds":[{"id":"b","name":"B","entry":"e","sections":null}]}})",
         "1 invalid type: null, expected a sequence"},
        {R"({"id":"p","name":"N","contributes":{"backgrounds":[{"id":"b","name":"B","entry":"e","sections":[2]}]}})",
         "1 invalid type: integer `2`, expected a string"},
        {R"({"id":"p","name":"N","contributes":{"surfaces":{}}})", "1 invalid type: map, expected a sequence"},
        {R"({"id":"p","name":"N","contributes":{"surfaces":[{"id":"s"}]}})", "1 missing field `name`"},
        {R"({"id":"p","name":"N","contributes":{"surfaces":[{"id":"s","name":"S","icon":null}]}})",
         "1 invalid type: null, expected a string"},
        {R"({"id":"p","name":"N","contributes":{"knowledge":3}})", "1 invalid type: integer `3`, expected a string"},
        {R"({"id":"p","name":"N","contributes":{"chat":"c"}})",
         "1 invalid type: string \"c\", expected struct ChatContribution"},
        {R"({"id":"p","name":"N","contributes":{"chat":{}}})", "1 missing field `title`"},
        {R"({"id":"p","name":"N","contributes":{"chat":{"title":"T","instructions":1}}})",
         "1 invalid type: integer `1`, expected a string"},
        {R"({"id":"p","name":"N","contributes":{"agent":7}})",
         "1 invalid type: integer `7`, expected struct AgentContribution"},
        {R"({"id":"p","name":"N","contributes":{"agent":{"identity":"i"}}})", "1 missing field `name`"},
        {R"({"id":"p","name":"N","contributes":{"agent":{"name":"A","instructions":[]}}})",
         "1 invalid type: sequence, expected a string"},
        {R"({"id":"p","name":"N","activationEvents":"x"})", "1 invalid type: string \"x\", expected a sequence"},
        {R"({"id":"p","name":"N","activationEvents":[null]})", "1 invalid type: null, expected a string"},
        {R"(["p","N"])", "1 invalid type: sequence, expected struct PluginManifest"},
        {R"(null)", "1 invalid type: null, expected struct PluginManifest"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(PluginManifest::read(c.text)), c.answer) << "text: " << c.text;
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
