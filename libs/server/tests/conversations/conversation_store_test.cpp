// Saving, reading, listing and numbering conversations in conversations.db.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "conversation_test_support.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using conversation_testing::StoreTest;
using nlohmann::json;

// Adds two helpers to StoreTest, one for saves that must succeed and one for saves that must be
// refused. Both use EXPECT, so a wrong outcome is recorded and the test carries on with a default
// value, which the caller's own checks then usually fail on too.
class ConversationStore : public StoreTest {
protected:
    // A null in means the fixture's root. It is a pointer because a non-static member such as root
    // cannot be a default argument.
    StoredConversation save(const std::string& id, const std::string& body, const fs::path* in = nullptr) {
        auto saved = save_conversation(in ? *in : root, id, input(body));
        EXPECT_TRUE(saved) << id << ": " << (saved ? "" : saved.error().message);
        // The value is moved out only on success; a failed save yields an empty record, so the
        // error result is never dereferenced.
        return saved ? std::move(*saved) : StoredConversation{};
    }
    // The mirror of save: a save that goes through is the failure here, and the empty Error
    // returned then keeps error() from being called on a success.
    Error refused(const std::string& id, const std::string& body, const fs::path* in = nullptr) {
        auto saved = save_conversation(in ? *in : root, id, input(body));
        EXPECT_FALSE(saved) << id;
        return saved ? Error{} : saved.error();
    }
    std::string project_id() const { return core::project_id_for_root(root); }
};

// The number comes from next_session_number in the project's row, which starts at 1. Saving c1
// takes 1 and leaves 2, c2 takes 2 and leaves 3, and saving c1 again finds its row and leaves the
// counter at 3.
TEST_F(ConversationStore, TheFirstSaveNumbersTheConversationAndLaterSavesKeepTheNumber) {
    auto first = save("c1", R"({"title":"t","messages":[{"id":"a","kind":"user_prompt","text":"hi"}]})");
    EXPECT_EQ(first.session_number, 1);
    EXPECT_EQ(first.platform, "code");
    // The body names no times, so both stamps have to come from one value; two separate clock
    // readings could differ by a millisecond and make this fail now and then.
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_EQ(first.updated_at.size(), 13u) << "decimal Unix milliseconds";
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "2");
    EXPECT_EQ(scalar("SELECT path FROM projects"), root.string());

    EXPECT_EQ(save("c2", R"({"title":"second"})").session_number, 2);
    // An updated_at in the body is stored as given, in place of the current time.
    EXPECT_EQ(save("c1", R"({"title":"again","updated_at":"1700000000000"})").session_number, 1);
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "3");
    EXPECT_EQ(scalar("SELECT updated_at FROM conversations WHERE id = 'c1'"), "1700000000000");
}

TEST_F(ConversationStore, HomeCompanionConversationsCarryNoNumber) {
    auto home = save("h1", R"({"title":"home","model_selection":{"home":true}})");
    EXPECT_EQ(home.session_number, std::nullopt);
    // The project row is created even though no number is taken from it, which is why there is a
    // counter to read.
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "1") << "the counter does not advance";

    EXPECT_EQ(save("c1", R"({"title":"t"})").session_number, 1);
    // Turning the home flag on in a later save takes away a number already given, both in the
    // returned record and in the row.
    EXPECT_EQ(save("c1", R"({"title":"t","model_selection":{"home":true}})").session_number, std::nullopt);
    EXPECT_EQ(scalar("SELECT session_number FROM conversations WHERE id = 'c1'"), "NULL");
    // A text "true" is not the flag.
    EXPECT_EQ(save("c3", R"({"title":"t","model_selection":{"home":"true"}})").session_number, 2);
}

