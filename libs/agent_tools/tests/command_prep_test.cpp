/*
 * Covers what is settled before a command is started: its working directory, program name, timeout
 * and label, and the environment its process will get. The environment half feeds
 * scrub_appimage_env() a lookup over a plain map, so the outcome does not depend on the machine
 * running the tests. Its result is a set of overrides in which a value replaces a variable and an
 * empty optional removes it, while a variable that is not listed stays as inherited.
 * child_env_overrides() is tested last, as the step that combines the user's PATH with the
 * removals.
 */
#include <quorvane/agent_tools/shell/child_env.hpp>
#include <quorvane/agent_tools/shell/command_prep.hpp>

#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

class CommandCwd : public test_support::Workspace {};

TEST_F(CommandCwd, ResolvesInsideTheRootOnly) {
    make_dir("sub/inner");
    dir_.write("file.txt", "x");
    quorvane::testing::TempDir outside;
    stdfs::create_directory_symlink(outside.path(), root() / "link-out");

    // Without a cwd the command runs in the root itself. An absolute path is accepted as long as
    // it lies inside, and dots are collapsed before the result is returned.
    EXPECT_EQ(resolve_command_cwd(root(), std::nullopt), root());
    EXPECT_EQ(resolve_command_cwd(root(), "sub/inner"), root() / "sub/inner");
    EXPECT_EQ(resolve_command_cwd(root(), (root() / "sub").string()), root() / "sub");
    EXPECT_EQ(resolve_command_cwd(root(), "sub/../sub/inner"), root() / "sub/inner");

    // The escape messages show the resolved target and not the input: "link-out" is reported as
    // the outside directory it leads to. Symlinks are therefore followed before the comparison
    // with the root.
    const std::pair<std::string, std::string> refusals[] = {
        {"missing", "cwd does not exist: " + (root() / "missing").string()},
        {"file.txt", "cwd is not a directory: " + (root() / "file.txt").string()},
        {"..", "cwd escapes workspace root: " + root().parent_path().string() + " not under " + root().string()},
        {"link-out", "cwd escapes workspace root: " + outside.path().string() + " not under " + root().string()},
        {outside.path().string(),
         "cwd escapes workspace root: " + outside.path().string() + " not under " + root().string()},
    };
    for (const auto& [cwd, sentence] : refusals) {
        auto resolved = resolve_command_cwd(root(), cwd);
        ASSERT_FALSE(resolved) << cwd;
        EXPECT_EQ(resolved.error().message, sentence);
    }
}

TEST(CommandPrep, BareCommandsTimeoutsAndNames) {
    // An empty optional means the name is accepted. Backslashes count as separators on every
    // platform, so a Windows path is refused on Linux as well.
    const std::pair<std::string, std::optional<std::string>> commands[] = {
        {"cmd", std::nullopt},
        {"node.exe", std::nullopt},
        {"", "command must not be empty"},
        {"bin/tool", "command must be a bare executable name resolved through PATH (no path separators): bin/tool"},
        {"C:\\tools\\x.exe",
         "command must be a bare executable name resolved through PATH (no path separators): C:\\tools\\x.exe"},
    };
    for (const auto& [program, refusal] : commands) EXPECT_EQ(check_bare_command(program), refusal) << program;

    // Zero is passed through and does not turn into the default; 60000 applies only when no
    // timeout is given. Larger values are cut to 600000.
    EXPECT_EQ(clamp_command_timeout(0), 0u);
    EXPECT_EQ(clamp_command_timeout(700000), 600000u);
    EXPECT_EQ(clamp_command_timeout(5000000), 600000u);
    EXPECT_EQ(clamp_command_timeout(1234), 1234u);
    EXPECT_EQ(clamp_command_timeout(std::nullopt), 60000u);

    // The label is trimmed, and one that is blank, not a string or missing counts as none.
    // Arguments that are null instead of an object are tolerated too.
    EXPECT_EQ(name_param({{"name", "  build "}}), "build");
    EXPECT_EQ(name_param({{"name", "   "}}), std::nullopt);
    EXPECT_EQ(name_param({{"name", 3}}), std::nullopt);
    EXPECT_EQ(name_param(nlohmann::json::object()), std::nullopt);
    EXPECT_EQ(name_param(nullptr), std::nullopt);
}

// ---- the child's environment ----

