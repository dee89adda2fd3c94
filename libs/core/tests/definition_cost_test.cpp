// What a go-to-definition lookup reads: the relations of the file it is
// asked about, not every relation of the index. Counted in SQLite's virtual
// machine steps of the lookup's statements, which do not depend on the
// machine's speed.
#include "symbol_test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::rel;
using testing::store_file;
using testing::sym;

// The index of a caller and its callee, with `others` files of 300 unrelated
// calls each beside them (the files are looked up by their path, which reads
// every file row: few files keep that part small).
Store index_with(int others) {
    auto store = testing::rooted_memory_store("/p");
    store_file(store, "/p/src/callee.rs", {sym("callee", SymbolKind::Function, 1, 3)});
    store_file(store, "/p/src/caller.rs", {sym("caller", SymbolKind::Function, 1, 4)},
               {rel(0, "callee", RelationKind::Calls, 2, 4)});
    for (int i = 0; i < others; ++i) {
        const std::string name = "other_" + std::to_string(i);
        std::vector<ParsedRelation> calls;
        for (std::uint32_t line = 2; line < 302; ++line)
            calls.push_back(rel(0, "callee", RelationKind::Calls, line, 4));
        store_file(store, "/p/more/" + name + ".rs", {sym(name, SymbolKind::Function, 1, 302)}, calls);
    }
    return store;
}

// Every statement's steps since the last call, summed (and set back to 0).
long steps_taken(Store& store) {
    long steps = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(store.connection().raw(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(store.connection().raw(), stmt)) {
        steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    return steps;
}

long lookup_steps(Store& store) {
    // The first lookup prepares the statements; the second is counted.
    EXPECT_TRUE(ok(definition_at(store, "src/caller.rs", 2, 4)).has_value());
    (void)steps_taken(store);
    const auto found = ok(definition_at(store, "src/caller.rs", 2, 4));
    EXPECT_EQ(found ? found->name : std::string(), "callee");
    return steps_taken(store);
}

TEST(DefinitionCost, ALookupReadsTheFilesOwnRelationsNotTheWholeIndex) {
    auto small = index_with(0);
    auto large = index_with(10);  // 3,000 relations more, none in the file asked about
    const long alone = lookup_steps(small);
    const long beside = lookup_steps(large);
    EXPECT_LT(beside, 4 * alone + 1000) << "alone: " << alone << " steps, beside 3,000 relations: " << beside;
}

}  // namespace
}  // namespace quorvane::core
