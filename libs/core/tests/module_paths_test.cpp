// Finding the file a module named in an import lives in, per language.
#include <gtest/gtest.h>

#include "quorvane/core/index/module_paths.hpp"

namespace quorvane::core {
namespace {

// Builds the project as a bare list of paths and ids; nothing is written to disk. Tests below
// expect certain ids, so a path inserted in the middle shifts the ids after it and breaks them.
ListedProjectFiles project() {
    std::vector<std::pair<std::string, std::int64_t>> files;
    std::int64_t id = 0;
    for (const char* path :
         {"flask/__init__.py", "flask/app.py", "flask/json/__init__.py", "flask/json/tag.py",
          "flask/sansio/scaffold.py", "flask/sansio/__init__.py", "src/tool/__init__.py", "src/tool/run.py",
          "lib/pkgs/click/__init__.py", "lib/pkgs/click/core.py", "setup.py", "web/util.js", "web/lib/index.ts",
          "web/app.tsx", "native/buffer.h", "native/buffer.c", "include/shapes.hpp", "third/zlib/zlib.h"}) {
        // Ids count from 1 in listing order: flask/__init__.py is 1, flask/app.py 2,
        // flask/json/__init__.py 3, native/buffer.h 15 and native/buffer.c 16.
        files.emplace_back(path, ++id);
    }
    return ListedProjectFiles(std::move(files));
}

struct ModuleCase {
    const char* language;
    const char* module;
    // Need not be in the listed project: "x.py" and "web/main.js" are not, and only their folder
    // matters to the lookup.
    const char* importing;
    const char* expected;  // "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModuleCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.language << " " << c.module << " from " << c.importing; }

// The parameterized cases register as "Cases/Modules", apart from the plain "Modules" suite
// further down, so a test filter has to name both.
class Modules : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(Modules, FindTheFileTheLanguageWould) {
    const ModuleCase& c = GetParam();
    auto files = project();
    const auto found = find_module_file(c.language, c.module, c.importing, files);
    // A missing result becomes the empty string, which lets one comparison cover both the found
    // and the not-found cases.
    EXPECT_EQ(found ? found->path : std::string(), c.expected);
}

// The first dot means the importing file's own folder and each further one climbs a level: "..app"
// in flask/json/tag.py reaches flask/app.py, while "..." in flask/app.py climbs above the root and
// finds nothing. Absolute "json" in flask/app.py finds nothing either, because flask is itself a
// package and its folder is no starting point; lib/pkgs has no __init__.py, so click is found
// there.
INSTANTIATE_TEST_SUITE_P(Cases, Modules,
                         ::testing::Values(
                             // Python: dots climb from the importing file's folder.
                             ModuleCase{"python", ".app", "flask/json/../ctx.py", "flask/app.py"},
                             ModuleCase{"python", ".", "flask/app.py", "flask/__init__.py"},
                             ModuleCase{"python", ".tag", "flask/json/__init__.py", "flask/json/tag.py"},
                             ModuleCase{"python", "..app", "flask/json/tag.py", "flask/app.py"},
                             ModuleCase{"python", ".sansio.scaffold", "flask/app.py", "flask/sansio/scaffold.py"},
                             ModuleCase{"python", "...", "flask/app.py", ""},
                             // Absolute: the root, src/, a folder holding the top of a package chain.
                             ModuleCase{"python", "flask.json", "tests/test_a.py", "flask/json/__init__.py"},
                             ModuleCase{"python", "setup", "flask/app.py", "setup.py"},
                             ModuleCase{"python", "tool.run", "x.py", "src/tool/run.py"},
                             ModuleCase{"python", "click.core", "x.py", "lib/pkgs/click/core.py"},
                             ModuleCase{"python", "json", "flask/app.py", ""},
                             ModuleCase{"python", "sansio", "flask/app.py", ""},
                             // JavaScript and TypeScript: relative paths with extensions and index files.
                             ModuleCase{"javascript", "./util", "web/main.js", "web/util.js"},
                             ModuleCase{"javascript", "./util.js", "web/main.js", "web/util.js"},
                             ModuleCase{"typescript", "./lib", "web/main.ts", "web/lib/index.ts"},
                             ModuleCase{"tsx", "../app", "web/x/y.tsx", "web/app.tsx"},
                             ModuleCase{"javascript", "react", "web/main.js", ""},
                             // C and C++: beside the file, under the root, then by the end of a path.
                             ModuleCase{"c", "buffer.h", "native/buffer.c", "native/buffer.h"},
                             ModuleCase{"cpp", "include/shapes.hpp", "native/x.cpp", "include/shapes.hpp"},
                             ModuleCase{"cpp", "shapes.hpp", "native/x.cpp", "include/shapes.hpp"},
                             ModuleCase{"c", "zlib.h", "native/buffer.c", "third/zlib/zlib.h"},
                             ModuleCase{"c", "stdio.h", "native/buffer.c", ""}));

TEST(Modules, SubmodulesAndCompanions) {
    auto files = project();
    // from flask import json: the package flask/json.
    const auto json = find_submodule_file("python", "flask", "json", "x.py", files);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->path, "flask/json/__init__.py");
    // from . import app: flask/app.py; from .app import App: no submodule.
    EXPECT_EQ(find_submodule_file("python", ".", "app", "flask/ctx.py", files)->path, "flask/app.py");
    // `.app` is the file flask/app.py, and App is a name inside it rather than a module of its
    // own.
    EXPECT_FALSE(find_submodule_file("python", ".app", "App", "flask/ctx.py", files));

