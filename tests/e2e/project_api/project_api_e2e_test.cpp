// The project API in the real server: opening a project starts its API, the
// studio switches it, edits its collections and records, and two turn-ons at
// once leave one listener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr int kPort = 18800;

Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }

class ProjectApiE2e : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(fs::path(QV_FIXTURES_DIR) / "api" / "shop", project, fs::copy_options::recursive);
        project = fs::canonical(project);
    }
    net::ClientResponse open(const Server& server) {
        return server.send(json_post("/api/projects/open", {{"path", project.string()}}));
    }
    net::ClientResponse direct(const std::string& path, int port = kPort) const {
        net::HttpClient client;
        auto answer = client.send(net::ClientRequest::get("http://127.0.0.1:" + std::to_string(port) + path));
        return answer ? *answer : net::ClientResponse{};
    }

    World world;
    quorvane::testing::TempDir projects;
    fs::path project = projects.path() / "shop";
};

TEST_F(ProjectApiE2e, OpeningAProjectStartsItsApiBeforeTheAnswer) {
    Server server(world);
    EventWatch events(server);
    ASSERT_EQ(open(server).status, 200);
    const auto status = server.send(get("/api/project-api"));
    ASSERT_EQ(status.status, 200) << status.body;
    const auto view = nlohmann::ordered_json::parse(status.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"project", "enabled", "running", "url", "error", "collections", "pending",
                                              "blocked", "problems", "sign_in", "users", "endpoints", "secrets"}));
    EXPECT_EQ(view["running"], true);
    EXPECT_EQ(view["url"], "http://localhost:" + std::to_string(kPort));
    EXPECT_EQ(direct("/").body, R"({"api":"quorvane-api","collections":["posts"],"signIn":false,"version":"0.43.0"})");
    EXPECT_TRUE(events.wait_for("ProjectApiChanged"));
}

TEST_F(ProjectApiE2e, TheDataDatabaseOfHashesAndSessionsIsTheOwnersAlone) {
    auto mode_of = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    const fs::path data = project / ".quorvane-api";
    for (const bool found_loose : {false, true}) {
        SCOPED_TRACE(found_loose ? "found loose" : "fresh");
        if (found_loose) {
            ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
            ASSERT_EQ(::chmod((data / "data.db").c_str(), 0644), 0);
        }
        Server server(world);
        ASSERT_EQ(open(server).status, 200);
        ASSERT_EQ(server.send(json_post("/api/project-api/records/posts", {{"title", "kept"}})).status, 200);
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "data.db"), 0600u);
        for (const char* side : {"data.db-wal", "data.db-shm"}) {
            if (fs::exists(data / side)) {
                EXPECT_EQ(mode_of(data / side), 0600u) << side;
            }
        }
    }
}

TEST_F(ProjectApiE2e, TheSwitchKeepsTheApiOffAcrossReopeningUntilSwitchedOn) {
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    const auto off = server.send(json_post("/api/project-api/switch", {{"on", false}}));
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(body_json(off)["running"], false);
    const fs::path file = world.data() / "project-api" / (core::project_id_for_root(project) + ".json");
    EXPECT_EQ(quorvane::testing::read_file(file), R"({"on":false})");
    ASSERT_EQ(server.send(json_post("/api/projects/close", json::object())).status, 200);
    ASSERT_EQ(open(server).status, 200);
    EXPECT_EQ(body_json(server.send(get("/api/project-api")))["running"], false);
    const auto records = server.send(json_post("/api/project-api/records/posts", {{"title", "x"}}));
    EXPECT_EQ(records.status, 409);
    EXPECT_EQ(body_json(records),
              json({{"error", {{"code", "off"}, {"message", "the project's API is not running"}}}}));
    const auto on = server.send(json_post("/api/project-api/switch", {{"on", true}}));
    EXPECT_EQ(body_json(on)["running"], true);
}

