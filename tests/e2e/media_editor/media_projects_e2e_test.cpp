// Media projects over HTTP: create, list, rename, delete; asset uploads and
// reads; the session save and read with its conflicts; saved files; and the
// store's refusal to hand out (or overwrite) a damaged tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Default headers of the fixture's call(). Uploads pass their own Content-Type instead, and an
// explicit {} sends none, which a POST of a project answers with 415.
const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

// Read in binary so that two reads of an unchanged database compare equal byte for byte. A file
// that can't be opened gives an empty string, not an error.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs sqlite3 on a database the way a user would look at it.
std::string sqlite(const fs::path& db, const std::string& sql) {
    // The statement is one argument of its own, so its quotes and spaces need no escaping.
    auto run = base::run_command({"sqlite3", db.string(), sql}, {});
    // A failed run marks the test as failed but does not stop it: the caller then gets an empty
    // string to compare.
    EXPECT_TRUE(run && run->status.success()) << sql << (run ? run->stderr_text : run.error().message);
    std::string out = run ? run->stdout_text : "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The JSON of a tab with a single 8 by 8 pixel layer, whose pixels are named by an asset's hash.
// `extra` is pasted in raw after the layers array, so it must begin with its own comma:
// ,"kept":true ends the text as }],"kept":true}. Nothing is escaped, so ids and extras must
// already be fit for JSON.
std::string tab(const std::string& id, const std::string& pixels, const std::string& extra = "") {
    return R"({"id":")" + id +
           R"(","width":8,"height":8,"active_layer_id":"l","view":{"zoom":2},"layers":[)"
           R"({"id":"l","name":"Layer","kind":"pixels","x":0,"y":0,"width":8,"height":8,"visible":true,)"
           R"("opacity":1,"blend":"normal","pixels":")" +
           pixels + R"("}])" + extra + "}";
}

// Each test gets a new fixture, and with it a data folder and a server of its own, so the project
// lists start empty. The helpers talk to the server over HTTP, while project_dir() lets a test
// look at, or change, what the server keeps on disk behind its back.
class MediaProjectsE2E : public ::testing::Test {
protected:
    // Declared before the server, which is built from it and so must be destroyed first.
    World world;
    Server server{world};

    // Hands back the answer whatever its status, so that refusals can be checked as well as
    // successes.
    net::ClientResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                             std::vector<std::pair<std::string, std::string>> headers = kJson) {
        return server.send({.method = method, .path = path, .headers = std::move(headers), .body = body});
    }
    // Expects a 201 but cannot use ASSERT, which needs a function returning void. An answer
    // without an id makes the conversion to a string throw, which ends the test.
    std::string create(const std::string& name) {
        auto made = call("POST", "/api/media/projects", Json{{"name", name}}.dump());
        EXPECT_EQ(made.status, 201) << made.body;
        return Json::parse(made.body)["id"];
    }
    // Stores the bytes under their own SHA-256 and returns that hash, which is what a tab's
    // "pixels" or "thumb" then names. The bytes need not be a picture.
    std::string upload(const std::string& id, const std::string& bytes) {
        const std::string hash = base::sha256_hex(bytes);
        auto put = call("PUT", "/api/media/projects/" + id + "/assets/" + hash, bytes, {{"Content-Type", "image/png"}});
        EXPECT_EQ(put.status, 204) << put.body;
        return hash;
    }
    net::ClientResponse save(const std::string& id, const std::string& body) {
        return call("PUT", "/api/media/projects/" + id + "/session", body);
    }
    // The folder that holds project.db, scenes.db and the assets folder of one project.
    fs::path project_dir(const std::string& id) const { return world.data() / "mediaeditor" / "projects" / id; }
    // Gives "" for a JSON object without an error, but throws on an empty body, so an answer such
    // as a 204 must not be passed here.
    static std::string error_of(const net::ClientResponse& r) { return Json::parse(r.body).value("error", ""); }
};

