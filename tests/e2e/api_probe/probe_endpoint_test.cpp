// Endpoint scripts and guarded record operations through quorvane_api_probe:
// each request runs a module of api/routes in its own runtime; outbound calls
// reach a loopback server of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "probe_support.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace qv_api_probe;
using quorvane::testing::TempDir;

// Builds one "endpoint" request. `extra` is taken by value and carries the optional keys, such as
// "caller" and "request"; the four keys set here replace any of the same name. `file` is relative
// to api/routes, so "hello.js" becomes "api/routes/hello.js". Requests with the op
// "check_endpoint" do not go through here and spell out the whole path.
json endpoint(const std::string& file, const std::string& method, const std::string& path,
              json extra = json::object()) {
    extra["op"] = "endpoint";
    extra["file"] = "api/routes/" + file;
    extra["method"] = method;
    extra["path"] = path;
    return extra;
}

// Callers are handed to the probe as whole objects, with no sign-in step. The ids must stay the
// same as those project_with_users inserts, since the tests compare owners and users by them.
const json kAnn = {{"id", "annannannannanna"}, {"email", "ann@example.org"}, {"role", "user"}};
const json kBob = {{"id", "bobbobbobbobbobb"}, {"email", "bob@example.org"}, {"role", "user"}};

// Opens the engine once so the tables exist, then adds the two accounts.
std::filesystem::path project_with_users(const TempDir& dir) {
    const auto project = copy_fixture(dir, "endpoints");
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a path. A failed first run is recorded, and the insert
    // below is still tried.
    EXPECT_EQ(run_session(project, {}).exit_code, 0);
    // The password and both times are filler: no test signs in with them or reads them back.
    exec_db(project / ".quorvane-api" / "data.db",
            "INSERT INTO _users (id, email, password, role, created, updated) VALUES "
            "('annannannannanna', 'ann@example.org', 'x', 'user', 'c', 'c'), "
            "('bobbobbobbobbobb', 'bob@example.org', 'x', 'user', 'c', 'c')");
    return project;
}