TEST_F(ConversationStore, ThePlatformIsCheckedForNewConversationsOnlyAndNeverChanges) {
    auto refusal = refused("c1", R"({"title":"t","platform":"desktop"})");
    EXPECT_EQ(refusal.kind, Error::Kind::InvalidInput);
    EXPECT_EQ(refusal.message, R"(platform must be "code" or "companion", not "desktop")");
    // The refusal must leave no project row either, so a rejected first save does not register the
    // project.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), "0") << "nothing was written";

    save("c1", R"({"title":"t","platform":"companion","created_at":"1000"})");
    // The same "desktop" that was refused above is accepted here because c1 already has a row. The
    // stored platform and created_at win over those in the body, and the returned record shows the
    // stored platform.
    auto later = save("c1", R"({"title":"t","platform":"desktop","created_at":"2000"})");
    EXPECT_EQ(later.platform, "companion");
    EXPECT_EQ(scalar("SELECT platform FROM conversations"), "companion");
    EXPECT_EQ(scalar("SELECT created_at FROM conversations"), "1000");
}

TEST_F(ConversationStore, OptionalValuesAreReplacedClearedOrKeptAsTheSaveSays) {
    // The keys are given out of order on purpose: the json type keeps object keys sorted, nested
    // ones included, so the stored text does not depend on the order a client sent them in.
    save("c1",
         R"({"title":"t","usage":{"b":1,"a":2},"model_selection":{"z":{"y":1,"x":2}},"cli_conversation_id":"s1"})");
    EXPECT_EQ(scalar("SELECT usage FROM conversations"), R"({"a":2,"b":1})");
    EXPECT_EQ(scalar("SELECT model_selection FROM conversations"), R"({"z":{"x":2,"y":1}})");
    // An explicit null for usage and a missing model_selection both clear their column, while a
    // missing cli_conversation_id keeps "s1". Absence therefore means different things for
    // different fields.
    save("c1", R"({"title":"t","usage":null})");
    EXPECT_EQ(scalar("SELECT usage FROM conversations"), "NULL");
    EXPECT_EQ(scalar("SELECT model_selection FROM conversations"), "NULL");
    EXPECT_EQ(scalar("SELECT cli_conversation_id FROM conversations"), "s1");
}

TEST_F(ConversationStore, ASaveRewritesOnlyTheMessagesThatChangedAndRemovesTheMissingOnes) {
    testing::LogCapture logs;
    save("c1", R"({"title":"t","messages":[{"id":"a","text":"1"},{"id":"b","text":"2"},{"id":"c","text":"3"}]})");
    {
        base::Connection conn = raw();
        // slept_at is not part of the message JSON, so 42 serves as a marker: a row that was
        // deleted and inserted again would lose it.
        ASSERT_TRUE(conn.exec("UPDATE messages SET slept_at = 42"));
    }
    save("c1", R"({"title":"t","messages":[{"id":"a","text":"1"},{"id":"c","text":"3"}]})");
    // Without b, c moves from seq 2 to seq 1 and still has its 42, so renumbering updates the row
    // in place. A lost marker would show up at once, because in SQL joining text with NULL gives
    // NULL for the whole string.
    EXPECT_EQ(column("SELECT id || ':' || seq || ':' || slept_at FROM messages ORDER BY seq"),
              (std::vector<std::string>{"a:0:42", "c:1:42"}));
    EXPECT_EQ(logs.count("conversation c1: a save of 2 messages removed 1 stored ones it did not carry"), 1u);

    save("c1", R"({"title":"t","messages":[{"id":"a","text":"edited"},{"id":"c","text":"3"}]})");
    EXPECT_EQ(scalar("SELECT payload FROM messages WHERE id = 'a'"), R"({"id":"a","text":"edited"})");
    EXPECT_EQ(scalar("SELECT slept_at FROM messages WHERE id = 'a'"), "42") << "the update keeps the mark";

    // An empty array is a real instruction to remove everything, and it is logged with a sentence
    // of its own.
    save("c1", R"({"title":"t","messages":[]})");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "0");
    EXPECT_EQ(logs.count("conversation c1: a save with no messages removed all 2 stored ones"), 1u);
}

