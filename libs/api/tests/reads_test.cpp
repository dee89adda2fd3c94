// Reads of a project's API beside its write lock: record, session and event
// reads answer while a write holds the connection lock, see only committed
// changes, stay within the pool's bound, and list pages read an index in
// order instead of sorting the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include <sqlite3.h>

#include "quorvane/api/engine.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::api;
using nlohmann::json;
using namespace std::chrono_literals;

// Uses EXPECT because a fatal gtest assertion needs a function returning void. A failed open
// therefore comes back as a null pointer, which callers have to check before use.
std::shared_ptr<ApiEngine> open_engine(const quorvane::testing::TempDir& dir) {
    auto engine = open_api_engine(dir.path());
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message);
    return engine ? *engine : nullptr;
}

// Holds the engine's connection lock inside an open write transaction (one
// row inserted, never committed) until released, like a long write would.
class LongWrite {
public:
    // The thread starts inside the initializer list, so the constructor may return before the
    // write has begun. Call wait_held() before relying on the lock being taken.
    explicit LongWrite(ApiEngine& engine)
        : thread_([this, &engine] {
              engine.with_connection([this](base::Connection& db, const Definition&) {
                  auto tx = base::Transaction::begin(db);
                  ASSERT_TRUE(tx);
                  // The row is dated 2030, so if it leaked into a read it would head a
                  // newest-first list as well as raise the total to 4.
                  ASSERT_TRUE(
                      db.exec("INSERT INTO \"posts\" (\"id\", \"created\", \"updated\", \"title\") VALUES "
                              "('half', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z', 'unseen')"));
                  // Taken only after the insert succeeded, so held_ can't turn true before the row
                  // is in the open transaction. If an assertion above fails, the lambda returns
                  // early and wait_held() runs into its time limit.
                  std::unique_lock lock(mutex_);
                  held_ = true;
                  changed_.notify_all();
                  // Waiting gives up mutex_, which lets held() and release() in meanwhile. The
                  // predicate also covers a release that came before the wait, and the 60 second
                  // cap ends the write if nobody releases it.
                  changed_.wait_for(lock, 60s, [this] { return release_; });
                  // Cleared while the connection lock is still held, so a true answer from held()
                  // means that the write had not let go yet.
                  held_ = false;
              });
          }) {}
    // Release has to come before join, or the join would sit out the rest of the 60 seconds.
    // Destroying a thread that is still joinable would end the process.
    ~LongWrite() {
        release();
        thread_.join();
    }
    // Returns false if the write isn't in place within 30 seconds.
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return held_; });
    }
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The flag changes under the mutex so that the writer can't miss the notification between
    // testing its predicate and going to sleep. Calling it again does no harm, which the
    // destructor relies on.
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        changed_.notify_all();
    }

private:
    // Guards held_ and release_, which the writer thread and the test thread share.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool release_ = false;
    // Stays the last member: members are initialized in declaration order, and the thread uses the
    // mutex, the condition variable and both flags as soon as it runs.
    std::thread thread_;
};

// The records, the session and the server are all set up before the long write starts, because the
// set-up writes too and would need the lock. The reads then go both over HTTP and straight through
// the engine.
TEST(EngineReads, AnswerWhileALongWriteHoldsTheLockAndSeeOnlyCommittedRecords) {
    quorvane::testing::TempDir dir;
    dir.write("api/sign-in.json", "{}");
    dir.write("api/collections/posts.json",
              R"({"access": {"read": "signed_in"}, "fields": [{"name": "title", "type": "text"}]})");
    auto engine = open_engine(dir);
    ASSERT_TRUE(engine);
    std::string first_id;
    for (const char* title : {"one", "two", "three"}) {
        auto made = engine->create_record("posts", json{{"title", title}});
        ASSERT_TRUE(made);
        if (first_id.empty()) first_id = (*made)["id"].get<std::string>();
    }
    auto session = engine->sign_up("reader@example.com", "a long password");
    ASSERT_TRUE(session);
    auto server = net::Server::start(api_router(engine, {}));
    ASSERT_TRUE(server);
    const std::string base = (*server)->base_url();
    net::HttpClient client;
    auto get = [&](const std::string& path) {
        auto request = net::ClientRequest::get(base + path);
        request.headers.set("Authorization", "Bearer " + session->token);
        // The total of 30 seconds is shorter than the 60 seconds the write may last, so a blocked
        // request times out while the lock is still held.
        request.timeouts = net::Timeouts{.connect = 10s, .total = 30s};
        return client.send(request);
    };

    // Declared after the engine and the server, so it is destroyed first and its thread is joined
    // while the engine still exists.
    LongWrite write(*engine);
    ASSERT_TRUE(write.wait_held());
    auto list = get("/data/posts?perPage=30");
    auto one = get("/data/posts/" + first_id);
    auto studio_page = engine->list_records("posts", {{"sort", "-title"}});
    auto events = engine->events_since(0, 10, {"posts"});
    const std::int64_t last_seq = engine->last_event_seq();
    // Asked once all reads are back. An engine call that had waited for the lock would return only
    // after held_ went false, so this line catches reads that have no time-out of their own.
    EXPECT_TRUE(write.held()) << "the reads waited for the write to let go";

    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    const json page = *list->json();
    EXPECT_EQ(page["total"], 3);  // the uncommitted row stays out of sight
    // The default order puts the newest record first.
    EXPECT_EQ(page["items"][0]["title"], "three");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200) << one->body;
    ASSERT_TRUE(studio_page);
    EXPECT_EQ(studio_page->total, 3);
    // Titles sorted downwards are "two", "three", "one".
    EXPECT_EQ(studio_page->items[0]["title"], "two");
    ASSERT_TRUE(events);
    // One event for each created record; the sign-up adds none to the feed.
    EXPECT_EQ(events->events.size(), 3u);
    EXPECT_EQ(last_seq, 3);
}