    const std::vector<ImportBinding> python = {
        {"flask.json", "", "flask", 1}, {".", "app", "app", 2}, {".app", "App", "App", 3}, {"json", "", "json", 4}};
    const auto resolved = resolve_file_imports_of("python", python, "flask/ctx.py", files);
    // Four bindings give five imports because `import flask.json` yields two entries.
    ASSERT_EQ(resolved.size(), 5u);
    // import flask.json binds flask (the package) and is called as flask.json.
    EXPECT_EQ(resolved[0], (FileImport{"flask", "", "flask", 1, false, 1}));
    // Id 3 is flask/json/__init__.py; this entry binds no local name and is reached through the
    // dotted one.
    EXPECT_EQ(resolved[1], (FileImport{"", "", "flask.json", 3, false, 1}));
    // The flag is true because the imported name is itself a module file, flask/app.py.
    EXPECT_EQ(resolved[2], (FileImport{"app", "app", ".", 2, true, 2}));
    // Same file as above, but the flag is false: App is taken out of the module.
    EXPECT_EQ(resolved[3], (FileImport{"App", "App", ".app", 2, false, 3}));
    // A module that the project does not hold keeps its entry, with no file id.
    EXPECT_EQ(resolved[4], (FileImport{"json", "", "json", std::nullopt, false, 4}));

    // A header found in the project brings the source file beside it.
    const std::vector<ImportBinding> c = {{"buffer.h", "", "", 1}};
    const auto included = resolve_file_imports_of("c", c, "native/main.c", files);
    // One include gives two entries, the header first and then its source; the assertion guards
    // the indexing below.
    ASSERT_EQ(included.size(), 2u);
    EXPECT_EQ(included[0].module_file, std::optional<std::int64_t>(15));
    EXPECT_EQ(included[1].module_file, std::optional<std::int64_t>(16));
}

TEST(ListedProjectFiles, EndingWithMatchesWholeSegments) {
    ListedProjectFiles files({{"a/zlib.h", 1}, {"b/myzlib.h", 2}, {"zlib.h", 3}, {"c/d/zlib.h", 4}});
    const auto found = files.files_ending_with("zlib.h");
    // b/myzlib.h ends in the same characters but is left out, since its last segment is myzlib.h.
    ASSERT_EQ(found.size(), 3u);
    // Results come in path order, here ids 1, 4, 3, and a path equal to the whole ending counts as
    // a match.
    EXPECT_EQ(found[0].first, "a/zlib.h");
    EXPECT_EQ(found[1].first, "c/d/zlib.h");
    EXPECT_EQ(found[2].first, "zlib.h");
    EXPECT_EQ(files.file_at("b/myzlib.h"), std::optional<std::int64_t>(2));
    // file_at wants the full path, so a bare file name from a subfolder finds nothing.
    EXPECT_FALSE(files.file_at("myzlib.h"));
}

}  // namespace
}  // namespace quorvane::core