TEST_F(ConversationStore, MessageFieldsAreTakenOnlyWhenTheyHaveTheirType) {
    testing::LogCapture logs;
    // The entry with a numeric id and the bare string are dropped, which makes the 2 of 6 in the
    // log. In the others a field of the wrong type is treated as absent and the message is kept.
    // The last timestamp is an integer, but above the signed 64-bit maximum of
    // 9223372036854775807, so it is left out instead of wrapping to a negative number.
    save("c1", R"({"title":"t","messages":[
        {"id":"a","kind":"user_prompt","toolId":"t1","timestamp":1700000000000},
        {"id":5,"text":"numeric id"},
        {"id":"b","kind":7,"toolId":null,"timestamp":1.5},
        {"id":"c","timestamp":"1700000000000"},
        {"id":"d","timestamp":18446744073709551615},
        "not an object"]})");
    // seq is the position in the incoming array, so dropped entries leave gaps: b is 2, not 1.
    // IFNULL is needed because one NULL column would turn the whole joined string into NULL.
    EXPECT_EQ(column("SELECT id || '|' || seq || '|' || IFNULL(kind, '-') || '|' || IFNULL(tool_id, '-') || '|' || "
                     "IFNULL(timestamp, '-') FROM messages ORDER BY seq"),
              (std::vector<std::string>{"a|0|user_prompt|t1|1700000000000", "b|2|-|-|-", "c|3|-|-|-", "d|4|-|-|-"}));
    EXPECT_EQ(logs.count("conversation c1: 2 of 6 messages in a save had no id and were not stored"), 1u);
}

TEST_F(ConversationStore, ReadingGivesTheStoredStateWithMessagesInSeqOrder) {
    // Nothing stored is a success holding an empty optional, not an error; value() unwraps the
    // outer result.
    EXPECT_EQ(read_conversation(root, "c1").value(), std::nullopt);
    EXPECT_FALSE(fs::exists(db_path())) << "a reader never creates the file";

    save("c1", R"({"title":"t","usage":{"n":1},"messages":[{"id":"x","n":0},{"id":"y","n":1},{"id":"z","n":2}]})");
    {
        base::Connection conn = raw();
        // Swapping y and z makes seq disagree with both insertion order and id order, so x, z, y
        // can only come from sorting by seq.
        ASSERT_TRUE(conn.exec("UPDATE messages SET seq = CASE id WHEN 'y' THEN 2 WHEN 'z' THEN 1 ELSE 0 END"));
    }
    auto read = read_conversation(root, "c1");
    // Two layers are checked, the result and the optional inside it. ASSERT is used because the
    // lines below dereference both.
    ASSERT_TRUE(read && *read);
    std::vector<std::string> ids;
    for (const auto& message : (*read)->messages) ids.push_back(message["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "z", "y"}));
    EXPECT_EQ((*read)->usage, json::parse(R"({"n":1})"));
    EXPECT_EQ((*read)->session_number, 1);
    EXPECT_EQ(read_conversation(other_root, "c1").value(), std::nullopt) << "another project does not see it";
    EXPECT_EQ(read_conversation_title(root, "c1").value(), "t");
    EXPECT_EQ(read_conversation_title(other_root, "c1").value(), std::nullopt);

    {
        base::Connection conn = raw();
        // One payload that does not parse fails the whole read; the message is not silently
        // skipped, which would let a later save of the shortened list delete it.
        ASSERT_TRUE(conn.exec("UPDATE messages SET payload = '{broken' WHERE id = 'y'"));
    }
    auto broken = read_conversation(root, "c1");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("parse stored json: ")) << broken.error().message;
}

TEST_F(ConversationStore, TheListingCountsPromptsAndIsNewestFirst) {
    EXPECT_TRUE(list_conversations(root).value().empty());
    EXPECT_FALSE(fs::exists(db_path()));
    // Only user_prompt messages count: p1 and p2 give a turn_count of 2, and last_prompt_at is the
    // later of 5 and 9. The 99 on the assistant turn must not be picked up.
    save("old", R"({"title":"old","updated_at":"1000000000000","messages":[
        {"id":"p1","kind":"user_prompt","timestamp":5},{"id":"p2","kind":"user_prompt","timestamp":9},
        {"id":"r1","kind":"assistant_turn","timestamp":99}]})");
    save("new", R"({"title":"new","updated_at":"2000000000000","model_selection":{"home":true}})");
    save("elsewhere", R"({"title":"x"})", &other_root);

    auto list = list_conversations(root).value();
    ASSERT_EQ(list.size(), 2u);
    // The comparison is on text, so it fixes the key order as well as the values. Values that do
    // not exist, here session_number and last_prompt_at, are left out and not written as null.
    // created_at is taken from the result because the clock set it.
    EXPECT_EQ(base::OrderedJson(list[0]).dump(),
              R"({"id":"new","title":"new","created_at":")" + list[0].created_at +
                  R"(","updated_at":"2000000000000","turn_count":0,"platform":"code"})");
    EXPECT_EQ(
        base::OrderedJson(list[1]).dump(),
        R"({"id":"old","title":"old","created_at":")" + list[1].created_at +
            R"(","updated_at":"1000000000000","turn_count":2,"session_number":1,"platform":"code","last_prompt_at":9})");
}

