// The API's HTTP service through `quorvane_api_probe serve`: accounts and
// sessions, the layers every request passes, and the route table.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "probe_support.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace qv_api_probe;
using quorvane::testing::TempDir;

std::string credentials(const std::string& email, const std::string& password) {
    return json{{"email", email}, {"password", password}}.dump();
}

TEST(ApiServeAccounts, SignUpStoresACleanEmailAnArgon2HashAndOnlyTheTokensDigest) {
    TempDir dir;
    const auto project = copy_fixture(dir, "accounts");
    ServedApi api(project);
    ASSERT_TRUE(api.started());
    const auto signed_up = api.http("POST", "/auth/signup", credentials(" Ann@Example.org ", "correct horse"));
    ASSERT_EQ(signed_up.status, 201) << signed_up.body;
    const json session = signed_up.json_body();
    EXPECT_EQ(session.at("user").at("email"), "ann@example.org");
    EXPECT_EQ(session.at("user").at("role"), "user");
    EXPECT_FALSE(session.at("user").contains("lastSignIn"));
    const std::string token = session.at("token");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto expires = quorvane::base::parse_rfc3339_millis(session.at("expires").get<std::string>());
    ASSERT_TRUE(expires);
    const auto days = (*expires - quorvane::base::now_unix_millis()) / 86400000.0;
    EXPECT_NEAR(days, 30.0, 0.01);

    const auto db = project / ".quorvane-api" / "data.db";
    const auto users = query_db(db, "SELECT password FROM _users");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users[0][0].starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << users[0][0];
    EXPECT_EQ(query_db(db, "SELECT token FROM _sessions")[0][0], quorvane::base::sha256_hex(token));

    const auto again = api.http("POST", "/auth/signup", credentials("ANN@example.org", "another horse"));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json_body().at("error").at("fields"), json({{"email", "already has an account"}}));
}

TEST(ApiServeAccounts, SessionsAnswerWhoIsSignedInUntilTheyEnd) {
    TempDir dir;
    ServedApi api(copy_fixture(dir, "accounts"));
    ASSERT_TRUE(api.started());
    const std::string token =
        api.http("POST", "/auth/signup", credentials("bo@example.org", "correct horse")).json_body().at("token");
    const auto me = api.http("GET", "/auth/me", {}, {{"Authorization", "bearer   " + token + "  "}});
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json_body().at("user").at("email"), "bo@example.org");
    const auto nobody = api.http("GET", "/auth/me");
    EXPECT_EQ(nobody.status, 401);
    EXPECT_EQ(nobody.json_body(),
              json({{"error", {{"code", "sign_in_first"}, {"message", "nobody is signed in on this request"}}}}));
    EXPECT_EQ(api.http("POST", "/auth/logout", {}, {{"Authorization", "Bearer " + token}}).status, 204);
    const auto ended = api.http("GET", "/auth/me", {}, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(ended.json_body(),
              json({{"error", {{"code", "signed_out"}, {"message", "this sign-in has ended; sign in again"}}}}));
}

TEST(ApiServeAccounts, WrongTriesLockAnEmailAndBodiesAreReadStrictly) {
    TempDir dir;
    const auto project = copy_fixture(dir, "accounts");
    ServedApi api(project);
    ASSERT_TRUE(api.started());
    ASSERT_EQ(api.http("POST", "/auth/signup", credentials("cy@example.org", "correct horse")).status, 201);
    const auto remember =
        api.http("POST", "/auth/login",
                 json{{"email", "cy@example.org"}, {"password", "correct horse"}, {"remember", true}}.dump());
    EXPECT_EQ(remember.status, 400);
    EXPECT_EQ(remember.json_body(),
              json({{"error",
                     {{"code", "bad_body"},
                      {"message", "the body must be { \"email\": \"...\", \"password\": \"...\" }"}}}}));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(api.http("POST", "/auth/login", credentials("cy@example.org", "wrong horse")).status, 401);
    const auto locked = api.http("POST", "/auth/login", credentials("cy@example.org", "correct horse"));
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.json_body().at("error").at("message"),
              "too many wrong tries for this email; wait a few minutes and try again");
    // The entry of the locked request holds its error, never what was sent.
    const json log = api.ask({{"op", "recent_requests"}}).at("ok");
    EXPECT_FALSE(log.back().contains("body"));
    EXPECT_EQ(log.back().at("status"), 429);
}

// Wrong passwords sent together are each counted before any is checked, so
// a burst of guesses meets the same ten as guesses sent one after another.
TEST(ApiServeAccounts, WrongTriesSentAtOnceStillLockTheEmailAfterTen) {
    TempDir dir;
    const auto project = copy_fixture(dir, "accounts");
    ServedApi api(project);
    ASSERT_TRUE(api.started());
    ASSERT_EQ(api.http("POST", "/auth/signup", credentials("eve@example.org", "correct horse")).status, 201);
    constexpr int kAtOnce = 40;
    std::vector<std::future<int>> tries;
    for (int i = 0; i < kAtOnce; ++i)
        tries.push_back(std::async(std::launch::async, [&] {
            return api.http("POST", "/auth/login", credentials("eve@example.org", "wrong horse")).status;
        }));
    int wrong = 0, locked = 0;
    for (auto& t : tries) {
        const int status = t.get();
        if (status == 401)
            ++wrong;
        else if (status == 429)
            ++locked;
        else
            ADD_FAILURE() << "status " << status;
    }
    EXPECT_EQ(wrong, 10) << "passwords checked for one email";
    EXPECT_EQ(locked, kAtOnce - 10);
    EXPECT_EQ(api.http("POST", "/auth/login", credentials("eve@example.org", "correct horse")).status, 429);
}