TEST_F(MediaProjectsE2E, ProjectsAreCreatedListedRenamedAndDeleted) {
    auto empty = call("GET", "/api/media/projects");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "[]");

    // The blanks around the name are trimmed, and the id is made from what is left: "Holiday Cards
    // 2024!" becomes "holiday-cards-2024-" and an ending the test leaves open.
    auto made = call("POST", "/api/media/projects", R"({"name":"  Holiday Cards 2024! "})");
    ASSERT_EQ(made.status, 201) << made.body;
    const Json project = Json::parse(made.body);
    const std::string id = project["id"];
    EXPECT_TRUE(id.starts_with("holiday-cards-2024-")) << id;
    EXPECT_EQ(project["name"], "Holiday Cards 2024!");
    EXPECT_EQ(project["tabs"], 0);
    EXPECT_EQ(project["files"], 0);
    // The number is read from the database file itself and pinned exactly, so a server that writes
    // another one needs this line changed with it.
    EXPECT_EQ(sqlite(project_dir(id) / "project.db", "PRAGMA user_version"), "7");

    // The later of the two projects; the rename below has to bring the first one back ahead of it.
    const std::string second = create("  Holiday  ");
    EXPECT_TRUE(second.starts_with("holiday-"));
    auto list = Json::parse(call("GET", "/api/media/projects").body);
    ASSERT_EQ(list.size(), 2u);

    // The rows also fix the order of the checks. The first has both an empty name and a project
    // that does not exist, and is answered about the name; the 404 comes once name and id are both
    // well formed. 81 letters is one past the longest id, and %2e%2e is ".." percent-encoded,
    // refused for its dots.
    const struct {
        std::string path;
        std::string body;
        int status;
        std::string error;
    } refusals[] = {
        {"/api/media/projects/nope", R"({"name":""})", 400, "A project's name is 1-120 characters"},
        {"/api/media/projects/Nope", R"({"name":"x"})", 400, "project id may hold only a-z, 0-9 and '-'"},
        {"/api/media/projects/" + std::string(81, 'a'), R"({"name":"x"})", 400, "project id must be 1-80 characters"},
        {"/api/media/projects/%2e%2e", R"({"name":"x"})", 400, "project id may hold only a-z, 0-9 and '-'"},
        {"/api/media/projects/nope", R"({"name":"x"})", 404, "No project nope"},
    };
    for (const auto& r : refusals) {
        auto answer = call("PATCH", r.path, r.body);
        EXPECT_EQ(answer.status, r.status) << r.path;
        EXPECT_EQ(error_of(answer), r.error) << r.path;
    }
    auto renamed = call("PATCH", "/api/media/projects/" + id, R"({"name":" Cards "})");
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(Json::parse(renamed.body)["name"], "Cards");
    EXPECT_EQ(Json::parse(call("GET", "/api/media/projects").body)[0]["id"], id);  // the newest change first

    // A body with the wrong field is a 422, while a good body sent without a content type is a
    // 415.
    EXPECT_EQ(call("POST", "/api/media/projects", R"({"title":"x"})").status, 422);
    EXPECT_EQ(call("POST", "/api/media/projects", R"({"name":"x"})", {}).status, 415);

    EXPECT_EQ(call("DELETE", "/api/media/projects/" + id).status, 204);
    // Deleting twice is not quietly accepted: the second call finds no project and says so.
    auto again = call("DELETE", "/api/media/projects/" + id);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(error_of(again), "No such project");
    EXPECT_FALSE(fs::exists(project_dir(id)));
}

