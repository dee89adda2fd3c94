// The browser sign-in and the stored credentials through the real server,
// with the scripted fake as the remote service: the start address and its
// proof key, the callback's refusals, the exchange, the credentials file,
// the status and the event.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kToken(48, 'a');

// Each test drives one server whose remote service is the fake. The usual path is begin(), then
// answer_exchange(), then a GET of the callback carrying the state that begin() returned.
class SignIn : public ::testing::Test {
protected:
    // The fake's threads answer with this fixture's members, some declared
    // after it: they stop before those members go.
    ~SignIn() override {
        if (remote) remote->stop();
    }

    server::e2e::World world;
    std::unique_ptr<testing::FakeHttpServer> remote;
    std::optional<server::e2e::Server> server;
    std::mutex mutex;
    // Read on the fake's threads and written by the test, so both sides hold mutex. Until a test
    // scripts a reply the exchange fails with 500, and no sign-in can succeed by accident.
    testing::FakeReply exchange_reply = testing::FakeReply::text("unset", 500);

    // The reply stays in force for later exchanges too, until the next call replaces it. Set it
    // before the callback is requested, since the callback is what sets off the exchange.
    void answer_exchange(testing::FakeReply reply) {
        std::lock_guard lock(mutex);
        exchange_reply = std::move(reply);
    }

    void SetUp() override {
        // Install reports go to the same service; only the exchange is scripted.
        remote = testing::start_fake([this](const testing::RecordedRequest& request) {
            if (request.path != "/api/v1/auth/native/exchange") return testing::FakeReply::json("{}");
            std::lock_guard lock(mutex);
            return exchange_reply;
        });
        auto env = world.env(kToken);
        env["QUORVANE_API_URL"] = remote->url();
        env["QUORVANE_RUN_API_URL"] = std::nullopt;
        server.emplace(world.home(), env);
    }