TEST(ApiServeAccounts, AHashWithoutItsVersionStillSignsIn) {
    TempDir dir;
    const auto project = copy_fixture(dir, "accounts");
    ServedApi api(project);
    ASSERT_TRUE(api.started());
    ASSERT_EQ(api.http("POST", "/auth/signup", credentials("di@example.org", "correct horse")).status, 201);
    exec_db(project / ".quorvane-api" / "data.db", "UPDATE _users SET password = replace(password, '$v=19', '')");
    ASSERT_FALSE(query_db(project / ".quorvane-api" / "data.db", "SELECT password FROM _users")[0][0].contains("$v="));
    const auto signed_in = api.http("POST", "/auth/login", credentials("di@example.org", "correct horse"));
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_TRUE(signed_in.json_body().at("user").contains("lastSignIn"));
}

TEST(ApiServeService, WithoutSignInAccountRoutesAnswerNoSignIn) {
    TempDir dir;
    ServedApi api(dir.path());
    ASSERT_TRUE(api.started());
    const auto refused = api.http("POST", "/auth/signup", credentials("ed@example.org", "correct horse"));
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.json_body(), json({{"error", {{"code", "no_sign_in"}, {"message", "this API has no sign-in"}}}}));
}

TEST(ApiServeService, LayersAnswerCrossOriginAndForeignHostsAndTheTableAnswersMethods) {
    TempDir dir;
    ServedApi api(dir.path());
    ASSERT_TRUE(api.started());
    const auto preflight = api.http("OPTIONS", "/anything", {}, {{"Origin", "http://localhost:5173"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.headers.value_or("Access-Control-Allow-Origin", ""), "http://localhost:5173");
    const auto evil = api.http("GET", "/", {}, {{"Origin", "https://evil.example"}});
    EXPECT_EQ(evil.status, 200);
    EXPECT_FALSE(evil.headers.contains("Access-Control-Allow-Origin"));
    EXPECT_EQ(evil.headers.value_or("Vary", ""),
              "origin, access-control-request-method, access-control-request-headers");
    EXPECT_EQ(evil.body, R"({"api":"quorvane-api","collections":[],"signIn":false,"version":"0.43.0"})");
    const auto put = api.http("PUT", "/data/items");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.headers.value_or("Allow", ""), "GET,HEAD,POST");
    const auto rebound = api.http("GET", "/", {}, {{"Host", "attacker.example:80"}});
    EXPECT_EQ(rebound.status, 403);
    EXPECT_EQ(rebound.body, "request was addressed to a host that is not this machine");

    std::vector<std::string> logged;
    const json entries = api.ask({{"op", "recent_requests"}});
    SCOPED_TRACE(entries.dump());
    for (const auto& entry : entries.at("ok"))
        logged.push_back(entry.at("method").get<std::string>() + " " + entry.at("path").get<std::string>());
    EXPECT_EQ(logged, (std::vector<std::string>{"GET /", "PUT /data/items"}));  // no OPTIONS, no foreign host
}

// A page of a site the API does not list may not write through it: a form or
// a fetch without a preflight (a POST of text/plain) would otherwise add
// records and run endpoint code as a visitor of the user's own API.
TEST(ApiServeService, WritesFromPagesOfOriginsTheApiDoesNotListAreRefused) {
    TempDir dir;
    dir.write("app/api/quorvane-api.json", R"({"port": 8642, "origins": ["https://app.example"]})");
    dir.write("app/api/collections/notes.json", R"({"fields": [{"name": "text", "type": "text"}]})");
    dir.write("app/api/routes/ping.js",
              "export function POST() { return db.create(\"notes\", { text: \"from code\" }); }\n");
    ServedApi api(dir / "app");
    ASSERT_TRUE(api.started());
    struct Case {
        const char* what;
        std::optional<std::string> origin;
        bool served;
    };
    const std::vector<Case> cases = {
        {"no page at all", std::nullopt, true},
        {"a loopback page", "http://localhost:5173", true},
        {"a listed origin", "https://app.example", true},
        {"another site", "https://evil.example", false},
        {"a site named like a listed one", "https://app.example.evil", false},
        {"a page without an origin of its own", "null", false},
    };
    std::size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/plain"}};
        if (c.origin) headers.emplace_back("Origin", *c.origin);
        const auto created = api.http("POST", "/data/notes", R"({"text": "from a page"})", headers);
        const auto called = api.http("POST", "/ping", "{}", headers);
        const auto removed = api.http("DELETE", "/data/notes/nothere", {}, headers);
        if (c.served) {
            EXPECT_EQ(created.status, 201) << created.body;
            EXPECT_EQ(called.status, 200) << called.body;
            EXPECT_EQ(removed.status, 404) << removed.body;
            stored += 2;
        } else {
            for (const auto* answer : {&created, &called, &removed}) {
                EXPECT_EQ(answer->status, 403) << answer->body;
                EXPECT_EQ(answer->json_body().at("error").at("code"), "not_allowed") << answer->body;
            }
        }
        // Reading stays as it was: the browser keeps the answer from the page.
        EXPECT_EQ(api.http("GET", "/data/notes", {}, headers).status, 200);
    }
    const json page = api.ask({{"op", "list"}, {"collection", "notes"}, {"query", json::array()}});
    EXPECT_EQ(page.at("ok").at("total"), stored);
}

}  // namespace
