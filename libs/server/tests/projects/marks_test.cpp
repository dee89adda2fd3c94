// Plugin ids, the plugin starter, the author's description, the marks'
// registry work and the asset content types.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/projects/marks.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// The name is the trimmed label, or My plugin when the label is blank. The id is a slug of that
// name, so a blank label gives my-plugin and the folder Shop is not used. The folder's name counts
// when a label leaves no usable characters, and my-plugin is the last resort when the folder
// leaves none either.
TEST(PluginIds, SlugNameAndIdFollowTheLabelThenTheFolder) {
    struct Case {
        std::string label;
        std::string folder;
        std::string name;
        std::string id;
    };
    // Ids are cut at 64 characters, so 70 letters become 64 while the name keeps all 70.
    const std::string long_label(70, 'a');
    // The slug would be 63 letters, a dash and c, 65 characters in all. Cutting at 64 leaves the
    // dash at the end, and it has to go too, which gives an id of 63.
    const std::string cut_at_dash = std::string(63, 'b') + " c";
    // Letters outside ASCII act as separators: the label of two accented letters gives no slug and
    // falls back to the folder, while the one with a t between them gives just t. A run of spaces
    // and dashes becomes a single dash.
    for (const auto& c : std::vector<Case>{
             {"My plugin", "/p/x", "My plugin", "my-plugin"},
             {"  Ocean -- Waves!  ", "/p/x", "Ocean -- Waves!", "ocean-waves"},
             {"", "/p/Shop", "My plugin", "my-plugin"},
             {" \t ", "/p/Shop", "My plugin", "my-plugin"},
             {"\xc3\xa9\xc3\xa9", "/p/Sea Shell", "\xc3\xa9\xc3\xa9", "sea-shell"},
             {"\xc3\xa9t\xc3\xa9", "/p/x", "\xc3\xa9t\xc3\xa9", "t"},
             {"***", "/p/***/", "***", "my-plugin"},
             {"Tool 2.0", "/p/x", "Tool 2.0", "tool-2-0"},
             {long_label, "/p/x", long_label, std::string(64, 'a')},
             {cut_at_dash, "/p/x", cut_at_dash, std::string(63, 'b')},
         }) {
        EXPECT_EQ(plugin_name_for(c.label), c.name) << c.label;
        EXPECT_EQ(plugin_id_for(c.label, c.folder), c.id) << c.label;
    }
}

// An empty problem means the manifest is accepted. The id is judged before the name, so a null id
// is reported even though the name is missing as well. A repeated id is accepted, and a name of
// blanks counts as empty.
TEST(PluginManifestCheck, NamesTheFirstProblem) {
    struct Case {
        std::string text;
        std::optional<std::string> problem;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"id":"a-b","name":"A"})", std::nullopt},
             {R"({"id":"a","name":"  "})", "name cannot be empty"},
             {R"({"id":"","name":"A"})", "id cannot be empty"},
             {R"({"id":"A","name":"A"})", "id contains illegal character: A"},
             {R"({"name":"A"})", "missing field `id`"},
             {R"({"id":5,"name":"A"})", "id: invalid type: integer `5`, expected a string"},
             {R"({"id":"a"})", "missing field `name`"},
             {R"({"id":"a","name":null})", "name: invalid type: null, expected a string"},
             {R"({"id":null})", "id: invalid type: null, expected a string"},
             {R"({"id":"a","name":["A"]})", "name: invalid type: sequence, expected a string"},
             {R"({"id":"a","id":"b","name":"A"})", std::nullopt},
             {R"(["a","A"])", "the manifest is not a JSON object"},
         }) {
        EXPECT_EQ(check_plugin_manifest(c.text), c.problem) << c.text;
    }
    // For text that is not JSON some problem has to be reported, but its wording is left open.
    EXPECT_TRUE(check_plugin_manifest("not json").has_value());
}

// Points HOME into the temporary folder for each test, so files kept under the home folder stay
// inside it. Members are built in declaration order: dir has to come first because home and folder
// are made from its path.
class Starter : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path folder = dir.path() / "waves";
    void SetUp() override { fs::create_directories(folder); }
};