TEST_F(ProjectApiE2e, StudioEditsRefuseWhatCannotApplyAndRecordsReachTheFeed) {
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    const fs::path file = project / "api/collections/posts.json";
    const std::string before = quorvane::testing::read_file(file);
    ASSERT_EQ(server.send(json_post("/api/project-api/records/posts", {{"title", "kept"}})).status, 200);
    const auto refused = server.send(json_post(
        "/api/project-api/collections", {{"name", "posts"}, {"fields", {{{"name", "title"}, {"type", "number"}}}}}));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_json(refused)["code"], "BAD_REQUEST");
    EXPECT_TRUE(
        body_json(refused)["error"].get<std::string>().ends_with("\nNothing was changed: the file is as it was."))
        << refused.body;
    EXPECT_EQ(quorvane::testing::read_file(file), before);

    EventWatch events(server);
    const auto made = server.send(json_post("/api/project-api/records/posts", {{"title", "news"}}));
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(body_json(made)["title"], "news");
    EXPECT_TRUE(events.wait_for("ProjectApiChanged"));
    const auto feed = body_json(direct("/events?since=1"));
    ASSERT_EQ(feed["events"].size(), 1u);
    EXPECT_EQ(feed["events"][0]["type"], "created");
    EXPECT_EQ(feed["events"][0]["record"]["title"], "news");

    // A list with more filters than it takes says how many it takes.
    std::string filters;
    for (int i = 0; i < 1000; ++i) filters += (i ? "&" : "") + std::string("title=news");
    const auto crowded = direct("/data/posts?" + filters);
    EXPECT_EQ(crowded.status, 400) << crowded.body;
    EXPECT_NE(crowded.body.find("a list takes at most 200 filters, not 1000"), std::string::npos) << crowded.body;
    EXPECT_EQ(body_json(direct("/data/posts?title=news"))["items"].size(), 1u);

    // A position past the last change (however large) has nothing to give and
    // missed nothing.
    for (const char* since : {"3", "9223372036854775807", "9223372036854775808", "18446744073709551615"}) {
        const auto past = body_json(direct(std::string("/events?since=") + since));
        EXPECT_EQ(past["events"], json::array()) << since;
        EXPECT_EQ(past["missed"], false) << since;
    }
}

