// Import resolution.
#include "quorvane/core/index/resolver.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "symbol_test_support.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <map>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::rel;
using testing::store_file;
using testing::sym;

// A file whose one import symbol holds an import relation per target text.
testing::StoredFile importer(Store& store, const std::string& path, const std::vector<std::string>& targets) {
    std::vector<ParsedRelation> relations;
    for (const auto& target : targets) relations.push_back(rel(0, target, RelationKind::Imports, 1));
    return store_file(store, path, {sym("imports", SymbolKind::Import, 1, 1)}, relations, {},
                      std::string("javascript"));
}

// Import links point at files, not symbols, so a file without any symbols is enough as a target.
testing::StoredFile plain_file(Store& store, const std::string& path) {
    return store_file(store, path, {}, {}, {}, std::string("javascript"));
}

// target text -> linked file id (absent when unresolved)
std::map<std::string, std::optional<std::int64_t>> links(Store& store, std::int64_t file_id) {
    // Keyed by text, so two imports of the same text in one file would collapse into one entry.
    // Reading with at() throws for a text that was never stored, which keeps that apart from a
    // stored but unresolved import.
    std::map<std::string, std::optional<std::int64_t>> out;
    for (const auto& row : ok(relations_of_file(store, file_id)))
        out[row.relation.target_name] = row.relation.target_file_id;
    return out;
}

// The import text loses its outer spaces and quotes, is joined to the importing file's folder and
// normalized, and must then name a stored file in full. From /p/src/app.js the text
// "./lib/../util.js" becomes p/src/util.js. No extension is guessed, so "./util" stays open.
TEST(ResolveFileImports, LinksPathsRelativeToTheImportingFolderOnly) {
    auto store = testing::rooted_memory_store();
    const auto util = plain_file(store, "/p/src/util.js");
    const auto nested = plain_file(store, "/p/src/lib/x.js");
    // Stored so that "lib/y.js" has a file it would match under the root; without it, the
    // unresolved link would prove nothing.
    plain_file(store, "/p/lib/y.js");
    const auto app =
        importer(store, "/p/src/app.js",
                 {"./util.js", "./util", "\"./util.js\"", "'lib/x.js'", " ./lib/../util.js ", "lib/y.js", "react"});
    // Four of the seven texts resolve: three spellings of util.js and 'lib/x.js'.
    EXPECT_EQ(ok(resolve_file_imports(store, AllImports{})), 4);
    const auto linked = links(store, app.id);
    EXPECT_EQ(linked.at("./util.js"), util.id);
    EXPECT_EQ(linked.at("./util"), std::nullopt);
    EXPECT_EQ(linked.at("\"./util.js\""), util.id);
    EXPECT_EQ(linked.at("'lib/x.js'"), nested.id);
    EXPECT_EQ(linked.at(" ./lib/../util.js "), util.id);
    EXPECT_EQ(linked.at("lib/y.js"), std::nullopt);  // not looked for under the root
    EXPECT_EQ(linked.at("react"), std::nullopt);

    // Linked relations are not looked at again.
    EXPECT_EQ(ok(resolve_file_imports(store, AllImports{})), 0);
}

// Joined to /p/src, the four ".." remove src and p and the other two have nothing left to remove,
// so just "shared.js" remains. That is looked up as a path ending, and /p/a/shared.js comes before
// /p/b/shared.js in path order.
TEST(ResolveFileImports, ClimbingAboveTheRootMatchesTheFirstStoredSuffix) {
    auto store = testing::rooted_memory_store();
    const auto first = plain_file(store, "/p/a/shared.js");
    plain_file(store, "/p/b/shared.js");
    const auto app = importer(store, "/p/src/app.js", {"../../../../shared.js"});
    EXPECT_EQ(ok(resolve_file_imports(store, AllImports{})), 1);
    EXPECT_EQ(links(store, app.id).at("../../../../shared.js"), first.id);
}