TEST_F(MediaProjectsE2E, AssetsAreStoredOnceByTheirHash) {
    const std::string id = create("Assets");
    // These bytes start like a PNG but are not one. Uploads are held to their hash, not to being a
    // readable picture.
    const std::string bytes = "\x89PNG not really";
    const std::string hash = base::sha256_hex(bytes);
    const std::string path = "/api/media/projects/" + id + "/assets/";

    // The name is a well-formed hash, but of other bytes, so it is the comparison with the body
    // that refuses it.
    auto wrong = call("PUT", path + base::sha256_hex("other"), bytes, {{"Content-Type", "image/png"}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(error_of(wrong), "The bytes are not the asset their name says: the SHA-256 differs");
    std::string upper = hash;
    // One capital is enough to spoil the name. Which letter it replaces does not matter, since the
    // name is refused for its form before any asset is looked up.
    upper[upper.find_first_of("abcdef")] = 'B';
    // An existing and an unknown project get the same 400, which shows that the asset's name is
    // checked before the project.
    for (const std::string& project : {id, std::string("no-such-project")}) {
        auto capital = call("GET", "/api/media/projects/" + project + "/assets/" + upper);
        EXPECT_EQ(capital.status, 400);
        EXPECT_EQ(error_of(capital), "an asset is named by the SHA-256 of its bytes, 64 lowercase hex digits");
    }
    EXPECT_EQ(call("PUT", path + upper, bytes).status, 400);

    EXPECT_EQ(call("PUT", path + hash, bytes, {{"Content-Type", "image/png"}}).status, 204);
    // The same bytes again under another type are accepted but change nothing: the read below
    // still gets image/png, the type of the first upload.
    EXPECT_EQ(call("PUT", path + hash, bytes, {{"Content-Type", "image/webp"}}).status, 204);
    auto got = call("GET", path + hash);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, bytes);
    EXPECT_EQ(got.headers.get("content-type").value_or(""), "image/png");
    // The address holds the hash of the content, so what it serves cannot change and a browser may
    // keep it for a year (365 * 24 * 3600 = 31536000 seconds).
    EXPECT_EQ(got.headers.get("cache-control").value_or(""), "private, max-age=31536000, immutable");

    // A type that is no valid header value is not recorded as given.
    const std::string plain = "odd type";
    EXPECT_EQ(call("PUT", path + base::sha256_hex(plain), plain, {{"Content-Type", "image/p\xc3\xa9ng"}}).status, 204);
    EXPECT_EQ(call("GET", path + base::sha256_hex(plain)).headers.get("content-type").value_or(""),
              "application/octet-stream");

    // Takes the file away without telling the server, leaving the database as it was. The read
    // must then answer 404 for the asset, not fail or send an empty body.
    fs::remove(project_dir(id) / "assets" / hash);
    auto gone = call("GET", path + hash);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(error_of(gone), "No asset " + hash);
}

TEST_F(MediaProjectsE2E, AnAssetOfAnActiveTypeIsServedInert) {
    // Stored with the type its upload gave: opened at its address in the
    // server's origin (where the page's token lives), it must run nothing.
    const std::string id = create("Active");
    // Pictures and scene files have separate routes, and both must send the same headers.
    for (const std::string kind : {"/assets/", "/scenes/assets/"}) {
        // The last type does not match the bytes, which are still SVG with a script handler: a
        // browser left to guess from the content could treat them as such.
        for (const std::string type : {"image/svg+xml", "text/html", "image/png"}) {
            SCOPED_TRACE(kind + " " + type);
            // Assets are kept once by their bytes, with their first type: new bytes each time.
            const std::string bytes =
                "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"fetch('/api/file-tree')\">"
                "<!-- " +
                kind + type + " --></svg>";
            const std::string path = "/api/media/projects/" + id + kind + base::sha256_hex(bytes);
            EXPECT_EQ(call("PUT", path, bytes, {{"Content-Type", type}}).status, 204);
            auto got = call("GET", path);
            ASSERT_EQ(got.status, 200) << got.body;
            EXPECT_EQ(got.headers.get("content-type").value_or(""), type);
            // The type is handed back as uploaded, so the headers have to do the work: nosniff
            // keeps the browser to the declared type, and a bare sandbox policy runs no scripts
            // and gives the document an origin apart from the server's.
            EXPECT_EQ(got.headers.get("x-content-type-options").value_or(""), "nosniff");
            EXPECT_EQ(got.headers.get("content-security-policy").value_or(""), "sandbox");
        }
    }
}

TEST_F(MediaProjectsE2E, SessionSavesAnswerConflictsAndReadBack) {
    const std::string id = create("Session");
    const std::string pixels = upload(id, "pixels");
    // Hashed but not uploaded yet, so the first save names one asset the project has and one it
    // lacks, and must report just the second.
    const std::string thumb = base::sha256_hex("thumb");
    const std::string body = R"({"front":"t1","tabs":[)" + tab("t1", pixels, R"(,"thumb":")" + thumb + "\"") + "," +
                             tab("t2", pixels, R"(,"kept":true)") + "]}";

    auto missing = save(id, body);
    EXPECT_EQ(missing.status, 409);
    EXPECT_EQ(Json::parse(missing.body), (Json{{"missing", {thumb}}}));
    auto unknown = save(id, R"({"tabs":[)" + tab("t3", base::sha256_hex("never")) + "]}");
    EXPECT_EQ(Json::parse(unknown.body), (Json{{"missing", {base::sha256_hex("never")}}}));
    // A tab marked unchanged stands for the copy in the store. There is no t9 there, so the save
    // is stale rather than a new empty tab.
    auto stale = save(id, R"({"tabs":[{"id":"t9","unchanged":true}]})");
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(Json::parse(stale.body), (Json{{"stale", {"t9"}}}));

    upload(id, "thumb");
    // The very body refused above goes through once its thumbnail is there.
    auto saved = save(id, body);
    ASSERT_EQ(saved.status, 200) << saved.body;
    auto session = Json::parse(call("GET", "/api/media/projects/" + id + "/session").body);
    EXPECT_EQ(session["front"], "t1");
    ASSERT_EQ(session["tabs"].size(), 2u);
    EXPECT_EQ(session["tabs"][0]["id"], "t1");
    EXPECT_EQ(session["tabs"][0]["thumb"], thumb);
    EXPECT_EQ(session["tabs"][1]["id"], "t2");
    // tab() sends no mask_enabled; the server fills in true when it is read back.
    EXPECT_EQ(session["tabs"][1]["layers"][0]["mask_enabled"], true);
    // Each tab written whole is answered with the revision a read then gives it.
    const std::string t1 = session["tabs"][0]["revision"].get<std::string>();
    const std::string t2 = session["tabs"][1]["revision"].get<std::string>();
    EXPECT_NE(t1, t2);
    EXPECT_EQ(Json::parse(saved.body),
              (Json{{"ok", true}, {"partial", true}, {"revisions", {{"t1", t1}, {"t2", t2}}}}));

    // A whole tab from a copy older than the one stored is refused, and says which tab.
    const std::string newer = R"({"tabs":[)" + tab("t1", pixels, R"(,"title":"newer","base":")" + t1 + "\"") +
                              R"(,{"id":"t2","unchanged":true}],"closed":[]})";
    auto wrote = save(id, newer);
    ASSERT_EQ(wrote.status, 200) << wrote.body;
    const std::string t1_newer = Json::parse(wrote.body)["revisions"]["t1"].get<std::string>();
    EXPECT_NE(t1_newer, t1);
    EXPECT_EQ(Json::parse(wrote.body)["revisions"].size(), 1u) << "a tab named unchanged is given no revision";
    // Based on t1's first revision, which the save above has replaced. The refusal covers the
    // whole save: the title stays "newer", and t2, left out here, is still open further down.
    auto older = save(id, R"({"tabs":[)" + tab("t1", pixels, R"(,"base":")" + t1 + "\"") + "]}");
    EXPECT_EQ(older.status, 409);
    EXPECT_EQ(Json::parse(older.body), (Json{{"stale", {"t1"}}}));
    EXPECT_EQ(Json::parse(call("GET", "/api/media/projects/" + id + "/session").body)["tabs"][0]["title"], "newer");

    // Both bodies are well formed but contradict themselves: a front tab that is not in the list,
    // and t1 given twice, once as unchanged and once whole.
    const struct {
        std::string body;
        std::string error;
    } refusals[] = {
        {R"({"front":"t1","tabs":[]})", "The tab in front is not one of the tabs"},
        {R"({"tabs":[{"id":"t1","unchanged":true},)" + tab("t1", pixels) + "]}", "Every tab needs an id of its own"},
    };
    for (const auto& r : refusals) {
        auto answer = save(id, r.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(error_of(answer), r.error);
    }
    // Refused for their form, hence 422 and not 400: an unchanged tab may not carry a title as
    // well, and a JSON key may not appear twice.
    EXPECT_EQ(save(id, R"({"tabs":[{"id":"t1","unchanged":true,"title":"x"}]})").status, 422);
    EXPECT_EQ(save(id, R"({"tabs":[],"tabs":[]})").status, 422);

    // Files: t2 is kept and open; once it leaves the session it can go.
    auto files = Json::parse(call("GET", "/api/media/projects/" + id + "/files").body);
    // t1 is open too but was saved without "kept", so it is no saved file; asking for it by id
    // below gives a 404 for the same reason.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["id"], "t2");
    EXPECT_EQ(files[0]["open"], true);
    auto retitled = call("PATCH", "/api/media/projects/" + id + "/files/t2", R"({"title":"  Card "})");
    EXPECT_EQ(Json::parse(retitled.body)["title"], "Card");
    EXPECT_EQ(call("GET", "/api/media/projects/" + id + "/files/t1").status, 404);
    EXPECT_EQ(Json::parse(call("GET", "/api/media/projects/" + id + "/files/t2").body)["title"], "Card");
    auto open = call("DELETE", "/api/media/projects/" + id + "/files/t2");
    EXPECT_EQ(open.status, 400);
    EXPECT_EQ(error_of(open), "That file is open in a tab: close it first");
    // Leaving t2 out of the list closes its tab. As a kept file it outlives that, and can now be
    // deleted, once.
    ASSERT_EQ(save(id, R"({"tabs":[{"id":"t1","unchanged":true}]})").status, 200);
    EXPECT_EQ(call("DELETE", "/api/media/projects/" + id + "/files/t2").status, 204);
    EXPECT_EQ(call("DELETE", "/api/media/projects/" + id + "/files/t2").status, 404);
}

