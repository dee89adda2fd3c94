// The plugin folders: what the listing keeps, skips and logs, built-ins and
// the user copies that hide them, and uninstall of a hand-made folder.
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/server/plugins/plugins.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PluginFolders : public ::testing::Test {
protected:
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void plugin(const fs::path& folder, const std::string& id) {
        write(folder / "plugin.json", json{{"id", id}, {"name", id}, {"entry", "index.html"}}.dump());
        write(folder / "index.html", "<p>" + id + "</p>");
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        const auto plugins = list_plugins().value();
        for (const auto& m : plugins.plugins) out.push_back(m.id + ":" + m.source);
        return out;
    }
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    quorvane::testing::ScopedEnv builtins{"QUORVANE_BUILTIN_PLUGINS", (dir.path() / "builtin").string()};
    fs::path user = dir.path() / ".quorvane" / "plugins";
};

TEST_F(PluginFolders, TheListingSkipsWhatItCannotUseAndUserCopiesHideBuiltIns) {
    testing::LogCapture log;
    plugin(user / "ab", "ab");
    plugin(user / "a", "a");
    plugin(dir.path() / "builtin" / "a", "a");
    plugin(dir.path() / "builtin" / "b", "b");
    write(user / "b" / "plugin.json", "{not json");  // a broken user copy still hides the built-in
    fs::create_directories(user / "empty");          // no plugin.json: silent
    write(user / "stray.txt", "not a folder");
    write(user / "nothing" / "plugin.json", R"({"id":"nothing","name":"N"})");
    EXPECT_EQ(listed(), (std::vector<std::string>{"a:user", "ab:user"}));
    EXPECT_EQ(log.count("Skipping plugin"), 2u);
    EXPECT_EQ(log.count("bad manifest: "), 1u);
    EXPECT_EQ(log.count("plugin declares nothing"), 1u);
    // the broken ones are listed apart, with why; the built-in "b" stays hidden behind its user copy
    std::vector<std::string> broken;
    const PluginListing listing = list_plugins().value();
    for (const auto& b : listing.broken) broken.push_back(b.id + ":" + b.source + ":" + b.error);
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_TRUE(broken[0].starts_with("b:user:bad manifest: ")) << broken[0];
    EXPECT_TRUE(broken[1].starts_with("nothing:user:plugin declares nothing")) << broken[1];
    EXPECT_EQ(plugin_entry_name("a").value(), "index.html");
    EXPECT_EQ(find_installed_plugin("b").value().label, "user");
}

TEST_F(PluginFolders, UninstallDeletesAHandMadeFolderButOnlyUnlinksAnInstall) {
    plugin(user / "hand", "hand");
    ASSERT_TRUE(uninstall_plugin("hand"));
    EXPECT_FALSE(fs::exists(user / "hand"));

    const fs::path source = dir.path() / "src" / "linked";
    plugin(source, "linked");
    ASSERT_TRUE(install_plugin(source));
    ASSERT_TRUE(install_plugin(source));  // a second install replaces the link
    EXPECT_TRUE(fs::is_symlink(user / "linked"));
    ASSERT_TRUE(uninstall_plugin("linked"));
    EXPECT_FALSE(fs::exists(user / "linked"));
    EXPECT_TRUE(fs::exists(source / "index.html"));
    EXPECT_EQ(uninstall_plugin("linked").error().kind, Error::Kind::NotFound);
    EXPECT_EQ(uninstall_plugin("a b").error().message, "id contains illegal character: ' '");

    write(source / "plugin.json", json{{"id", "linked"}, {"name", "L"}, {"entry", "missing.html"}}.dump());
    EXPECT_EQ(install_plugin(source).error().message, "entry \"missing.html\" not found in " + source.string());
    EXPECT_FALSE(fs::exists(user / "linked"));
}

}  // namespace
}  // namespace quorvane::server