// The flag in FileImports says that the file is new. A new file has its own imports resolved and
// is also offered to the open imports of other files.
TEST(ResolveFileImports, ANewFileLinksEarlierImportsThatNameIt) {
    auto store = testing::rooted_memory_store();
    const auto app = importer(store, "/p/src/app.js", {"./util.js", "./util"});
    const auto other = importer(store, "/p/src/other.js", {"./helpers.js"});
    // Nothing is stored under either name yet, so app.js keeps two open imports for the next step.
    EXPECT_EQ(ok(resolve_file_imports(store, FileImports{app.id, "/p/src/app.js", true})), 0);

    const auto util = plain_file(store, "/p/src/util.js");
    // util.js imports nothing itself, so the one link counted here is the one in app.js.
    EXPECT_EQ(ok(resolve_file_imports(store, FileImports{util.id, "/p/src/util.js", true})), 1);
    EXPECT_EQ(links(store, app.id).at("./util.js"), util.id);
    EXPECT_EQ(links(store, app.id).at("./util"), std::nullopt);
    EXPECT_EQ(links(store, other.id).at("./helpers.js"), std::nullopt);

    // A file that is not new only resolves its own imports.
    const auto helpers = plain_file(store, "/p/src/helpers.js");
    // other.js has been waiting for exactly this file, yet the count is 0 because the flag is
    // false. The link appears in the next call, when other.js resolves its own import.
    EXPECT_EQ(ok(resolve_file_imports(store, FileImports{helpers.id, "/p/src/helpers.js", false})), 0);
    EXPECT_EQ(ok(resolve_file_imports(store, FileImports{other.id, "/p/src/other.js", false})), 1);
}

// Deleting a file clears the links to it but keeps the import relations, which count as unresolved
// again. A file stored later at the same path can then pick them up under its own id.
TEST(ResolveFileImports, ADeletedTargetFreesTheLinkForTheFilesNewPlace) {
    auto store = testing::rooted_memory_store();
    plain_file(store, "/p/src/util.js");
    const auto app = importer(store, "/p/src/app.js", {"./util.js"});
    EXPECT_EQ(ok(resolve_file_imports(store, AllImports{})), 1);
    ok(store.delete_file("/p/src/util.js"));
    EXPECT_EQ(links(store, app.id).at("./util.js"), std::nullopt);
    const auto again = plain_file(store, "/p/src/util.js");
    EXPECT_EQ(ok(resolve_file_imports(store, FileImports{again.id, "/p/src/util.js", true})), 1);
    EXPECT_EQ(links(store, app.id).at("./util.js"), again.id);
}

TEST(ResolveFileImports, AFileAddedInATransactionThatRolledBackIsNoTarget) {
    auto store = testing::rooted_memory_store();
    const auto app = importer(store, "/p/src/app.js", {"./util.js"});
    {
        // The scope is never committed, so leaving the block takes back both the new file and the
        // link to it.
        auto scope = ok(detail::WriteScope::begin(store.connection()));
        const auto util = plain_file(store, "/p/src/util.js");
        // The paths read inside the transaction hold the new file...
        EXPECT_EQ(ok(resolve_file_imports(store, FileImports{util.id, "/p/src/util.js", true})), 1);
    }  // ...which goes again with the rollback.
    EXPECT_EQ(links(store, app.id).at("./util.js"), std::nullopt);
    // A path list remembered from inside the transaction would still hold util.js and give 1 here,
    // with a link to a file that is gone.
    EXPECT_EQ(ok(resolve_file_imports(store, AllImports{})), 0);
}

// Import lookups name the first stored path, in path order, that is the text
// or ends in '/' and the text: checked against that rule itself on paths that
// share names, suffixes and prefixes.
TEST(ImportPaths, FindsTheFirstPathInPathOrderThatEndsInTheText) {
    std::vector<std::pair<std::string, std::int64_t>> files = {
        {"/p/a/b/x.h", 1}, {"/p/a/x.h", 2}, {"/p/ax.h", 3}, {"/p/b/a/x.h", 4}, {"/p/x.h", 5},
        {"/p/x.hh", 6},    {"/q/a/x.h", 7}, {"x.h", 8},     {"/p/a/b/y.c", 9},
    };
    // Both sides depend on this order: the loop in rule returns its first hit, which is the first
    // in path order only when the list is sorted.
    std::sort(files.begin(), files.end());
    const detail::ImportPaths paths(files);
    // The key must match whole trailing components, so "x.h" does not match /p/ax.h. An exact
    // match has no priority: "x.h" gives id 1, because /p/a/b/x.h sorts before the stored path
    // "x.h".
    const auto rule = [&](const std::string& key) -> std::optional<std::int64_t> {
        for (const auto& [path, id] : files) {
            if (path == key || (path.size() > key.size() && path.ends_with("/" + key))) return id;
        }
        return std::nullopt;
    };
    // "h" and ".h" end many of these paths but never directly after a slash, so they find nothing;
    // the empty key finds nothing either.
    for (const std::string key : {"x.h", "a/x.h", "b/x.h", "p/a/x.h", "/p/a/x.h", "p/x.h", "ax.h", "h", "", "y.c",
                                  "a/b/y.c", "q/a/x.h", "p/b/a/x.h", "z.h", "x.hh", ".h"}) {
        EXPECT_EQ(paths.find(key), rule(key)) << key;
    }
}