TEST(EngineReads, ThePoolOpensNoMoreReadersThanItsCapAndClosesThemWithTheEngine) {
    quorvane::testing::TempDir dir;
    dir.write("api/collections/posts.json", R"({"fields": [{"name": "title", "type": "text"}]})");
    auto engine = open_engine(dir);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->create_record("posts", json{{"title", "only"}}));
    EXPECT_LE(engine->readers().capacity(), 8u);

    {  // a pool of two, asked by twelve readers at once
        // A second pool on the open engine's database. The braces close its connections before the
        // write-ahead log is checked at the end of the test.
        ReadPool pool(dir.path() / ".quorvane-api/data.db", 2);
        std::atomic<int> inside = 0, most = 0, answered = 0;
        std::vector<std::thread> readers;
        for (int i = 0; i < 12; ++i) {
            readers.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    auto lease = pool.lease();
                    // A failed assertion leaves only this thread's lambda; the shortfall then
                    // shows in the count of answers.
                    ASSERT_TRUE(lease);
                    // Counted after the lease is granted and taken back before the lease ends with
                    // the round, so inside never exceeds the number of leases in use.
                    const int now = ++inside;
                    int seen = most.load();
                    // Raises most to now unless another thread has already stored more. A failed
                    // exchange reloads seen: with now 2 and seen 0, finding 1 tries again, finding
                    // 2 stops.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                    auto st = (**lease).prepare("SELECT COUNT(*) FROM \"posts\"");
                    ASSERT_TRUE(st && st->step());
                    if (st->column_int64(0) == 1) ++answered;
                    --inside;
                }
            });
        }
        for (auto& t : readers) t.join();
        // Twelve readers times twenty rounds, each seeing exactly one record.
        EXPECT_EQ(answered, 240);
        EXPECT_LE(most, 2);
        EXPECT_LE(pool.open_count(), 2u);
    }

    std::vector<std::thread> lists;
    // Sixteen calls are more than the cap of at most 8, so the engine's own pool is asked for more
    // readers than it may open.
    for (int i = 0; i < 16; ++i) lists.emplace_back([&] { EXPECT_TRUE(engine->list_records("posts", {})); });
    for (auto& t : lists) t.join();
    EXPECT_GE(engine->readers().open_count(), 1u);
    EXPECT_LE(engine->readers().open_count(), engine->readers().capacity());
    // SQLite removes the write-ahead log only when the last connection to the
    // database closes; a reader left open would keep it.
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".quorvane-api/data.db-wal"));
}

// The statements of one list call on a connection of the test's own: did
// any of them sort, and how many rows did they step through in full scans?
struct ListCost {
    int sorts = 0;
    int scanned = 0;
};

// Reads SQLite's own counters from the statements that are still prepared on db, so it depends on
// query_records leaving its statements alive on the connection. Finalized statements would not be
// found and would count as free.
ListCost list_cost(base::Connection& db, const Collections& collections, const QueryPairs& query) {
    for (sqlite3_stmt* st = sqlite3_next_stmt(db.raw(), nullptr); st; st = sqlite3_next_stmt(db.raw(), st)) {
        // The last argument 1 resets the counter, so a statement reused from an earlier query
        // doesn't bring its old cost along. The loop after the query passes 0 and only reads.
        sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 1);
        sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    }
    auto page = query_records(db, collections, "posts", query);
    EXPECT_TRUE(page);
    ListCost cost;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db.raw(), nullptr); st; st = sqlite3_next_stmt(db.raw(), st)) {
        cost.sorts += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 0);
        cost.scanned += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    }
    return cost;
}

// Has two reference fields, author and topic, which get list indexes, and a plain title, which
// gets none.
constexpr const char* kPosts = R"({"access": {"read": ["owner"]}, "owner": "author", "fields": [
    {"name": "title", "type": "text"}, {"name": "author", "type": "user"},
    {"name": "topic", "type": "relation", "to": "topics"}]})";