TEST(ApiProbeEndpoint, AnswersRefusalsAndFailuresKeepTheirDetailsForTheLog) {
    TempDir dir;
    const auto project = copy_fixture(dir, "endpoints");
    // The answers come back in the order of the requests and are checked by index below, so a
    // request added in the middle shifts every later check.
    const auto run =
        run_session(project, {endpoint("hello.js", "GET", "/hello"),
                              endpoint("hello.js", "DELETE", "/hello"),
                              endpoint("boom.js", "GET", "/boom"),
                              endpoint("top_await.js", "GET", "/top_await"),
                              endpoint("refuse.js", "GET", "/refuse", {{"request", {{"query", {{"how", "fail"}}}}}}),
                              endpoint("refuse.js", "GET", "/refuse"),
                              {{"op", "check_endpoint"}, {"file", "api/routes/top_await.js"}},
                              {{"op", "check_endpoint"}, {"file", "api/routes/hello.js"}}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // Comparing the whole object also proves that nothing else is in the answer. For the 405 and
    // the 418 below this means a refusal carries no "why", unlike failing code.
    EXPECT_EQ(run.answers[0],
              json({{"ok", {{"status", 201}, {"headers", {{"x-trace", "t1"}}}, {"body", {{"hi", "there"}}}}}}));
    EXPECT_EQ(
        run.answers[1],
        json({{"err",
               {{"status", 405}, {"code", "method_not_allowed"}, {"message", "/hello answers GET, not DELETE"}}}}));
    // Failing code gives two texts: "message" is general and does not mention what was thrown,
    // while "why" names the file and the error. They are checked key by key, so other keys may
    // stand beside them.
    const json boom = run.answers[2].at("err");
    EXPECT_EQ(boom.at("status"), 500);
    EXPECT_EQ(boom.at("code"), "code_error");
    EXPECT_EQ(boom.at("message"), "the endpoint's code failed; the request log says why");
    EXPECT_EQ(boom.at("why"), "api/routes/boom.js: boom");
    EXPECT_EQ(run.answers[3].at("err").at("code"), "code_error");
    // Only the start is compared, because the rest of a SyntaxError's text is the JavaScript
    // engine's own wording.
    EXPECT_TRUE(
        run.answers[3].at("err").at("why").get<std::string>().starts_with("api/routes/top_await.js: SyntaxError"));
    EXPECT_EQ(run.answers[4], json({{"err",
                                     {{"status", 418},
                                      {"code", "refused"},
                                      {"message", "not a teapot today"},
                                      {"fields", {{"pot", "empty"}}}}}}));
    // The same script without the "how" query takes its other path and answers 404, so the 418
    // above does come from the query.
    EXPECT_EQ(run.answers[5].at("err").at("status"), 404);
    EXPECT_EQ(run.answers[5].at("err").at("code"), "not_found");
    // check_endpoint takes no method, path or caller. It reports a module that does not compile
    // with the same code as a real request does, and gives a null "ok" for a good one.
    EXPECT_EQ(run.answers[6].at("err").at("code"), "code_error");
    EXPECT_EQ(run.answers[7], json({{"ok", nullptr}}));
}

// A status of 1xx is no answer: the client would wait on for the real one.
TEST(ApiProbeEndpoint, AReplyStatusIsAFinalAnswerFrom200To599) {
    TempDir dir;
    const auto project = copy_fixture(dir, "endpoints");
    // The path starts at the temporary directory, so the script lands among the routes of the
    // copied project. Query values arrive as text, hence Number(): "204" has to become 204 before
    // reply() sees it.
    dir.write("endpoints/api/routes/status.js",
              "export function GET(req) { return reply(Number(req.query.s), \"body\", {}); }\n");
    struct Case {
        int status;
        bool answered;
    };
    // Both edges are tested from each side: 199 fails and 200 passes, 599 passes and 600 fails.
    const std::vector<Case> cases = {{100, false}, {101, false}, {103, false}, {199, false}, {200, true},
                                     {204, true},  {418, true},  {599, true},  {600, false}, {99, false}};
    std::vector<json> requests;
    for (const auto& c : cases)
        requests.push_back(
            endpoint("status.js", "GET", "/status", {{"request", {{"query", {{"s", std::to_string(c.status)}}}}}}));
    const auto run = run_session(project, requests);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // Stops here if an answer is missing, since the loop below indexes the answers by the position
    // of the case.
    ASSERT_EQ(run.answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].status);
        const json& answer = run.answers[i];
        // Gives null when either key is missing, where a plain at() would throw and end the test
        // at that case. If 200 were wrongly refused, the answer would have no "ok", the lookup
        // would give null, and the check would fail with the answer printed while the remaining
        // cases still run.
        const auto at = [](const json& j, const char* key, const char* inner) {
            return j.contains(key) && j.at(key).contains(inner) ? j.at(key).at(inner) : json();
        };
        if (cases[i].answered) {
            EXPECT_EQ(at(answer, "ok", "status"), cases[i].status) << answer;
            continue;
        }
        EXPECT_EQ(at(answer, "err", "code"), "code_error") << answer;
        EXPECT_EQ(at(answer, "err", "why"), "api/routes/status.js: reply() was given a status that is not one: " +
                                                std::to_string(cases[i].status) +
                                                " (a final answer is from 200 to 599)")
            << answer;
    }
}

// This test really waits for the deadline, so it takes at least ten seconds.
TEST(ApiProbeEndpoint, CodeThatNeverEndsIsStoppedAtItsDeadline) {
    TempDir dir;
    const auto project = copy_fixture(dir, "endpoints");
    const auto started = std::chrono::steady_clock::now();
    const auto run =
        run_session(project, {endpoint("forever.js", "GET", "/forever"), endpoint("hello.js", "GET", "/hello")});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.answers[0], json({{"err",
                                     {{"status", 504},
                                      {"code", "code_timeout"},
                                      {"message", "the endpoint's code ran longer than 10 seconds and was stopped"},
                                      {"why", "api/routes/forever.js: stopped after 10 seconds"}}}}));
    // Only a lower bound, because the measured time also covers starting the session and running
    // the second request. It catches a stop that comes too early.
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_EQ(run.answers[1].at("ok").at("status"), 201);  // the next request runs in a fresh runtime
}

