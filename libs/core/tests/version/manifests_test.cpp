/*
 * Checks how manifests are recognised, searched for a version, rewritten and found in a project
 * tree. The name, path and JSON scan checks work on plain strings, while the read, write and
 * discovery checks go through real files in a TempDir. Reading has three outcomes that the tests
 * keep apart: an error, a success holding nullopt when the file has no usable version of its own,
 * and the version text. Writing has no such middle way, so a file that reads as nullopt is refused
 * there.
 */
#include "quorvane/core/services/version/manifests.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::TempDir;

TEST(Manifests, KindsByLastComponent) {
    EXPECT_EQ(manifest_kind("sub/package.json"), ManifestKind::PackageJson);
    EXPECT_EQ(manifest_kind("packages/app/Cargo.toml"), ManifestKind::CargoToml);
    EXPECT_EQ(manifest_kind("pyproject.toml"), ManifestKind::Pyproject);
    EXPECT_EQ(manifest_kind("src-tauri/tauri.conf.json"), ManifestKind::TauriConf);
    EXPECT_EQ(manifest_kind("plugin.json"), ManifestKind::PluginJson);
    // Matching is case-sensitive, so a name that differs from a known one only in case has no
    // kind.
    EXPECT_FALSE(manifest_kind("Package.json"));
    EXPECT_FALSE(manifest_kind("cargo.toml"));
    EXPECT_EQ(manifest_kind_word(ManifestKind::TauriConf), "tauri-conf");

    TempDir dir;
    // The file exists and holds a good version, so the refusal below can only come from its name.
    dir.write("Package.json", R"({"version":"1.0.0"})");
    auto read = read_declared_version(dir.path(), "Package.json");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Error::Kind::Other);
    EXPECT_EQ(read.error().message, "Package.json: not a known manifest");
}

TEST(Manifests, PlainRelativePaths) {
    // Single dots are accepted as components, at the start as well as in the middle.
    for (const char* good : {"package.json", "./package.json", "app/package.json", "a/./b/Cargo.toml"}) {
        EXPECT_TRUE(is_plain_relative_path(good)) << good;
    }
    // No path is tidied up first: "a/../package.json" would end inside the root, yet its ".."
    // component is enough to refuse it. Backslashes, drive letters and doubled or trailing slashes
    // are refused too.
    for (const char* bad : {"", "/package.json", "app\\package.json", "C:/x/package.json", "app//package.json", "app/",
                            "../package.json", "a/../package.json"}) {
        EXPECT_FALSE(is_plain_relative_path(bad)) << bad;
    }
}

TEST(Manifests, JsonScanFindsOnlyTheTopLevelStringMember) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<const char*> version;
    };
    const Case cases[] = {
        {"plain", R"({"version":"1.2.3"})", "1.2.3"},
        {"value that reads version, nested member",
         R"({"name":"version","dependencies":{"version":"9.9.9"},"version":"1.2.3"})", "1.2.3"},
        {"nested in an array", R"({"list":[{"version":"9"}],"version":"2.0.0"})", "2.0.0"},
        {"spaces around the colon", "{ \"version\" \t:\n \"3.0.0\" }", "3.0.0"},
        {"escapes kept as written", R"({"version":"1.0.0-\"q\""})", R"(1.0.0-\"q\")"},
        {"a number is no version", R"({"version":1})", std::nullopt},
        {"no member", R"({"name":"x"})", std::nullopt},
        {"unterminated string", R"({"name":"x)", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string_view text = c.text;
        // The range is a start and an end offset, the end not included, and it leaves out the
        // quotes. For {"version":"1.2.3"} it is 12 and 17, so the substring takes 17 - 12 = 5
        // characters.
        const auto range = find_json_version(text);
        // This has to be an ASSERT: with a range but no expected version, the comparison below
        // would dereference an empty optional.
        ASSERT_EQ(range.has_value(), c.version.has_value()) << c.name;
        if (range) {
            EXPECT_EQ(text.substr(range->first, range->second - range->first), *c.version) << c.name;
        }
    }
}

TEST(Manifests, JsonRewriteChangesOnlyTheVersionCharacters) {
    TempDir dir;
    // The uneven spacing, the value "version" and the nested member are there to catch a rewrite
    // that formats the JSON anew or replaces the wrong text.
    const std::string before =
        "{\n  \"name\" : \"version\",\n  \"version\" :  \"1.2.3\",\n  \"x\": {\"version\": \"9\"}\n}";
    // Under the usual umask a new file gets a mode other than 0640, so a rewrite that replaces the
    // file without carrying its mode over fails the check below.
    const auto file = dir.write("package.json", before);
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(write_declared_version(dir.path(), "package.json", "1.3.0"));
    std::string expected = before;
    expected.replace(expected.find("1.2.3"), 5, "1.3.0");
    EXPECT_EQ(dir.read("package.json"), expected);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A numeric version reads as "none declared", but the rewrite needs a string to replace and so
    // returns an error.
    dir.write("plugin.json", R"({"version": 2})");
    EXPECT_EQ(read_declared_version(dir.path(), "plugin.json").value(), std::nullopt);
    auto refused = write_declared_version(dir.path(), "plugin.json", "1.0.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "plugin.json: has no top-level \"version\"");

    dir.write("tauri.conf.json", "{ not json");
    auto broken = read_declared_version(dir.path(), "tauri.conf.json");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Error::Kind::Parse);
    EXPECT_TRUE(broken.error().message.starts_with("tauri.conf.json: ")) << broken.error().message;
}