// Paths kept across files added and removed answer as a list read anew:
// a removed best match gives way to the next, an id given again to a new
// file names that file, a file added and removed again is gone.
TEST(ImportPaths, KeptAcrossAddedAndRemovedFilesAnswerAsAListReadAnew) {
    using Files = std::vector<std::pair<std::string, std::int64_t>>;
    Files files = {{"/p/a/x.h", 1}, {"/p/b/x.h", 2}, {"/p/c/y.h", 3}, {"/p/x.h", 4}, {"/p/z.h", 5}};
    std::sort(files.begin(), files.end());
    auto paths = std::make_shared<const detail::ImportPaths>(files);
    struct Step {
        const char* what;
        Files added;
        std::vector<std::int64_t> removed;
    };
    // The steps build on one another. After the first, "x.h" means /p/b/x.h; the second puts
    // /p/0/x.h before it; the third takes that away again. The fourth leaves /p/d/y.h as the only
    // y.h, and the last removes the two x.h files that remain.
    const Step steps[] = {
        {"the best x.h removed", {}, {1}},
        {"a file added before the base's best", {{"/p/0/x.h", 6}}, {}},
        {"the added file removed and the highest id given again", {{"/p/c/z.h", 6}}, {6}},
        {"a base file and an added one removed together", {{"/p/d/y.h", 7}}, {3, 6}},
        {"every x.h gone", {}, {2, 4}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Removals come before additions. The third step names id 6 in both lists: the old
        // /p/0/x.h goes and /p/c/z.h takes over the id, and the other order would delete the new
        // file as well.
        std::erase_if(files, [&](const auto& entry) {
            return std::find(step.removed.begin(), step.removed.end(), entry.second) != step.removed.end();
        });
        files.insert(files.end(), step.added.begin(), step.added.end());
        std::sort(files.begin(), files.end());
        // Each result becomes the base of the next step, so changes pile up over several layers,
        // while the fresh list is built from the full set of files and serves as the reference.
        auto layered = detail::ImportPaths::with_changes(paths, step.added, step.removed);
        ASSERT_TRUE(layered);
        const detail::ImportPaths fresh(files);
        for (const std::string key : {"x.h", "a/x.h", "b/x.h", "y.h", "c/y.h", "z.h", "c/z.h", "0/x.h", "d/y.h"}) {
            EXPECT_EQ(layered->find(key), fresh.find(key)) << key;
        }
        paths = layered;
    }
}

// A true answer means that the text is worth a lookup, not that it names a file: "@scope/pkg"
// passes because of its slash. Without a slash, a dot needs text on both sides, so ".env" and
// "readme." fail. Whitespace, a leading "//" and http or https URLs rule a text out.
TEST(LooksLikeFileImport, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"./util.js", true},
        {"../lib/x.ts", true},
        {"styles/main.css", true},
        {"main.py", true},
        {"react", false},
        {"#include", false},
        {".env", false},
        {"readme.", false},
        {"a b/c", false},
        {"", false},
        {"http://x.org/a.js", false},
        {"https://x.org/a.js", false},
        {"//cdn/x.js", false},
        {"http://", false},
        {"@scope/pkg", true},
    };
    for (const auto& [spec, expected] : cases) EXPECT_EQ(looks_like_file_import(spec), expected) << spec;
}

// The result has neither a leading nor a trailing slash, so an absolute and a relative input can
// give the same text. A ".." with nothing left to remove is dropped, not reported: "../../x"
// becomes "x", and "a/../.." ends up empty.
TEST(NormalizeSlashPath, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/p/src/./util.js", "p/src/util.js"},
        {"a/b/../c", "a/c"},
        {"../../x", "x"},
        {"a//b/", "a/b"},
        {"", ""},
        {"a/../..", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_slash_path(path), expected) << path;
}

}  // namespace
}  // namespace quorvane::core
