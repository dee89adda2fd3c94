// Full-text documents that could not be written are written at the next chance.
#include "quorvane/core/search/search_sync.hpp"

#include "quorvane/base/hash.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/path.hpp"
#include "search/search_analysis.hpp"
#include "symbol_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ok;
using testing::sym;
using ::testing::UnorderedElementsAre;

// Three places can disagree here: the file on disk, its row in the store and its document in the
// index. Each test makes them disagree on purpose and then looks at what the sync calls do about
// it.
class SearchSyncTest : public testing::StoreTest {
protected:
    Store store = testing::rooted_memory_store(path_text(dir.path()));
    SearchIndex index = ok(SearchIndex::open(dir.path() / "fulltext"));

    // Writes the file on disk and stores it with its hash and symbols.
    std::string indexed_file(const std::string& name, const std::string& content,
                             const std::vector<std::string>& symbols) {
        const auto path = path_text(dir.write(name, content));
        // The hash is taken from the same content that was just written, so row and disk agree
        // until a test rewrites the file.
        const auto id = ok(store.upsert_file(path, std::string("rust"), 1, base::blake3_hex(content), 1, std::nullopt));
        std::vector<ParsedSymbol> parsed;
        for (const auto& name : symbols) parsed.push_back(sym(name, SymbolKind::Function, 1, 1));
        ok(insert_symbols(store, id, parsed, {}));
        return path;
    }

    // Moves the index's table away (or back), so that writes fail meanwhile.
    void break_index(bool broken) {
        // This is a second connection to the index's own database file; `index` keeps its
        // connection open throughout and meets the missing table at its next write.
        auto conn = base::Connection::open(dir.path() / "fulltext" / kSearchDatabaseName);
        ASSERT_TRUE(conn);
        // SQLite tokenizers belong to one connection, so this one needs its own registration
        // before it touches the table.
        ASSERT_TRUE(detail::register_tokenizer(conn->raw()));
        // A rename keeps the rows, so documents written before the break are still there once the
        // table is back.
        ASSERT_TRUE(conn->exec(broken ? "ALTER TABLE documents RENAME TO documents_away"
                                      : "ALTER TABLE documents_away RENAME TO documents"));
    }

    std::vector<std::string> hits(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& hit : ok(index.search(query, 10))) out.push_back(hit.path);
        return out;
    }
};

TEST_F(SearchSyncTest, DocumentOfAParsedFile) {
    ParsedFile file;
    file.content = "fn a() {}";
    file.language = "rust";
    file.symbols = {sym("a", SymbolKind::Function, 1, 1), sym("b", SymbolKind::Struct, 2, 2)};
    // Only the names of the symbols reach the document, joined by a space in their order in the
    // file; kinds and lines are dropped.
    EXPECT_EQ(search_document_for("/p/a.rs", file), (SearchDocument{"/p/a.rs", "fn a() {}", "rust", "a b"}));
}

TEST_F(SearchSyncTest, AFailedWriteIsRecordedAndWrittenAtTheNextChance) {
    const auto kept = indexed_file("kept.rs", "fn kept_body() {}", {"kept_symbol"});
    const auto changed = indexed_file("changed.rs", "fn old_body() {}", {"changed"});
    const auto removed = indexed_file("removed.rs", "fn removed_body() {}", {"removed"});
    // This document goes in before the break. Without it the later search for removed_body would
    // find nothing even if the flush had never deleted anything.
    ok(write_search_documents(store, index, std::vector<SearchDocument>{{removed, "removed_body", "rust", ""}}));

    break_index(true);
    const std::vector<SearchDocument> documents{{kept, "fn kept_body() {}", "rust", "kept_symbol"},
                                                {changed, "fn old_body() {}", "rust", "changed"}};
    const auto failed = write_search_documents(store, index, documents);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(CoreReason::Search));
    ASSERT_FALSE(delete_search_documents(store, index, std::vector<std::string>{removed}));
    // A failed delete is kept as a pending path just like a failed write: two writes and one
    // delete give three paths.
    EXPECT_THAT(ok(pending_document_paths(store)), UnorderedElementsAre(kept, changed, removed));

    // Meanwhile one file changes on disk and one leaves the index.
    dir.write("changed.rs", "fn new_body() {}");
    // The path stays pending although its row is gone, so the flush has to take the document out
    // instead of writing it.
    ok(store.delete_file(removed));
    break_index(false);

    // The count covers every pending path that was dealt with, not only documents written: kept is
    // written, removed is deleted, and changed is dropped from the list without a document.
    EXPECT_EQ(ok(flush_pending_documents(store, index)), 3u);
    EXPECT_THAT(ok(pending_document_paths(store)), IsEmpty());
    EXPECT_THAT(hits("kept_body"), ElementsAre(kept));
    EXPECT_THAT(hits("symbol_names:kept_symbol"), ElementsAre(kept));
    EXPECT_THAT(hits("removed_body"), IsEmpty());
    // A file that changed since it was stored waits for its next store.
    EXPECT_THAT(hits("old_body OR new_body"), IsEmpty());
    EXPECT_EQ(ok(flush_pending_documents(store, index)), 0u);
}

TEST_F(SearchSyncTest, TheNextWriteCarriesPendingDocumentsAlong) {
    const auto first = indexed_file("first.rs", "fn first_body() {}", {});
    const auto second = indexed_file("second.rs", "fn second_body() {}", {});
    break_index(true);
    // Only this failed call ever names first.rs. The later write passes second.rs alone, so a hit
    // for first_body must come from the pending list.
    ASSERT_FALSE(
        write_search_documents(store, index, std::vector<SearchDocument>{{first, "fn first_body() {}", "rust", ""}}));
    break_index(false);

    ok(write_search_documents(store, index, std::vector<SearchDocument>{{second, "fn second_body() {}", "rust", ""}}));
    EXPECT_THAT(hits("first_body"), ElementsAre(first));
    EXPECT_THAT(hits("second_body"), ElementsAre(second));
    EXPECT_THAT(ok(pending_document_paths(store)), IsEmpty());
}

}  // namespace
}  // namespace quorvane::core
