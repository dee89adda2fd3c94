/*
 * Checks how the language server and the TypeScript compiler for a file are found on disk. The
 * tests lay out small folder trees in a temporary directory, point environment variables at them
 * where needed, and compare the resulting path, launch command or version. The lookups see the
 * environment as it is at the call, so a variable must be set before the call it should affect.
 * Presence of a file is what marks a folder as installed, which is why many of the files written
 * are empty or nearly so.
 */
#include "quorvane/server/lsp/lookup.hpp"

#include <gtest/gtest.h>

#include "quorvane/core/services/program_resources.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

constexpr const char* kScript = "node_modules/typescript-language-server/lib/cli.mjs";

TEST(LspLookup, FolderFromTheVariableOrTheProgram) {
    TempDir dir;
    {
        // The folder does not exist, yet `language_servers_dir()` answers it: the variable is
        // taken as given, and the absence shows only when `resolve_typescript_server` looks for
        // the script.
        ScopedEnv servers("QUORVANE_LANGUAGE_SERVERS", (dir / "missing").string());
        EXPECT_EQ(language_servers_dir().value(), dir / "missing");
        auto launch = resolve_typescript_server(dir.path());
        ASSERT_FALSE(launch);
        EXPECT_EQ(launch.error().message, "the TypeScript language server is not installed in " +
                                              (dir / "missing").string() + " (npm ci there)");
    }
    {
        // An empty value is no value: the program's folders are searched (and
        // this test program has none).
        ScopedEnv servers("QUORVANE_LANGUAGE_SERVERS", "");
        EXPECT_EQ(language_servers_dir().error().message,
                  "the language servers are not part of this build (no language-servers/ beside the app)");
    }
    {
        // An empty script is enough, as resolving only builds the launch command and starts
        // nothing.
        dir.write(std::string("servers/") + kScript, "");
        ScopedEnv servers("QUORVANE_LANGUAGE_SERVERS", (dir / "servers").string());
        ScopedEnv node("QUORVANE_NODE", "/opt/node/bin/node");
        const auto launch = resolve_typescript_server(dir / "project").value();
        EXPECT_EQ(launch.program, "/opt/node/bin/node");
        // Node is the program and the script its first argument. The project folder appears only
        // as the working directory.
        EXPECT_EQ(launch.args, (std::vector<std::string>{(dir / "servers" / kScript).string(), "--stdio"}));
        EXPECT_EQ(launch.cwd, dir / "project");
    }
}

TEST(LspLookup, ResourceLayouts) {
    TempDir dir;
    dir.write("app/target/release/quorvane_server", "");
    dir.write("app/language-servers/package.json", "{}");
    // The search goes outward from `app/target/release` until it meets `app/language-servers`. The
    // answer is the path of the file looked for, not of its folder.
    EXPECT_EQ(
        core::find_resource_upward(dir / "app/target/release/quorvane_server", "language-servers", "package.json"),
        dir / "app/language-servers/package.json");
    // `app/` lies above this path too, but the answer is still nothing: having the resource in a
    // parent folder is not enough for a match.
    EXPECT_FALSE(core::find_resource_upward(dir / "app/bin/quorvane_server", "language-servers", "package.json"));

    // Two layouts count: the resource beside the program, and under `usr/lib/Quorvane Studio` for
    // a program in `usr/bin`. Neither program is created here, so the search works from the path
    // alone.
    dir.write("opt/bin/language-servers/package.json", "{}");
    EXPECT_EQ(core::find_resource_in_lib(dir / "opt/bin/quorvane_server", "language-servers", "package.json"),
              dir / "opt/bin/language-servers/package.json");
    dir.write("usr/lib/Quorvane Studio/language-servers/package.json", "{}");
    EXPECT_EQ(core::find_resource_in_lib(dir / "usr/bin/quorvane_server", "language-servers", "package.json"),
              dir / "usr/lib/Quorvane Studio/language-servers/package.json");
    EXPECT_FALSE(core::find_resource_in_lib(dir / "none/bin/x", "language-servers", "package.json"));
}

