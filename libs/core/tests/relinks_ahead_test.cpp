// The relations a group of removed files left without a target, chosen on
// the pool over a reader's snapshot and written by the next transaction:
// the rows are those the writer's own choice at the group's end gives,
// whatever the writer did between.
#include "store/relinks_ahead.hpp"

#include "symbol_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::rel;
using testing::store_file;
using testing::sym;

// Every relation as (source file, line, name) -> the target's file and line, or "-".
using Targets = std::map<std::tuple<std::string, std::int64_t, std::string>, std::string>;

Targets targets_of(Store& store) {
    Targets out;
    auto stmt = store.connection().prepare_uncached(
        "SELECT f.path, r.line, r.target_name, COALESCE(tf.path || ':' || t.line_start, '-') FROM relations r\n"
        "JOIN symbols s ON s.id = r.source_id JOIN files f ON f.id = s.file_id\n"
        "LEFT JOIN symbols t ON t.id = r.target_id LEFT JOIN files tf ON tf.id = t.file_id");
    EXPECT_TRUE(stmt);
    while (true) {
        auto row = stmt->step();
        EXPECT_TRUE(row);
        if (!row || !*row) break;
        out[{stmt->column<std::string>(0), stmt->column<std::int64_t>(1), stmt->column<std::string>(2)}] =
            stmt->column<std::string>(3);
    }
    return out;
}

testing::StoredFile c_file(Store& store, const std::string& path, const std::vector<ParsedSymbol>& symbols,
                           const std::vector<ParsedRelation>& relations = {}) {
    return store_file(store, path, symbols, relations, {}, std::string("c"));
}

// The index both runs begin with: `helper` defined three times, `shared`
// twice, `alone` once (in the file the first group removes).
void write_index(Store& store) {
    ok(store.set_metadata("project_root", "/p"));
    c_file(store, "/p/lib_a.c",
           {sym("helper", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Function, 3, 4),
            sym("alone", SymbolKind::Function, 5, 6)});
    c_file(store, "/p/lib_b.c", {sym("helper", SymbolKind::Function, 1, 2)});
    c_file(store, "/p/lib_c.c", {sym("helper", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Function, 3, 4)});
    c_file(store, "/p/other.c", {sym("other", SymbolKind::Function, 1, 2)});
    for (const char* caller : {"/p/main.c", "/p/user.c"}) {
        c_file(store, caller, {sym("entry", SymbolKind::Function, 1, 9)},
               {rel(0, "helper", RelationKind::Calls, 2), rel(0, "shared", RelationKind::Calls, 3),
                rel(0, "alone", RelationKind::Calls, 4), rel(0, "other", RelationKind::Calls, 5)});
    }
}

class RelinksAheadTest : public testing::StoreTest {};

TEST_F(RelinksAheadTest, ChosenOnThePoolAsTheWriterChooses) {
    struct Case {
        const char* what;
        std::function<void(Store&)> between;  // the second group's writes before the choice is written
        bool rolled_back;                     // the second group's transaction is taken back
        bool written_ahead;                   // some target is written as the pool chose it
    };
    const auto remove = [](const char* path) { return [path](Store& store) { ASSERT_TRUE(store.delete_file(path)); }; };
    const Case cases[] = {
        {"another file removed", remove("/p/other.c"), false, true},
        {"the chosen target's file removed", remove("/p/lib_b.c"), false, true},
        {"every namesake left removed",
         [](Store& store) {
             ASSERT_TRUE(store.delete_file("/p/lib_b.c"));
             ASSERT_TRUE(store.delete_file("/p/lib_c.c"));
         },
         false, false},
        {"a caller's file removed", remove("/p/main.c"), false, true},
        {"a namesake written",
         [](Store& store) { c_file(store, "/p/lib_d.c", {sym("helper", SymbolKind::Function, 1, 2)}); }, false, false},
        {"the transaction taken back", remove("/p/lib_b.c"), true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Targets expected;
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "chosen on the pool" : "chosen by the writer");
            const std::string name = "index" + std::to_string(n++);
            Store store = open_index(name);
            write_index(store);
            detail::RelinksAhead relinks;
            auto& conn = store.connection();
            // The first group: the file of the first namesakes goes.
            ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
            store.hold_relinks();
            ASSERT_TRUE(store.delete_file("/p/lib_a.c"));
            std::vector<std::int64_t> held;
            if (ahead) {
                ASSERT_TRUE(relinks.can_start(store));
                held = store.take_held_relinks();
                ASSERT_FALSE(held.empty());
            } else {
                ASSERT_TRUE(store.relink_held_relations());
            }
            ASSERT_TRUE(conn.exec("COMMIT"));
            if (ahead) {
                ASSERT_TRUE(relinks.start(store, held));
            }
            // The second group.
            ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
            store.hold_relinks();
            c.between(store);
            ASSERT_TRUE(relinks.apply(store));
            EXPECT_EQ(relinks.written_ahead() > 0, ahead && c.written_ahead);
            ASSERT_TRUE(store.relink_held_relations());
            if (c.rolled_back) {
                ASSERT_TRUE(conn.exec("ROLLBACK"));
                ASSERT_TRUE(relinks.choose_unsettled(store));
            } else {
                ASSERT_TRUE(conn.exec("COMMIT"));
                relinks.settled();
            }
            EXPECT_FALSE(relinks.pending());
            const Targets got = targets_of(store);
            if (!ahead) {
                expected = got;
                EXPECT_EQ(got.at({"/p/user.c", 4, "alone"}), "-");
                EXPECT_NE(got.at({"/p/user.c", 2, "helper"}), "/p/lib_a.c:1");
            } else {
                EXPECT_EQ(got, expected);
            }
        }
    }
}

// A choice left running when nothing of the next group is written goes in
// with a transaction of its own.
TEST_F(RelinksAheadTest, WrittenAloneWhenNoTransactionFollows) {
    Store store = open_index();
    write_index(store);
    Store writer_only = open_index("plain");
    write_index(writer_only);
    detail::RelinksAhead relinks;
    ASSERT_TRUE(store.connection().exec("BEGIN IMMEDIATE"));
    store.hold_relinks();
    ASSERT_TRUE(store.delete_file("/p/lib_a.c"));
    ASSERT_TRUE(relinks.can_start(store));
    const auto held = store.take_held_relinks();
    ASSERT_TRUE(store.connection().exec("COMMIT"));
    ASSERT_TRUE(relinks.start(store, held));
    EXPECT_TRUE(relinks.pending());
    ASSERT_TRUE(relinks.apply_alone(store));
    EXPECT_FALSE(relinks.pending());
    EXPECT_GT(relinks.written_ahead(), 0u);
    ASSERT_TRUE(writer_only.delete_file("/p/lib_a.c"));
    EXPECT_EQ(targets_of(store), targets_of(writer_only));
}

}  // namespace
}  // namespace quorvane::core