TEST(ApiProbeEndpoint, HostOperationsHashLogAndWriteWithFullRightsForASignedInCaller) {
    TempDir dir;
    const auto project = project_with_users(dir);
    const auto run = run_session(project, {endpoint("tools.js", "POST", "/tools", {{"caller", "anonymous"}}),
                                           endpoint("tools.js", "POST", "/tools",
                                                    {{"caller", kAnn}, {"request", {{"body", {{"note", "hi"}}}}}})});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(
        run.answers[0],
        json({{"err", {{"status", 401}, {"code", "sign_in_first"}, {"message", "sign in to use this endpoint"}}}}));
    // "user" is the id of the caller, and "made" is the note sent in the request body, which shows
    // that both reached the script.
    EXPECT_EQ(run.answers[1].at("ok").at("body"),
              json({{"sha", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                    {"token", 16},
                    {"user", "annannannannanna"},
                    {"made", "hi"}}));
    // The log stands beside "ok" and not inside the body. A logged object appears in it as JSON
    // text.
    EXPECT_EQ(run.answers[1].at("log"), "{\"a\":1} x");
}

TEST(ApiProbeEndpoint, FetchReachesHttpOnlyAndStopsPastFiveMegabytes) {
    auto server = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(server);
    (*server)->set_responder([](const quorvane::testing::RecordedRequest& request) {
        // 5 MB here means 5 * 1024 * 1024 = 5242880 bytes. "/exact" is the largest body still
        // accepted, and any other path gets one byte more.
        const std::size_t size = request.path == "/exact" ? 5242880 : 5242881;
        return quorvane::testing::FakeReply::text(std::string(size, 'a'));
    });
    TempDir dir;
    const auto project = copy_fixture(dir, "endpoints");
    const auto fetch = [](const std::string& url) {
        return endpoint("fetch.js", "GET", "/fetch", {{"request", {{"query", {{"url", url}}}}}});
    };
    // Points at the live test server, so an attempt to connect despite the scheme would have a
    // listener to reach.
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string((*server)->port()) + "/x";
    const auto run =
        run_session(project, {fetch(ftp), fetch((*server)->url("/exact")), fetch((*server)->url("/over"))});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(
        run.answers[0],
        json({{"err",
               {{"status", 400}, {"code", "refused"}, {"message", "fetch needs an http:// or https:// address"}}}}));
    EXPECT_EQ(run.answers[1].at("ok").at("body"), json({{"status", 200}, {"length", 5242880}}));
    // An answer that is too large turns into an error and is not cut to the limit: the script gets
    // no partial body to return.
    EXPECT_EQ(run.answers[2],
              json({{"err",
                     {{"status", 502},
                      {"code", "refused"},
                      {"message", "the answer from " + (*server)->url("/over") + " is larger than 5 MB"}}}}));
    const auto seen = (*server)->requests();
    ASSERT_EQ(seen.size(), 2u);  // the ftp address never left the process
    EXPECT_EQ(seen[0].path, "/exact");
}

// A call out that sends one of the project's secrets, in a header or in a
// body a 307 would send again, follows a redirect only within its own
// origin: the secret never reaches the server the redirect names. A call
// without one follows redirects as before.
TEST(ApiProbeEndpoint, FetchKeepsTheProjectsSecretsFromRedirectsToOtherOrigins) {
    using quorvane::testing::FakeReply;
    auto elsewhere = quorvane::testing::FakeHttpServer::start();
    auto first = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(elsewhere && first);
    (*elsewhere)->set_responder([](const quorvane::testing::RecordedRequest&) { return FakeReply::text("reached"); });
    // The responder below keeps its own copy of this address.
    const std::string landing = (*elsewhere)->url("/landed");
    (*first)->set_responder([landing](const quorvane::testing::RecordedRequest& request) {
        // A 307 tells the client to repeat the method and the body, while after a 302 clients
        // commonly turn a POST into a GET without one. The case with the secret in the body
        // therefore needs "/keep".
        FakeReply reply = FakeReply::text("moved", request.path == "/keep" ? 307 : 302);
        reply.headers.set("Location", landing);
        return reply;
    });
    TempDir dir;
    const auto project = copy_fixture(dir, "endpoints");
    const std::string secret = "k-0123456789-secret";
    // No session has run in this project yet, so the directory may not exist, and an ofstream does
    // not create it: the write would fail without a word.
    std::filesystem::create_directories(project / ".quorvane-api");
    // The value has to be stored as a project secret before the session starts; otherwise it would
    // be ordinary text to the host. The temporary stream closes at the end of the statement, so
    // the file is complete by then.
    std::ofstream(project / ".quorvane-api" / "secrets.json") << json({{"MAIL_KEY", secret}}).dump();
    std::ofstream(project / "api" / "routes" / "call_out.js") << R"(export async function POST(request) {
  const o = request.body;
  const answer = await fetch(o.url, { method: "POST", headers: o.headers, body: o.body });
  return { status: answer.status, text: await answer.text() };
}
)";
    // `status` is what fetch() gave the script, which passes it on inside its body; it is not the
    // status of the endpoint's own answer. A null `body` means that the call has none to send.
    struct Case {
        const char* what;
        json headers;
        json body;
        const char* path;
        int status;
    };
    // Where a secret is sent, the script gets the redirect itself, 302 or 307, as an ordinary
    // answer and not as an error. The call without one ends at the second server with 200.
    const Case cases[] = {
        {"the secret in a header", {{"x-api-key", secret}}, nullptr, "/go", 302},
        {"the secret in the body of a 307", json::object(), "{\"key\":\"" + secret + "\"}", "/keep", 307},
        {"no secret", {{"x-trace", "7"}}, "hello", "/go", 200},
    };
    std::vector<json> requests;
    for (const auto& c : cases)
        requests.push_back(endpoint(
            "call_out.js", "POST", "/call_out",
            {{"request", {{"body", {{"url", (*first)->url(c.path)}, {"headers", c.headers}, {"body", c.body}}}}}}));
    const auto run = run_session(project, requests);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(run.answers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(run.answers[i].at("ok").at("body").at("status"), cases[i].status) << run.answers[i];
    }
    const auto landed = (*elsewhere)->requests();
    // This loop passes when nothing has landed, so the count after it is needed to show that
    // redirects are still followed at all.
    for (const auto& request : landed) {
        EXPECT_EQ(request.body.find(secret), std::string::npos) << request.body;
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(secret), std::string::npos) << name;
    }
    EXPECT_EQ(landed.size(), 1u) << "only the call without a secret goes on to the other server";
}