TEST(Manifests, TomlReadAndFormatKeepingRewrite) {
    struct Case {
        const char* name;
        const char* path;
        const char* before;
        // nullopt stands for a file that reads without error but declares no version itself.
        std::optional<const char*> declared;
        const char* after;  // with 2.5.0 written; empty: the rewrite is refused
    };
    // Single-quoted and triple-quoted versions come back in plain double quotes, while spacing and
    // comments around them stay. The inline table puts non-ASCII text before the version on the
    // same line: "ünï" is 3 characters but 5 bytes in UTF-8, so a character column used as a byte
    // offset would cut in the wrong place.
    const Case cases[] = {
        {"package with a comment", "Cargo.toml",
         "# top\n[package]\nname = \"x\"  # the name\nversion   =   \"0.1.0\"   # keep me\nedition = \"2021\"\n",
         "0.1.0",
         "# top\n[package]\nname = \"x\"  # the name\nversion   =   \"2.5.0\"   # keep me\nedition = \"2021\"\n"},
        {"workspace package", "Cargo.toml",
         "[workspace]\nmembers = [\"a\"]\n\n[workspace.package]\nversion = '2.0.0'\n", "2.0.0",
         "[workspace]\nmembers = [\"a\"]\n\n[workspace.package]\nversion = \"2.5.0\"\n"},
        {"member without its own version", "crates/a/Cargo.toml", "[package]\nname = \"a\"\nversion.workspace = true\n",
         std::nullopt, ""},
        {"dotted keys", "Cargo.toml", "package.name = \"ä€x\"\npackage.version = \"0.2.0\"\n", "0.2.0",
         "package.name = \"ä€x\"\npackage.version = \"2.5.0\"\n"},
        {"inline table after non-ASCII", "Cargo.toml", "package = { name = \"ünï\", version = \"1.0.0\" }\n", "1.0.0",
         "package = { name = \"ünï\", version = \"2.5.0\" }\n"},
        {"project wins over poetry", "pyproject.toml",
         "[project]\nversion = \"\"\"1.0.0\"\"\"\n[tool.poetry]\nversion = \"3.0.0\"\n", "1.0.0",
         "[project]\nversion = \"2.5.0\"\n[tool.poetry]\nversion = \"3.0.0\"\n"},
        {"poetry alone", "pyproject.toml", "[tool.poetry]\nname = \"p\"\nversion = '''0.3.0'''\n", "0.3.0",
         "[tool.poetry]\nname = \"p\"\nversion = \"2.5.0\"\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(c.path, c.before);
        auto declared = read_declared_version(dir.path(), c.path);
        ASSERT_TRUE(declared) << c.name << ": " << display(declared.error());
        // The read comes before the write, so it sees the text of the case and not 2.5.0.
        EXPECT_EQ(*declared, c.declared ? std::optional<std::string>(*c.declared) : std::nullopt) << c.name;
        auto written = write_declared_version(dir.path(), c.path, "2.5.0");
        if (std::string_view(c.after).empty()) {
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().message, std::string(c.path) + ": declares no version of its own");
            // A refused rewrite leaves the file exactly as it was.
            EXPECT_EQ(dir.read(c.path), c.before);
        } else {
            ASSERT_TRUE(written) << c.name << ": " << display(written.error());
            EXPECT_EQ(dir.read(c.path), c.after) << c.name;
        }
    }
}

TEST(Manifests, TomlThatDoesNotParseNamesTheFile) {
    TempDir dir;
    dir.write("Cargo.toml", "[package\nversion = 1\n");
    auto declared = read_declared_version(dir.path(), "Cargo.toml");
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error().kind, Error::Kind::Parse);
    EXPECT_TRUE(declared.error().message.starts_with("Cargo.toml: ")) << declared.error().message;
    // A file that is not there gives Io and not Parse, so callers can tell it from broken TOML.
    auto missing = read_declared_version(dir.path(), "sub/Cargo.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

TEST(Manifests, DiscoveryStaysNearTheRootAndSkipsBuildFolders) {
    TempDir dir;
    const std::string json = R"({"version":"1.0.0"})";
    // A file in the root counts as depth 1, which makes a/b/Cargo.toml depth 3, the deepest one
    // still found here.
    dir.write("package.json", json);
    dir.write("a/package.json", json);
    dir.write("a/b/Cargo.toml", "[package]\nversion = \"1.0.0\"\n");
    dir.write("a/b/c/package.json", json);  // depth 4
    // node_modules is skipped directly under the root and further down alike.
    dir.write("node_modules/x/package.json", json);
    dir.write("web/node_modules/package.json", json);
    dir.write("target/package.json", json);
    dir.write(".hidden/package.json", json);
    dir.write("ignored/package.json", json);
    // Folders named in an .ignore file are left out as well, with no git repository needed.
    dir.write(".ignore", "ignored/\n");
    // A known manifest without a version is not offered, though its neighbour in the same folder
    // is.
    dir.write("b/plugin.json", R"({"name":"no version"})");
    dir.write("b/tauri.conf.json", json);
    dir.write("Package.json", json);
    // Shallower files come first, and files of equal depth follow by path: a/package.json, then
    // b/tauri.conf.json, and a/b/Cargo.toml last.
    EXPECT_EQ(discover_version_files(dir.path()),
              (std::vector<std::string>{"package.json", "a/package.json", "b/tauri.conf.json", "a/b/Cargo.toml"}));
}

}  // namespace
}  // namespace quorvane::core
