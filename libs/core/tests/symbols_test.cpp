// Symbol and relation records: writes, reads and go-to-definition.
#include "quorvane/core/store/symbols.hpp"

#include "store/stored_candidates.hpp"
#include "store/waiting_relations.hpp"
#include "symbol_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quorvane::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ok;
using testing::rel;
using testing::store_file;
using testing::sym;

// Keeps the order of the rows, so a comparison with `ElementsAre` checks the sorting as well as
// the matches.
std::vector<std::string> names(const std::vector<SymbolWithPath>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.symbol.name);
    return out;
}

// A table name cannot be a bound SQL parameter, so it is joined into the text; pass literals here.
std::int64_t count_rows(Store& store, const char* table) {
    auto stmt = store.connection().prepare_uncached(std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_TRUE(stmt && stmt->step());
    return stmt->column<std::int64_t>(0);
}

// The file row exists, so the zero count comes from the empty list. Both writes must report
// success for empty input, not an error.
TEST(SymbolWrites, EmptyListsWriteNothing) {
    auto store = testing::rooted_memory_store();
    const auto file = ok(store.upsert_file("/p/a.rs", std::string("rust"), 1, "h", 1, std::nullopt));
    EXPECT_THAT(ok(insert_symbols(store, file, {}, {})), IsEmpty());
    ok(insert_relations(store, {}, {}));
    EXPECT_EQ(count_rows(store, "symbols"), 0);
}

// SQLite refuses a BEGIN inside an open transaction, and a COMMIT of their own would make the rows
// permanent. The writes must therefore do neither when the caller has already begun one.
TEST(SymbolWrites, WritesJoinTheCallersTransaction) {
    auto store = testing::rooted_memory_store();
    const auto file = ok(store.upsert_file("/p/a.rs", std::string("rust"), 1, "h", 1, std::nullopt));
    {
        auto tx = base::Transaction::begin(store.connection());
        ASSERT_TRUE(tx);
        const std::vector<ParsedSymbol> symbols{sym("a", SymbolKind::Function, 1, 2)};
        const auto ids = ok(insert_symbols(store, file, symbols, {}));
        // The symbol calls itself, so one stored symbol is enough to give the relation both a
        // source and a target.
        ok(insert_relations(store, std::vector<ParsedRelation>{rel(0, "a", RelationKind::Calls, 1)}, ids));
        // Still being inside the transaction after both writes shows that neither of them ended
        // it.
        EXPECT_TRUE(store.in_transaction());
        ASSERT_TRUE(tx->rollback());
    }
    // The rollback must take both tables back to empty; a row left here would have been committed
    // too early.
    EXPECT_EQ(count_rows(store, "symbols"), 0);
    EXPECT_EQ(count_rows(store, "relations"), 0);
}

// A link is a pair of list indexes, child then parent. `{0, 1}` names a parent that stands later
// in the list, so its row id is not known yet if rows are written strictly in list order.
TEST(SymbolWrites, ParentLinksSetNewIdsAlsoForLaterParents) {
    auto store = testing::rooted_memory_store();
    // The child (index 0) comes before its parent (index 1); index 2 has none.
    const auto file = store_file(store, "/p/a.rs",
                                 {sym("method", SymbolKind::Function, 3, 4), sym("Widget", SymbolKind::Class, 1, 10),
                                  sym("free", SymbolKind::Function, 12, 14)},
                                 {}, {{0, 1}, {1, std::nullopt}, {2, std::nullopt}});
    const auto rows = ok(symbols_of_file(store, file.id));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].symbol.name, "Widget");
    EXPECT_EQ(rows[0].symbol.parent_id, std::nullopt);
    EXPECT_EQ(rows[1].symbol.parent_id, file.symbol_ids[1]);
    EXPECT_EQ(rows[2].symbol.parent_id, std::nullopt);
    EXPECT_EQ(rows[1].path, "/p/a.rs");
}

// The list holds one symbol, so 0 is the one valid index and parent 5 points past it. The call
// must fail as a whole: the symbol itself is valid, yet it must not stay behind without its
// parent.
TEST(SymbolWrites, ParentLinkOutsideTheListIsRefusedAndWritesNothing) {
    auto store = testing::rooted_memory_store();
    const auto file = ok(store.upsert_file("/p/a.rs", std::string("rust"), 1, "h", 1, std::nullopt));
    const std::vector<ParsedSymbol> symbols{sym("a", SymbolKind::Function, 1, 2)};
    const std::vector<ParentLink> parents{{0, 5}};
    EXPECT_FALSE(insert_symbols(store, file, symbols, parents));
    EXPECT_EQ(count_rows(store, "symbols"), 0);
}