TEST(ApiProbeGuarded, AccessRulesAndOwnersDecideWhoSeesAndChangesWhat) {
    TempDir dir;
    const auto project = project_with_users(dir);
    // Two sessions are needed, because the second one's requests use the id that the first one's
    // create returns. The note has to outlast the first session.
    const auto first = run_session(
        project, {{{"op", "list_as"}, {"caller", "anonymous"}, {"collection", "secretive"}},
                  {{"op", "create_as"}, {"caller", kAnn}, {"collection", "notes"}, {"body", {{"text", "mine"}}}},
                  {{"op", "create_as"},
                   {"caller", kAnn},
                   {"collection", "notes"},
                   {"body", {{"text", "theirs"}, {"author", "bobbobbobbobbobb"}}}}});
    ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
    EXPECT_EQ(first.answers[0], json({{"err", {{"code", "sign_in_first"}, {"message", "sign in to read secretive"}}}}));
    const json note = first.answers[1].at("ok");
    // The body named no author: the owner is filled in from the caller.
    EXPECT_EQ(note.at("author"), "annannannannanna");
    EXPECT_EQ(first.answers[2].at("err").at("fields"),
              json({{"author", "is the record's owner, which is always the user who creates it; leave it out"}}));

    const std::string id = note.at("id");
    auto as = [&](const char* op, const json& caller) {
        return json{{"op", op}, {"caller", caller}, {"collection", "notes"}, {"id", id}};
    };
    // The order matters. Bob's attempts come before Ann deletes the note, or they would fail
    // merely because it is gone, and Ann's read after his refused delete shows that it survived.
    // The change signal is asked for last, once both deletes have been tried.
    const auto second = run_session(project, {as("read_as", kBob),
                                              as("delete_as", kBob),
                                              {{"op", "list_as"}, {"caller", kBob}, {"collection", "notes"}},
                                              as("read_as", kAnn),
                                              as("delete_as", kAnn),
                                              {{"op", "change_signal"}}});
    ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
    // For Bob the note reads as if it did not exist, and his list has a total of 0, yet his delete
    // is refused by naming the ownership rule.
    EXPECT_EQ(second.answers[0].at("err").at("code"), "not_found");
    EXPECT_EQ(
        second.answers[1],
        json({{"err", {{"code", "not_allowed"}, {"message", "only its owner may delete this record of notes"}}}}));
    EXPECT_EQ(second.answers[2].at("ok").at("total"), 0);
    EXPECT_EQ(second.answers[3].at("ok").at("text"), "mine");
    EXPECT_EQ(second.answers[4].at("ok").at("id"), id);
    EXPECT_EQ(second.answers[5], json({{"ok", 1}}));  // only the delete wrote
}

}  // namespace
