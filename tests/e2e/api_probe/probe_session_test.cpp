// A project's API engine from the outside: quorvane_api_probe opens it on a
// copy of a fixture project and answers request lines; the data database is
// then read as any SQLite client reads it.
#include <gtest/gtest.h>

#include "probe_support.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace qv_api_probe;
using quorvane::testing::TempDir;
namespace stdfs = std::filesystem;

// Builds one request: the members the operation takes, with its name added under "op". The members
// are taken by value, so a json object passed in by a test stays as it was and can be used for
// several requests.
json op(const std::string& name, json members = json::object()) {
    members["op"] = name;
    return members;
}

// Leaves out views, which the tests rely on: the field then reads as null in the record that comes
// back.
json create_post(const std::string& title, const std::string& slug) {
    return op("create", {{"collection", "posts"}, {"body", {{"title", title}, {"slug", slug}}}});
}

// Picks one column out of the rows of query_db, in their order. A row too short for the index
// throws and so fails the test.
std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows, std::size_t i = 0) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(i));
    return out;
}

TEST(ApiProbeSession, OpeningMakesTheDataFolderTablesAndIndexOfTheDefinition) {
    TempDir dir;
    const auto project = copy_fixture(dir, "blog");
    // Opening the project is what builds the database; the request only gives the session
    // something to answer. The child has ended when run_session returns, so the file is read with
    // no other process at work on it.
    const auto run = run_session(project, {op("last_event_seq")});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.answers.at(0), json({{"ok", 0}}));

    const auto db = project / ".quorvane-api" / "data.db";
    // The three columns every record has come first, then the fields in the order of the
    // definition.
    EXPECT_EQ(column(query_db(db, "SELECT name FROM pragma_table_info('posts')")),
              (std::vector<std::string>{"id", "created", "updated", "title", "slug", "views"}));
    // The unique field's index, and the one that serves list pages newest first.
    EXPECT_EQ(column(query_db(db,
                              "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'posts' "
                              "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name")),
              (std::vector<std::string>{"list.posts.created", "u_posts_slug"}));
    // An underscore in LIKE stands for any one character, so it is escaped; without that the
    // pattern would match every table. The doubled backslashes reach SQLite as single ones.
    EXPECT_EQ(column(query_db(db,
                              "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE '\\_%' "
                              "ESCAPE '\\' ORDER BY name")),
              (std::vector<std::string>{"_changes", "_events", "_sessions", "_users"}));
    EXPECT_EQ(column(query_db(db, "SELECT change FROM _changes"), 0),
              std::vector<std::string>{"create the collection posts"});
    EXPECT_EQ(quorvane::testing::read_file(project / ".quorvane-api" / ".gitignore"),
              "# The project's API data. Not for the repository.\n*\n");
    // The comment and its line break are 50 bytes, the star and its line break 2 more. Written
    // with carriage returns the file would have 54.
    EXPECT_EQ(stdfs::file_size(project / ".quorvane-api" / ".gitignore"), 52u);

    // Opening again keeps what is there: no second change row.
    ASSERT_EQ(run_session(project, {op("status")}).exit_code, 0);
    EXPECT_EQ(query_db(db, "SELECT change FROM _changes").size(), 1u);
}

TEST(ApiProbeSession, AFolderWithoutApiFilesOpensWithOnlyTheInternalTables) {
    TempDir dir;
    // The bare temporary folder is opened, with no fixture in it. That is not an error: the status
    // is empty in all its parts and the database is made all the same.
    const auto run = run_session(dir.path(), {op("status")});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.answers.at(0), json({{"ok",
                                        {{"collections", json::array()},
                                         {"pending", {{"blocked", json::array()}, {"steps", json::array()}}},
                                         {"problems", json::array()}}}}));
    // Leaves out the tables that begin with an underscore and SQLite's own; nothing may remain, as
    // no collection is defined.
    EXPECT_EQ(query_db(dir.path() / ".quorvane-api" / "data.db",
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\' "
                       "AND name NOT LIKE 'sqlite%'")
                  .size(),
              0u);
}

