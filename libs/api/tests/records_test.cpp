// The record layer on an in-memory data database: value rules, stored forms,
// schema steps and the change feed's numbering and pruning.
#include <gtest/gtest.h>

#include "quorvane/api/events.hpp"
#include "quorvane/api/records.hpp"
#include "quorvane/api/request_log.hpp"
#include "quorvane/api/schema.hpp"

namespace {

using namespace quorvane::api;
using nlohmann::json;

// Each call gives a new, empty database, so tests share no state. Foreign key enforcement is off
// on this connection.
quorvane::base::Connection memory_db() {
    quorvane::base::OpenOptions options;
    options.foreign_keys = false;
    return std::move(*quorvane::base::Connection::open_memory(options));
}

// The name is not part of the definition text, so it is set by hand and has to equal the map key.
Collections one(const char* name, const char* text) {
    Collection c = *parse_collection(text);
    c.name = name;
    return Collections{{name, c}};
}

// The alternative held by expected decides the check: an SqlValue means accepted and stored in
// that form, a plain string is the refusal's wording. Text length counts characters, not bytes:
// one \xC3\xA9 is two bytes but a single character, so it fails min 2. A moment is stored in UTC,
// so 11:30 at +02:00 becomes 09:30Z, while a plain day stays as written.
TEST(RecordValues, EachKindAcceptsItsValuesAndWordsItsRefusal) {
    auto field = [](const char* text) { return *field_from_value(nlohmann::ordered_json::parse(text)); };
    struct Case {
        const char* field;
        json value;
        std::variant<SqlValue, std::string> expected;
    } cases[] = {
        {R"({"name":"n","type":"number","min":1})", 3, SqlValue{3.0}},
        {R"({"name":"n","type":"number","min":1})", 0.5, std::string("must be at least 1")},
        {R"({"name":"n","type":"number"})", "3", std::string("must be a number")},
        {R"({"name":"b","type":"bool"})", true, SqlValue{std::int64_t{1}}},
        {R"({"name":"t","type":"text","min":2})", "\xC3\xA9\xC3\xA9", SqlValue{std::string("\xC3\xA9\xC3\xA9")}},
        {R"({"name":"t","type":"text","min":2})", "\xC3\xA9", std::string("must be at least 2 characters")},
        {R"({"name":"t","type":"text","choices":["a","b"]})", "c", std::string("must be one of: a, b")},
        {R"({"name":"d","type":"date"})", "2026-12-11", SqlValue{std::string("2026-12-11")}},
        {R"({"name":"d","type":"date"})", "2026-12-11t11:30:00+02:00",
         SqlValue{std::string("2026-12-11T09:30:00.000Z")}},
        {R"({"name":"d","type":"date"})", "2026-02-30",
         std::string("must be a day (2026-12-11) or a moment (2026-12-11T09:30:00Z)")},
        {R"({"name":"j","type":"json"})", json{{"b", 1}, {"a", 2}}, SqlValue{std::string(R"({"a":2,"b":1})")}},
        {R"({"name":"r","type":"relation","to":"x"})", "", std::string("must be the id of a record")},
        {R"({"name":"u","type":"user"})", 5, std::string("must be the id of a user")},
        {R"({"name":"u","type":"user"})", nullptr, SqlValue{}},
    };
    for (const auto& c : cases) {
        auto got = check_field_value(field(c.field), c.value);
        // Fatal assertions guard both branches, since reading the value of a refusal, or the error
        // of an accepted value, is not valid.
        if (std::holds_alternative<SqlValue>(c.expected)) {
            ASSERT_TRUE(got) << c.field << " " << c.value << ": " << got.error().message;
            EXPECT_EQ(*got, std::get<SqlValue>(c.expected)) << c.field << " " << c.value;
        } else {
            ASSERT_FALSE(got) << c.field << " " << c.value;
            EXPECT_EQ(got.error().message, std::get<std::string>(c.expected));
        }
    }
}

// Follows one record through insert and change, with a refused body before and after, and ends on
// the event count.
TEST(Records, BodiesAreRefusedWithEveryProblemAndNumbersReadBackAsWritten) {
    auto db = memory_db();
    const auto collections =
        one("items", R"({"fields":[{"name":"title","type":"text","min":3},{"name":"price","type":"number"},
                                    {"name":"state","type":"text","required":true,"default":"new"}]})");
    ASSERT_TRUE(apply_plan(db, collections, false));
    // All three problems are reported together, ordered by field name. The missing state is not
    // among them although it is required, because its default fills it.
    auto refused = insert_record(db, collections, "items", json{{"id", "x"}, {"title", "ab"}, {"colour", 1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the record was refused (colour: is not a field of items; id: is kept by the engine and cannot be set; "
              "title: must be at least 3 characters)");
    auto whole = insert_record(db, collections, "items", json{{"price", 3}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->at("price"), json(3));
    // Needed beside the comparison above: json(3) equals json(3.0), so only the type shows that a
    // number stored as 3.0 is read back as a whole number.
    EXPECT_TRUE(whole->at("price").is_number_integer());
    EXPECT_EQ(whole->at("state"), "new");
    auto half = change_record(db, collections, "items", whole->at("id"), json{{"price", 2.5}});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->at("price"), json(2.5));
    EXPECT_EQ(half->at("state"), "new");
    // An explicit null clears a field, and the default does not step in for it, so a required
    // field refuses it.
    auto cleared = change_record(db, collections, "items", whole->at("id"), json{{"state", nullptr}});
    ASSERT_FALSE(cleared);
    EXPECT_EQ(refused_problems(cleared.error()).at("state"), "is required");
    // One insert and one change were accepted; the two refused writes took no number.
    EXPECT_EQ(read_event_sequence(db), 2);
}

TEST(Schema, AddedFieldsTakeTheirDefaultsAndAFailedStepUndoesTheWholeApply) {
    auto db = memory_db();
    ASSERT_TRUE(apply_plan(db, one("t", R"({"fields":[{"name":"a","type":"text"}]})"), false));
    // Both rows get the same value in a, so that making a unique further down has to fail.
    ASSERT_TRUE(db.exec("INSERT INTO t (id, created, updated, a) VALUES ('1','x','x','same'), ('2','x','x','same')"));
    const auto grown = one("t", R"({"fields":[{"name":"a","type":"text"},{"name":"n","type":"number","default":0},
                                               {"name":"b","type":"bool","default":true},
                                               {"name":"s","type":"text","default":"it's"}]})");
    ASSERT_TRUE(apply_plan(db, grown, false));
    // quote() returns each value as an SQL literal, which tells the real 0.0 from the integer 0
    // and shows that the apostrophe in the text default came through intact.
    auto row = *db.prepare_uncached("SELECT quote(n), quote(b), quote(s) FROM t WHERE id = '1'");
    ASSERT_TRUE(*row.step());
    EXPECT_EQ(row.column_text(0), "0.0");
    EXPECT_EQ(row.column_text(1), "1");
    EXPECT_EQ(row.column_text(2), "'it''s'");

    // Asks for two changes at once: a becomes unique, which the equal rows prevent, and the column
    // later is added, which would succeed on its own.
    const auto unique = one("t", R"({"fields":[{"name":"a","type":"text","unique":true},{"name":"n","type":"number"},
                                                {"name":"b","type":"bool"},{"name":"s","type":"text"},
                                                {"name":"later","type":"text"}]})");
    auto failed = apply_plan(db, unique, false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("could not make t.a unique: UNIQUE constraint failed"))
        << failed.error().message;
    // Planning again compares the definition with the real tables. Had the new column survived the
    // failure, only one step would be left.
    auto plan = plan_schema(db, unique);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->steps.size(), 2u);  // nothing of the failed apply stayed: both steps are still planned

    // The field is spelled A while the column is a: the two are matched without regard to case, as
    // SQLite does, so this is a change of kind and not a new field.
    auto blocked = plan_schema(db, one("t", R"({"fields":[{"name":"A","type":"number"}]})"));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->blocked,
              std::vector<std::string>{"t.A is now a number field, but its data is stored as text. The engine does not "
                                       "convert stored data: add a field with a new name, or delete this one first "
                                       "(its data goes) and add it again."});
}