TEST_F(ConversationStore, TheSessionCounterIsReadAndSet) {
    // A project with nothing stored reads as 1, and asking does not create the database.
    EXPECT_EQ(read_session_counter(root).value(), 1);
    EXPECT_FALSE(fs::exists(db_path()));
    // Values below 1 are raised to 1, and the call returns the value actually set, so -4 comes
    // back as 1.
    EXPECT_EQ(set_session_counter(root, -4).value(), 1);
    EXPECT_EQ(set_session_counter(root, 7).value(), 7);
    EXPECT_EQ(read_session_counter(root).value(), 7);
    // The counter holds the next number to give, so after setting 7 the next new conversation gets
    // 7 itself, not 8.
    EXPECT_EQ(save("c1", R"({"title":"t"})").session_number, 7);
    EXPECT_EQ(read_session_counter(other_root).value(), 1);
}

TEST_F(ConversationStore, ImportedConversationsAreCountedAndRemovedWithTheirMessages) {
    // With no conversations stored, both calls succeed with 0.
    EXPECT_EQ(count_imported_conversations(root).value(), 0);
    EXPECT_EQ(delete_imported_conversations(root).value(), 0);
    save("mine", R"({"title":"t","messages":[{"id":"m1"}]})");
    save("imp", R"({"title":"t","messages":[{"id":"m2"}]})");
    {
        base::Connection conn = raw();
        // The bodies saved above carry no source, so the import mark is put on the row directly.
        ASSERT_TRUE(conn.exec("UPDATE conversations SET source = 'claude_code_import' WHERE id = 'imp'"));
    }
    EXPECT_EQ(count_imported_conversations(root).value(), 1);
    EXPECT_EQ(count_imported_conversations(other_root).value(), 0);
    EXPECT_EQ(delete_imported_conversations(root).value(), 1);
    // m2 went together with its conversation, and m1 shows that the deletion keeps to imported
    // ones.
    EXPECT_EQ(column("SELECT id FROM messages"), (std::vector<std::string>{"m1"}));
}