TEST(SymbolWrites, DisplayIsStoredAsJsonAndUnreadableTextReadsAsAbsent) {
    auto store = testing::rooted_memory_store();
    // One symbol with a display and one without, so that a value that survives the round trip and
    // one that was never set are both read back.
    auto with_display = sym("shown", SymbolKind::Function, 1, 2);
    with_display.display = SymbolDisplay{"fn shown()", {"pub"}, {}};
    const auto file = store_file(store, "/p/a.rs", {with_display, sym("plain", SymbolKind::Function, 3, 4)});

    auto rows = ok(symbols_of_file(store, file.id));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].symbol.display, with_display.display);
    EXPECT_EQ(rows[1].symbol.display, std::nullopt);

    // The new text is valid JSON but not the shape of a display. It replaces the column in both
    // rows.
    ASSERT_TRUE(store.connection().exec("UPDATE symbols SET display = '{\"not\": 1}'"));
    rows = ok(symbols_of_file(store, file.id));
    EXPECT_EQ(rows[0].symbol.display, std::nullopt);
    // A bad display costs just that field. The rest of the row must still be read, and the read as
    // a whole must succeed.
    EXPECT_EQ(rows[0].symbol.signature, "shown");
}

// Of the four relations of app.rs two are dropped: the one with no source, and the one with source
// index 1, since the list holds a single symbol at index 0. The call to `missing` is kept, because
// an unknown target is no reason to drop a relation.
TEST(RelationWrites, TargetsResolveByNameAcrossFilesAndUnusableSourcesAreSkipped) {
    auto store = testing::rooted_memory_store();
    const auto lib = store_file(store, "/p/lib.rs",
                                {sym("shared", SymbolKind::Function, 1, 2), sym("shared", SymbolKind::Struct, 5, 6)});
    const auto app =
        store_file(store, "/p/app.rs", {sym("main", SymbolKind::Function, 1, 9)},
                   {rel(0, "shared", RelationKind::Calls, 2, 4), rel(0, "missing", RelationKind::Calls, 3),
                    rel(std::nullopt, "shared", RelationKind::Calls, 4), rel(1, "shared", RelationKind::Calls, 5)});
    const auto rows = ok(relations_of_file(store, app.id));
    ASSERT_EQ(rows.size(), 2u);
    // Both symbols named `shared` are accepted, so this test does not fix which namesake wins.
    EXPECT_TRUE(rows[0].relation.target_id == lib.symbol_ids[0] || rows[0].relation.target_id == lib.symbol_ids[1]);
    EXPECT_EQ(rows[0].relation.col, 4);
    EXPECT_EQ(rows[0].source_name, "main");
    EXPECT_EQ(rows[0].source_path, "/p/app.rs");
    // An unresolved relation keeps the name as text with null target ids, which lets a later write
    // link it.
    EXPECT_EQ(rows[1].relation.target_id, std::nullopt);
    EXPECT_EQ(rows[1].relation.target_name, "missing");
    EXPECT_EQ(rows[1].relation.target_file_id, std::nullopt);
}

// Storing util.rs again deletes the symbols its callers point at. With foreign keys off, SQLite
// runs no action of its own on those references, so the store has to clear or move them itself.
// Both settings must end with the same links.
TEST(RelationWrites, RestoringACalledFileKeepsItsCallersPointingAtTheNewSymbols) {
    for (const bool foreign_keys : {true, false}) {
        SCOPED_TRACE(foreign_keys ? "foreign keys on" : "foreign keys off (bulk build)");
        auto store = testing::rooted_memory_store();
        if (!foreign_keys) {
            ASSERT_TRUE(store.connection().exec("PRAGMA foreign_keys = OFF"));
        }
        store_file(store, "/p/util.rs",
                   {sym("helper", SymbolKind::Function, 1, 3), sym("gone", SymbolKind::Function, 5, 6)});
        const auto caller =
            store_file(store, "/p/main.rs", {sym("main", SymbolKind::Function, 1, 5)},
                       {rel(0, "helper", RelationKind::Calls, 2), rel(0, "gone", RelationKind::Calls, 3)});

        // The called file is stored again: `helper` moves and `gone` is removed.
        const auto util = store_file(
            store, "/p/util.rs", {sym("intro", SymbolKind::Function, 1, 2), sym("helper", SymbolKind::Function, 4, 8)});
        const auto rows = ok(relations_of_file(store, caller.id));
        ASSERT_EQ(rows.size(), 2u);
        // `helper` is now the second symbol in the list, after `intro`, so the caller must point
        // at index 1 of the new ids. `gone` has no successor and falls back to its bare name.
        EXPECT_EQ(rows[0].relation.target_id, util.symbol_ids[1]);
        EXPECT_EQ(rows[1].relation.target_id, std::nullopt);
        EXPECT_EQ(rows[1].relation.target_name, "gone");

        const auto target = ok(definition_at(store, "main.rs", 2, 0));
        ASSERT_TRUE(target);
        EXPECT_EQ(*target, (DefinitionTarget{"helper", "function", "util.rs", 4}));
    }
}