// Rows are numbered from 1, and trimming does not happen on every insert, so the table may grow
// somewhat past 10000 before it is cut back.
TEST(ChangeFeed, KeepsTheNewest10000RowsAndSaysWhenAReaderMissedSome) {
    auto db = memory_db();
    // Even without collections, applying the plan creates the engine's own tables, _events among
    // them.
    ASSERT_TRUE(apply_plan(db, {}, false));
    auto page = events_since(db, 0, 10, {});
    ASSERT_TRUE(page);
    // On an empty feed the reader stays at 0 and has missed nothing.
    EXPECT_EQ(page->last, 0);
    EXPECT_FALSE(page->missed);
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 0; i < 10239; ++i)
        ASSERT_TRUE(record_change_event(db, ChangeType::Created, "c", "id", json::object()));
    auto rows = *db.prepare_uncached("SELECT COUNT(*) FROM _events");
    ASSERT_TRUE(*rows.step());
    // Still untrimmed, with 239 rows more than the feed promises to keep.
    EXPECT_EQ(rows.column_int64(0), 10239);
    // Row 10240 sets off the trimming, which leaves rows 241 to 10240.
    ASSERT_TRUE(record_change_event(db, ChangeType::Created, "c", "id", json::object()));
    ASSERT_TRUE(db.exec("COMMIT"));
    // A reader that has seen up to 239 would need row 240, which is gone. One that has seen 240
    // goes on with 241, the oldest row left, so it missed nothing.
    EXPECT_TRUE(events_since(db, 239, 1, {})->missed);
    EXPECT_FALSE(events_since(db, 240, 1, {})->missed);
    // Picks the newest three but returns them oldest first.
    auto latest = *latest_events(db, 3, {});
    ASSERT_EQ(latest.size(), 3u);
    EXPECT_EQ(latest[0].seq, 10238);
    EXPECT_EQ(latest[2].seq, 10240);
    // After 10235 a limit of two gives 10236 and 10237. Rows up to 10240 remain, hence more, and
    // last is the number to go on from.
    auto limited = *events_since(db, 10235, 2, {"c"});
    EXPECT_EQ(limited.events.size(), 2u);
    EXPECT_TRUE(limited.more);
    EXPECT_EQ(limited.last, 10237);
    EXPECT_TRUE(events_since(db, 10235, 5, {"other"})->events.empty());
}