TEST(ApiProbeSession, RefusedWritesLeaveNoEventAndRaiseNoSignalWhileEachWriteDoesBoth) {
    TempDir dir;
    const auto project = copy_fixture(dir, "blog");
    // The title "ab" is too short, "First" is accepted, and "Second" is refused for its slug. The
    // signal is read after the first refusal and again at the end, so it must go from 0 to 1 and
    // not to 3.
    const auto run = run_session(project, {create_post("ab", "a"), op("change_signal"), create_post("First", "first"),
                                           create_post("Second", "first"), op("change_signal")});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // The refusal says the same twice: as a sentence for people, and per field for a form to show
    // beside its input.
    EXPECT_EQ(run.answers[0], json({{"err",
                                     {{"code", "invalid"},
                                      {"message", "the record was refused (title: must be at least 3 characters)"},
                                      {"fields", {{"title", "must be at least 3 characters"}}}}}}));
    EXPECT_EQ(run.answers[1], json({{"ok", 0}}));
    const json first = run.answers[2].at("ok");
    EXPECT_EQ(first.at("title"), "First");
    EXPECT_EQ(first.at("id").get<std::string>().size(), 16u);
    EXPECT_EQ(first.at("views"), nullptr);
    EXPECT_EQ(run.answers[3],
              json({{"err", {{"code", "taken"}, {"message", "another record in posts already has this slug"}}}}));
    EXPECT_EQ(run.answers[4], json({{"ok", 1}}));

    const std::string id = first.at("id");
    // A second process on the same data. The signal counts anew in each process, so it ends at 2
    // for the update and the one delete that worked, while the events are kept in the database and
    // include the create of the first session, which makes 3.
    const auto more =
        run_session(project, {op("update", {{"collection", "posts"}, {"id", id}, {"body", {{"views", 3}}}}),
                              op("delete", {{"collection", "posts"}, {"id", id}}),
                              op("delete", {{"collection", "posts"}, {"id", id}}), op("change_signal"),
                              op("events_since", {{"after", 0}})});
    ASSERT_EQ(more.exit_code, 0) << more.stderr_text;
    EXPECT_EQ(more.answers[0].at("ok").at("views"), 3);
    EXPECT_EQ(more.answers[1], json({{"ok", nullptr}}));
    // The second delete finds nothing, and it adds neither a signal nor an event.
    EXPECT_EQ(more.answers[2].at("err").at("code"), "not_found");
    EXPECT_EQ(more.answers[3], json({{"ok", 2}}));
    const json page = more.answers[4].at("ok");
    std::vector<std::string> types;
    for (const auto& e : page.at("events")) types.push_back(e.at("type"));
    EXPECT_EQ(types, (std::vector<std::string>{"created", "updated", "deleted"}));
    EXPECT_EQ(page.at("events")[2].at("record").at("views"), 3);  // the record as it was before the delete
    EXPECT_EQ(page.at("last"), 3);
    // Counted in the table itself, so that an event left out of the feed's page would show up
    // here.
    EXPECT_EQ(query_db(project / ".quorvane-api" / "data.db", "SELECT seq FROM _events").size(), 3u);
}

TEST(ApiProbeSession, BrokenCollectionFilesFailTheOpenWithEveryProblemAndCreateNothing) {
    TempDir dir;
    const auto project = copy_fixture(dir, "broken");
    const auto run = run_session(project, {op("status")});
    // A failed open ends the process with 1, but still prints one answer that carries the error in
    // place of an answer to the request.
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.answers.size(), 1u);
    const json err = run.answers[0].at("err");
    EXPECT_EQ(err.at("code"), "open");
    const std::string message = err.at("message");
    EXPECT_TRUE(message.starts_with("the API's definition has problems:\n")) << message;
    // Cuts off the heading. Had the message no line break, find would give npos, and npos + 1 is
    // 0, so the whole message would be kept and the checks below would show it.
    const std::string lines = message.substr(message.find('\n') + 1);
    // One line break among the lines means two problems and no break after the last: both files
    // are reported in one go, drafts before notes.
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_TRUE(lines.starts_with("api/collections/drafts.json: is not a collection: missing field `type`")) << lines;
    EXPECT_NE(lines.find("\napi/collections/notes.json: is not a collection: unknown field `colour`"),
              std::string::npos)
        << lines;
    // The definition is judged before anything is written, so not even the data folder appears.
    EXPECT_FALSE(stdfs::exists(project / ".quorvane-api"));
}

