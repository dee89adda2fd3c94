// The browser bridge through the real server: a send without an extension,
// a request answered by a connected extension, and a silent one.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kToken(48, 'b');

// A test plays two parts against one server: the caller, who posts to /bridge/send through send(),
// and the browser, a WebSocket opened by extension(). The server pairs them by the id it puts in
// each request.
class Bridge : public ::testing::Test {
protected:
    server::e2e::World world;
    std::optional<server::e2e::Server> server;

    void SetUp() override { server.emplace(world, std::vector<std::string>{}, kToken); }

    // Returns only when the bridge has an answer, a refusal or a time-out. A test that must also
    // play the extension therefore calls it from another thread.
    net::ClientResponse send(const Json& body) {
        server::e2e::Server::Call call{.method = "POST", .path = "/bridge/send"};
        call.headers = {{"Content-Type", "application/json"}};
        call.body = body.dump();
        return server->send(call);
    }
    // Gives null after recording the failure, so callers assert on the result before using it. The
    // Origin is that of a browser extension, and the token goes in a header as well.
    std::unique_ptr<net::WebSocketClient> extension() {
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        options.headers.set("Origin", "chrome-extension://abcdef");
        auto client =
            net::WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(server->port()) + "/bridge/ws", options);
        EXPECT_TRUE(client) << (client ? "" : client.error().message);
        return client ? std::move(*client) : nullptr;
    }
};

TEST_F(Bridge, SendsReachTheExtensionAndWaitForItsAnswer) {
    auto none = send(Json{{"kind", "ping"}});
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(none.body, R"({"error":"no extension connected","ok":false})");

    auto ext = extension();
    ASSERT_TRUE(ext);
    // The client's side of the connection can be ready before the server lists it. Sending
    // straight away could still meet the 503 seen above.
    ASSERT_TRUE(testing::wait_until(
        [&] { return Json::parse(server->send({.path = "/bridge/clients"}).body)["clients"].size() == 1; }, 10s));
    auto answered = std::async(std::launch::async, [&] { return send(Json{{"kind", "ping"}}); });
    auto request = ext->receive(10s);
    ASSERT_TRUE(request);
    const Json envelope = Json::parse(request->data);
    // The id is not known beforehand, so the text on either side of it is compared. This also pins
    // the order of the members and what the server fills in when only a kind is given: target
    // "content" and a null payload.
    EXPECT_TRUE(request->data.starts_with(R"({"type":"request","v":1,"id":")")) << request->data;
    EXPECT_TRUE(request->data.ends_with(R"(","target":"content","kind":"ping","payload":null})")) << request->data;
    // The response must repeat the request's id, as that is how the waiting send is found. Json
    // keeps object keys sorted, so the payload leaves here as a before b, and the caller's reply
    // shows the same order but no type member.
    ASSERT_TRUE(ext->send_text(
        Json{{"type", "response"}, {"v", 1}, {"id", envelope["id"]}, {"ok", true}, {"payload", {{"b", 2}, {"a", 1}}}}
            .dump()));
    auto reply = answered.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              R"({"id":")" + envelope["id"].get<std::string>() + R"(","ok":true,"payload":{"a":1,"b":2},"v":1})");

    ASSERT_TRUE(ext->send_text("not json"));  // costs a warning, not the connection
    // Nothing reads or answers this request. The 504 rather than a 503 also shows that the
    // connection outlived the bad frame before it.
    auto silent = send(Json{{"kind", "ping"}, {"timeoutMs", 200}});
    EXPECT_EQ(silent.status, 504);
    EXPECT_EQ(silent.body, R"({"error":"timed out after 200ms","ok":false})");
    EXPECT_EQ(send(Json{{"kind", "ping"}, {"clientId", ""}}).body, R"({"error":"unknown client: ","ok":false})");
}

// An answer counts only from the extension the request went to: another
// connected extension (another browser) that sends a response with the same
// id, which is easily guessed, does not settle it.
TEST_F(Bridge, OnlyTheExtensionARequestWentToAnswersIt) {
    // Asks the server afresh on each call. The order of the list is not relied on.
    const auto client_ids = [&] {
        std::vector<std::string> ids;
        const Json listed = Json::parse(server->send({.path = "/bridge/clients"}).body);
        for (const auto& c : listed["clients"]) ids.push_back(c["id"].get<std::string>());
        return ids;
    };
    auto first = extension();
    ASSERT_TRUE(first);
    ASSERT_TRUE(testing::wait_until([&] { return client_ids().size() == 1; }, 10s));
    // Taken while only one extension is connected, so the id surely belongs to first. The other's
    // id is then found by elimination.
    const std::string first_id = client_ids().front();
    auto other = extension();
    ASSERT_TRUE(other);
    ASSERT_TRUE(testing::wait_until([&] { return client_ids().size() == 2; }, 10s));
    std::string other_id;
    for (const auto& id : client_ids())
        if (id != first_id) other_id = id;

    // Addressed by clientId, since with two extensions connected the test has to know which one
    // holds the request.
    auto answered = std::async(std::launch::async, [&] {
        return send(Json{{"kind", "ping"}, {"clientId", first_id}});
    });
    auto request = first->receive(10s);
    ASSERT_TRUE(request);
    const Json id = Json::parse(request->data)["id"];
    // The payload names the sender, so the reply a caller gets tells whose answer settled it.
    const auto response = [](const Json& id, const char* who) {
        return Json{{"type", "response"}, {"v", 1}, {"id", id}, {"ok", true}, {"payload", who}}.dump();
    };
    // Sent while the first request is still open, with its exact id: only the connection it comes
    // from is wrong.
    ASSERT_TRUE(other->send_text(response(id, "other")));
    // A request of its own, answered, shows the other extension's frames were read.
    auto own = std::async(std::launch::async, [&] { return send(Json{{"kind", "ping"}, {"clientId", other_id}}); });
    auto own_request = other->receive(10s);
    ASSERT_TRUE(own_request);
    ASSERT_TRUE(other->send_text(response(Json::parse(own_request->data)["id"], "other")));
    EXPECT_EQ(Json::parse(own.get().body)["payload"], "other");
    // A wait of zero only looks at the state. It means something only after own.get(): frames on
    // one connection arrive in order, so once the second answer was used, the forged one before it
    // had been read too.
    EXPECT_NE(answered.wait_for(0s), std::future_status::ready) << "settled by the other extension";

    // The request is still open after the forged answer, so the rightful extension can settle it
    // as usual.
    ASSERT_TRUE(first->send_text(response(id, "first")));
    const auto reply = answered.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Json::parse(reply.body)["payload"], "first") << reply.body;
}

}  // namespace
}  // namespace quorvane::e2e