TEST_F(ConversationStore, UnsafeIdsAreRefusedBeforeAnythingIsOpened) {
    // The last id needs its explicit length of 3; built from the literal alone, the string would
    // end at the NUL and be just "a". The expected sentences are raw strings, so a backslash
    // appears doubled and the NUL appears as the two characters \0.
    const std::pair<std::string, std::string> cases[] = {
        {"../x", R"(invalid conversation id: "../x")"}, {"a\\b", R"(invalid conversation id: "a\\b")"},
        {"a/b", R"(invalid conversation id: "a/b")"},   {"x..y", R"(invalid conversation id: "x..y")"},
        {"", R"(invalid conversation id: "")"},         {std::string("a\0b", 3), R"(invalid conversation id: "a\0b")"},
    };
    for (const auto& [id, sentence] : cases) {
        auto refusal = refused(id, R"({"title":"t"})");
        EXPECT_EQ(refusal.kind, Error::Kind::InvalidInput) << id;
        EXPECT_EQ(refusal.message, sentence);
        auto read = read_conversation(root, id);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, sentence);
    }
    // Six refused saves and six refused reads have run by now, and none of them created the file.
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_EQ(plain_file_name("v1.2").value(), "v1.2") << "a single dot inside is fine";
}

TEST_F(ConversationStore, AnIdHeldByAnotherProjectIsRefusedAndItsRowsStayAsTheyWere) {
    save("c1", R"({"title":"mine","messages":[{"id":"a","text":"kept"}]})");
    // Each row becomes one string, so a change to the owner, the title or just the time would show
    // in the comparison.
    const auto before = column("SELECT id || project_id || title || updated_at FROM conversations");

    // The other project's body has an empty message list, which would delete message a if the save
    // got as far as the messages. Conversation ids are unique across projects, so the owner has to
    // be checked first.
    auto taken = refused("c1", R"({"title":"theirs","messages":[]})", &other_root);
    EXPECT_EQ(taken.kind, Error::Kind::Conflict);
    EXPECT_EQ(taken.message, R"(conversation "c1" belongs to another project; save it under a new id)");
    EXPECT_EQ(column("SELECT id || project_id || title || updated_at FROM conversations"), before);
    EXPECT_EQ(scalar("SELECT payload FROM messages WHERE id = 'a'"), R"({"id":"a","text":"kept"})");
}

// A message id is unique only within its conversation. An insert matched on the id alone would
// turn c1's "first" into "another", and a delete matched on it alone would remove c1's a in the
// second save.
TEST_F(ConversationStore, ConversationsThatShareAMessageIdKeepTheirOwnRows) {
    save("c1", R"({"title":"mine","messages":[{"id":"a","text":"first"},{"id":"b","text":"second"}]})");
    struct Case {
        const char* name;
        std::string id;
        const fs::path* in;
    };
    // A null root means the fixture's own, so the two cases cover a neighbour in the same project
    // and one in another project.
    const Case cases[] = {{"same project", "c2", nullptr}, {"another project", "o1", &other_root}};
    for (const auto& c : cases) {
        save(c.id, R"({"title":"theirs","messages":[{"id":"a","text":"another"}]})", c.in);
        // Saved again without "a": only its own row goes.
        save(c.id, R"({"title":"theirs","messages":[{"id":"z","text":"later"}]})", c.in);
        EXPECT_EQ(
            column("SELECT id || '=' || json_extract(payload, '$.text') FROM messages WHERE conversation_id = 'c1' "
                   "ORDER BY seq"),
            (std::vector<std::string>{"a=first", "b=second"}))
            << c.name;
        EXPECT_EQ(column("SELECT id FROM messages WHERE conversation_id = '" + c.id + "'"),
                  (std::vector<std::string>{"z"}))
            << c.name;
    }
    EXPECT_EQ(read_conversation(root, "c1").value()->messages.size(), 2u);
}