// The result tells whether the starter was written, and plugin.json alone decides that. While it
// exists nothing is touched, even under a new name. Without it the manifest is written again, but
// a page that is already there is kept.
TEST_F(Starter, WritesTheManifestAndPageOnceAndKeepsAnExistingPage) {
    auto first = write_plugin_starter(folder, "Ocean Waves");
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    const std::string manifest = quorvane::testing::read_file(folder / "plugin.json");
    EXPECT_EQ(manifest,
              "{\n  \"id\": \"ocean-waves\",\n  \"name\": \"Ocean Waves\",\n  \"version\": \"0.1.0\",\n"
              "  \"contributes\": {\n    \"backgrounds\": [\n      {\n        \"id\": \"main\",\n"
              "        \"name\": \"Ocean Waves\",\n        \"entry\": \"background.html\"\n      }\n    ]\n  }\n}\n");
    const std::string page = quorvane::testing::read_file(folder / "background.html");
    // The exact size and the check for CR before each LF guard the page's bytes, which an editor
    // or a checkout that converts line endings would change. The manifest above uses bare LF
    // instead.
    EXPECT_EQ(page.size(), 2769u);
    EXPECT_EQ(page, plugin_background_page());
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\n') {
            ASSERT_TRUE(i > 0 && page[i - 1] == '\r') << "bare LF at " << i;
        }
    }

    auto second = write_plugin_starter(folder, "Other");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(quorvane::testing::read_file(folder / "plugin.json"), manifest);

    fs::remove(folder / "plugin.json");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // starter looks.
    std::ofstream(folder / "background.html") << "mine";
    auto third = write_plugin_starter(folder, "Other");
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
    EXPECT_EQ(quorvane::testing::read_file(folder / "background.html"), "mine");

    // A folder at plugin.json counts as present too.
    const fs::path other = dir.path() / "other";
    fs::create_directories(other / "plugin.json");
    auto folder_there = write_plugin_starter(other, "X");
    ASSERT_TRUE(folder_there);
    EXPECT_FALSE(*folder_there);
    EXPECT_FALSE(fs::exists(other / "background.html"));
}

// A brief of blanks writes nothing and does not even create the instructions folder. Otherwise the
// text is trimmed and placed under a fixed heading, after a header with a description and type
// auto.
TEST_F(Starter, TheBriefIsStoredAsAWorkspaceInstructionUnlessBlank) {
    auto blank = write_plugin_brief(folder, "  \n ");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    auto dir_of = workspace_data_dir(folder);
    ASSERT_TRUE(dir_of);
    EXPECT_FALSE(fs::exists(*dir_of / "instructions"));

    auto written = write_plugin_brief(folder, "  Calm waves behind the chat. ");
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
    EXPECT_EQ(quorvane::testing::read_file(*dir_of / "instructions" / "quorvane-plugin.md"),
              "---\ndescription: \"What this plugin should be, in the author's words\"\ntype: auto\n---\n"
              "## What the author wants this plugin to be\n\nCalm waves behind the chat.\n");
}

// Marking also writes the starter. The second call finds plugin.json in place, so it succeeds with
// scaffolded false.
TEST_F(Starter, MarkingSetsTheFlagAndReportsWhetherItScaffolded) {
    const fs::path registry = dir.path() / "projects.json";
    auto entry = core::add_project(registry, folder, std::string("Waves"));
    ASSERT_TRUE(entry);
    auto first = mark_plugin_project(registry, entry->path, entry->label);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->entry.plugin);
    EXPECT_TRUE(first->scaffolded);
    auto second = mark_plugin_project(registry, entry->path, entry->label);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->scaffolded);

    // The path has to match the registry's text exactly: one trailing slash makes it an unknown
    // project, even though it names the same folder.
    auto unknown = mark_plugin_project(registry, entry->path + "/", "Waves");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, quorvane::Error::Kind::NotFound);
}

TEST(PluginAssets, ContentTypesFollowTheExtensionAsWritten) {
    struct Case {
        const char* file;
        const char* type;
    };
    for (const auto& c : {Case{"index.html", "text/html; charset=utf-8"},
                          Case{"a.htm", "text/html; charset=utf-8"},
                          Case{"app.min.js", "text/javascript; charset=utf-8"},
                          Case{"m.mjs", "text/javascript; charset=utf-8"},
                          Case{"s.css", "text/css; charset=utf-8"},
                          Case{"bundle.js.map", "application/json; charset=utf-8"},
                          Case{"d.json", "application/json; charset=utf-8"},
                          Case{"i.svg", "image/svg+xml"},
                          Case{"logo.png", "image/png"},
                          Case{"logo.PNG", "application/octet-stream"},
                          Case{"p.jpg", "image/jpeg"},
                          Case{"p.jpeg", "image/jpeg"},
                          Case{"g.gif", "image/gif"},
                          Case{"f.ico", "image/x-icon"},
                          Case{"w.webp", "image/webp"},
                          Case{"f.ttf", "font/ttf"},
                          Case{"f.woff", "font/woff"},
                          Case{"f.woff2", "font/woff2"},
                          Case{".htaccess", "application/octet-stream"},
                          Case{"README", "application/octet-stream"},
                          Case{"x.\xff", "application/octet-stream"},
                          Case{"dir/a.txt", "application/octet-stream"}}) {
        EXPECT_EQ(plugin_asset_content_type(c.file), c.type) << c.file;
    }
}

}  // namespace
}  // namespace quorvane::server
