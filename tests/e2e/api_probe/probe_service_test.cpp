// Records, the change feed, administration, secrets and endpoints of the
// API's HTTP service, through `quorvane_api_probe serve` with two users who
// signed up themselves.
#include <gtest/gtest.h>

#include <future>

#include "probe_support.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace qv_api_probe;
using quorvane::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Each test builds its own copy, so no two tests share a database or a secrets file. The order of
// the members matters: project is copied into dir, so dir has to be constructed first, and it is
// destroyed last.
struct Fixture {
    TempDir dir;
    std::filesystem::path project = copy_fixture(dir, "endpoints");
};

// Returns the new user's token. A refused sign-up is reported by EXPECT, since ASSERT cannot be
// used in a function that returns a value; the caller then goes on with an empty token.
std::string sign_up(const ServedApi& api, const std::string& email) {
    const auto made = api.http("POST", "/auth/signup", json{{"email", email}, {"password", "correct horse"}}.dump());
    EXPECT_EQ(made.status, 201) << made.body;
    return made.status == 201 ? made.json_body().at("token").get<std::string>() : std::string();
}

std::pair<std::string, std::string> bearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }

TEST(ApiServeRecords, WritesAreStampedWithTheirOwnerAndJudgedByTheRules) {
    Fixture f;
    ServedApi api(f.project);
    ASSERT_TRUE(api.started());
    // Ann signs up before anything else is asked, which makes her sign-up the first entry of the
    // log examined at the end of the test.
    const std::string ann = sign_up(api, "ann@example.org"), bob = sign_up(api, "bob@example.org");
    const auto made = api.http("POST", "/data/notes", R"({"text": "mine"})", {bearer(ann)});
    ASSERT_EQ(made.status, 201) << made.body;
    const json note = made.json_body();
    // The request sent nothing but a text, so the author can only have come from the server, which
    // took it from the bearer token.
    const json ann_user = api.http("GET", "/auth/me", {}, {bearer(ann)}).json_body().at("user");
    EXPECT_EQ(note.at("author"), ann_user.at("id"));

    // No token is sent here. The body is compared as raw text rather than as JSON, so the order of
    // its keys and its spacing are pinned too.
    const auto secretive = api.http("GET", "/data/secretive");
    EXPECT_EQ(secretive.status, 401);
    EXPECT_EQ(secretive.body, R"({"error":{"code":"sign_in_first","message":"sign in to read secretive"}})");

    const std::string path = "/data/notes/" + note.at("id").get<std::string>();
    // To bob the note does not seem to exist when he reads it (404), while his delete is told that
    // it belongs to somebody (403).
    EXPECT_EQ(api.http("GET", path, {}, {bearer(bob)}).status, 404);
    const auto foreign = api.http("DELETE", path, {}, {bearer(bob)});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.json_body().at("error").at("message"), "only its owner may delete this record of notes");
    // Ann owns the note and still cannot hand it to another user: the author is not hers to send.
    const auto refused = api.http("PATCH", path, R"({"author": "someone"})", {bearer(ann)});
    EXPECT_EQ(refused.status, 400);
    // Has to come after the refusals. That it succeeds also shows that bob's delete left the
    // record in place.
    const auto deleted = api.http("DELETE", path, {}, {bearer(ann)});
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());

    // A refused write keeps what was sent for the log; a successful one does not.
    const json log = api.ask({{"op", "recent_requests"}}).at("ok");
    std::vector<json> patches;
    for (const auto& entry : log)
        if (entry.at("method") == "PATCH") patches.push_back(entry);
    // ASSERT, because the next check indexes the first element.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].at("body"), R"({"author": "someone"})");
    EXPECT_FALSE(log.front().contains("body"));  // the sign-up keeps nothing of what was sent
}

