// Opening conversations.db: the schema, the column adds, the rebuild of the
// agents' tables, the one-time legacy import and the session-number backfill.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversation_test_support.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using conversation_testing::StoreTest;

// Puts the database or the old JSON files into a chosen starting state, opens the store, and reads
// the resulting schema, rows and log lines back over a separate plain connection. The order
// matters: prepare() has to run before the first open(), because an opening creates the tables,
// adds columns, imports legacy files and numbers conversations. Most tests drop the connection
// that open() returns, so it closes at once and the next open() is a full new opening. All
// projects share one database file, while the legacy files and the marks in meta are kept per
// project id.
class ConversationSchema : public StoreTest {
protected:
    // Uses EXPECT and returns an empty connection on failure, because gtest's ASSERT macros only
    // work in functions returning void. Tests that expect a failed opening call
    // open_conversations_db themselves.
    base::Connection open(const fs::path& of) {
        auto conn = open_conversations_db(paths(of));
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
        return conn ? std::move(*conn) : base::Connection{};
    }
    // Creates the database with `sql` before the store ever opens it.
    void prepare(const std::string& sql) {
        // SQLite creates a missing database file but not its folder, so the folder has to be made
        // first.
        fs::create_directories(db_path().parent_path());
        base::Connection conn = raw();
        // A failing ASSERT leaves only prepare(); the test that called it carries on.
        ASSERT_TRUE(conn.exec(sql)) << sql;
    }
    // Lists every schema object with its SQL, so two snapshots differ if anything was added,
    // dropped or redefined. IFNULL is needed because the indexes SQLite makes for keys have no
    // SQL, and joining NULL with || would turn the whole line into NULL.
    std::vector<std::string> schema() const {
        return column("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
    }
    std::string project_id(const fs::path& of) const { return core::project_id_for_root(of); }
    fs::path legacy_dir() const { return dir.path() / ".quorvane" / "WORKSPACE" / project_id(root) / "conversations"; }
};

TEST_F(ConversationSchema, AFirstOpeningCreatesEveryTableIndexAndColumn) {
    open(root);
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"agent_spawn_events", "agent_spawns", "agent_tasks", "conversations",
                                        "import_sources", "memory_ingest_runs", "messages", "meta", "projects",
                                        "transcript_scans"}));
    // Indexes that SQLite makes by itself for primary keys have a NULL sql and are left out, so
    // the list holds only those the store creates.
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"idx_agent_spawn_events", "idx_agent_spawns_conv", "idx_agent_spawns_project",
                                        "idx_agent_spawns_task", "idx_agent_tasks_conv", "idx_agent_tasks_project",
                                        "idx_conversations_project", "idx_import_sources_conv",
                                        "idx_memory_ingest_runs_project", "idx_messages_conv",
                                        "idx_messages_conv_kind_time", "idx_messages_kind_time", "idx_messages_project",
                                        "idx_messages_run_marks", "idx_messages_tool", "idx_messages_tool_calls"}));
    // The column with the highest cid is the last one in the table. A new messages column placed
    // after slept_at changes this answer.
    EXPECT_EQ(scalar("SELECT name FROM pragma_table_info('messages') ORDER BY cid DESC LIMIT 1"), "slept_at");
    // WAL mode is recorded in the database file, so a connection other than the one that set it
    // sees it as well.
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    // The import is marked as done even when there was nothing to import. The numbering mark is
    // different: it waits until the project has a row.
    EXPECT_EQ(column("SELECT key || '=' || value FROM meta"),
              (std::vector<std::string>{"migrated_legacy:" + project_id(root) + "=1"}))
        << "no session_numbers key before the project has a row";

    // The statistics query matches the partial index only by these exact texts.
    const std::string index_sql = scalar("SELECT sql FROM sqlite_master WHERE name = 'idx_messages_tool_calls'");
    // SQLite keeps the text of the statement in sqlite_master, so spacing counts in this
    // comparison. The expressions come from the shared constants, so the index and the expectation
    // change together.
    EXPECT_EQ(index_sql, "CREATE INDEX idx_messages_tool_calls ON messages(kind, timestamp, conversation_id, " +
                             std::string(kToolCallValidExpr) + ", " + std::string(kToolCallNameExpr) + ", " +
                             std::string(kToolCallErrorExpr) + ") WHERE kind = 'tool_call'");
}