TEST_F(MediaProjectsE2E, DamagedTabIsNeitherServedNorRewritten) {
    const std::string id = create("Damaged");
    const std::string pixels = upload(id, "pixels");
    ASSERT_EQ(save(id, R"({"tabs":[)" + tab("t1", pixels) + "]}").status, 200);
    const fs::path db = project_dir(id) / "project.db";
    // The checkpoints move the write-ahead log into project.db and empty it. Without the last one
    // the damage could sit in the log alone, and a later checkpoint would change the file's bytes
    // without any rewrite by the read.
    sqlite(db,
           "PRAGMA wal_checkpoint(TRUNCATE); UPDATE tabs SET source = 'not json'; PRAGMA wal_checkpoint(TRUNCATE);");
    const std::string before = file_bytes(db);

    auto read = call("GET", "/api/media/projects/" + id + "/session");
    EXPECT_EQ(read.status, 500);
    EXPECT_TRUE(error_of(read).starts_with("Media editor store: ")) << read.body;
    // The failed read has neither repaired nor dropped the row: the file is the same byte for
    // byte.
    EXPECT_EQ(file_bytes(db), before);
}

TEST_F(MediaProjectsE2E, SaveClearsOldUnreferencedAssets) {
    const std::string id = create("Sweep");
    const std::string pixels = upload(id, "pixels");
    const std::string old_one = upload(id, "eleven minutes old");
    const std::string young = upload(id, "five minutes old");
    const fs::path db = project_dir(id) / "project.db";
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Backdates the two uploads by 660,000 and 300,000 ms instead of waiting. The age at which an
    // unused asset goes lies somewhere between; the test does not pin it closer.
    sqlite(db, "UPDATE assets SET created_ms = " + std::to_string(now - 11 * 60'000) + " WHERE hash = '" + old_one +
                   "'; UPDATE assets SET created_ms = " + std::to_string(now - 5 * 60'000) + " WHERE hash = '" + young +
                   "';");
    // The save itself does the clearing. It names just `pixels`, so both backdated assets are
    // unreferenced and their age alone decides.
    ASSERT_EQ(save(id, R"({"tabs":[)" + tab("t1", pixels) + "]}").status, 200);
    // File and row must go together, and for the younger asset stay together.
    EXPECT_FALSE(fs::exists(project_dir(id) / "assets" / old_one));
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*) FROM assets WHERE hash = '" + old_one + "'"), "0");
    EXPECT_TRUE(fs::exists(project_dir(id) / "assets" / young));
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*) FROM assets WHERE hash = '" + young + "'"), "1");
}