// The relation belongs to the calling file, so removing the called one must leave the row in
// place. Its target becomes null while the name stays, and that name is what the later write finds
// it by.
TEST(RelationWrites, DeletingACalledFileKeepsItsCallersRelationsWithoutTarget) {
    auto store = testing::rooted_memory_store();
    store_file(store, "/p/util.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    const auto caller = store_file(store, "/p/main.rs", {sym("main", SymbolKind::Function, 1, 5)},
                                   {rel(0, "helper", RelationKind::Calls, 2)});
    ASSERT_TRUE(store.delete_file("/p/util.rs"));

    const auto rows = ok(relations_of_file(store, caller.id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].relation.target_id, std::nullopt);
    EXPECT_EQ(rows[0].relation.target_name, "helper");

    // Storing the file again links the caller once more.
    const auto util = store_file(store, "/p/util.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    EXPECT_EQ(ok(relations_of_file(store, caller.id))[0].relation.target_id, util.symbol_ids[0]);
}

// The namesake lists kept from one write to the next lose a removed file's
// symbols with it (the rows its cascade deletes): the callers take the
// namesakes left, and never a symbol that went.
TEST(RelationWrites, DeletedFilesLeaveTheirCallersTheNamesakesLeft) {
    // Three files define `helper`, stored in the order a, b, c. Removing them one at a time shows
    // which namesake the caller falls back to.
    auto store = testing::rooted_memory_store();
    store_file(store, "/p/a.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    const auto b = store_file(store, "/p/b.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    const auto c = store_file(store, "/p/c.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    const auto caller = store_file(store, "/p/main.rs", {sym("main", SymbolKind::Function, 1, 5)},
                                   {rel(0, "helper", RelationKind::Calls, 2)});
    // Reads the relation from the store on each call, so every check sees the state after the
    // latest write. `at(0)` throws if the caller's relation has been lost, where `[0]` would be
    // undefined.
    const auto target = [&] { return ok(relations_of_file(store, caller.id)).at(0).relation.target_id; };
    ASSERT_TRUE(store.delete_file("/p/a.rs"));
    // With a.rs gone, b.rs and c.rs both still offer `helper`; the one stored earlier is taken.
    EXPECT_EQ(target(), b.symbol_ids[0]);
    ASSERT_TRUE(store.delete_file("/p/b.rs"));
    EXPECT_EQ(target(), c.symbol_ids[0]);
    // A file stored again after a removal is a candidate as any other.
    const auto again = store_file(store, "/p/b.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    ASSERT_TRUE(store.delete_file("/p/c.rs"));
    // c.rs has gone, so the one candidate is the symbol b.rs got when stored again, not the id it
    // had before its removal.
    EXPECT_EQ(target(), again.symbol_ids[0]);
    ASSERT_TRUE(store.delete_file("/p/b.rs"));
    // No namesake is left, so the relation waits without a target; it must not keep the last id it
    // had.
    EXPECT_EQ(target(), std::nullopt);
}

// The files' languages the namesake lists are read with follow every file
// row the connection writes, removes or takes back, as the join with
// `files` they stand for would.
TEST(FileLanguagesKept, FollowTheFileRowsAsTheyAre) {
    auto store = testing::rooted_memory_store();
    // A reference to the store's own cache, used through all steps. What is tested is that this
    // one object follows the writes, not that a new one reads correctly.
    auto& languages = store.candidate_cache().languages();
    // Brings the cache in step before looking up, so each answer reflects the rows at that moment.
    // A missing file gives nullopt, while a file stored without a language gives an empty string;
    // the steps below rely on the difference.
    const auto language_of = [&](std::int64_t file_id) -> std::optional<std::string> {
        EXPECT_TRUE(languages.sync(store, true));
        const std::string* found = languages.find(file_id);
        return found ? std::optional<std::string>(*found) : std::nullopt;
    };
    const auto a = store_file(store, "/p/a.rs", {sym("helper", SymbolKind::Function, 1, 3)});
    EXPECT_EQ(language_of(a.id), "rust");
    // Steps run in order on the same store, so each expected language depends on the steps before
    // it. The writes capture local variables by reference and must run within this test.
    struct Step {
        const char* what;
        std::function<void()> write;
        std::optional<std::string> a;  // a.rs's language after the step
    };
    // Empty until the step that adds b.c. From then on its language is checked after each step as
    // well, so a change to a.rs that disturbs another file's entry shows up.
    std::optional<std::int64_t> b;
    const Step steps[] = {
        {"written again in another language", [&] { store_file(store, "/p/a.rs", {}, {}, {}, "python"); }, "python"},
        {"written without a language", [&] { store_file(store, "/p/a.rs", {}, {}, {}, std::nullopt); }, ""},
        {"another file added", [&] { b = store_file(store, "/p/b.c", {}, {}, {}, "c").id; }, ""},
        {"a write taken back",
         [&] {
             // The cache reads "go" while the transaction is open, then the rollback takes that
             // row back. The cache must drop what it learned inside and return to the empty
             // language of the second step; keeping "go" would choose targets by a language the
             // file does not have.
             ASSERT_TRUE(store.connection().exec("BEGIN"));
             store_file(store, "/p/a.rs", {}, {}, {}, "go");
             EXPECT_EQ(language_of(a.id), "go");  // read inside the transaction
             ASSERT_TRUE(store.connection().exec("ROLLBACK"));
         },
         ""},
        {"removed", [&] { ASSERT_TRUE(store.delete_file("/p/a.rs")); }, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        EXPECT_EQ(language_of(a.id), step.a);
        // b.c is never written again, so "c" must hold through the rollback and the removal of
        // a.rs.
        if (b) {
            EXPECT_EQ(language_of(*b), "c");
        }
    }
}

// The relations that wait for a name are found by asking the name's index
// until that has cost about a read of them all, then from the ids read and
// kept in step with every write: both ways link the same relations, through
// targets that go and come back and rows whose ids are given again.
TEST(RelationWrites, CallsWaitingForANameAreLinkedWhetherAskedOrKept) {
    // The same writes run twice, once for each way of finding waiting relations. The expected
    // targets do not depend on `kept`, which is how the two ways are shown to agree.
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "every waiting id read at the first names" : "each name asked of the index");
        auto store = testing::rooted_memory_store();
        // A limit of 0 switches to the ids at once. It is set before the first write, so every
        // name below is answered that way.
        if (kept) detail::waiting_relations(store).read_all_after(0);
        const auto targets = [&](std::int64_t file_id) {
            std::vector<std::optional<std::int64_t>> out;
            for (const auto& row : ok(relations_of_file(store, file_id))) out.push_back(row.relation.target_id);
            return out;
        };
        const auto caller =
            store_file(store, "/p/main.rs", {sym("main", SymbolKind::Function, 1, 9)},
                       {rel(0, "helper", RelationKind::Calls, 2), rel(0, "second", RelationKind::Calls, 3),
                        rel(0, "nowhere", RelationKind::Calls, 4)});
        // No file defines the three names yet, so all three relations wait.
        EXPECT_THAT(targets(caller.id), ElementsAre(std::nullopt, std::nullopt, std::nullopt));

        const auto util = store_file(store, "/p/util.rs", {sym("helper", SymbolKind::Function, 1, 3)});
        // Only the relation naming `helper` is linked; the others keep waiting.
        EXPECT_THAT(targets(caller.id), ElementsAre(util.symbol_ids[0], std::nullopt, std::nullopt));
        const auto extra = store_file(store, "/p/extra.rs", {sym("second", SymbolKind::Function, 1, 3)});
        EXPECT_THAT(targets(caller.id), ElementsAre(util.symbol_ids[0], extra.symbol_ids[0], std::nullopt));

        // `helper` goes: its caller waits again and is linked by the next file that has it.
        store_file(store, "/p/util.rs", {sym("other", SymbolKind::Function, 1, 3)});
        // The link to `second` must survive, since extra.rs was not touched.
        EXPECT_THAT(targets(caller.id), ElementsAre(std::nullopt, extra.symbol_ids[0], std::nullopt));
        const auto moved = store_file(store, "/p/moved.rs", {sym("helper", SymbolKind::Function, 1, 3)});
        EXPECT_THAT(targets(caller.id), ElementsAre(moved.symbol_ids[0], extra.symbol_ids[0], std::nullopt));

        // The caller written again (its rows' ids given again) waits for other names.
        const auto again =
            store_file(store, "/p/main.rs", {sym("main", SymbolKind::Function, 1, 9)},
                       {rel(0, "later", RelationKind::Calls, 2), rel(0, "nowhere", RelationKind::Calls, 3)});
        // The old relations for `helper` and `second` are gone, so neither stored definition may
        // link the new rows.
        EXPECT_THAT(targets(again.id), ElementsAre(std::nullopt, std::nullopt));
        store_file(store, "/p/other.rs", {sym("helper", SymbolKind::Function, 1, 3)});
        // This is the risk in reusing row ids: an id still remembered as waiting for `helper` may
        // now belong to the row for `later`. Linking by the stale note would point `later` at
        // `helper`, so both must stay empty.
        EXPECT_THAT(targets(again.id), ElementsAre(std::nullopt, std::nullopt));
        const auto later = store_file(store, "/p/later.rs", {sym("later", SymbolKind::Function, 1, 3)});
        // The same rows do link once their own name appears, so they were kept under the right
        // names.
        EXPECT_THAT(targets(again.id), ElementsAre(later.symbol_ids[0], std::nullopt));
    }
}

// The waiting relations read ahead on a reader are kept by the writer with
// the rows written since its ticket read again; a read an earlier ticket
// asked for is refused. Either way every call links as it would have.
class WaitingReadAhead : public testing::StoreTest {};

// The order is: the writer gives a ticket, a second connection reads the waiting relations, and
// the writer then takes the result over. The flags place writes before or after the read. The
// index is a named file because the reader opens it by path, which a store in memory does not
// offer.
TEST_F(WaitingReadAhead, KeptWithTheRowsWrittenSinceItsTicket) {
    // The flags are in the order in which their actions run. `kept` is the expected answer of the
    // takeover, not an action.
    struct Case {
        const char* what;
        bool caller_between;      // rows written after the ticket, before the read
        bool definition_between;  // then a write that brings the ids in step
        bool caller_after_read;   // rows the reader did not see, written before they are kept
        bool definition_after;    // then a write that brings the ids in step
        bool second_ticket;       // another read ahead asked for meanwhile
        bool kept;
    };
    // Each write is tried alone and in combination, on either side of the read. The last case
    // repeats the fourth with a second ticket added, so the refusal there can come from nothing
    // else.
    const Case cases[] = {
        {"nothing written between", false, false, false, false, false, true},
        {"a caller written before the read", true, false, false, false, false, true},
        {"a caller written after the read", false, false, true, false, false, true},
        {"a caller and a definition written before the read", true, true, false, false, false, true},
        {"a caller and a definition written after the read", false, false, true, true, false, true},
        {"callers and definitions before and after the read", true, true, true, true, false, true},
        {"another ticket given out before the read is kept", true, true, false, false, true, false},
    };
    // Gives every case an index of its own, so no rows or tickets carry over from the one before.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "index" + std::to_string(n++);
        Store store = open_index(name);
        ok(store.set_metadata("project_root", "/p"));
        // Never read whole by the writer itself: only a kept read answers from ids.
        detail::waiting_relations(store).read_all_after(UINT64_MAX);
        // Written before the ticket, so both of its relations are already waiting when the read
        // ahead is asked for.
        const auto caller =
            store_file(store, "/p/main.rs", {sym("main", SymbolKind::Function, 1, 9)},
                       {rel(0, "helper", RelationKind::Calls, 2), rel(0, "second", RelationKind::Calls, 3)});
        const auto ticket = ok(store.waiting_relations_ticket());
        ASSERT_TRUE(ticket);
        // Callers written around the read. Each gets its name from the current count, so a case
        // that writes two has late0.rs and late1.rs and the second does not overwrite the first.
        std::vector<testing::StoredFile> late;
        const auto write_caller = [&] {
            late.push_back(store_file(store, "/p/late" + std::to_string(late.size()) + ".rs",
                                      {sym("late" + std::to_string(late.size()), SymbolKind::Function, 1, 9)},
                                      {rel(0, "helper", RelationKind::Calls, 2)}));
        };
        // These two writes come after the ticket but before the reader opens, so the read can
        // already hold their rows while the writer still counts them as written since the ticket.
        if (c.caller_between) write_caller();
        // No relation names `third`, so this links nothing. It is there because storing a
        // definition makes the writer bring its ids in step.
        if (c.definition_between) store_file(store, "/p/third.rs", {sym("third", SymbolKind::Function, 1, 3)});
        Store reader = ok(Store::open_reader(index_path(name), nullptr));
        // The read is fixed here. Anything the writer stores from now on is missing from it and
        // must be added when it is kept.
        auto read = ok(reader.read_waiting_relations_ahead());
        if (c.caller_after_read) write_caller();
        if (c.definition_after) store_file(store, "/p/fourth.rs", {sym("fourth", SymbolKind::Function, 1, 3)});
        // Asking again makes the first ticket outdated, though the read itself is good. The call
        // further down still presents the first one and must be turned away.
        if (c.second_ticket) {
            EXPECT_TRUE(ok(store.waiting_relations_ticket()));
        }
        // The read is moved in and not used again, whether it is kept or refused.
        EXPECT_EQ(store.keep_waiting_relations_read(*ticket, std::move(read)), c.kept);
        // Kept: no further ticket is given.
        EXPECT_EQ(ok(store.waiting_relations_ticket()).has_value(), !c.kept);

        const auto targets = [&](std::int64_t file_id) {
            std::vector<std::optional<std::int64_t>> out;
            for (const auto& row : ok(relations_of_file(store, file_id))) out.push_back(row.relation.target_id);
            return out;
        };
        const auto util = store_file(store, "/p/util.rs", {sym("helper", SymbolKind::Function, 1, 3)});
        // Holds for the refused case too: a refusal may change how the ids are found, but not
        // which calls are linked. `second` has no definition yet and must still wait.
        EXPECT_THAT(targets(caller.id), ElementsAre(util.symbol_ids[0], std::nullopt));
        // These are the rows a careless takeover would lose, above all those the reader never saw.
        for (const auto& file : late) {
            EXPECT_THAT(targets(file.id), ElementsAre(util.symbol_ids[0]));
        }
        // A caller written after the read waits and is linked through the kept ids.
        const auto after = store_file(store, "/p/after.rs", {sym("after", SymbolKind::Function, 1, 9)},
                                      {rel(0, "second", RelationKind::Calls, 2)});
        const auto extra = store_file(store, "/p/extra.rs", {sym("second", SymbolKind::Function, 1, 3)});
        // One definition links a relation from before the ticket and one from after the takeover,
        // so old and new waiting rows are found together.
        EXPECT_THAT(targets(caller.id), ElementsAre(util.symbol_ids[0], extra.symbol_ids[0]));
        EXPECT_THAT(targets(after.id), ElementsAre(extra.symbol_ids[0]));
    }
}

TEST(SymbolReads, SearchSymbolsFilters) {
    auto store = testing::rooted_memory_store();
    // Makes `itema` to `itemy`, 25 constants. With the three symbols of parse.rs the index holds
    // 28, more than the first limit of 20.
    std::vector<ParsedSymbol> many;
    for (int i = 0; i < 25; ++i)
        many.push_back(sym("item" + std::string(1, static_cast<char>('a' + i)), SymbolKind::Const, 1, 1));
    store_file(store, "/p/src/items.rs", many);
    store_file(store, "/p/src/parse.rs",
               {sym("ParseTree", SymbolKind::Struct, 1, 5), sym("parse_file", SymbolKind::Function, 7, 9),
                sym("do_parse", SymbolKind::Function, 11, 12)});

    const auto first = ok(search_symbols(store, std::nullopt, std::nullopt, std::nullopt, 20));
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.front().symbol.name, "ParseTree");  // by name, upper case sorts first
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end(),
                               [](const auto& a, const auto& b) { return a.symbol.name < b.symbol.name; }));

    // The text matches anywhere in the name and ignores letter case, yet the sorting does not: `P`
    // comes before `d` and `p`.
    EXPECT_THAT(names(ok(search_symbols(store, std::string("PARSE"), std::nullopt, std::nullopt, 50))),
                ElementsAre("ParseTree", "do_parse", "parse_file"));
    // An empty text is a part of every name, so it returns 25 + 3 = 28 rows, the same as no
    // filter.
    EXPECT_EQ(ok(search_symbols(store, std::string(""), std::nullopt, std::nullopt, 100)).size(), 28u);
    // In `ParseTree` the wildcard takes the `T`. `do_parse` drops out because nothing follows
    // `parse` for it to match.
    EXPECT_THAT(names(ok(search_symbols(store, std::string("parse_"), std::nullopt, std::nullopt, 50))),
                ElementsAre("ParseTree", "parse_file"));  // '_' is a LIKE wildcard
    // Filters combine: `ParseTree` matches the text but is a struct.
    EXPECT_THAT(names(ok(search_symbols(store, std::string("parse"), std::string("function"), std::nullopt, 50))),
                ElementsAre("do_parse", "parse_file"));
    // The file filter matches part of the path, here /p/src/items.rs, and leaves out parse.rs.
    EXPECT_EQ(ok(search_symbols(store, std::nullopt, std::nullopt, std::string("items"), 100)).size(), 25u);
    // SQLite takes a negative LIMIT as no limit at all, so passing -1 through unchanged would
    // return all 28 rows instead of none.
    EXPECT_THAT(ok(search_symbols(store, std::nullopt, std::nullopt, std::nullopt, -1)), IsEmpty());
}

