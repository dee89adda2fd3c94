// The channel and folder-browser routes through the whole route stack, on an
// in-memory store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own application state on an empty in-memory store, and a router built over
// it. Requests are dispatched straight to that router, so a test can drive the routes and also
// reach the store behind them through state.
class ChannelBrowseRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // state, and *store below is not reached without a store.
        ASSERT_TRUE(store);
        state = make_app_state(AppStateParts{std::move(*store), "/p", std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>("/h/projects.json")});
        // Has to follow the line above, because the router is built from the state object itself.
        router = build_router(*state);
    }

    // Every request is marked as JSON, even with an empty body. The target goes in as written, so
    // callers encode their own query strings.
    net::Response send(const std::string& method, const std::string& target, std::string body = {}) {
        net::Request request = testing::page_request(method, target, std::move(body), testing::kJsonType);
        return router.dispatch(request);
    }

    // With exceptions turned off, a body that is not JSON comes back as a discarded value instead
    // of throwing here.
    nlohmann::json json(const net::Response& response) { return nlohmann::json::parse(response.body, nullptr, false); }

    // Makes a channel whose label and target path repeat its id. The ASSERT ends only this helper:
    // a failed create is recorded, but the calling test carries on.
    void create(const std::string& id) {
        auto created =
            send("POST", "/api/channels",
                 nlohmann::json{{"id", id}, {"label", id}, {"icon", "i"}, {"target_type", "file"}, {"target_path", id}}
                     .dump());
        ASSERT_EQ(created.status, 200) << created.body;
    }

    // Reads the channels back through the list route as (id, active) pairs. The order is that of
    // the reply, so comparing two rows checks the order as well as the flags.
    std::vector<std::pair<std::string, bool>> row() {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& channel : json(send("GET", "/api/channels"))) {
            out.emplace_back(channel["id"], channel["active"]);
        }
        return out;
    }

    // Declared before the router so that it outlives it: members are destroyed in reverse order.
    std::unique_ptr<AppState> state;
    net::Router router;
};

using Row = std::vector<std::pair<std::string, bool>>;

