// A plugin's knowledge under its caps, and paths that try to leave the plugin.
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/server/plugins/plugin_data.hpp"
#include "quorvane/server/plugins/plugins.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PluginKnowledge : public ::testing::Test {
protected:
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path plugin(const json& contributes) {
        const fs::path folder = dir.path() / ".quorvane" / "plugins" / "p";
        write(folder / "plugin.json", json{{"id", "p"}, {"name", "P"}, {"contributes", contributes}}.dump());
        return folder;
    }
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    quorvane::testing::ScopedEnv builtins{"QUORVANE_BUILTIN_PLUGINS", (dir.path() / "none").string()};
};

TEST_F(PluginKnowledge, NotesAndTextsKeepToTheirCaps) {
    const fs::path folder = plugin({{"knowledge", "k"},
                                    {"chat", {{"title", "Ask"}, {"instructions", "chat.md"}}},
                                    {"agent", {{"name", " Ada "}, {"identity", "id.md"}}}});
    for (int i = 0; i < 201; ++i) write(folder / "k" / ("n" + std::to_string(1000 + i) + ".md"), "note");
    write(folder / "k" / "big.md", std::string(16001, 'x'));
    write(folder / "k" / "desc.md", "---\ndescription: " + std::string(501, 'd') + "\n---\nbody");
    write(folder / "k" / "only.md", "---\ndescription: 'kept'\n---");
    write(folder / "k" / "Readme.MD", "ignored: the extension is not md");
    write(folder / "k" / "readme.md", "never a note");
    write(folder / "chat.md", "\xEF\xBB\xBF" + std::string(25000, 'c') + "\r\n");
    write(folder / "id.md", std::string(1600, 'i'));

    const json knowledge = load_plugin_knowledge("p").value();
    EXPECT_EQ(knowledge["notes"].size(), 200u);
    EXPECT_EQ(knowledge["skipped"],
              (json{"big.md: 16001 characters, the cap is 16000", "desc.md: description over 500 characters",
                    "n1200.md: over 200 notes", "only.md: empty"}));
    EXPECT_EQ(knowledge["chatTitle"], "Ask");
    EXPECT_EQ(knowledge["instructions"], std::string(20000, 'c'));
    EXPECT_EQ(knowledge["agent"],
              (json{{"identity", std::string(1500, 'i')}, {"instructions", nullptr}, {"name", "Ada"}}));
}

TEST_F(PluginKnowledge, PathsThatLeaveThePluginAreRefused) {
    const fs::path folder = plugin({{"knowledge", "k"}});
    write(dir.path() / "elsewhere" / "x.md", "outside");
    fs::create_directory_symlink(dir.path() / "elsewhere", folder / "k");
    auto escaped = load_plugin_knowledge("p");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().message, "path escapes plugin");
    EXPECT_EQ(ApiError::from(escaped.error(), kPluginReplies).message(), "Plugin install error: path escapes plugin");
    EXPECT_EQ(resolve_in_plugin(folder, "../elsewhere").error().message, "illegal path");
    EXPECT_EQ(load_plugin_knowledge("a b").error().message, "id contains illegal character: ' '");
}

}  // namespace
}  // namespace quorvane::server