TEST(ApiServeFeed, AWaitingPollAnswersSoonAfterAChangeAndLeavesNoLogEntry) {
    Fixture f;
    ServedApi api(f.project);
    ASSERT_TRUE(api.started());
    const std::string ann = sign_up(api, "ann@example.org");
    // The poll needs a thread of its own, as it blocks until there is news; without launch::async
    // it might not start before get(). If an ASSERT below leaves the test early, the future's
    // destructor waits for the poll, and api, declared before it, is still alive then.
    auto poll = std::async(std::launch::async, [&] {
        const auto asked = Clock::now();
        auto answer = api.http("GET", "/events?since=now&wait=25", {}, {bearer(ann)});
        return std::make_pair(answer, Clock::now() - asked);
    });
    // Creates until the poll answers: a create made before the poll took its
    // place is simply not news to it, the next one is.
    Clock::time_point created_at;
    // A wait of zero only asks whether the poll is done. There are at most 20 rounds of up to 2
    // seconds, 40 in all, which outlasts the 25 seconds the poll asks for. If the first create
    // came too early, the second round moves created_at on, so the delay is measured from the
    // latest create.
    for (int i = 0; i < 20 && poll.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
        created_at = Clock::now();
        ASSERT_EQ(api.http("POST", "/data/notes", R"({"text": "news"})", {bearer(ann)}).status, 201);
        poll.wait_for(std::chrono::seconds(2));
    }
    const auto [answer, took] = poll.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_LT(Clock::now() - created_at, std::chrono::seconds(5));
    // Has to stay below the 25 seconds of the request: a poll that merely ran out of time would
    // take about that long and fail here.
    EXPECT_LT(took, std::chrono::seconds(20));
    const json page = answer.json_body();
    // More than one create may have been made by now, so the count is only a lower bound and the
    // newest event is the one looked at.
    ASSERT_GE(page.at("events").size(), 1u);
    EXPECT_EQ(page.at("events").back().at("type"), "created");
    EXPECT_EQ(page.at("last"), page.at("events").back().at("seq"));
    // The log is asked for over the probe's stdin, so reading it is not itself an HTTP request.
    for (const auto& entry : api.ask({{"op", "recent_requests"}}).at("ok")) EXPECT_NE(entry.at("path"), "/events");

    // The parameter is called collection. A misspelt name is refused instead of being ignored,
    // which would quietly return a wider feed than was asked for.
    const auto bad = api.http("GET", "/events?collections=notes");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json_body().at("error").at("message"),
              "\"collections\" is not something the feed reads; it takes since, limit, collection and wait");
}

TEST(ApiServeEndpoints, PathsReachTheirScriptsWithParametersAndFailuresReachTheLog) {
    Fixture f;
    ServedApi api(f.project);
    ASSERT_TRUE(api.started());
    const auto user = api.http("GET", "/users/42");
    EXPECT_EQ(user.status, 200);
    // The parameter arrives as the text "42", not as a number.
    EXPECT_EQ(user.json_body(), json({{"params", {{"id", "42"}}}}));
    const auto nothing = api.http("GET", "/no/such/thing");
    EXPECT_EQ(nothing.status, 404);
    EXPECT_EQ(nothing.body, R"({"error":{"code":"not_found","message":"there is nothing at this address"}})");
    const auto hello = api.http("GET", "/hello");
    EXPECT_EQ(hello.status, 201);
    // The fallback turns a missing header into a failed comparison.
    EXPECT_EQ(hello.headers.value_or("x-trace", ""), "t1");
    EXPECT_EQ(api.http("GET", "/boom").json_body().at("error").at("code"), "code_error");
    // The part of the file name in brackets names the parameter: users/[id].js matched with
    // /users/7 gives id the value "7".
    EXPECT_EQ(api.ask({{"op", "find_endpoint"}, {"path", "/users/7"}}),
              json({{"ok", {{"params", {{"id", "7"}}}, {"route_file", "api/routes/users/[id].js"}}}}));
}