TEST_F(ConversationSchema, OpeningAgainChangesNothing) {
    open(root);
    const auto first = schema();
    // The schema alone would not show an import or a backfill that ran twice, so the marks in meta
    // are compared too.
    const auto meta = column("SELECT key || value FROM meta ORDER BY key");
    open(root);
    EXPECT_EQ(schema(), first);
    EXPECT_EQ(column("SELECT key || value FROM meta ORDER BY key"), meta);
}

TEST_F(ConversationSchema, AnOlderDatabaseGainsTheMissingColumns) {
    // Here conversations ends at model_selection and projects has no next_session_number. The row
    // is inserted before the opening to show that added columns also get their values in existing
    // rows.
    prepare(R"(
        CREATE TABLE projects (id TEXT PRIMARY KEY, path TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
        CREATE TABLE conversations (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
            title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, usage TEXT,
            cli_conversation_id TEXT, model_selection TEXT);
        INSERT INTO projects VALUES ('p', '/p', '1', '1');
        INSERT INTO conversations (id, project_id, title, created_at, updated_at) VALUES ('old', 'p', 't', '1', '1');
    )");
    open(root);
    // SQLite appends an added column at the end, so the four new ones follow model_selection in
    // the order they were added.
    EXPECT_EQ(column("SELECT name FROM pragma_table_info('conversations') ORDER BY cid"),
              (std::vector<std::string>{"id", "project_id", "title", "created_at", "updated_at", "usage",
                                        "cli_conversation_id", "model_selection", "source", "platform",
                                        "session_number", "revision"}));
    EXPECT_EQ(scalar("SELECT platform FROM conversations WHERE id = 'old'"), "code");
    // The counter starts at 1 although 'p' already holds an unnumbered conversation: the backfill
    // works on the project being opened, and 'p' is not the project of root.
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "1");
}