// Ten bytes are 80 bits, which is sixteen groups of five, each choosing one of 32 letters. With
// only the last byte set to 1, the first group is 1 and gives "b", while the other fifteen stay
// "a".
TEST(RecordIds, TenBytesMakeSixteenLettersLowestBitsFirst) {
    const unsigned char zero[10] = {};
    EXPECT_EQ(record_id_from_bytes(zero), "aaaaaaaaaaaaaaaa");
    const unsigned char last[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(record_id_from_bytes(last), "baaaaaaaaaaaaaaa");
    auto id = new_record_id();
    ASSERT_TRUE(id);
    // A new id can't be known beforehand, so only its alphabet is checked: a to z and 2 to 7.
    EXPECT_EQ(id->find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
}

// The 501st entry pushes out the first, so the oldest one left has number 2. Numbers are not
// reused or shifted, which lets a reader ask for what came after the last number it saw.
TEST(RequestLog, KeepsTheNewest500AndNumbersOnPastDroppedEntries) {
    RequestLog log;
    for (int i = 0; i < 501; ++i) log.log_request("GET", "/x", 200, 1, std::nullopt, std::nullopt, std::nullopt);
    auto all = log.recent_requests(0);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front().seq, 2u);
    // Only entry 501 is newer than 500, and nothing is newer than 501.
    EXPECT_EQ(log.recent_requests(500).size(), 1u);
    EXPECT_TRUE(log.recent_requests(501).empty());
    EXPECT_EQ(request_log_json(all.front()).size(), 6u);
}

// page_text and page_json have to agree byte for byte, so a change to the form of one has to be
// made in the other too.
TEST(RecordPages, ThePageTextIsThePageJsonsDump) {
    auto db = memory_db();
    const Collections collections = one("kinds", R"({"fields":[{"name":"t","type":"text"},{"name":"n","type":"number"},
        {"name":"b","type":"bool"},{"name":"j","type":"json"},{"name":"d","type":"date"}]})");
    ASSERT_TRUE(apply_plan(db, collections, false));
    // The values are ones where two writers could easily differ: escapes, non-ASCII text, nested
    // JSON holding null, a negative number, a bare string in a json field, and a record with no
    // fields given.
    const json bodies[] = {
        {{"t", "caf\xC3\xA9 \"quoted\" \\ tab\t"},
         {"n", 2.5},
         {"b", true},
         {"j", {{"z", {1, nullptr}}, {"a", "x"}}},
         {"d", "2026-12-11"}},
        {{"n", -7}, {"b", false}, {"j", "text"}},
        json::object(),
    };
    for (const auto& body : bodies) ASSERT_TRUE(insert_record(db, collections, "kinds", body));
    // Two of three records fit on the page, so the total differs from the number of items.
    auto page = query_records(db, collections, "kinds", {{"perPage", "2"}, {"page", "1"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page_text(*page), page_json(*page).dump());
    // Repeats the comparison with an empty item list, where nothing stands between the brackets.
    page->items.clear();
    EXPECT_EQ(page_text(*page), page_json(*page).dump());
}

}  // namespace