TEST(SymbolReads, ByNameFileAndWholeIndex) {
    auto store = testing::rooted_memory_store();
    store_file(store, "/p/b.rs", {sym("run", SymbolKind::Function, 9, 9), sym("run", SymbolKind::Function, 2, 3)});
    store_file(store, "/p/a.rs", {sym("run", SymbolKind::Function, 5, 6), sym("other", SymbolKind::Function, 1, 2)});
    const auto named = ok(symbols_named(store, "run"));
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].path, "/p/a.rs");
    // The second and third rows are b.rs's, turned round from the order they were stored in.
    EXPECT_EQ(named[1].symbol.line_start, 2);
    EXPECT_EQ(named[2].symbol.line_start, 9);
    const auto all = ok(list_symbols(store));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].symbol.name, "other");
}

// app.rs refers to `Config` twice, as a type and as a call, and once to a name nobody defines.
// Each read below draws a different subset from these three relations.
TEST(RelationReads, CallersReferencesAndTargets) {
    auto store = testing::rooted_memory_store();
    const auto lib = store_file(store, "/p/lib.rs", {sym("Config", SymbolKind::Struct, 1, 4)});
    const auto app = store_file(store, "/p/app.rs", {sym("main", SymbolKind::Function, 1, 9)},
                                {rel(0, "Config", RelationKind::TypeRef, 2), rel(0, "Config", RelationKind::Calls, 3),
                                 rel(0, "nowhere", RelationKind::Calls, 4)});

    const auto callers = ok(callers_of_name(store, "Config"));
    // The type reference is left out here; it counts only as a reference, which is why the next
    // read gives 2.
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_EQ(callers[0].relation.kind, "calls");
    EXPECT_EQ(ok(references_to_name(store, "Config")).size(), 2u);
    // Lookup by id finds the same two rows, so both were linked to the stored struct and do not
    // merely share its name.
    EXPECT_EQ(ok(references_to_symbol(store, lib.symbol_ids[0])).size(), 2u);
    EXPECT_EQ(ok(list_relations(store)).size(), 3u);

    const auto outgoing = ok(relations_from_symbol(store, app.symbol_ids[0]));
    ASSERT_EQ(outgoing.size(), 3u);
    EXPECT_EQ(outgoing[0].target_path, "/p/lib.rs");
    EXPECT_EQ(outgoing[2].relation.target_name, "nowhere");
    // A relation without a target stays in the list with no path, so readers must handle an empty
    // `target_path`.
    EXPECT_EQ(outgoing[2].target_path, std::nullopt);
}