// The threads of `pid` that sleep (clock_nanosleep or nanosleep): SQLite's
// busy wait sleeps between its tries for a lock.
std::set<std::string> sleeping_threads(pid_t pid) {
    std::set<std::string> out;
    // If the process is gone the listing fails into `ec` and the result is an empty set.
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // The first word of this file is the number of the system call the thread is blocked in. A
        // thread that has ended meanwhile fails the read and is passed over.
        std::ifstream in(task.path() / "syscall");
        std::string number;
        // The numbers are those of x86-64; other architectures number their calls differently.
        if (in >> number && (number == "230" || number == "35")) out.insert(task.path().filename().string());
    }
    return out;
}

// Holds project `id`'s store (its write lock, as another request's write
// would) while `call` goes to the server; once the server waits for the
// store, makes `change` in the same transaction and lets go. What the server
// checked before it waited may no longer hold when it writes.
net::ClientResponse race_with_a_writer(const Server& server, const fs::path& db_file, const Server::Call& call,
                                       const std::function<void(base::Connection&)>& change) {
    auto other = base::Connection::open(db_file);
    EXPECT_TRUE(other) << other.error().message;
    if (!other) return {};
    // Immediate takes the write lock here, before the request is sent. A deferred transaction
    // would take it at its first write, and the request could slip in ahead.
    auto holding = base::Transaction::begin(*other, base::TransactionKind::Immediate);
    EXPECT_TRUE(holding) << holding.error().message;
    if (!holding) return {};
    // Threads may be asleep for reasons of their own, so only one that starts sleeping after this
    // point counts as waiting for the store.
    const auto asleep_before = sleeping_threads(server.pid());
    // The request blocks until the lock is let go, so it needs a thread, and a client, of its own.
    // The references it captures stay valid because get() below waits for it.
    auto calling = std::async(std::launch::async, [&] {
        net::HttpClient client;
        return server.send(call, &client);
    });
    // A timeout is noted but does not return early, so that the lock is still released and the
    // request can finish.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            for (const auto& thread : sleeping_threads(server.pid()))
                if (!asleep_before.contains(thread)) return true;
            return false;
        },
        std::chrono::seconds(4)))
        << "the request never waited for the store";
    // Made on the connection that holds the lock; any other writer would be waiting behind it.
    change(*other);
    // The commit has to come before get(): the request cannot go on while the lock is held, and
    // waiting for it first would run out its patience.
    EXPECT_TRUE(holding->commit());
    return calling.get();
}