    // A body, if given, is sent as JSON with its content type. The callback is called with
    // with_token false, as the browser arriving from the website does not hold the server's token.
    net::ClientResponse call(const std::string& method, const std::string& path, std::optional<Json> body = {},
                             bool with_token = true) {
        server::e2e::Server::Call c{.method = method, .path = path, .with_token = with_token};
        if (body) {
            c.headers = {{"Content-Type", "application/json"}};
            c.body = body->dump();
        }
        return server->send(c);
    }
    // The start address's query members.
    std::map<std::string, std::string> begin() {
        // The blanks around the device name are deliberate: the exchange is later expected to
        // carry plain "box".
        auto started = call("POST", "/api/auth/browser", Json{{"device_name", "  box  "}});
        EXPECT_EQ(started.status, 200) << started.body;
        const std::string url = Json::parse(started.body)["url"];
        EXPECT_TRUE(url.starts_with(remote->url("/api/v1/auth/native/start?"))) << url;
        std::map<std::string, std::string> out;
        // Values are kept as they stand in the address, with no percent-decoding. For a query of
        // state=ab&port=80 the map gets state "ab" and port "80".
        std::regex member("[?&]([a-z_]+)=([^&]*)");
        for (std::sregex_iterator it(url.begin(), url.end(), member), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
        return out;
    }
    fs::path credentials() const {
        // The fake's port is part of the file name, so the path is known only once remote runs.
        return world.data() / "USER" / ("credentials.local-" + std::to_string(remote->port()) + ".json");
    }
};

TEST_F(SignIn, ACallbackTradesTheCodeOnceAndKeepsTheToken) {
    // Watching starts before the sign-in does, so the event checked near the end cannot pass
    // unseen.
    server::e2e::EventWatch events(*server);
    auto query = begin();
    // An ASSERT, because the callback below is built from this value, and operator[] would quietly
    // supply an empty string if the member were absent.
    ASSERT_EQ(query["state"].size(), 43u);
    EXPECT_EQ(query["port"], std::to_string(server->port()));

    // A foreign state is refused without ending the sign-in that is under way: the callback with
    // the right state still succeeds afterwards.
    auto stale = call("GET", "/api/auth/browser/callback?state=other&code=c", {}, false);
    EXPECT_EQ(stale.status, 400);
    EXPECT_NE(stale.body.find("This link has expired"), std::string::npos);

    answer_exchange(testing::FakeReply::json(R"({"user":{"id":"u1"},"token":{"id":"t1"},"plaintext":"secret-token"})"));
    const std::string callback = "/api/auth/browser/callback?state=" + query["state"] + "&code=the-code";
    auto done = call("GET", callback, {}, false);
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_NE(done.body.find("You're signed in"), std::string::npos);
    EXPECT_EQ(done.headers.get("Content-Type").value_or(""), "text/html; charset=utf-8");

    // A copy of the log, held in a local so that the iterator found below stays valid. Other
    // requests reach the same fake, which is why the exchange is searched for by path.
    const auto requests = remote->requests();
    auto found = std::find_if(requests.begin(), requests.end(),
                              [](const auto& r) { return r.path == "/api/v1/auth/native/exchange"; });
    ASSERT_NE(found, requests.end());
    const auto& exchange = *found;
    const Json sent = Json::parse(exchange.body);
    EXPECT_EQ(sent["code"], "the-code");
    EXPECT_EQ(sent["device_name"], "box");
    // The start address carried only the challenge and the exchange carries the verifier. Hashing
    // the verifier with SHA-256 and encoding it as base64url must give the challenge, which ties
    // the two requests to one sign-in.
    const std::string verifier = sent["code_verifier"];
    const auto digest = base::sha256_bytes(verifier);
    EXPECT_EQ(base::base64url_encode(std::span<const std::uint8_t>(digest.data(), digest.size())),
              query["code_challenge"]);

    std::ifstream in(credentials());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Compared byte for byte, so the order of the members and the closing newline count. The ids
    // come out of the nested user and token objects of the exchange's answer.
    EXPECT_EQ(text, R"({"token":"secret-token","token_id":"t1","user_id":"u1"})"
                    "\n");
    struct stat st {};
    ASSERT_EQ(::stat(credentials().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; what remains must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(call("GET", "/api/auth/status").body, R"({"has_token":true,"user_id":"u1"})");
    EXPECT_EQ(call("GET", "/api/auth/token").body, R"({"token":"secret-token"})");
    EXPECT_TRUE(events.wait_for("BrowserSignInFinished", 1, std::chrono::seconds(20)));
    EXPECT_EQ(call("GET", callback, {}, false).status, 400);  // used up

    // The second DELETE finds no credentials and still answers 204, so signing out can be
    // repeated.
    EXPECT_EQ(call("DELETE", "/api/auth/credentials").status, 204);
    EXPECT_EQ(call("DELETE", "/api/auth/credentials").status, 204);
    EXPECT_EQ(call("GET", "/api/auth/status").body, R"({"has_token":false,"user_id":null})");
    EXPECT_EQ(call("GET", "/api/auth/token").status, 404);
}

// Each case begins its own sign-in and returns the right state, so the refusal comes from the
// query or from the exchange, not from a stale link. Only a cancelled sign-in is a 200; the rest
// are 502.
TEST_F(SignIn, RefusalsBecomeResultPages) {
    struct Case {
        testing::FakeReply reply;
        std::string query;
        int status;
        std::string sentence;
    };
    // The first three cases leave the reply at its default, since their pages are decided by the
    // query. In the first an error and a code arrive together and the error wins. The fourth puts
    // markup in the service's message and expects it escaped in the page. The last is valid JSON,
    // but its user is a string where the accepted answer has an object.
    std::vector<Case> cases = {
        {{}, "&error=access_denied&code=x", 200, "Sign-in cancelled"},
        {{},
         "&error=server_error",
         502,
         "The website could not finish the sign-in. Press Sign in in Quorvane to try again."},
        {{}, "", 502, "The link carried no sign-in code."},
        {testing::FakeReply::json(R"({"detail":{"message":"<b>no</b>"}})", 401), "&code=c", 502,
         "&lt;b&gt;no&lt;/b&gt;"},
        {testing::FakeReply::text("down", 500), "&code=c", 502, "refused the sign-in (500 Internal Server Error)."},
        {testing::FakeReply::json(R"({"user":"u","token":{"id":"t"},"plaintext":"p"})"), "&code=c", 502,
         "answered in a shape this app does not know"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto query = begin();
        answer_exchange(c.reply);
        auto page = call("GET", "/api/auth/browser/callback?state=" + query["state"] + c.query, {}, false);
        EXPECT_EQ(page.status, c.status);
        EXPECT_NE(page.body.find(c.sentence), std::string::npos) << page.body;
    }
    // Checked once after all the cases: a single one that stored a token would leave the file
    // behind.
    EXPECT_FALSE(fs::exists(credentials()));
    EXPECT_EQ(call("DELETE", "/api/auth/browser").status, 204);
}

// A sign-in that ends while its code is being traded (the user pressed
// Cancel, or began another sign-in) keeps no token: the answer that comes
// afterwards is dropped and the page says the sign-in was cancelled.
TEST_F(SignIn, ASignInThatEndsWhileItsCodeIsTradedKeepsNoToken) {
    for (const std::string how : {"cancelled", "begun again"}) {
        SCOPED_TRACE(how);
        auto query = begin();
        std::promise<void> ended;
        // A shared_future can be copied, so the callable inside the reply can be copied along with
        // it. Its 30 second limit keeps the fake's thread from waiting forever if the test never
        // releases it.
        std::shared_future<void> released = ended.get_future().share();
        answer_exchange(
            testing::FakeReply::chunked({{R"({"user":{"id":"u1"},"token":{"id":"t1"},"plaintext":"late-token"})",
                                          {},
                                          [released] { (void)released.wait_for(std::chrono::seconds(30)); }}},
                                        "application/json"));
        // The fake's log grows across both passes of the loop. If it holds three requests here,
        // the search below starts at index 3, so the first pass's exchange is not taken for the
        // second's.
        const std::size_t asked_before = remote->requests().size();
        // The callback does not return until the exchange is answered, so it runs on another
        // thread. It brings its own client, as this thread goes on making calls to the same server
        // meanwhile.
        auto finishing = std::async(std::launch::async, [&] {
            net::HttpClient client;
            return server->send(
                {.path = "/api/auth/browser/callback?state=" + query["state"] + "&code=c", .with_token = false},
                &client);
        });
        // The sign-in has to end while the exchange is open. Ending it earlier would test a
        // callback with a stale state instead.
        const bool trading = testing::wait_until(
            [&] {
                const auto requests = remote->requests();
                for (std::size_t i = asked_before; i < requests.size(); ++i)
                    if (requests[i].path == "/api/v1/auth/native/exchange") return true;
                return false;
            },
            std::chrono::seconds(20));
        if (how == "cancelled")
            EXPECT_EQ(call("DELETE", "/api/auth/browser").status, 204);
        else
            (void)begin();
        // Release the reply and collect the page before asserting on trading. A return before this
        // point would sit in the destructor of finishing, which waits for its thread, until the
        // fake's own limit ran out.
        ended.set_value();
        const auto page = finishing.get();
        ASSERT_TRUE(trading) << "the code was never traded";
        EXPECT_EQ(page.status, 200) << page.body;
        EXPECT_NE(page.body.find("Sign-in cancelled"), std::string::npos) << page.body;
        // The withheld answer was a complete, valid one, so a missing file shows that it was
        // dropped and not that it failed to parse.
        EXPECT_FALSE(fs::exists(credentials()));
        EXPECT_EQ(call("GET", "/api/auth/status").body, R"({"has_token":false,"user_id":null})");
    }
}

}  // namespace
}  // namespace quorvane::e2e