TEST(RelationReads, ANullInARequiredColumnFailsTheRead) {
    auto store = testing::rooted_memory_store();
    const auto app = store_file(store, "/p/app.rs", {sym("main", SymbolKind::Function, 1, 9)},
                                {rel(0, "x", RelationKind::Calls, 2)});
    // The table accepts the null, so the check has to be made when the row is read. The whole read
    // fails; a column of 0 in its place would look like a real position.
    ASSERT_TRUE(store.connection().exec("UPDATE relations SET col = NULL"));
    const auto rows = relations_of_file(store, app.id);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind, Error::Kind::Database);
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. An empty `expected` means the lookup succeeds and finds nothing.
struct DefinitionCase {
    const char* name;
    const char* path;
    std::int64_t line;
    std::int64_t column;
    std::optional<DefinitionTarget> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case is printed as raw bytes.
void PrintTo(const DefinitionCase& c, std::ostream* os) { *os << c.name; }

class DefinitionAt : public ::testing::TestWithParam<DefinitionCase> {};

// Index of the go-to-definition cases:
//   src/main.rs  line 2: calls `alpha` at column 4 and `beta` at column 12
//                line 3: unresolved `Thing` (an import and two classes carry it)
//   src/domain.rs line 7: calls `alpha`
//   src/100%.rs   line 2: calls `beta`
//   lib/Main.rs   line 2: calls `beta`
Store definition_index() {
    // Answers are given relative to this root, so the expected paths start at `src/`.
    auto store = testing::rooted_memory_store("/p");
    store_file(store, "/p/src/lib.rs",
               {sym("alpha", SymbolKind::Function, 10, 12), sym("beta", SymbolKind::Function, 20, 22)});
    store_file(store, "/p/src/main.rs", {sym("main", SymbolKind::Function, 1, 5)},
               {rel(0, "alpha", RelationKind::Calls, 2, 4), rel(0, "beta", RelationKind::Calls, 2, 12),
                rel(0, "Thing", RelationKind::TypeRef, 3, 8)});
    store_file(store, "/p/src/domain.rs", {sym("dom", SymbolKind::Function, 1, 9)},
               {rel(0, "alpha", RelationKind::Calls, 7)});
    // The `%` checks that a path is not used as a LIKE pattern, where it would stand for any text.
    store_file(store, "/p/src/100%.rs", {sym("pct", SymbolKind::Function, 1, 5)},
               {rel(0, "beta", RelationKind::Calls, 2)});
    // Differs from `lib/main.rs` by case alone, which SQLite's LIKE would ignore for ASCII
    // letters.
    store_file(store, "/p/lib/Main.rs", {sym("up", SymbolKind::Function, 1, 5)},
               {rel(0, "beta", RelationKind::Calls, 2)});
    // `Thing` is defined only after main.rs was written, so its relation has no target.
    store_file(store, "/p/src/things.rs",
               {sym("Thing", SymbolKind::Import, 1, 1), sym("Thing", SymbolKind::Class, 30, 40),
                sym("Thing", SymbolKind::Class, 7, 9)});
    // Storing a definition can link relations that were waiting for its name. Clearing the target
    // by hand makes sure the lookup has to go by name.
    EXPECT_TRUE(store.connection().exec("UPDATE relations SET target_id = NULL WHERE target_name = 'Thing'"));
    return store;
}

// Every case builds its own index, so none depends on another. `ok` requires success even where
// nothing is found: no definition is an empty answer, not an error.
TEST_P(DefinitionAt, Answers) {
    auto store = definition_index();
    const auto& c = GetParam();
    EXPECT_EQ(ok(definition_at(store, c.path, c.line, c.column)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefinitionAt,
                         ::testing::Values(DefinitionCase{"NearestColumnWins", "src/main.rs", 2, 10,
                                                          DefinitionTarget{"beta", "function", "src/lib.rs", 20}},
                                           DefinitionCase{"NearestColumnLeft", "src/main.rs", 2, 5,
                                                          DefinitionTarget{"alpha", "function", "src/lib.rs", 10}},
                                           DefinitionCase{"ExactStoredPath", "/p/src/main.rs", 2, 12,
                                                          DefinitionTarget{"beta", "function", "src/lib.rs", 20}},
                                           DefinitionCase{"TailOfAnotherNameDoesNotMatch", "main.rs", 7, 0,
                                                          std::nullopt},
                                           DefinitionCase{"ShorterSuffixAfterSlash", "domain.rs", 7, 0,
                                                          DefinitionTarget{"alpha", "function", "src/lib.rs", 10}},
                                           DefinitionCase{"LetterCaseCounts", "lib/main.rs", 2, 0, std::nullopt},
                                           DefinitionCase{"LetterCaseExact", "lib/Main.rs", 2, 0,
                                                          DefinitionTarget{"beta", "function", "src/lib.rs", 20}},
                                           DefinitionCase{"PercentIsPlainText", "100%.rs", 2, 0,
                                                          DefinitionTarget{"beta", "function", "src/lib.rs", 20}},
                                           DefinitionCase{"WildcardDoesNotMatch", "%.rs", 2, 0, std::nullopt},
                                           DefinitionCase{"UnresolvedPrefersClassWithSmallestLine", "src/main.rs", 3, 8,
                                                          DefinitionTarget{"Thing", "class", "src/things.rs", 7}},
                                           DefinitionCase{"LineWithoutRelations", "src/main.rs", 4, 0, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DefinitionAtRoot, MissingProjectRootIsNotFound) {
    auto store = ok(Store::open_in_memory());
    store_file(store, "/p/a.rs", {sym("a", SymbolKind::Function, 1, 2), sym("b", SymbolKind::Function, 3, 4)},
               {rel(0, "b", RelationKind::Calls, 1)});
    const auto result = definition_at(store, "a.rs", 1, 0);
    // An error is required here, since an empty answer would read as "no definition".
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(result.error().message, "project_root not set — re-index this project");
}

// Compares the dumped text, so the order of the keys is fixed along with their values, and the
// line must be written as a number.
TEST(DefinitionTargetJson, KeysInOrder) {
    EXPECT_EQ((DefinitionTarget{"a", "function", "src/x.rs", 3}).to_json().dump(),
              R"({"name":"a","kind":"function","file":"src/x.rs","line":3})");
}

}  // namespace
}  // namespace quorvane::core