TEST(ApiServeAdmin, WithoutAKeyTheRoutesAreNotThereAndWithOneTheyAskForIt) {
    Fixture f;
    {
        // The inner scope ends this server before the next one opens the same project.
        ServedApi api(f.project);
        ASSERT_TRUE(api.started());
        // Even with a key header the answer is the one an unknown address gets, so a caller cannot
        // tell that such routes exist.
        const auto status = api.http("GET", "/_/status", {}, {{"x-admin-key", "anything"}});
        EXPECT_EQ(status.status, 404);
        EXPECT_EQ(status.json_body().at("error").at("message"), "there is nothing at this address");
    }
    ServedApi api(f.project, {"--admin-key", "k-123"});
    ASSERT_TRUE(api.started());
    // Puts one failed request into the log for the check of /_/requests below.
    EXPECT_EQ(api.http("GET", "/boom").status, 500);
    const auto status = api.http("GET", "/_/status", {}, {{"x-admin-key", "k-123"}});
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.json_body().at("collections").size(), 2u);
    // One character off. Once a key is set the routes admit that they exist, hence 401 and no
    // longer 404.
    const auto wrong = api.http("GET", "/_/status", {}, {{"x-admin-key", "k-124"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json_body(),
              json({{"error", {{"code", "unauthorized"}, {"message", "this needs the admin key"}}}}));
    // allowDelete is sent as a text here. Only the start of the message is pinned, which leaves
    // the reader's own wording after the colon open.
    const auto apply = api.http("POST", "/_/apply", R"({"allowDelete":"yes"})", {{"x-admin-key", "k-123"}});
    EXPECT_EQ(apply.status, 400);
    EXPECT_EQ(apply.json_body().at("error").at("code"), "bad_body");
    EXPECT_TRUE(apply.json_body().at("error").at("message").get<std::string>().starts_with(
        "the body is not what apply reads: "));
    const json requests = api.http("GET", "/_/requests", {}, {{"x-admin-key", "k-123"}}).json_body().at("requests");
    // Four requests went to /_/ by now, one of them with a wrong key and one with a bad body, yet
    // only /boom is listed.
    ASSERT_EQ(requests.size(), 1u);  // the routes under /_/ do not see themselves
    const std::string why = requests[0].at("error");
    EXPECT_TRUE(why.ends_with(": boom")) << why;
    EXPECT_TRUE(why.starts_with("api/routes/boom.js")) << why;
}

TEST(ApiServeSecrets, ValuesAreKeptProtectedAndReachEndpointCode) {
    Fixture f;
    // Stands in for HOME, under which the key that protects the secrets is kept, so the test
    // neither reads nor writes the real user's key.
    TempDir home;
    ServedApi api(f.project, {}, home.path());
    ASSERT_TRUE(api.started());
    EXPECT_EQ(api.ask({{"op", "set_secret"}, {"name", "MAIL_KEY"}, {"value", "p4ss-w0rd-value"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(api.ask({{"op", "set_secret"}, {"name", "mail_key"}, {"value", "x"}}),
              json({{"err",
                     {{"code", "secret"},
                      {"message",
                       "the secret's name \"mail_key\" must be capital letters, digits and _, "
                       "starting with a letter (MAIL_KEY)"}}}}));
    // The name stays readable in the file while the value must not appear in it.
    const std::string file = quorvane::testing::read_file(f.project / ".quorvane-api" / "secrets.json");
    EXPECT_TRUE(file.contains("\"MAIL_KEY\"")) << file;
    EXPECT_FALSE(file.contains("p4ss-w0rd-value")) << file;
    // The mask leaves just the permission bits, which must be exactly read and write for the
    // owner; one bit for the group or for others fails the check.
    EXPECT_EQ(std::filesystem::status(f.project / ".quorvane-api" / "secrets.json").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The endpoint hands back the original value, so what the file holds can be turned back into
    // it.
    const auto secret = api.http("GET", "/secret");
    EXPECT_EQ(secret.status, 200);
    EXPECT_EQ(secret.body, "p4ss-w0rd-value");
    EXPECT_EQ(api.ask({{"op", "secret_names"}}), json({{"ok", {"MAIL_KEY"}}}));
    // A value is protected whatever it reads like, also when it begins as a protected one does.
    for (const std::string value : {"qvsec1:", "qvsec1:AAAA", "qvsec1:c2VjcmV0IHRoYXQgbG9va3MgcHJvdGVjdGVk"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(api.ask({{"op", "set_secret"}, {"name", "MAIL_KEY"}, {"value", value}}), json({{"ok", nullptr}}));
        const std::string kept = quorvane::testing::read_file(f.project / ".quorvane-api" / "secrets.json");
        // The quotes matter: the protected form may begin with the same characters as the value,
        // so only the value standing there whole counts as a failure.
        EXPECT_FALSE(kept.contains("\"" + value + "\"")) << kept;
        const auto read = api.http("GET", "/secret");
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body, value);
    }

    // A file that does not read as an object of texts is left as it is.
    quorvane::testing::TempDir other;
    // Uses the home that already has a working key, so the refusal below is due to the secrets
    // file and not to the key. The file is damaged after the start, which means set_secret has to
    // notice it when it is called.
    ServedApi damaged(copy_fixture(other, "endpoints"), {}, home.path());
    ASSERT_TRUE(damaged.started());
    other.write("endpoints/.quorvane-api/secrets.json", "[1, 2]");
    const json refused = damaged.ask({{"op", "set_secret"}, {"name", "NEW_KEY"}, {"value", "v"}});
    EXPECT_TRUE(refused.at("err").at("message").get<std::string>().starts_with("the secret could not be kept: "));
    EXPECT_EQ(other.read("endpoints/.quorvane-api/secrets.json"), "[1, 2]");
}

// The user's key protects the secrets of every project: a key file that does
// not read as a key (a line break added by an editor, a copy cut short) is
// the user's to mend, never replaced by a new key that reads none of them.
TEST(ApiServeSecrets, AKeyFileThatDoesNotReadAsAKeyIsNeverReplaced) {
    Fixture f;
    TempDir home;
    // The key lies under the user's home and not in the project.
    const auto key_file = home.path() / ".quorvane" / "project-api" / "secret-key";
    {
        // Keeping a first secret leaves the key file behind. The server is gone before that file
        // is damaged.
        ServedApi api(f.project, {}, home.path());
        ASSERT_TRUE(api.started());
        ASSERT_EQ(api.ask({{"op", "set_secret"}, {"name", "MAIL_KEY"}, {"value", "p4ss-w0rd-value"}}),
                  json({{"ok", nullptr}}));
    }
    const std::string key = quorvane::testing::read_file(key_file);
    ASSERT_EQ(key.size(), 32u);
    // Three damaged forms, of 33, 31 and 0 bytes: one too many, one too few, and none. The size is
    // enough to tell them apart in a failure's trace.
    for (const std::string& damaged : std::vector<std::string>{key + "\n", key.substr(0, 31), std::string()}) {
        SCOPED_TRACE(damaged.size());
        quorvane::testing::write_file(key_file, damaged);
        // A new server for each form, so none of them can go on using a key read earlier.
        ServedApi api(f.project, {}, home.path());
        ASSERT_TRUE(api.started());
        const json refused = api.ask({{"op", "set_secret"}, {"name", "OTHER_KEY"}, {"value", "v"}});
        ASSERT_TRUE(refused.contains("err")) << refused;
        // The message has to name the file, because the user is the one who must mend it.
        EXPECT_TRUE(refused.at("err").at("message").get<std::string>().contains("secret-key")) << refused;
        EXPECT_EQ(quorvane::testing::read_file(key_file), damaged);
    }
    // Mended, the key reads the secret kept with it.
    quorvane::testing::write_file(key_file, key);
    // Reading the first secret again also shows that the three refused attempts did not disturb
    // the secrets already kept.
    ServedApi api(f.project, {}, home.path());
    ASSERT_TRUE(api.started());
    EXPECT_EQ(api.http("GET", "/secret").body, "p4ss-w0rd-value");
}

}  // namespace