// Of the 400 posts, 200 have the author (even numbers) and 134 the topic (multiples of three), so
// both filters have to pick from a mixed table.
TEST(EngineReads, ListPagesReadAnIndexInOrderInsteadOfSortingEveryRow) {
    quorvane::testing::TempDir dir;
    dir.write("api/sign-in.json", "{}");
    dir.write("api/collections/topics.json", R"({"fields": [{"name": "name", "type": "text"}]})");
    dir.write("api/collections/posts.json", kPosts);
    auto engine = open_engine(dir);
    ASSERT_TRUE(engine);
    auto user = engine->create_user("author@example.com", "a long password", std::nullopt);
    ASSERT_TRUE(user);
    auto topic = engine->create_record("topics", json{{"name", "news"}});
    ASSERT_TRUE(topic);
    const std::string topic_id = (*topic)["id"];
    constexpr int kRows = 400;
    for (int i = 0; i < kRows; ++i) {
        json body{{"title", "post " + std::to_string(i)}};
        if (i % 2 == 0) body["author"] = user->id;
        if (i % 3 == 0) body["topic"] = topic_id;
        ASSERT_TRUE(engine->create_record("posts", body));
    }
    // Copied out because the engine is closed on the next line, while the queries below still need
    // the collections.
    const Collections collections = engine->definition()->collections;
    engine.reset();
    base::OpenOptions options;
    options.read_only = true;
    auto db = base::Connection::open(dir.path() / ".quorvane-api/data.db", options);
    ASSERT_TRUE(db);

    const struct Case {
        const char* what;
        QueryPairs query;
    } cases[] = {
        {"the default order", {}},
        {"the default order, a later page", {{"page", "5"}}},
        {"an owner's records", {{"author", user->id}}},
        {"a relation's records", {{"topic", topic_id}}},
        {"a time range", {{"created.gte", "2000-01-01"}, {"created.lt", "2100-01-01"}}},
    };
    for (const auto& c : cases) {
        const ListCost cost = list_cost(*db, collections, c.query);
        EXPECT_EQ(cost.sorts, 0) << c.what;
        // Walking the whole table would take about 400 steps, twice this limit.
        EXPECT_LT(cost.scanned, kRows / 2) << c.what;
    }
    // A sort on a field without an index still works; it is the one that sorts.
    EXPECT_GT(list_cost(*db, collections, {{"sort", "title"}}).sorts, 0);
}

// Opens its own connection, so it sees what is committed in the file and not an engine's view. The
// names come back sorted and can be compared with a list directly.
std::vector<std::string> list_indexes(const std::filesystem::path& project) {
    base::OpenOptions options;
    options.read_only = true;
    auto db = base::Connection::open(project / ".quorvane-api/data.db", options);
    EXPECT_TRUE(db);
    auto st = db->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'list.%' ORDER BY name");
    std::vector<std::string> names;
    while (st && *st->step()) names.push_back(st->column_text(0));
    return names;
}

TEST(EngineReads, ListIndexesAreAddedToOlderTablesAtOpenAndLeaveWithTheirField) {
    quorvane::testing::TempDir dir;
    dir.write("api/sign-in.json", "{}");
    dir.write("api/collections/topics.json", R"({"fields": [{"name": "name", "type": "text"}]})");
    dir.write("api/collections/posts.json", kPosts);
    // The engine is a temporary that goes at the end of this statement, before the file is
    // inspected and altered.
    ASSERT_TRUE(open_engine(dir));
    const std::vector<std::string> all{"list.posts.author", "list.posts.created", "list.posts.topic",
                                       "list.topics.created"};
    EXPECT_EQ(list_indexes(dir.path()), all);

    {  // a database from before the list indexes
        auto db = base::Connection::open(dir.path() / ".quorvane-api/data.db");
        ASSERT_TRUE(db);
        // The names contain dots, so they have to be quoted as identifiers.
        for (const auto& name : all) ASSERT_TRUE(db->exec("DROP INDEX \"" + name + "\""));
    }
    auto engine = open_engine(dir);
    ASSERT_TRUE(engine);
    EXPECT_EQ(list_indexes(dir.path()), all);

    // The new definition has neither author nor topic, so their columns and indexes have to go
    // while the index on created stays.
    dir.write("api/collections/posts.json", R"({"fields": [{"name": "title", "type": "text"}]})");
    auto applied = engine->apply_definition(true);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->done.size(), 2u);  // both reference fields dropped
    EXPECT_EQ(list_indexes(dir.path()), (std::vector<std::string>{"list.posts.created", "list.topics.created"}));
    // Inserting still works on the table that lost its columns.
    EXPECT_TRUE(engine->create_record("posts", json{{"title", "after"}}));
}

}  // namespace