// The statement takes its single value as ?1. A failed ASSERT leaves this function but not its
// caller.
void run_sql(base::Connection& db, const std::string& sql, const std::string& value) {
    auto statement = db.prepare(sql);
    ASSERT_TRUE(statement) << statement.error().message;
    ASSERT_TRUE(statement->bind(1, value));
    ASSERT_TRUE(statement->run());
}

// An asset that goes (another save's clean-up takes it) after a save has
// looked for it but before the save writes is reported missing; the save
// never stores a tab that names an asset the project no longer has.
TEST_F(MediaProjectsE2E, AnAssetRemovedWhileASaveWaitsForTheStoreIsReportedMissing) {
    const std::string id = create("Race");
    const std::string kept = upload(id, "kept pixels");
    const std::string going = upload(id, "going pixels");
    const fs::path db_file = project_dir(id) / "project.db";
    const auto answer = race_with_a_writer(server, db_file,
                                           {.method = "PUT",
                                            .path = "/api/media/projects/" + id + "/session",
                                            .headers = kJson,
                                            .body = R"({"tabs":[)" + tab("t1", kept) + "," + tab("t2", going) + "]}"},
                                           [&](base::Connection& db) {
                                               // Row and file both go, as in a real clean-up, but
                                               // the row's removal shows to the server once the
                                               // transaction commits.
                                               run_sql(db, "DELETE FROM assets WHERE hash = ?1", going);
                                               fs::remove(project_dir(id) / "assets" / going);
                                           });
    EXPECT_EQ(answer.status, 409) << answer.body;
    // The asset that is still there is not reported.
    EXPECT_EQ(answer.body, Json({{"missing", {going}}}).dump());
    // Not even t1, whose asset is present, was written: a save goes in whole or not at all.
    EXPECT_EQ(sqlite(db_file, "SELECT COUNT(*) FROM tabs"), "0");
    EXPECT_EQ(sqlite(db_file, "SELECT COUNT(*) FROM layers WHERE pixels_asset = '" + going + "'"), "0");
}

