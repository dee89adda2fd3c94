// The namesake lists read on the pool for a group's new files: what the
// writer takes into its kept lists is what it would read itself at that
// moment, whatever it wrote since the readers' snapshots; what cannot be
// brought in step is not taken.
#include "store/lists_ahead.hpp"

#include "store/stored_candidates.hpp"
#include "symbol_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::store_file;
using testing::sym;

testing::StoredFile c_file(Store& store, const std::string& path, const std::vector<ParsedSymbol>& symbols) {
    return store_file(store, path, symbols, {}, {}, std::string("c"));
}

// `helper` three times, `shared` twice, `alone` once; `fresh` nowhere yet.
void write_index(Store& store) {
    ok(store.set_metadata("project_root", "/p"));
    c_file(store, "/p/lib_a.c",
           {sym("helper", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Function, 3, 4),
            sym("alone", SymbolKind::Function, 5, 6)});
    c_file(store, "/p/lib_b.c", {sym("helper", SymbolKind::Function, 1, 2)});
    c_file(store, "/p/lib_c.c", {sym("helper", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Struct, 3, 4)});
}

const std::vector<std::string> kNames = {"helper", "shared", "alone", "fresh"};

std::vector<TargetCandidate> read_now(Store& store, const std::string& name) {
    std::unordered_map<std::string, std::vector<TargetCandidate>> read;
    ok(detail::read_candidate_lists(store, "WHERE s.name = ?1 ORDER BY s.id", name, read));
    return read[name];
}

class ListsAheadTest : public testing::StoreTest {};

TEST_F(ListsAheadTest, TakenAsTheWriterWouldReadThem) {
    struct Case {
        const char* what;
        std::function<void(Store&)> between;  // the group's writes before its lists are taken
        bool rolled_back;                     // a transaction of them taken back first
        bool taken;                           // the lists go into the kept ones
    };
    const auto exec = [](const char* sql) {
        return [sql](Store& store) { ASSERT_TRUE(store.connection().exec(sql)); };
    };
    const Case cases[] = {
        {"nothing written", [](Store&) {}, false, true},
        {"a namesake's file written",
         [](Store& store) {
             c_file(store, "/p/lib_d.c",
                    {sym("helper", SymbolKind::Function, 1, 2), sym("fresh", SymbolKind::Function, 3, 4)});
         },
         false, true},
        {"a namesake's file removed", [](Store& store) { ASSERT_TRUE(store.delete_file("/p/lib_b.c")); }, false, true},
        {"every namesake of a name removed", [](Store& store) { ASSERT_TRUE(store.delete_file("/p/lib_a.c")); }, false,
         true},
        {"a namesake's columns updated",
         exec("UPDATE symbols SET kind = 'struct', line_start = 9 WHERE name = 'alone'"), false, true},
        {"a file moved to another language", exec("UPDATE files SET language = 'cpp' WHERE path = '/p/lib_c.c'"), false,
         false},
        {"a write taken back",
         [](Store& store) { c_file(store, "/p/lib_d.c", {sym("helper", SymbolKind::Function, 1, 2)}); }, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store = open_index("index" + std::to_string(n++));
        write_index(store);
        // The writer has kept lists before (a list of a name not asked for).
        (void)read_now(store, "other");
        ASSERT_TRUE(store.candidate_cache().sync(store));
        detail::ListsAhead lists;
        ASSERT_TRUE(lists.start(store, kNames));
        EXPECT_TRUE(lists.pending());
        auto& conn = store.connection();
        ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
        c.between(store);
        if (c.rolled_back) {
            ASSERT_TRUE(conn.exec("ROLLBACK"));
            ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
        }
        ASSERT_TRUE(lists.take(store));
        EXPECT_FALSE(lists.pending());
        EXPECT_EQ(lists.taken(), c.taken ? kNames.size() : 0u);
        auto& cache = store.candidate_cache();
        ASSERT_TRUE(cache.sync(store));
        for (const std::string& name : kNames) {
            SCOPED_TRACE(name);
            const auto kept = cache.find(name);
            if (!c.taken) {
                EXPECT_EQ(kept, nullptr);
                continue;
            }
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(*kept, read_now(store, name));
        }
        // Kept in step with the writes after the take, as every kept list.
        c_file(store, "/p/lib_e.c", {sym("fresh", SymbolKind::Function, 1, 2)});
        ASSERT_TRUE(cache.sync(store));
        if (const auto kept = cache.find("fresh")) {
            EXPECT_EQ(*kept, read_now(store, "fresh"));
        }
        ASSERT_TRUE(conn.exec("COMMIT"));
    }
}

// Names the writer keeps already are not read again; nothing to read
// starts nothing.
TEST_F(ListsAheadTest, KeptNamesAreNotReadAgain) {
    Store store = open_index();
    write_index(store);
    (void)read_now(store, "helper");
    ASSERT_TRUE(store.candidate_cache().sync(store));
    {
        // The writer's own read into its kept lists.
        std::unordered_map<std::string, std::vector<TargetCandidate>> read;
        ok(detail::read_candidate_lists(store, "WHERE s.name = 'helper' ORDER BY s.id", std::nullopt, read));
        store.candidate_cache().put("helper", std::make_shared<std::vector<TargetCandidate>>(read["helper"]));
    }
    detail::ListsAhead lists;
    EXPECT_FALSE(lists.start(store, {"helper"}));
    EXPECT_FALSE(lists.pending());
    ASSERT_TRUE(lists.start(store, {"helper", "shared"}));
    ASSERT_TRUE(lists.take(store));
    EXPECT_EQ(lists.taken(), 1u);
}

}  // namespace
}  // namespace quorvane::core