TEST_F(ConversationStore, ASaveThatNamesAnOlderRevisionIsRefusedAndWritesNothing) {
    // Revision 0 stands for a conversation not stored yet. A save must name the revision it was
    // based on and raises it by one, so this goes from 0 to 1 and the next save from 1 to 2.
    auto first = save("c1", R"({"title":"t","revision":0,"messages":[{"id":"a"}]})");
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(save("c1", R"({"title":"t","revision":1,"messages":[{"id":"a"},{"id":"b"}]})").revision, 2);
    EXPECT_EQ(read_conversation(root, "c1").value()->revision, 2);

    struct Case {
        const char* name;
        std::string body;
        std::string sentence;
    };
    // The named revision must match exactly, so a higher one is refused like a lower one. Every
    // body has an empty message list, so a save that slipped through would remove a and b and be
    // noticed.
    const Case cases[] = {
        {"the revision before", R"({"title":"x","revision":1,"messages":[]})",
         R"(conversation "c1" was saved again since revision 1 was read (it is at 2))"},
        {"a new conversation's", R"({"title":"x","revision":0,"messages":[]})",
         R"(conversation "c1" was saved again since revision 0 was read (it is at 2))"},
        {"one from the future", R"({"title":"x","revision":7,"messages":[]})",
         R"(conversation "c1" was saved again since revision 7 was read (it is at 2))"},
    };
    const auto stored = column("SELECT title || updated_at || revision FROM conversations");
    for (const auto& c : cases) {
        auto refusal = refused("c1", c.body);
        EXPECT_EQ(refusal.kind, Error::Kind::Stale) << c.name;
        EXPECT_EQ(refusal.message, c.sentence) << c.name;
        EXPECT_EQ(column("SELECT title || updated_at || revision FROM conversations"), stored) << c.name;
        EXPECT_EQ(column("SELECT id FROM messages ORDER BY seq"), (std::vector<std::string>{"a", "b"})) << c.name;
    }
    // No row means revision 0, and 3 does not match 0, so the save is refused and does not create
    // the conversation.
    EXPECT_EQ(refused("c9", R"({"title":"x","revision":3})").kind, Error::Kind::Stale)
        << "a conversation without a row is at revision 0";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations WHERE id = 'c9'"), "0");

    // A save that names no revision replaces what is stored, and counts too.
    auto plain = save("c1", R"({"title":"t","messages":[]})");
    // Leaving the revision out skips the check but still counts from 2 to 3, so a client still
    // holding revision 2 would be refused afterwards.
    EXPECT_EQ(plain.revision, 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "0");
    EXPECT_EQ(save("c1", R"({"title":"t","revision":3,"messages":[{"id":"c"}]})").revision, 4);
}