TEST(ApiProbeSession, ATakenOutFieldIsHeldUntilDeletesAreAllowed) {
    TempDir dir;
    const auto project = copy_fixture(dir, "blog");
    const auto db = project / ".quorvane-api" / "data.db";
    // The 7 in views is the data at stake. Without a stored value the test could not tell a held
    // field from one that was dropped and made again.
    ASSERT_EQ(
        run_session(project, {op("create", {{"collection", "posts"}, {"body", {{"title", "Kept"}, {"views", 7}}}})})
            .exit_code,
        0);
    // The same definition without views. The path is relative to the temporary folder, so it
    // starts with the name of the fixture.
    dir.write("blog/api/collections/posts.json",
              R"({"fields": [{"name": "title", "type": "text", "required": true, "min": 3, "max": 120},
                             {"name": "slug", "type": "text", "unique": true}]})");
    // The same step is expected in both runs, first under held and then under done.
    const json step = {{"collection", "posts"}, {"field", "views"}, {"step", "drop_field"}};
    const auto held = run_session(project, {op("apply", {{"allow_delete", false}})});
    ASSERT_EQ(held.exit_code, 0) << held.stderr_text;
    EXPECT_EQ(held.answers[0], json({{"ok", {{"done", json::array()}, {"held", json::array({step})}}}}));
    // The value outlived both opening with the new definition and the apply without permission. It
    // reads as "7.0" because numbers are stored as floating point.
    EXPECT_EQ(column(query_db(db, "SELECT views FROM posts")), std::vector<std::string>{"7.0"});

    const auto done = run_session(project, {op("apply", {{"allow_delete", true}}), op("status")});
    ASSERT_EQ(done.exit_code, 0) << done.stderr_text;
    EXPECT_EQ(done.answers[0], json({{"ok", {{"done", json::array({step})}, {"held", json::array()}}}}));
    EXPECT_EQ(done.answers[1].at("ok").at("pending").at("steps"), json::array());
    // Just two rows, in the order they were written: the step that was held left no trace among
    // the changes.
    EXPECT_EQ(column(query_db(db, "SELECT change FROM _changes ORDER BY rowid")),
              (std::vector<std::string>{"create the collection posts", "delete the field posts.views and its data"}));
    EXPECT_EQ(column(query_db(db, "SELECT name FROM pragma_table_info('posts')")),
              (std::vector<std::string>{"id", "created", "updated", "title", "slug"}));
}

TEST(ApiProbeSession, ListQueriesCapThePageMatchPercentLiterallyAndRefuseAZeroPage) {
    TempDir dir;
    const auto project = copy_fixture(dir, "blog");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The query travels as a list of pairs and not as an object, which keeps the order of the
    // parameters and would allow a name to occur twice.
    const auto list = [](const Pairs& pairs) {
        json query = json::array();
        for (const auto& [k, v] : pairs) query.push_back(json::array({k, v}));
        return op("list", {{"collection", "posts"}, {"query", std::move(query)}});
    };
    // Answers 0 to 2 belong to the creates and 3 to 7 to the lists, in the order given here.
    const auto run = run_session(
        project, {create_post("Save 50% today", "a"), create_post("Save 50 now", "b"), create_post("Half: 50%", "c"),
                  list(Pairs{{"perPage", "500"}}), list(Pairs{{"title.like", "50%"}, {"sort", "title"}}),
                  list(Pairs{{"page", "0"}}), list(Pairs{{"views.gt", "x"}}), list(Pairs{{"expand", "1"}})});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // A perPage of 500 is lowered to 200 without an error. The total counts the matching records,
    // not the size of the page.
    EXPECT_EQ(run.answers[3].at("ok").at("perPage"), 200);
    EXPECT_EQ(run.answers[3].at("ok").at("total"), 3);
    std::vector<std::string> titles;
    for (const auto& item : run.answers[4].at("ok").at("items")) titles.push_back(item.at("title"));
    // The percent sign is matched as a character, wherever it stands in the title. As a wildcard
    // it would let "Save 50 now" in as well, and there would be three titles.
    EXPECT_EQ(titles, (std::vector<std::string>{"Half: 50%", "Save 50% today"}));
    // Unlike a perPage that is too large, a page of 0 is refused and not corrected.
    EXPECT_EQ(run.answers[5],
              json({{"err", {{"code", "bad_query"}, {"message", "page must be a whole number from 1, not \"0\""}}}}));
    EXPECT_EQ(run.answers[6].at("err").at("message"), "the filter on views needs a number, not \"x\"");
    // A parameter that the list does not know is taken for a filter on a field of that name, hence
    // this wording.
    EXPECT_EQ(run.answers[7].at("err").at("message"),
              "\"expand\" is not a field of posts, so it cannot be filtered on");
}