// A saved file (or scene) that a save opens again in a tab, after a delete
// has found it closed but before the delete writes, is refused as open and
// stays.
TEST_F(MediaProjectsE2E, AFileOpenedAgainWhileItsDeleteWaitsForTheStoreStays) {
    const std::string id = create("Reopened");
    const std::string pixels = upload(id, "pixels");
    const std::string base = "/api/media/projects/" + id;
    // Tabs and scenes live in separate databases with routes and sentences of their own, but must
    // keep the same rule, so one loop runs both.
    const struct {
        std::string table, db, session, kept, closed, error;
    } cases[] = {
        {"tabs", "project.db", "/session", R"({"tabs":[)" + tab("f1", pixels, R"(,"kept":true)") + "]}",
         R"({"tabs":[]})", "That file is open in a tab: close it first"},
        {"scenes", "scenes.db", "/scenes/session", R"({"scenes":[{"id":"f1","kept":true,"doc":{}}]})",
         R"({"scenes":[]})", "That scene is open in a tab: close it first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const fs::path db_file = project_dir(id) / c.db;
        // The first save makes f1 a kept file in an open tab; the second, with an empty list,
        // closes it, so the delete's first look finds nothing against it.
        ASSERT_EQ(call("PUT", base + c.session, c.kept).status, 200);
        ASSERT_EQ(call("PUT", base + c.session, c.closed).status, 200);  // f1 is a closed saved file now
        const std::string files = c.table == "tabs" ? "/files/f1" : "/scenes/files/f1";
        const auto answer = race_with_a_writer(
            server, db_file, {.method = "DELETE", .path = base + files},
            [&](base::Connection& db) { run_sql(db, "UPDATE " + c.table + " SET open = 1 WHERE id = ?1", "f1"); });
        EXPECT_EQ(answer.status, 400) << answer.body;
        // A delete that wrongly succeeded would have no body to parse, so that case is compared as
        // "" and fails plainly instead of throwing.
        EXPECT_EQ(answer.body.empty() ? "" : error_of(answer), c.error);
        // sqlite3 puts | between columns: f1 is still stored, and open.
        EXPECT_EQ(sqlite(db_file, "SELECT id, open FROM " + c.table), "f1|1");
    }
}

// Saves of one project wait for each other in the store's busy wait instead
// of failing with "database is locked".
TEST_F(MediaProjectsE2E, ParallelSavesOfOneProjectAllSucceed) {
    const std::string id = create("Busy");
    const std::string pixels = upload(id, "pixels");
    constexpr int kSaves = 12;
    // Sized beforehand so that each thread writes to its own element and no lock is needed.
    std::vector<int> statuses(kSaves, 0);
    std::vector<std::string> bodies(kSaves);
    std::vector<std::thread> savers;
    // `i` is captured by value; by reference the threads would see it change as the loop goes on.
    for (int i = 0; i < kSaves; ++i)
        savers.emplace_back([&, i] {
            net::HttpClient client;
            // Every save brings two new ids, a0 and b0 up to a11 and b11, so none can be refused
            // as stale or duplicate and a failure points to the lock.
            const std::string tabs = tab("a" + std::to_string(i), pixels) + "," + tab("b" + std::to_string(i), pixels);
            auto saved = server.send({.method = "PUT",
                                      .path = "/api/media/projects/" + id + "/session",
                                      .headers = kJson,
                                      .body = R"({"tabs":[)" + tabs + "]}"},
                                     &client);
            statuses[i] = saved.status;
            bodies[i] = saved.body;
        });
    // The results are read after all threads have ended.
    for (auto& saver : savers) saver.join();
    for (int i = 0; i < kSaves; ++i) EXPECT_EQ(statuses[i], 200) << bodies[i];
}

}  // namespace
}  // namespace quorvane::server::e2e