// The studio names the project it shows: a record or a collection saved, or
// the API switched, in one window just after another window opened the next
// project is refused, never written into that project's API.
TEST_F(ProjectApiE2e, EditsNamingAProjectAnswerOnlyWhileItIsOpen) {
    Server server(world);
    fs::create_directories(projects.path() / "left");
    const std::string left = fs::canonical(projects.path() / "left").string();
    ASSERT_EQ(server.send(json_post("/api/projects/open", {{"path", left}})).status, 200);
    ASSERT_EQ(open(server).status, 200);
    const auto made = server.send(json_post("/api/project-api/records/posts", {{"title", "kept"}}));
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id =
        body_json(made)["id"].is_string() ? body_json(made)["id"].get<std::string>() : body_json(made)["id"].dump();
    const auto stored = [&] {
        return server.send(get("/api/project-api/records/posts")).body + " " +
               std::to_string(fs::exists(project / "api/collections/notes.json"));
    };
    const std::string before = stored();
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        json body;
    };
    const std::vector<Case> cases = {
        {"a record made", "POST", "/api/project-api/records/posts", {{"title", "left"}}},
        {"a record changed", "PATCH", "/api/project-api/records/posts/" + id, {{"title", "left"}}},
        {"a record deleted", "DELETE", "/api/project-api/records/posts/" + id, nullptr},
        {"a collection saved",
         "POST",
         "/api/project-api/collections",
         {{"name", "notes"}, {"fields", {{{"name", "text"}, {"type", "text"}}}}}},
        {"the API switched off", "POST", "/api/project-api/switch", {{"on", false}}},
        {"the API turned on", "POST", "/api/project-api/turn-on", json::object()},
        {"the collections applied", "POST", "/api/project-api/apply", {{"allowDelete", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server::Call call{.method = c.method, .path = c.path + "?project=" + left};
        if (!c.body.is_null()) {
            call.headers = {{"Content-Type", "application/json"}};
            call.body = c.body.dump();
        }
        const auto refused = server.send(call);
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_EQ(refused.body, R"({"code":"CONFLICT","error":"The project )" + left + R"( is not the open one"})");
        EXPECT_EQ(stored(), before) << "nothing of the open project's API was written";
        EXPECT_TRUE(body_json(server.send(get("/api/project-api")))["running"].get<bool>());
    }
    const auto here =
        server.send(json_post("/api/project-api/records/posts?project=" + project.string(), {{"title", "here"}}));
    EXPECT_EQ(here.status, 200) << here.body;
}

// The API view reads its status and its request log naming the project it
// shows: once another window opened the next project, a read is refused, never
// answered with that project's API as its own; naming the open one, or none,
// answers as before.
TEST_F(ProjectApiE2e, ReadsNamingAProjectAnswerOnlyWhileItIsOpen) {
    Server server(world);
    fs::create_directories(projects.path() / "left");
    const std::string left = fs::canonical(projects.path() / "left").string();
    ASSERT_EQ(server.send(json_post("/api/projects/open", {{"path", left}})).status, 200);
    ASSERT_EQ(open(server).status, 200);
    ASSERT_EQ(direct("/data/posts").status, 200);  // a request the log holds
    struct Case {
        std::string name;
        std::string path;  // with a query of its own, or none
    };
    const std::vector<Case> cases = {
        {"the status", "/api/project-api"},
        {"the request log", "/api/project-api/requests?after=0"},
    };
    const auto named = [](const std::string& path, const std::string& project) {
        return path + (path.find('?') == std::string::npos ? "?project=" : "&project=") + project;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = server.send(get(c.path));
        ASSERT_EQ(plain.status, 200) << plain.body;
        EXPECT_NE(plain.body.find(c.name == "the status" ? "\"running\":true" : "/data/posts"), std::string::npos)
            << plain.body;
        const auto here = server.send(get(named(c.path, project.string())));
        EXPECT_EQ(here.status, 200) << here.body;
        EXPECT_EQ(here.body, plain.body);
        const auto refused = server.send(get(named(c.path, left)));
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_EQ(refused.body, R"({"code":"CONFLICT","error":"The project )" + left + R"( is not the open one"})");
    }
}

// A collection edited in the studio is a file of the user's project: the
// rewrite keeps its permission bits, and its owner and group under a server
// run as root over the user's folder.
TEST_F(ProjectApiE2e, AnEditedCollectionFileKeepsItsModeAndOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const fs::path file = project / "api/collections/posts.json";
    ASSERT_EQ(::chown(file.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    const auto saved = server.send(json_post(
        "/api/project-api/collections",
        {{"name", "posts"},
         {"fields",
          {{{"name", "title"}, {"type", "text"}, {"required", true}}, {{"name", "body"}, {"type", "text"}}}}}));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_NE(quorvane::testing::read_file(file).find("\"body\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);
}

// The store's column names do not tell letter case apart, so a field that
// names a record's own column in other letters cannot be stored beside it:
// the definition says so in its own words, as for any other faulty field.
TEST_F(ProjectApiE2e, AFieldNamedLikeARecordsOwnColumnInOtherLettersIsRefusedByTheDefinitionCheck) {
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    const fs::path notes = project / "api/collections/notes.json";
    for (const std::string name : {"ID", "Created", "UPDATED"}) {
        SCOPED_TRACE(name);
        const std::string problem = "api/collections/notes.json: field \"" + name +
                                    "\": every record already has id, created and updated; pick another name";
        const json fields = {{{"name", name}, {"type", "text"}}};
        // Saved from the studio: refused, the file left unwritten, the API on.
        const auto saved =
            server.send(json_post("/api/project-api/collections", {{"name", "notes"}, {"fields", fields}}));
        EXPECT_EQ(saved.status, 400) << saved.body;
        EXPECT_EQ(body_json(saved)["error"], problem);
        EXPECT_FALSE(fs::exists(notes));
        EXPECT_EQ(direct("/data/posts").status, 200);

        // Written by hand: the start names the file and the field.
        std::ofstream(notes) << json{{"fields", fields}}.dump();
        ASSERT_EQ(server.send(json_post("/api/project-api/switch", {{"on", false}})).status, 200);
        const auto on = body_json(server.send(json_post("/api/project-api/switch", {{"on", true}})));
        EXPECT_EQ(on["running"], false) << on.dump();
        EXPECT_EQ(on["error"], "the API's definition has problems:\n" + problem) << on.dump();

        fs::remove(notes);
        EXPECT_EQ(body_json(server.send(json_post("/api/project-api/switch", {{"on", true}})))["running"], true);
    }
}

// SQLite names a table's own row number rowid, oid and _rowid_, unless a
// column takes the name; a list's last tie-break, the order records were
// added in, must not turn into the order of a user's field of that name.
TEST_F(ProjectApiE2e, AFieldNamedLikeSqlitesRowNumberLeavesTiesInTheOrderRecordsWereAdded) {
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    for (const std::string name : {"rowid", "OID"}) {
        SCOPED_TRACE(name);
        const std::string collection = "marks" + std::to_string(name.size());
        const json fields = {{{"name", "title"}, {"type", "text"}}, {{"name", name}, {"type", "number"}}};
        const auto made =
            server.send(json_post("/api/project-api/collections", {{"name", collection}, {"fields", fields}}));
        ASSERT_EQ(made.status, 200) << made.body;
        // the field's values run against the order of adding
        std::vector<std::string> added;
        for (int i = 0; i < 4; ++i) {
            const auto record =
                server.send(json_post("/api/project-api/records/" + collection, {{"title", "same"}, {name, 10 - i}}));
            ASSERT_EQ(record.status, 200) << record.body;
            added.push_back(body_json(record)["id"]);
        }
        const auto listed = body_json(server.send(get("/api/project-api/records/" + collection + "?sort=title")));
        std::vector<std::string> order;
        for (const auto& item : listed["items"]) order.push_back(item["id"]);
        EXPECT_EQ(order, added) << listed.dump();
        // and the field itself is kept as given
        ASSERT_EQ(listed["items"].size(), 4u);
        EXPECT_EQ(listed["items"][0][name], 10);
    }
}

// True once the API's side of an open connection has read all it was sent:
// the follower's request is in, its caller identified a moment later.
bool request_taken_in(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char local_end[8];
    std::snprintf(local_end, sizeof local_end, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "01" && local.ends_with(local_end) && queues.ends_with(":00000000")) return true;
    }
    return false;
}

// A follower of the change feed whose session ends while it waits is
// answered at once, as any request with the ended session is, and never
// sees a change made after the sign-out.
TEST_F(ProjectApiE2e, SigningOutEndsTheSessionsWaitingFollowerAtOnce) {
    quorvane::testing::write_file(project / "api/sign-in.json", R"({"sign_up": "anyone"})");
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    net::HttpClient client;
    const std::string base = "http://127.0.0.1:" + std::to_string(kPort);
    auto signed_up = client.send(net::ClientRequest::json("POST", base + "/auth/signup",
                                                          {{"email", "a@example.com"}, {"password", "long enough"}}));
    ASSERT_TRUE(signed_up);
    ASSERT_EQ(signed_up->status, 201) << signed_up->body;
    const std::string bearer = "Bearer " + body_json(*signed_up)["token"].get<std::string>();

    auto following = std::async(std::launch::async, [&] {
        net::HttpClient follower;
        auto ask = net::ClientRequest::get(base + "/events?since=now&wait=20");
        ask.headers.set("Authorization", bearer);
        auto answer = follower.send(ask);
        return answer ? *answer : net::ClientResponse{};
    });
    ASSERT_TRUE(quorvane::testing::wait_until([] { return request_taken_in(kPort); }, std::chrono::seconds(20)));
    auto signed_in_answer = [&](const std::string& path) {
        auto ask = net::ClientRequest::get(base + path);
        ask.headers.set("Authorization", bearer);
        return client.send(ask);
    };
    ASSERT_EQ(signed_in_answer("/auth/me")->status, 200);

    auto out = net::ClientRequest::json("POST", base + "/auth/logout", json::object());
    out.headers.set("Authorization", bearer);
    ASSERT_EQ(client.send(out)->status, 204);
    const auto refused = signed_in_answer("/events?since=now");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << refused->body;

    const bool ended_at_once = following.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A change after the sign-out must not reach it either way.
    ASSERT_EQ(server.send(json_post("/api/project-api/records/posts", {{"title", "after sign-out"}})).status, 200);
    const auto answer = following.get();
    EXPECT_TRUE(ended_at_once) << "the follower still waited 10 s after its sign-out";
    EXPECT_EQ(answer.status, refused->status) << answer.body;
    EXPECT_EQ(answer.body, refused->body);
    EXPECT_EQ(answer.body.find("after sign-out"), std::string::npos) << answer.body;
}

TEST_F(ProjectApiE2e, TwoTurnOnsAtOnceLeaveOneListenerAndAFullRangeIsReported) {
    Server server(world);
    ASSERT_EQ(open(server).status, 200);
    ASSERT_EQ(server.send(json_post("/api/project-api/switch", {{"on", false}})).status, 200);
    auto first = std::async(std::launch::async,
                            [&] { return server.send(json_post("/api/project-api/turn-on", json::object())); });
    auto second = std::async(std::launch::async,
                             [&] { return server.send(json_post("/api/project-api/turn-on", json::object())); });
    EXPECT_EQ(body_json(first.get())["url"], "http://localhost:" + std::to_string(kPort));
    EXPECT_EQ(body_json(second.get())["url"], "http://localhost:" + std::to_string(kPort));
    for (int port = kPort + 1; port <= kPort + 20; ++port)
        EXPECT_EQ(direct("/", port).status, 0) << "a second listener on " << port;

    ASSERT_EQ(server.send(json_post("/api/project-api/switch", {{"on", false}})).status, 200);
    std::vector<std::unique_ptr<net::Server>> taken;
    for (int port = kPort; port <= kPort + 20; ++port) {
        auto held = net::Server::start(net::Router(), net::ServerOptions{.port = static_cast<std::uint16_t>(port)});
        ASSERT_TRUE(held);
        taken.push_back(std::move(*held));
    }
    const auto full = body_json(server.send(json_post("/api/project-api/turn-on", json::object())));
    EXPECT_EQ(full["running"], false);
    EXPECT_EQ(full["error"], "ports " + std::to_string(kPort) + " to " + std::to_string(kPort + 20) + " are all taken");
}

// With no project open there is no project to give an API: the routes must
// not take the server's working folder for one (they wrote api/ and
// .quorvane-api/ there and served it).
TEST_F(ProjectApiE2e, WithNoProjectOpenTheRoutesTouchNoFolder) {
    quorvane::testing::TempDir cwd;
    cwd.write("api/quorvane-api.json", R"({"port": 18860, "origins": []})");
    const fs::path here = fs::current_path();
    fs::current_path(cwd.path());  // the server starts in it
    std::optional<Server> started;
    started.emplace(world);
    fs::current_path(here);
    const Server& server = *started;

    const auto view = body_json(server.send(get("/api/project-api")));
    EXPECT_EQ(view["project"], "");
    EXPECT_EQ(view["enabled"], false) << view;
    EXPECT_EQ(view["running"], false) << view;
    const json collection = {{"name", "notes"}, {"fields", json::array({{{"name", "text"}, {"type", "text"}}})}};
    const std::vector<std::pair<std::string, json>> writes = {{"/api/project-api/turn-on", nullptr},
                                                              {"/api/project-api/switch", {{"on", true}}},
                                                              {"/api/project-api/apply", json::object()},
                                                              {"/api/project-api/collections", collection}};
    for (const auto& [path, body] : writes) {
        SCOPED_TRACE(path);
        const auto answer = server.send(json_post(path, body));
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(body_json(answer)["error"], "no project is open: open one to give it an API") << answer.body;
    }
    EXPECT_FALSE(fs::exists(cwd.path() / ".quorvane-api"));
    EXPECT_FALSE(fs::exists(cwd.path() / "api" / "collections"));
    EXPECT_EQ(body_json(server.send(get("/api/project-api")))["running"], false);
    EXPECT_EQ(direct("/", 18860).status, 0);  // nothing listens
}

}  // namespace
}  // namespace quorvane::server::e2e