TEST(LspLookup, TypescriptRootIsTheNearestFolderWithItsOwnCompiler) {
    TempDir dir;
    const auto project = dir / "project";
    // Marks the upper bound of the search: it ends at the project folder, so this 1.0.0 must not
    // turn up in a result.
    dir.write("node_modules/typescript/package.json", R"({"version":"1.0.0"})");  // above the project
    dir.write("project/web/src/app.ts", "");
    dir.write("project/api/main.ts", "");
    // With no compiler at or below the project on the way up, the project folder itself is the
    // answer.
    EXPECT_EQ(typescript_root(project, project / "web/src/app.ts"), project);

    dir.write("project/web/node_modules/typescript/package.json", R"({"version":"5.4.2"})");
    // `web/src` has no `node_modules` but `web` has, so the walk up from the file ends there. A
    // file that does not exist and a folder as starting point, both below, give the same result.
    EXPECT_EQ(typescript_root(project, project / "web/src/app.ts"), project / "web");
    EXPECT_EQ(typescript_root(project, project / "web/src/missing.ts"), project / "web");
    EXPECT_EQ(typescript_root(project, project / "web/src"), project / "web");
    // The compiler in `web` does not count for its sibling `api`, which falls back to the project.
    EXPECT_EQ(typescript_root(project, project / "api/main.ts"), project);

    const CompilerInfo workspace = typescript_compiler(project / "web");
    EXPECT_EQ(workspace.source, "workspace");
    EXPECT_EQ(workspace.version, "5.4.2");

    dir.write("servers/node_modules/typescript/package.json", R"({"version":"5.9.0"})");
    {
        ScopedEnv servers("QUORVANE_LANGUAGE_SERVERS", (dir / "servers").string());
        // The project has no compiler directly in it, only in `web`, so the one from the servers
        // folder is used.
        const CompilerInfo bundled = typescript_compiler(project);
        EXPECT_EQ(bundled.source, "bundled");
        EXPECT_EQ(bundled.version, "5.9.0");
    }
    // Stays in force to the end of the test. With no servers folder to fall back on, a project
    // without its own compiler has no version.
    ScopedEnv none("QUORVANE_LANGUAGE_SERVERS", std::nullopt);
    EXPECT_EQ(typescript_compiler(project).version, std::nullopt);

    // The version here is the number 5 and not a string: the package still counts as the
    // workspace's compiler, but its version is left out.
    dir.write("project/num/node_modules/typescript/package.json", R"({"version":5})");
    const CompilerInfo numbered = typescript_compiler(project / "num");
    EXPECT_EQ(numbered.source, "workspace");
    EXPECT_EQ(numbered.version, std::nullopt);
}

TEST(LspLookup, PackageVersionAndVerbatimPrefix) {
    TempDir dir;
    // A missing file, broken JSON and JSON that is a list give no version instead of an error.
    EXPECT_EQ(package_version(dir / "none.json"), std::nullopt);
    EXPECT_EQ(package_version(dir.write("bad.json", "{")), std::nullopt);
    EXPECT_EQ(package_version(dir.write("list.json", "[]")), std::nullopt);
    EXPECT_EQ(package_version(dir.write("ok.json", R"({"version":"2.1.0"})")), "2.1.0");

    // Only the Windows verbatim prefix is changed: `\\?\C:\work` becomes `C:\work`, and
    // `\\?\UNC\host` becomes `\\host`, which keeps the two backslashes a network path needs. Other
    // paths come back as they are.
    EXPECT_EQ(without_verbatim_prefix("C:\\work\\app"), "C:\\work\\app");
    EXPECT_EQ(without_verbatim_prefix("\\\\?\\C:\\work\\app"), "C:\\work\\app");
    EXPECT_EQ(without_verbatim_prefix("\\\\?\\UNC\\host\\share\\x"), "\\\\host\\share\\x");
    EXPECT_EQ(without_verbatim_prefix("/home/me/app"), "/home/me/app");
}

}  // namespace
}  // namespace quorvane::server
