// Parsed source files through the symbol store, import resolution,
// go-to-definition and the full-text index, as the index writes them.
#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/index/resolver.hpp"
#include "quorvane/core/search/search_sync.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "symbol_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quorvane::core {
namespace {

using ::testing::ElementsAre;
using testing::ok;
using ::testing::UnorderedElementsAre;

// Takes source files through the whole chain, with the store in memory and the full-text index on
// disk. Both use the fixture's temporary directory as the project root.
class SearchPipelineTest : public testing::StoreTest {
protected:
    Store store = testing::rooted_memory_store(path_text(dir.path()));
    SearchIndex index = ok(SearchIndex::open(dir.path() / "fulltext"));

    // Parses and stores one project file; returns its file id.
    std::int64_t store_source(const std::string& relative, const std::string& content) {
        const auto path = dir.write(relative, content);
        const ParsedFile parsed =
            ok(parse_file(SourceRoot::open(dir.path()).value(), path, languages::language_registry()));
        const std::string stored = store.to_stored_path(path_text(path));
        // Has to be asked before upsert_file(), after which the path is always found. Import
        // resolution is told whether the file is new.
        const bool is_new = !ok(store.get_file(stored)).has_value();
        const auto id = ok(store.upsert_file(stored, parsed.language, parsed.language_version, parsed.hash,
                                             parsed.mtime, std::nullopt));
        // A file stored again must not keep rows of its earlier content, so its relations and
        // symbols go before the new ones are written.
        ok(delete_relations_of_file(store, id));
        ok(delete_symbols_of_file(store, id));
        // The relations are inserted with the ids the store gave the symbols, so the symbols have
        // to come first.
        const auto ids = ok(insert_symbols(store, id, parsed.symbols, parsed.parents));
        ok(insert_relations(store, parsed.relations, ids));
        ok(resolve_file_imports(store, FileImports{id, stored, is_new}));
        ok(write_search_documents(store, index, std::vector<SearchDocument>{search_document_for(stored, parsed)}));
        return id;
    }

    // Maps each import's target name to the file it was linked to; nullopt means that the import
    // is unresolved.
    std::map<std::string, std::optional<std::int64_t>> import_links(std::int64_t file_id) {
        std::map<std::string, std::optional<std::int64_t>> out;
        for (const auto& row : ok(relations_of_file(store, file_id))) {
            if (row.relation.kind == "imports") out[row.relation.target_name] = row.relation.target_file_id;
        }
        return out;
    }

    std::vector<std::string> hits(const std::string& query) {
        std::vector<std::string> out;
        // The index returns full paths, so the temporary root is cut off to compare with the
        // relative names used in the test.
        for (const auto& hit : ok(index.search(query, 10))) out.push_back(strip_project_root(hit.path, dir.path()));
        return out;
    }
};

TEST_F(SearchPipelineTest, ImportsLinkDefinitionsResolveAndDocumentsAreSearchable) {
    const auto app = store_source("src/app.js",
                                  "import { helper } from './util.js';\n"
                                  "import { other } from './util';\n"
                                  "export function main() {\n"
                                  "  return helper();\n"
                                  "}\n");
    const auto util = store_source("src/util.js", "export function helper() {\n  return 1;\n}\n");

    // app.js was stored before util.js existed, so a link here shows that storing util.js also
    // resolved the older import. The import without the extension stays unlinked.
    const auto links = import_links(app);
    ASSERT_EQ(links.size(), 2u);
    for (const auto& [target, file] : links) {
        if (target.find("util.js") != std::string::npos) {
            EXPECT_EQ(file, util) << target;
        } else {
            EXPECT_EQ(file, std::nullopt) << target;
        }
    }

    // main's call of helper was written before util.js existed; storing
    // util.js linked it.
    EXPECT_EQ(ok(definition_at(store, "src/app.js", 4, 9)), (DefinitionTarget{"helper", "function", "src/util.js", 1}));

    // util.js changes: helper moves down; main's call follows it.
    store_source("src/util.js", "export const one = 1;\n\nexport function helper() {\n  return one;\n}\n");
    EXPECT_EQ(ok(definition_at(store, "src/app.js", 4, 9)), (DefinitionTarget{"helper", "function", "src/util.js", 3}));
    const auto callers = ok(callers_of_name(store, "helper"));
    ASSERT_EQ(callers.size(), 1u);
    const auto helpers = ok(symbols_named(store, "helper"));
    ASSERT_EQ(helpers.size(), 1u);
    // Storing util.js again deleted the old helper and inserted a new one, so the call must point
    // to the new row's id.
    EXPECT_EQ(callers[0].relation.target_id, helpers[0].symbol.id);

    EXPECT_THAT(hits("helper"), UnorderedElementsAre("src/app.js", "src/util.js"));
    EXPECT_THAT(hits("symbol_names:main"), ElementsAre("src/app.js"));
    // The phrase occurs only in the second version of util.js, so this hit shows that its document
    // was replaced in the index.
    EXPECT_THAT(hits("\"return one\""), ElementsAre("src/util.js"));
}

}  // namespace
}  // namespace quorvane::core