TEST(ApiProbeSession, CollectionAndSignInWritersRefuseWhatDoesNotCheckCleanAndKeepTheFile) {
    TempDir dir;
    const auto project = copy_fixture(dir, "blog");
    const auto before = quorvane::testing::read_file(project / "api/collections/posts.json");
    // Needs the sign-in for two separate reasons: read access for the owner, and a field of type
    // user.
    const json owned = {{"name", "notes"},
                        {"owner", "author"},
                        {"access", {{"read", "owner"}}},
                        {"fields", json::array({{{"name", "author"}, {"type", "user"}}})}};
    // The order is the test. The same notes collection is refused while there is no sign-in and
    // accepted once the sign-in is written; from then on the sign-in cannot be taken away by
    // writing null, because notes depends on it.
    const auto run = run_session(
        project,
        {op("write_collection", {{"collection", {{"name", "../x"}, {"fields", json::array()}}}}),
         op("write_collection", {{"collection", owned}}), op("write_sign_in", {{"settings", {{"password_min", 5}}}}),
         op("write_sign_in", {{"settings", json::object()}}), op("write_collection", {{"collection", owned}}),
         op("write_sign_in", {{"settings", nullptr}}), op("remove_collection", {{"name", "posts"}}),
         op("remove_collection", {{"name", "../posts"}})});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.answers[0].at("err").at("code"), "problems");
    // Where "../x" would have ended up when joined to the collections folder.
    EXPECT_FALSE(stdfs::exists(dir.path() / "blog/api/x.json"));
    // Both reasons are reported together, each with the file it concerns, though that file has not
    // been written.
    EXPECT_EQ(run.answers[1].at("err").at("problems"),
              json::array({{{"at", "api/collections/notes.json"},
                            {"message",
                             "access.read: \"owner\" needs a signed-in user, and this API has no sign-in: "
                             "turn sign-in on first (api/sign-in.json)"}},
                           {{"at", "api/collections/notes.json"},
                            {"message",
                             "field \"author\": a user field holds a signed-in user, and this API has no "
                             "sign-in: turn sign-in on first (api/sign-in.json)"}}}));
    // The message carries the file, the setting, the value sent and the range allowed.
    EXPECT_EQ(run.answers[2].at("err").at("message"),
              "api/sign-in.json: \"password_min\" is 5; it must be from 6 to 128");
    EXPECT_EQ(run.answers[3], json({{"ok", nullptr}}));
    EXPECT_EQ(run.answers[4], json({{"ok", nullptr}}));
    // The name is not written into the file, as the file's own name carries it. The text is
    // compared whole, so the indentation, the order of the keys and the final line break are
    // pinned.
    EXPECT_EQ(quorvane::testing::read_file(project / "api/collections/notes.json"),
              "{\n  \"access\": {\n    \"read\": \"owner\"\n  },\n  \"owner\": \"author\",\n  \"fields\": [\n    {\n"
              "      \"name\": \"author\",\n      \"type\": \"user\"\n    }\n  ]\n}\n");
    EXPECT_EQ(run.answers[5].at("err").at("code"), "problems");  // notes still needs the sign-in
    EXPECT_TRUE(stdfs::exists(project / "api/sign-in.json"));
    EXPECT_EQ(run.answers[6], json({{"ok", nullptr}}));
    EXPECT_FALSE(stdfs::exists(project / "api/collections/posts.json"));
    // The name is checked before it is used as a path, so it cannot reach a file outside the
    // collections folder.
    EXPECT_EQ(run.answers[7].at("err").at("message"),
              "api/collections/../posts.json: there is no collection \"../posts\"");
    (void)before;
}

TEST(ApiProbeSession, ConfigReadsDefaultsUntilTurnedOnAndRefusesUnknownKeys) {
    TempDir dir;
    const auto run = run_session(dir.path(), {op("config"), op("turn_on"), op("config")});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // No settings file exists yet at this point, so these are the defaults; turn_on then writes
    // the same values out.
    EXPECT_EQ(run.answers[0], json({{"ok", {{"origins", json::array()}, {"port", 8642}}}}));
    EXPECT_EQ(dir.read("api/quorvane-api.json"), "{\n  \"port\": 8642,\n  \"origins\": []\n}\n");
    EXPECT_TRUE(stdfs::is_directory(dir.path() / "api/collections"));
    // The three bytes in front are a UTF-8 byte order mark, as some editors add. The complaint
    // expected below is about the number, which is above the highest port, 65535, so the mark
    // itself did not stop the reading.
    dir.write("api/quorvane-api.json", "\xEF\xBB\xBF{\"port\": 70000}");
    const auto bad = run_session(dir.path(), {op("config")});
    EXPECT_EQ(bad.answers.at(0).at("err").at("code"), "config");
    EXPECT_TRUE(bad.answers[0].at("err").at("message").get<std::string>().starts_with(
        "api/quorvane-api.json is not a settings file: invalid value: integer `70000`"));
}

}  // namespace