TEST_F(ConversationStore, AFailedSaveLeavesNothingBehind) {
    // This save creates the tables the trigger needs and takes number 1, leaving the counter at 2.
    save("c0", R"({"title":"t"})");
    {
        base::Connection conn = raw();
        // RAISE(ABORT) undoes just the failing statement. Whatever the save wrote earlier can
        // disappear only if the store rolls back its whole transaction.
        ASSERT_TRUE(
            conn.exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    // The good message comes before the bad one, so there is work to undo when the second insert
    // fails.
    auto failed = refused("c1", R"({"title":"t","messages":[{"id":"ok"},{"id":"bad"}]})");
    EXPECT_EQ(failed.kind, Error::Kind::Other);
    EXPECT_EQ(failed.message, "conversations db: refused by the test");
    EXPECT_EQ(column("SELECT id FROM conversations"), (std::vector<std::string>{"c0"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "0");
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "2") << "the number taken was given back";
}

TEST_F(ConversationStore, TwoFirstSavesOfOneConversationTakeOneNumber) {
    save("warm", R"({"title":"t"})");  // the database and the project row exist
    for (int round = 0; round < 5; ++round) {
        const std::string id = "race" + std::to_string(round);
        // A starting gate: each thread counts itself in and waits for the other, so that the two
        // saves overlap as closely as possible.
        std::atomic<int> ready{0};
        // Each thread writes its own element, and the main thread reads them after the join, so no
        // lock is needed.
        std::vector<std::optional<std::int64_t>> numbers(2);
        std::vector<std::thread> savers;
        for (int i = 0; i < 2; ++i) {
            // i is captured by value because the loop changes it while the thread runs. The rest
            // can be captured by reference since both threads are joined before the round's locals
            // go away.
            savers.emplace_back([&, i] {
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                auto saved = save_conversation(root, id, input(R"({"title":"t"})"));
                // ASSERT leaves only this lambda, not the test. It also matters for the comparison
                // below, where two failed saves would leave two equal empty values.
                ASSERT_TRUE(saved) << saved.error().message;
                numbers[i] = saved->session_number;
            });
        }
        for (auto& saver : savers) saver.join();
        EXPECT_EQ(numbers[0], numbers[1]) << id;
    }
    // 1 for warm and 5 for the rounds make 6 numbers taken, so 7 is next. If both racers took one,
    // the counter would end at 12.
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "7") << "warm took 1, each race one number";
}

TEST_F(ConversationStore, RowOperationsWorkOnAnOpenConnection) {
    const ConversationPaths p = paths(root);
    auto conn = open_conversations_db(p);
    ASSERT_TRUE(conn);
    // The counter lives in the project row, so the row has to exist before a number can be taken.
    ASSERT_TRUE(upsert_project_row(p, *conn, "1000"));
    EXPECT_EQ(take_session_number(p, *conn).value(), 1);
    EXPECT_EQ(take_session_number(p, *conn).value(), 2);
    // Reading reports the next number without taking it.
    EXPECT_EQ(read_next_session_number(*conn, p.project_id).value(), 3);

    StoredConversation record;
    record.id = "legacy";
    record.title = "t";
    record.created_at = record.updated_at = "1000";
    // The entry without an id is not stored but still uses up position 1, so m1 and m2 get seq 0
    // and 2. That is why the count is 2 while the next seq is 3: it follows the highest seq, not
    // the number of rows.
    record.messages = {json{{"id", "m1"}}, json{{"text", "no id"}}, json{{"id", "m2"}}};
    ASSERT_TRUE(write_stored_conversation(p, *conn, record));
    EXPECT_EQ(count_messages(*conn, "legacy").value(), 2);
    EXPECT_EQ(next_message_seq(*conn, "legacy").value(), 3);
    EXPECT_EQ(next_message_seq(*conn, "none").value(), 0);
    // The record was written without a number and stays so; writing it does not draw one from the
    // counter.
    EXPECT_EQ(conversation_session_number(*conn, "legacy", p.project_id).value(), std::nullopt);
    // Asking under the wrong project is an error, unlike the empty value for a conversation that
    // has no number.
    EXPECT_FALSE(conversation_session_number(*conn, "legacy", "another project"));
    // A message without an id is passed over as a success, so the call's result does not tell
    // whether a row was written; the count does.
    ASSERT_TRUE(upsert_message_row(*conn, "legacy", p.project_id, 3, json{{"no", "id"}}));
    EXPECT_EQ(count_messages(*conn, "legacy").value(), 2);
    EXPECT_EQ(conversation_owner(*conn, "legacy").value(), p.project_id);
    EXPECT_EQ(conversation_owner(*conn, "nobody").value(), std::nullopt);

    // The payload keeps the whole message, including keys with no column such as z, in sorted key
    // order. A negative timestamp is a valid integer and is kept.
    auto fields = message_row_fields(json::parse(R"({"z":1,"id":"m","kind":"tool_call","toolId":"t","timestamp":-3})"));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->payload, R"({"id":"m","kind":"tool_call","timestamp":-3,"toolId":"t","z":1})");
    EXPECT_EQ(fields->timestamp, -3);
    // A null id counts as no id, and without one there are no row fields at all.
    EXPECT_EQ(message_row_fields(json::parse(R"({"id":null})")), std::nullopt);
}

}  // namespace
}  // namespace quorvane::server