TEST_F(ConversationSchema, MessagesKeyedByIdAloneAreCopiedUnderTheConversationsKeyOnce) {
    // Older tables exist with and without slept_at, so the copy has to work whether or not it can
    // read that column.
    struct Case {
        const char* name;
        bool slept_at;
    };
    for (const Case c : {Case{"with slept_at", true}, Case{"before slept_at", false}}) {
        // Both cases use the same path. The -wal and -shm files have to go with the main file, or
        // the second case would start beside leftovers of the first.
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(db_path().string() + end);
        prepare(std::string(R"(
            CREATE TABLE projects (id TEXT PRIMARY KEY, path TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
            CREATE TABLE conversations (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
                title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, usage TEXT,
                cli_conversation_id TEXT, model_selection TEXT);
            CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                project_id TEXT NOT NULL, seq INTEGER NOT NULL, kind TEXT, tool_id TEXT, timestamp INTEGER,
                payload TEXT NOT NULL)") +
                (c.slept_at ? ", slept_at INTEGER" : "") + R"();
            INSERT INTO projects VALUES ('p', '/p', '1', '1');
            INSERT INTO conversations (id, project_id, title, created_at, updated_at) VALUES ('c1', 'p', 't', '1', '1');
            INSERT INTO messages (id, conversation_id, project_id, seq, kind, payload) VALUES
                ('a', 'c1', 'p', 0, 'user_prompt', '{"id":"a"}'), ('b', 'c1', 'p', 1, NULL, '{"id":"b"}');
        )");
        // A value other than NULL in one row shows that slept_at is really copied and not just
        // created empty.
        if (c.slept_at) {
            ASSERT_TRUE(raw().exec("UPDATE messages SET slept_at = 42 WHERE id = 'a'")) << c.name;
        }
        {
            // A row whose conversation is gone, as foreign keys off once let in.
            base::Connection conn = raw();
            // The foreign_keys setting belongs to a connection, so switching it off and inserting
            // must happen on the same one. The enclosing block closes that connection before the
            // store opens the file.
            ASSERT_TRUE(
                conn.exec("PRAGMA foreign_keys = OFF; INSERT INTO messages (id, conversation_id, project_id, seq, "
                          "payload) VALUES ('x', 'gone', 'p', 0, '{}');"));
        }
        testing::LogCapture logs;
        open(root);
        // The pk column of table_info gives each column's place in the primary key, counting from
        // 1, with 0 for the rest. The key is therefore the conversation first and then the id.
        EXPECT_EQ(column("SELECT name FROM pragma_table_info('messages') WHERE pk > 0 ORDER BY pk"),
                  (std::vector<std::string>{"conversation_id", "id"}))
            << c.name;
        // Three rows went in and two come out: a and b keep their order, kind and payload, while x
        // is dropped because no conversation 'gone' exists. IFNULL keeps a NULL kind or slept_at
        // from making the whole joined text NULL.
        EXPECT_EQ(column("SELECT id || ':' || seq || ':' || IFNULL(kind, '-') || ':' || payload || ':' || "
                         "IFNULL(slept_at, '-') FROM messages ORDER BY seq"),
                  (std::vector<std::string>{std::string("a:0:user_prompt:{\"id\":\"a\"}:") + (c.slept_at ? "42" : "-"),
                                            "b:1:-:{\"id\":\"b\"}:-"}))
            << c.name;
        EXPECT_TRUE(
            logs.any_contains("messages are now keyed by conversation and id (2 rows, 1 without a conversation "
                              "left out)"))
            << c.name;
        // scalar() answers "(no row)" when a query finds nothing. Dropping a table in SQLite drops
        // its indexes as well, so a rebuilt table needs them created after the copy.
        EXPECT_NE(scalar("SELECT sql FROM sqlite_master WHERE name = 'idx_messages_conv'"), "(no row)")
            << "the indexes are made again";
        const auto shape = schema();
        open(root);
        EXPECT_EQ(schema(), shape) << "only once";
    }
}

TEST_F(ConversationSchema, ThePreTaskShapeOfTheAgentsTablesIsDroppedOnce) {
    struct Case {
        const char* name;
        std::string setup;
        std::string logged;  // empty: no log line
    };
    // The counts in the log are taken before the drop: three spawns, and 3 + 2 + 2 = 7 events. A
    // missing events table counts as 0 and does not stop the rebuild. The third case has a
    // database but no agents' tables, so there is nothing to drop and nothing to log.
    const Case cases[] = {
        {"old shape with events",
         "CREATE TABLE agent_spawns (spawn_id TEXT PRIMARY KEY, conversation_id TEXT);"
         "CREATE TABLE agent_spawn_events (id INTEGER PRIMARY KEY, spawn_id TEXT);"
         "INSERT INTO agent_spawns VALUES ('s1','c'),('s2','c'),('s3','c');"
         "INSERT INTO agent_spawn_events (spawn_id) VALUES ('s1'),('s1'),('s1'),('s2'),('s2'),('s3'),('s3');",
         "spawns=3 events=7"},
        {"old shape without events", "CREATE TABLE agent_spawns (spawn_id TEXT PRIMARY KEY);", "spawns=0 events=0"},
        {"no agents' tables", "CREATE TABLE unrelated (x);", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the database together with its side files, so each case starts from its own
        // setup only.
        fs::remove_all(dir.path() / ".quorvane");
        prepare(c.setup);
        testing::LogCapture logs;
        open(root);
        const auto lines = logs.matching("agents' record: dropping the pre-task shape and rebuilding with agent_tasks");
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // The whole line is compared, so the level and the logger's name are held fixed along
            // with the sentence and the counts.
            EXPECT_EQ(lines[0],
                      "INFO quorvane_server::global_data::agent_spawns: agents' record: dropping the "
                      "pre-task shape and rebuilding with agent_tasks " +
                          c.logged);
        }
        // These queries also prove that both tables exist afterwards, including in the cases whose
        // setup had no events table. None of the setups has a task_id column, so finding it shows
        // that the current shape is in place.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_spawns"), "0");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_spawn_events"), "0");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('agent_spawns') WHERE name = 'task_id'"), "1");
    }

    // The current shape is never dropped, however many rows it holds.
    base::Connection conn = raw();
    // Continues with the database that the last case left behind, whose tables already have the
    // current shape. With a row in each table, an opening that mistook this shape for the old one
    // would lose data and the count below would be 0.
    ASSERT_TRUE(
        conn.exec("INSERT INTO agent_tasks (task_id, conversation_id, project_id, origin, status, started_at) "
                  "VALUES ('t', 'c', 'p', 'o', 'running', 1);"
                  "INSERT INTO agent_spawns (spawn_id, task_id, conversation_id, project_id, agent_type, "
                  "status, started_at) VALUES ('s', 't', 'c', 'p', 'a', 'running', 1);"));
    testing::LogCapture logs;
    open(root);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_spawns"), "1");
    EXPECT_FALSE(logs.any_contains("agents' record"));
}

TEST_F(ConversationSchema, TheLegacyFilesOfAProjectAreBroughtOverOnce) {
    const quorvane::testing::TempDir& d = dir;
    const std::string base = ".quorvane/WORKSPACE/" + project_id(root) + "/conversations/";
    // A record written as an object, without a session number, which leaves l1 for the backfill to
    // number.
    d.write(base + "one.json", R"({"id":"l1","title":"first","created_at":"1000","updated_at":"1000",
        "messages":[{"id":"m1","kind":"user_prompt","timestamp":1}]})");
    // A record written as an array, where position gives each value its meaning. The 4 becomes the
    // session number and "companion" the platform, as the rows below show.
    d.write(base + "two.json", R"(["l2","second","3000","3000",[],null,"s2",null,null,4,"companion"])");
    // Valid JSON but without its times, so it cannot become a conversation. It is the 1 in the log
    // line; the blank file after it is passed over without being counted.
    d.write(base + "broken.json", R"({"id":"l3","title":"no times"})");
    d.write(base + "empty.json", "  \n");
    d.write(base + "notes.txt", "not a conversation");
    // The extension is compared exactly, so .JSON is skipped just as .txt is.
    d.write(base + "UPPER.JSON", "not looked at");

    testing::LogCapture logs;
    open(root);
    // The import runs before the backfill in the same opening. l2 arrives with number 4, which
    // moves the project's counter to 5; l1 then takes 5 and the counter ends at 6.
    EXPECT_EQ(column("SELECT id || ':' || title || ':' || platform || ':' || IFNULL(session_number, '-') "
                     "FROM conversations ORDER BY id"),
              (std::vector<std::string>{"l1:first:code:5", "l2:second:companion:4"}))
        << "l1 numbered by the backfill of the same opening, past the number l2 brought along";
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "6");
    // The payload is the message's own JSON text, while kind and timestamp are also held in
    // columns for queries.
    EXPECT_EQ(scalar("SELECT payload FROM messages"), R"({"id":"m1","kind":"user_prompt","timestamp":1})");
    EXPECT_EQ(logs.count("conversations: 1 chats from before the database could not be read and were not brought "
                         "over; their files are still in the old conversations folder"),
              1u);
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key = 'migrated_legacy:" + project_id(root) + "'"), "1");
    // This value is the number of conversations the backfill numbered, not a plain flag: 1 here,
    // because l2 brought its own number.
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key = 'session_numbers:" + project_id(root) + "'"), "1");
    EXPECT_TRUE(fs::exists(legacy_dir() / "broken.json")) << "the old files stay";

    // Marked: a new file is not looked at again.
    d.write(base + "three.json", R"({"id":"l4","title":"t","created_at":"1","updated_at":"1"})");
    // The mark in meta decides, not the contents of the folder, so l4 stays out and the count is
    // still 2.
    open(root);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations"), "2");
}