class AppImageEnv : public ::testing::Test {
protected:
    // The map is moved into the returned function, which therefore owns its variables and can
    // outlive the call.
    EnvLookup own(std::map<std::string, std::string> vars) {
        return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
    // The presence of this file in the image is what switches on the additional GTK rules; its
    // content plays no part in these tests.
    void add_gtk_hook() const { appdir_.write("apprun-hooks/linuxdeploy-plugin-gtk.sh", "#!/bin/sh\n"); }
    std::string in_image(const std::string& rel) const { return (appdir_.path() / rel).string(); }

    quorvane::testing::TempDir appdir_;
};

TEST_F(AppImageEnv, NothingChangesOutsideAnImage) {
    // Each of these means "not in an image", even with APPIMAGE set. "/" has to be among them:
    // every absolute path lies under it, so treating it as the image would strip PATH bare.
    for (const auto& appdir : std::vector<std::optional<std::string>>{std::nullopt, "relative/dir", "/"}) {
        std::map<std::string, std::string> vars{{"PATH", "/usr/bin"}, {"APPIMAGE", "/x.AppImage"}};
        if (appdir) vars["APPDIR"] = *appdir;
        EnvOverrides overrides;
        scrub_appimage_env(overrides, own(vars));
        EXPECT_TRUE(overrides.empty()) << appdir.value_or("<unset>");
    }
}

TEST_F(AppImageEnv, RulesOfTheTable) {
    const std::string appdir = appdir_.path().string();
    // The variables cover the different outcomes: lists that mix image and system entries, values
    // wholly inside the image, plain values that are no image path, and a directory whose name
    // merely starts with the image's path.
    const std::map<std::string, std::string> vars{
        {"APPDIR", appdir},
        {"APPIMAGE", "/home/u/App.AppImage"},
        {"PATH", in_image("usr/bin") + ":/usr/bin"},
        {"LD_LIBRARY_PATH", in_image("usr/lib")},
        {"XDG_DATA_DIRS", in_image("usr/share") + ":/usr/share:/opt/share"},
        {"GTK_PATH", in_image("usr/lib/gtk-3.0")},
        {"GTK_DATA_PREFIX", "/usr"},
        {"GTK_THEME", "Adwaita"},
        {"GSETTINGS_SCHEMA_DIR", appdir + "-sibling/schemas"},  // beside the image, not in it
    };
    EnvOverrides overrides;
    scrub_appimage_env(overrides, own(vars));
    // PATH loses its image entry and keeps /usr/bin; LD_LIBRARY_PATH has nothing left and is
    // removed. Variables that need no change are absent, among them GSETTINGS_SCHEMA_DIR:
    // "-sibling" shares the image's text prefix, but paths are compared by whole components.
    EXPECT_EQ(overrides, (EnvOverrides{{"APPDIR", std::nullopt},
                                       {"APPIMAGE", std::nullopt},
                                       {"PATH", "/usr/bin"},
                                       {"LD_LIBRARY_PATH", std::nullopt},
                                       {"XDG_DATA_DIRS", "/usr/share:/opt/share"},
                                       {"GTK_PATH", std::nullopt}}));

    // With the hook in place the same variables give a different result: /usr/share goes as well,
    // leaving /opt/share, and GTK_THEME is now removed.
    add_gtk_hook();
    overrides.clear();
    scrub_appimage_env(overrides, own(vars));
    EXPECT_EQ(overrides["XDG_DATA_DIRS"], "/opt/share");
    EXPECT_EQ(overrides["GTK_THEME"], std::nullopt);
    EXPECT_TRUE(overrides.contains("GTK_THEME"));
}

TEST_F(AppImageEnv, TheCommandsOwnSettingsAreWhatIsScrubbed) {
    const std::map<std::string, std::string> vars{{"APPDIR", appdir_.path().string()}, {"PATH", "/usr/bin"}};
    // A PATH set by the command takes the place of the inherited one and is what gets scrubbed, so
    // /usr/bin does not show up in the result.
    EnvOverrides overrides{{"PATH", in_image("bin") + ":/opt/bin"}, {"LD_LIBRARY_PATH", std::nullopt}};
    scrub_appimage_env(overrides, own(vars));
    EXPECT_EQ(overrides["PATH"], "/opt/bin");
    EXPECT_EQ(overrides["LD_LIBRARY_PATH"], std::nullopt);  // removed by the command: left removed

    // When scrubbing leaves nothing of the command's own PATH, the variable is removed; the
    // inherited /usr/bin is not brought back.
    overrides = {{"PATH", in_image("bin")}};
    scrub_appimage_env(overrides, own(vars));
    EXPECT_EQ(overrides["PATH"], std::nullopt);
}

TEST(ChildEnv, UserPathThenScrubThenOwnSecretsRemoved) {
    // A lookup that finds nothing means no APPDIR, so the image scrub changes nothing and the
    // user's PATH arrives whole.
    const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EnvOverrides overrides = child_env_overrides("/home/u/.local/bin:/usr/bin", none);
    EXPECT_EQ(overrides["PATH"], "/home/u/.local/bin:/usr/bin");
    for (const auto variable : kScrubbedChildVariables) {
        // Presence is asserted first, because operator[] would add a missing entry as an empty
        // optional and the comparison below would then hold regardless.
        ASSERT_TRUE(overrides.contains(std::string(variable))) << variable;
        EXPECT_EQ(overrides[std::string(variable)], std::nullopt) << variable;
    }
    // Without a user PATH the overrides do not mention PATH, so the child's is left as inherited.
    EXPECT_FALSE(child_env_overrides(std::nullopt, none).contains("PATH"));
}

}  // namespace
}  // namespace quorvane::agent_tools