// A new channel goes to the end and takes over as the active one: a gets position 0, b position 1,
// and after c is made only c is active.
TEST_F(ChannelBrowseRoutes, ChannelsAreAppendedActivatedAndClosedUp) {
    create("a");
    // The unknown member x is ignored rather than refused. The expected text below stops at the
    // opening quote of created_at, as its value changes from run to run.
    auto second =
        send("POST", "/api/channels",
             R"({"id":"b","label":"B","icon":"i","target_type":"t","target_path":"p","view_mode":"code","x":1})");
    // Written in record order, not sorted.
    EXPECT_TRUE(second.body.starts_with(
        R"({"id":"b","label":"B","icon":"i","target_type":"t","target_path":"p","view_mode":"code","position":1,"active":true,"created_at":")"))
        << second.body;
    create("c");
    EXPECT_EQ(row(), (Row{{"a", false}, {"b", false}, {"c", true}}));

    // The id is taken, so the create fails as a whole: the row afterwards is the same as before,
    // with c still active.
    auto duplicate =
        send("POST", "/api/channels", R"({"id":"a","label":"","icon":"","target_type":"","target_path":""})");
    EXPECT_EQ(duplicate.status, 500);
    EXPECT_EQ(row(), (Row{{"a", false}, {"b", false}, {"c", true}}));

    // Deleting an inactive channel answers the active one; the last active one hands over to the one before it.
    EXPECT_EQ(send("DELETE", "/api/channels/a").body, R"({"next_active":"c"})");
    // The row is now b, c with c active, so b, the one before it, takes over.
    EXPECT_EQ(send("DELETE", "/api/channels/c").body, R"({"next_active":"b"})");
    // An id that names no channel answers null, even while another is active.
    EXPECT_EQ(send("DELETE", "/api/channels/nope").body, R"({"next_active":null})");
    EXPECT_EQ(row(), (Row{{"b", true}}));

    // An unknown id is answered like a known one, and the active flag is cleared from b. The
    // delete that follows therefore starts with no active channel, and with none left it answers
    // null.
    EXPECT_EQ(send("PUT", "/api/channels/nope/active").body, R"({"ok":true})");
    EXPECT_EQ(row(), (Row{{"b", false}}));
    EXPECT_EQ(send("DELETE", "/api/channels/b").body, R"({"next_active":null})");
    EXPECT_EQ(row(), Row{});
}

// A null counts as absent, so icon stays "i". Position and active are not columns this route
// writes: they are accepted in the body and keep their values 0 and true.
TEST_F(ChannelBrowseRoutes, ChannelUpdatesChangeOnlyThePresentColumns) {
    create("a");
    EXPECT_EQ(send("PUT", "/api/channels/a", R"({"label":"New","icon":null,"position":7,"active":false})").body,
              R"({"ok":true})");
    EXPECT_EQ(send("PUT", "/api/channels/a", "{}").status, 200);
    // Neither an empty update nor an update of an unknown id is an error.
    EXPECT_EQ(send("PUT", "/api/channels/missing", R"({"label":"x"})").status, 200);
    // A wrong type refuses the body, and the label read back below is still "New".
    EXPECT_EQ(send("PUT", "/api/channels/a", R"({"label":5})").status, 422);
    // Copied by value, because [0] refers into a temporary that is gone after this statement.
    const auto channel = json(send("GET", "/api/channels"))[0];
    EXPECT_EQ(channel["label"], "New");
    EXPECT_EQ(channel["icon"], "i");
    EXPECT_EQ(channel["position"], 0);
    EXPECT_EQ(channel["active"], true);
}

// The create and update bodies as the route reads them: each text's status
// and reply, refusals word for word with their places (the time a channel
// was made left out).
TEST_F(ChannelBrowseRoutes, ChannelBodiesAreReadMemberByMemberInTheirOrder) {
    // Takes position 0, so the four accepted creates below get positions 1 to 4. It is also the
    // channel that the updates work on.
    create("u");
    // The answer is the status, a space and the reply body in one string.
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string answer;
    };
    // The rows run in order on one store, so positions and the final state of u depend on it; a
    // refused create uses up no position. Columns count the characters read: {"id":"c5","label":5
    // is 20 long, hence column 20. An object or array is refused before its bracket is read, so
    // view_mode:[] reports 82, the colon, where null reports 86. An array that is too short gives
    // 422, while one element too many counts as trailing text and gives 400.
    const std::vector<Case> cases = {
        {"POST", "/api/channels", R"({"id":"c1","label":"L","icon":"i","target_type":"t","target_path":"p"})",
         "200 {\"id\":\"c1\",\"label\":\"L\",\"icon\":\"i\",\"target_type\":\"t\",\"target_path\":\"p\",\"view_mode\":\"visual\",\"position\":1,\"active\":true}"},
        {"POST", "/api/channels",
         R"({"id":"c2","label":"L","icon":"i","target_type":"t","target_path":"p","view_mode":"code"})",
         "200 {\"id\":\"c2\",\"label\":\"L\",\"icon\":\"i\",\"target_type\":\"t\",\"target_path\":\"p\",\"view_mode\":\"code\",\"position\":2,\"active\":true}"},
        {"POST", "/api/channels", R"(["c3","L","i","t","p"])",
         "200 {\"id\":\"c3\",\"label\":\"L\",\"icon\":\"i\",\"target_type\":\"t\",\"target_path\":\"p\",\"view_mode\":\"visual\",\"position\":3,\"active\":true}"},
        {"POST", "/api/channels", R"(["c4","L","i","t","p","code"])",
         "200 {\"id\":\"c4\",\"label\":\"L\",\"icon\":\"i\",\"target_type\":\"t\",\"target_path\":\"p\",\"view_mode\":\"code\",\"position\":4,\"active\":true}"},
        {"POST", "/api/channels", R"({"label":"L","icon":"i","target_type":"t","target_path":"p"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `id` at line 1 column 60"},
        {"POST", "/api/channels", R"({"id":"c5","label":5,"icon":"i","target_type":"t","target_path":"p"})",
         "422 Failed to deserialize the JSON body into the target type: label: invalid type: integer `5`, expected a string at line 1 column 20"},
        {"POST", "/api/channels", R"({"id":"c5","label":"L","icon":null,"target_type":"t","target_path":"p"})",
         "422 Failed to deserialize the JSON body into the target type: icon: invalid type: null, expected a string at line 1 column 34"},
        {"POST", "/api/channels", R"({"id":"c5","label":"L","icon":"i","target_type":"t"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `target_path` at line 1 column 52"},
        {"POST", "/api/channels",
         R"({"id":"c5","label":"L","icon":"i","target_type":"t","target_path":"p","view_mode":null})",
         "422 Failed to deserialize the JSON body into the target type: view_mode: invalid type: null, expected a string at line 1 column 86"},
        {"POST", "/api/channels",
         R"({"id":"c5","label":"L","icon":"i","target_type":"t","target_path":"p","view_mode":[]})",
         "422 Failed to deserialize the JSON body into the target type: view_mode: invalid type: sequence, expected a string at line 1 column 82"},
        {"POST", "/api/channels", R"({"id":"c5","id":"c6","label":"L","icon":"i","target_type":"t","target_path":"p"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `id` at line 1 column 15"},
        {"POST", "/api/channels", R"({"id":1,"label":2})",
         "422 Failed to deserialize the JSON body into the target type: id: invalid type: integer `1`, expected a string at line 1 column 7"},
        {"POST", "/api/channels", R"(["c5","L","i"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 3, expected struct CreateChannelRequest with 6 elements at line 1 column 14"},
        {"POST", "/api/channels", R"(["c5","L","i","t",7])",
         "422 Failed to deserialize the JSON body into the target type: [4]: invalid type: integer `7`, expected a string at line 1 column 19"},
        {"POST", "/api/channels", R"(["c5","L","i","t","p","code","x"])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 30"},
        {"POST", "/api/channels", R"("c5")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"c5\", expected struct CreateChannelRequest at line 1 column 4"},
        {"POST", "/api/channels", R"(null)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected struct CreateChannelRequest at line 1 column 4"},
        {"PUT", "/api/channels/u", R"({})", "200 {\"ok\":true}"},
        {"PUT", "/api/channels/u", R"({"view_mode":null,"label":"N","target_type":"t","target_path":"p","icon":"j"})",
         "200 {\"ok\":true}"},
        {"PUT", "/api/channels/u", R"(["code","M"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 2, expected struct UpdateChannelRequest with 5 elements at line 1 column 12"},
        {"PUT", "/api/channels/u", R"(["code","M",null,null,null])", "200 {\"ok\":true}"},
        {"PUT", "/api/channels/u", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct UpdateChannelRequest with 5 elements at line 1 column 2"},
        {"PUT", "/api/channels/u", R"({"view_mode":1})",
         "422 Failed to deserialize the JSON body into the target type: view_mode: invalid type: integer `1`, expected a string at line 1 column 14"},
        {"PUT", "/api/channels/u", R"({"label":"a","icon":false})",
         "422 Failed to deserialize the JSON body into the target type: icon: invalid type: boolean `false`, expected a string at line 1 column 25"},
        {"PUT", "/api/channels/u", R"({"target_path":{}})",
         "422 Failed to deserialize the JSON body into the target type: target_path: invalid type: map, expected a string at line 1 column 15"},
        {"PUT", "/api/channels/u", R"({"label":"a","label":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `label` at line 1 column 20"},
        {"PUT", "/api/channels/u", R"([null,null,null,null,3])",
         "422 Failed to deserialize the JSON body into the target type: [4]: invalid type: integer `3`, expected a string at line 1 column 22"},
        {"PUT", "/api/channels/u", R"([null,null,null,null,null,null])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 27"},
        {"PUT", "/api/channels/u", R"(true)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, expected struct UpdateChannelRequest at line 1 column 4"},
    };
    for (const auto& c : cases) {
        const auto response = send(c.method, c.target, c.body);
        // ordered_json keeps the members as they were sent; plain json would sort them, and the
        // record order would go unchecked.
        auto reply = nlohmann::ordered_json::parse(response.body, nullptr, false);
        // Guarded because erasing by key throws on anything but an object, and the refusals are
        // plain text.
        if (reply.is_object()) reply.erase("created_at");
        // A reply that did not parse is compared as raw text, the others in their compact JSON
        // form.
        const std::string got =
            std::to_string(response.status) + " " + (reply.is_discarded() ? response.body : reply.dump());
        EXPECT_EQ(got, c.answer) << c.method << " " << c.target << " " << c.body;
    }
    // u comes first, at position 0. The object update set the icon to "j" and the label to "N";
    // the array ["code","M",null,null,null] then changed the view mode and label, its nulls
    // leaving the icon. The refused updates, one of them with a valid label "a", left no trace.
    const auto updated = json(send("GET", "/api/channels"))[0];
    EXPECT_EQ(updated["label"], "M");
    EXPECT_EQ(updated["view_mode"], "code");
    EXPECT_EQ(updated["icon"], "j");
}

// State values are kept as JSON text and handed back as JSON, one key at a time or as one object
// for the whole channel.
TEST_F(ChannelBrowseRoutes, ChannelStateKeepsJsonValues) {
    create("a");
    EXPECT_EQ(send("PUT", "/api/channels/a/state/s", R"("abc")").body, R"({"ok":true})");
    EXPECT_EQ(send("GET", "/api/channels/a/state/s").body, R"("abc")");
    // Looks past the routes into the store: the value is held with its quotes, five characters for
    // "abc". Of the two dereferences below, the first opens the result and the second the value in
    // it.
    auto stored = state->with_store([](core::Store& s) { return s.get_channel_state("a", "s"); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(**stored, R"("abc")");

    // A write of the whole state merges: the key s from before is still in the reply below.
    EXPECT_EQ(send("PUT", "/api/channels/a/state", R"({"b":1,"a":[true]})").body, R"({"ok":true})");
    // Put straight into the store, as the text is not JSON. Reading must still give a valid
    // object, so the value comes back as a JSON string.
    ASSERT_TRUE(state->with_store([](core::Store& s) { return s.set_channel_state("a", "raw", "not json"); }));
    EXPECT_EQ(send("GET", "/api/channels/a/state").body, R"({"a":[true],"b":1,"raw":"not json","s":"abc"})");

    // Reading a key gives the same answer whether the key or the channel is unknown.
    const std::pair<std::string, std::string> missing[] = {
        {"/api/channels/a/state/none", R"({"code":"NOT_FOUND","error":"channel state key not found"})"},
        {"/api/channels/x/state/none", R"({"code":"NOT_FOUND","error":"channel state key not found"})"},
    };
    for (const auto& [target, body] : missing) EXPECT_EQ(send("GET", target).body, body) << target;
    // Reading the whole state of an unknown channel is no error; it is just empty.
    EXPECT_EQ(send("GET", "/api/channels/x/state").body, "{}");

    // Writing, unlike reading, needs the channel to exist.
    auto one = send("PUT", "/api/channels/x/state/k", "1");
    EXPECT_EQ(one.status, 404);
    EXPECT_EQ(one.body, R"({"code":"NOT_FOUND","error":"No channel x"})");
    EXPECT_EQ(send("PUT", "/api/channels/x/state", R"({"k":1})").status, 404);
    // An empty object holds no key to write, so the unknown channel is not refused here.
    EXPECT_EQ(send("PUT", "/api/channels/x/state", "{}").body, R"({"ok":true})");
    EXPECT_EQ(send("PUT", "/api/channels/a/state", "[1]").status, 422);
}

// A page's write of a tab's state names the project it was taken in: it lands
// only while that project is the open one, whichever route form it takes.
TEST_F(ChannelBrowseRoutes, ChannelStateNamingAProjectLandsOnlyInThatOne) {
    create("a");
    // The open project is the one in this metadata entry; the project in the query is compared
    // with it.
    ASSERT_TRUE(state->with_store([](core::Store& s) { return s.set_metadata("project_root", "/work/one"); }));
    struct Case {
        std::string target, body;
        int status;
    };
    // Both route forms are tried with the open project and with another. The second target decodes
    // to /work/one/, so a trailing slash does not make it a different project.
    const Case cases[] = {
        {"/api/channels/a/state/k?project=%2Fwork%2Fone", "1", 200},
        {"/api/channels/a/state?project=%2Fwork%2Fone%2F", R"({"m":1})", 200},
        {"/api/channels/a/state/k?project=%2Fwork%2Ftwo", "2", 409},
        {"/api/channels/a/state?project=%2Fwork%2Ftwo", R"({"m":2})", 409},
    };
    for (const auto& c : cases) EXPECT_EQ(send("PUT", c.target, c.body).status, c.status) << c.target;
    EXPECT_EQ(send("PUT", "/api/channels/a/state/k?project=%2Fwork%2Ftwo", "2").body,
              R"({"code":"CONFLICT","error":"The project /work/two is not the open one"})");
    // Written after the refusals: k and m still hold 1, so the writes answered with 409 changed
    // nothing.
    EXPECT_EQ(send("GET", "/api/channels/a/state").body, R"({"k":1,"m":1})");
}

// Covers the ways of naming the home folder, what a listing holds, and which folder names are
// refused.
TEST_F(ChannelBrowseRoutes, BrowseListsHomeAndCreatesFolders) {
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env("HOME", home.path().string());
    // Listings answer with links resolved, so the expected path is made canonical too, in case the
    // temporary folder is reached through a link.
    const fs::path canonical_home = fs::canonical(home.path());
    fs::create_directories(home.path() / "Projects" / "one");
    home.write("file.txt", "x");

    // No path, an empty one, ~ and ~/ all mean home. The single entry is Projects: file.txt is not
    // listed, and has_children is true because of the folder one inside it.
    for (const std::string target : {"/api/browse", "/api/browse?path=", "/api/browse?path=~", "/api/browse?path=~/"}) {
        const auto listing = json(send("GET", target));
        EXPECT_EQ(listing["path"], canonical_home.string()) << target;
        EXPECT_EQ(listing["parent"], canonical_home.parent_path().string()) << target;
        ASSERT_EQ(listing["entries"].size(), 1u) << target;
        EXPECT_EQ(listing["entries"][0]["has_children"], true);
    }
    EXPECT_EQ(json(send("GET", "/api/browse?path=~/Projects"))["entries"][0]["name"], "one");
    // The root folder has nothing above it, so its parent is null.
    EXPECT_EQ(json(send("GET", "/api/browse?path=/"))["parent"], nullptr);
    // An existing file is answered as not found, since the path has to be a directory.
    const std::string file = (home.path() / "file.txt").string();
    EXPECT_EQ(send("GET", "/api/browse?path=" + file).body,
              R"({"code":"NOT_FOUND","error":"Directory not found: )" + file + R"("})");

    const std::string parent = home.path().string();
    // The spaces around the name are trimmed before the folder is made. The path in the reply is
    // built on the parent as sent, so it is compared with home.path() and not with the canonical
    // one.
    auto made = send("POST", "/api/browse/mkdir", nlohmann::json{{"parent", parent}, {"name", "  new  "}}.dump());
    EXPECT_EQ(made.status, 200);
    EXPECT_EQ(json(made)["path"], (home.path() / "new").string());
    EXPECT_TRUE(fs::is_directory(home.path() / "new"));

    // The blank name becomes empty once trimmed. A backslash is refused like a slash, although
    // Linux allows it in file names. The row for "new" relies on the folder made just above.
    const std::tuple<std::string, std::string, int, std::string> refusals[] = {
        {parent, " ", 400, "Folder name is empty"},
        {parent, "a/b", 400, "Folder name cannot contain path separators or be '.'/'..'"},
        {parent, "a\\b", 400, "Folder name cannot contain path separators or be '.'/'..'"},
        {parent, "..", 400, "Folder name cannot contain path separators or be '.'/'..'"},
        {parent, "new", 400, "Already exists: " + (home.path() / "new").string()},
        {parent + "/missing", "x", 404, "Parent directory not found: " + parent + "/missing"},
    };
    for (const auto& [from, name, status, message] : refusals) {
        auto refused = send("POST", "/api/browse/mkdir", nlohmann::json{{"parent", from}, {"name", name}}.dump());
        EXPECT_EQ(refused.status, status) << name;
        EXPECT_EQ(json(refused)["error"], message) << name;
    }
}

TEST_F(ChannelBrowseRoutes, OpeningAPathUsesTheDesktopProgramsWithArgvOnly) {
    quorvane::testing::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path log = dir.path() / "opened.log";
    fs::create_directories(dir.path() / "proj" / "my docs");
    dir.write("proj/my docs/a b#.txt", "x");
    // Each argument is logged on a line of its own, so a path with a space that had been split in
    // two would show up as two lines.
    const fs::path script = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    const fs::path dbus = dir.write("bin/dbus-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log.string() + "\"\n");
    ::chmod(dbus.c_str(), 0755);

    // Without a project root even an absolute path is refused.
    EXPECT_EQ(send("POST", "/api/browse/open", R"({"path":"/"})").body,
              R"({"code":"NOT_FOUND","error":"project_root not set — re-index this project"})");
    const fs::path root = dir.path() / "proj";
    // From here on, relative paths in the requests are resolved against this root.
    ASSERT_TRUE(state->with_store([&](core::Store& s) { return s.set_metadata("project_root", root.string()); }));

    // bin comes first, so the scripts are found before any installed programs of the same names.
    quorvane::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(send("POST", "/api/browse/open", R"({"path":"my docs"})").body, R"({"ok":true})");
    // Read straight after the reply, so xdg-open has to have finished by the time the route
    // answers. One line with the space intact shows that the path arrived as a single argument.
    EXPECT_EQ(quorvane::testing::read_file(log), (root / "my docs").string() + "\n");
    // Clears the folder's entry, so what is read next comes from the file request.
    fs::remove(log);

    EXPECT_EQ(send("POST", "/api/browse/open", R"({"path":"my docs/a b#.txt"})").body, R"({"ok":true})");
    std::string shown;
    // The call may still be writing its log when the reply arrives, so the log is polled up to 200
    // times at 10 ms, about two seconds, until the line the expectation ends with is there.
    for (int i = 0; i < 200 && shown.find("string:\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        shown = quorvane::testing::read_file(log);
    }
    // The URI is percent-encoded: "a b#.txt" becomes a%20b%23.txt. A bare # would begin a fragment
    // and cut the name short.
    EXPECT_NE(shown.find("\narray:string:file://" + root.string() + "/my%20docs/a%20b%23.txt\nstring:\n"),
              std::string::npos)
        << shown;

    EXPECT_EQ(json(send("POST", "/api/browse/open", R"({"path":"nothing"})"))["error"],
              "Path not found: " + (root / "nothing").string());

    // Both scripts go, and PATH shrinks to the now empty bin; with /usr/bin still in it, an
    // installed xdg-open could be found and started.
    fs::remove(dbus);
    fs::remove(script);
    quorvane::testing::ScopedEnv bare("PATH", bin.string());
    // The folder still exists, so the 500 comes from the missing program and not from the path.
    auto missing = send("POST", "/api/browse/open", R"({"path":"my docs"})");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(json(missing)["error"], "Failed to open file manager: xdg-open was not found (install xdg-utils)");
}

}  // namespace
}  // namespace quorvane::server