TEST_F(ConversationSchema, ALegacyRecordWhoseIdAnotherProjectHoldsIsLeftOut) {
    // This save has to come before root is opened. Conversation ids are unique across all projects
    // in the database, so whichever project stores "shared" first keeps it.
    ASSERT_TRUE(save_conversation(other_root, "shared", input(R"({"title":"theirs"})")));
    dir.write(".quorvane/WORKSPACE/" + project_id(root) + "/conversations/shared.json",
              R"({"id":"shared","title":"mine","created_at":"1","updated_at":"1"})");
    testing::LogCapture logs;
    open(root);
    // One row is left, still with the other project's title and project id: the import neither
    // overwrites a conversation nor moves it.
    EXPECT_EQ(column("SELECT title || '@' || project_id FROM conversations"),
              (std::vector<std::string>{"theirs@" + project_id(other_root)}));
    // An id that is taken gets a sentence of its own, apart from the one for files that cannot be
    // read, since this record was readable.
    EXPECT_TRUE(
        logs.any_contains("conversations: 1 chats from before the database were not brought over because "
                          "another project's conversations hold their ids"));
}

TEST_F(ConversationSchema, DataIsPresentWithTheFileOrWithLegacyJsonFiles) {
    const ConversationPaths p = paths(root);
    EXPECT_FALSE(conversation_data_present(p).value());
    // The files are added one at a time, so that the answer turns true only through b.json.
    dir.write(".quorvane/WORKSPACE/" + project_id(root) + "/conversations/a.JSON", "{}");
    EXPECT_FALSE(conversation_data_present(p).value()) << "the extension is compared exactly";
    dir.write(".quorvane/WORKSPACE/" + project_id(root) + "/conversations/b.json", "{}");
    EXPECT_TRUE(conversation_data_present(p).value());
    EXPECT_FALSE(fs::exists(db_path())) << "asking creates nothing";
    // Opening any project creates the shared file. other_root has no legacy files, so its answer
    // is true because of the database alone. This step must come last, after the check that asking
    // creates nothing.
    open(other_root);
    EXPECT_TRUE(conversation_data_present(paths(other_root)).value());
}

TEST_F(ConversationSchema, TheBackfillNumbersOldestFirstInOneTransaction) {
    // This first opening only makes the tables. The project has no row yet, so no numbering mark
    // is written and the backfill is still due after the insert below.
    open(root);
    base::Connection conn = raw();
    const std::string pid = project_id(root);
    // By created_at the order is a, c, b, and the counter starts at 5. The home conversation h is
    // the oldest but takes no number. The trigger fails the update of b, the last in line, so a
    // and c have already been numbered when the backfill stops.
    ASSERT_TRUE(conn.exec("INSERT INTO projects (id, path, created_at, updated_at, next_session_number) VALUES ('" +
                          pid +
                          "', '/shop', '1', '1', 5);"
                          "INSERT INTO conversations (id, project_id, title, created_at, updated_at, model_selection) "
                          "VALUES ('a', '" +
                          pid + "', 't', '1000', '1', NULL), ('b', '" + pid + "', 't', '3000', '1', NULL), ('c', '" +
                          pid + "', 't', '2000', '1', NULL), ('h', '" + pid +
                          "', 't', '500', '1', '{\"home\":true}');"
                          "CREATE TRIGGER interrupt BEFORE UPDATE OF session_number ON conversations WHEN NEW.id = 'b' "
                          "BEGIN SELECT RAISE(ABORT, 'interrupted'); END;"));
    // Opened without the fixture's open(), which would report the expected error as a test
    // failure.
    auto interrupted = open_conversations_db(paths(root));
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().message, "conversations db: interrupted");
    // The numbers given to a and c are rolled back along with the failed update of b. Without one
    // transaction, they would stay numbered while b did not.
    EXPECT_EQ(column("SELECT IFNULL(session_number, '-') FROM conversations ORDER BY id"),
              (std::vector<std::string>{"-", "-", "-", "-"}))
        << "nothing half-numbered";
    // The mark is missing too, which is what makes the next opening try again.
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key = 'session_numbers:" + pid + "'"), "(no row)");

    ASSERT_TRUE(conn.exec("DROP TRIGGER interrupt"));
    open(root);
    // The second attempt starts from the untouched counter: a gets 5, c gets 6, b gets 7, and the
    // next number is 8. The mark records 3 because h is not counted.
    EXPECT_EQ(column("SELECT id || '=' || IFNULL(session_number, '-') FROM conversations ORDER BY id"),
              (std::vector<std::string>{"a=5", "b=7", "c=6", "h=-"}));
    EXPECT_EQ(scalar("SELECT next_session_number FROM projects"), "8");
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key = 'session_numbers:" + pid + "'"), "3");
}

TEST_F(ConversationSchema, StoreErrorsNameNoFolderOfTheMachine) {
    // SQLite cannot open a directory as a database, so the failure comes from opening the file
    // itself.
    fs::create_directories(db_path());  // a folder where the file should be
    auto opened = open_conversations_db(paths(root));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Error::Kind::Other);
    // The message may reach a client through the routes, which pass on the text of store errors,
    // so the temporary folder's path must not appear in it.
    EXPECT_EQ(opened.error().message.find(dir.path().string()), std::string::npos) << opened.error().message;
    EXPECT_TRUE(opened.error().message.starts_with("conversations db: ")) << opened.error().message;

    // The second failure comes a step earlier: .quorvane is now a plain file, so the folder that
    // should hold the database cannot be made. That error must leave the path out as well.
    fs::remove_all(dir.path() / ".quorvane");
    dir.write(".quorvane", "a file where the folder should be");
    auto folder = open_conversations_db(paths(root));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message.find(dir.path().string()), std::string::npos) << folder.error().message;
}

TEST(ConversationErrors, DatabaseFailuresAreBusyOrOther) {
    // A locked database arrives as a Timeout and becomes Busy, which keeps it apart from lasting
    // failures; the text only gains the prefix.
    const auto busy = conversations_db_error(Error(Error::Kind::Timeout, "database is locked"));
    EXPECT_EQ(busy.kind, Error::Kind::Busy);
    EXPECT_EQ(busy.message, "conversations db: database is locked");
    // If the Conflict kind were kept, the conversation routes would answer 409, as they do for a
    // stale revision or a taken id. A broken constraint is an internal failure, so it becomes
    // Other and is answered with 500.
    const auto constraint = conversations_db_error(Error(Error::Kind::Conflict, "UNIQUE constraint failed: x.y"));
    EXPECT_EQ(constraint.kind, Error::Kind::Other) << "a constraint is no id conflict of the store";
}

}  // namespace
}  // namespace quorvane::server
