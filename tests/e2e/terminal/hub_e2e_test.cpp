// The message hub through the real server: hello and addresses, a request
// and its response between two peers, refusals, a time-out with its cancel,
// and the peer listing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kToken(48, 'h');

// Peers are plain WebSocket clients of one server. connect() only opens the socket; a peer has no
// address until its test sends a hello.
class Hub : public ::testing::Test {
protected:
    server::e2e::World world;
    std::optional<server::e2e::Server> server;

    void SetUp() override { server.emplace(world, std::vector<std::string>{}, kToken); }

    std::unique_ptr<net::WebSocketClient> connect() {
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto client = net::WebSocketClient::connect(
            "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/bifrost/ws", options);
        EXPECT_TRUE(client) << (client ? "" : client.error().message);
        return client ? std::move(*client) : nullptr;
    }
    // Takes the next frame in order of arrival, waiting up to 10 seconds. Each call uses one frame
    // up, so a test must read them in the order the hub sends them. On failure it records the
    // error and gives null.
    static Json next(net::WebSocketClient& ws) {
        auto message = ws.receive(10s);
        EXPECT_TRUE(message) << (message ? "" : message.error().message);
        if (!message) return Json();
        EXPECT_FALSE(message->binary);
        return Json::parse(message->data);
    }
};

TEST_F(Hub, PeersCallEachOtherAndLearnHowRequestsEnd) {
    auto page = connect();
    auto cli = connect();
    ASSERT_TRUE(page && cli);
    // The page picks its own address and says which methods it takes; the hub later checks
    // requests against that offer. The cli peer asks for no address and is given "cli:1".
    ASSERT_TRUE(page->send_text(
        R"({"v":1,"id":"a","kind":"request","to":"hub","method":"hello","payload":{"address":"page:one","offers":[{"method":"echo"}]}})"));
    Json hello = next(*page);
    EXPECT_EQ(hello["payload"], Json({{"address", "page:one"}}));
    EXPECT_EQ(hello["ok"], true);
    ASSERT_TRUE(cli->send_text(R"({"v":1,"id":"b","kind":"request","to":"hub","method":"hello","payload":{}})"));
    EXPECT_EQ(next(*cli)["payload"], Json({{"address", "cli:1"}}));

    ASSERT_TRUE(cli->send_text(
        R"({"v":1,"id":"r1","kind":"request","to":"page:one","method":"echo","payload":{"x":1},"trace":{"t":1}})"));
    // The sender wrote no "from"; the hub adds it, and hands the trace on unchanged.
    Json request = next(*page);
    EXPECT_EQ(request["from"], "cli:1");
    EXPECT_EQ(request["trace"], Json({{"t", 1}}));
    // The response names no receiver, only the request it answers in "re". That is enough for the
    // hub to bring it to cli, and it arrives with "from" and "ok" filled in.
    ASSERT_TRUE(page->send_text(R"({"v":1,"id":"p1","kind":"response","re":"r1","payload":{"x":1}})"));
    Json response = next(*cli);
    EXPECT_EQ(response["from"], "page:one");
    EXPECT_EQ(response["ok"], true);
    EXPECT_EQ(response["re"], "r1");

    // The hub refuses this one itself. The page is not troubled with it: the next frame the page
    // reads below is r3.
    ASSERT_TRUE(cli->send_text(R"({"v":1,"id":"r2","kind":"request","to":"page:one","method":"nope"})"));
    Json refused = next(*cli);
    EXPECT_EQ(refused["error"], Json({{"code", "no_method"}, {"message", "page:one offers echo, not nope"}}));

    // A binary frame costs an error answer but not the connection, which the rest of the test goes
    // on using.
    ASSERT_TRUE(cli->send_binary("\x01"));
    EXPECT_EQ(next(*cli)["error"],
              Json({{"code", "bad_request"}, {"message", "Rerediv frames are JSON text, not binary"}}));
    EXPECT_TRUE(cli->is_open());

    ASSERT_TRUE(
        cli->send_text(R"({"v":1,"id":"r3","kind":"request","to":"page:one","method":"echo","timeout_ms":100})"));
    // The page takes the request and stays silent on purpose. After the 100 ms, told as 0.1 s in
    // the message, the caller gets the time-out and the page a cancel whose "re" is r3, so it can
    // stop working on it.
    EXPECT_EQ(next(*page)["id"], "r3");
    Json timeout = next(*cli);
    EXPECT_EQ(timeout["error"], Json({{"code", "timeout"}, {"message", "page:one did not answer echo within 0.1 s"}}));
    Json cancel = next(*page);
    EXPECT_EQ(cancel["kind"], "cancel");
    EXPECT_EQ(cancel["re"], "r3");
    EXPECT_EQ(cancel["from"], "cli:1");

    auto peers = server->send({.path = "/api/bifrost/peers"});
    ASSERT_EQ(peers.status, 200);
    Json listed = Json::parse(peers.body)["peers"];
    ASSERT_EQ(listed.size(), 2u);
    // The page said hello first yet is listed second, so the list does not follow the order of
    // arrival.
    EXPECT_EQ(listed[0]["address"], "cli:1");
    EXPECT_EQ(listed[1]["address"], "page:one");
    EXPECT_EQ(listed[1]["offers"], Json::array({{{"method", "echo"}}}));
}

// One connection that has not said hello serves all the cases, so each refusal must also leave it
// open for the next frame.
TEST_F(Hub, FramesAreCheckedBeforeAnythingElse) {
    auto ws = connect();
    ASSERT_TRUE(ws);
    // Only the members given here are compared, which is why the third case can leave the message
    // out. The second frame would fail for want of a hello too, but is told about its version, so
    // that check comes first.
    const std::pair<std::string, Json> cases[] = {
        {R"({"v":1,"id":"x","kind":"event","method":"m"})",
         {{"code", "bad_request"}, {"message", "say hello to the hub first"}}},
        {R"({"v":2,"id":"x","kind":"request"})",
         {{"code", "bad_request"}, {"message", "this hub speaks version 1, not 2"}}},
        {R"({"v":1,"id":"x","kind":"hello"})", {{"code", "bad_request"}}},
        {R"({"v":1,"id":"x","kind":"request","to":"hub","method":"hello","payload":{"address":"Cli:me"}})",
         {{"code", "bad_request"}, {"message", "Cli:me is not an address: <kind>:<name>, lowercase, a-z 0-9 . _ -"}}},
    };
    for (const auto& [frame, error] : cases) {
        ASSERT_TRUE(ws->send_text(frame));
        Json answer = next(*ws);
        for (const auto& [key, value] : error.items()) EXPECT_EQ(answer["error"][key], value) << frame;
        // The peer has no address yet, so the answer cannot name one.
        EXPECT_FALSE(answer.contains("to")) << frame;
    }
    // This frame has no id, so the answer has nothing to put in "re".
    ASSERT_TRUE(ws->send_text(R"({"v":1,"kind":"request","to":"hub","method":"hello"})"));
    Json no_payload = next(*ws);
    EXPECT_TRUE(no_payload["error"]["message"].get<std::string>().starts_with("hello's payload: "));
    EXPECT_FALSE(no_payload.contains("re"));
}

// The hub names a peer that gives no address itself with the next cli
// number no other peer holds: a peer that took "cli:1" or "cli:2" by name
// never makes the hello of one that asked for none fail as "taken".
TEST_F(Hub, AnAssignedAddressPassesOverTheOnesPeersTookByName) {
    auto first = connect();
    auto second = connect();
    auto unnamed = connect();
    ASSERT_TRUE(first && second && unnamed);
    // Plain pointers, borrowed from the unique_ptrs above, which keep the connections open. The
    // named peers must still be there when the unnamed one says hello, or their addresses would be
    // free again.
    const std::pair<net::WebSocketClient*, std::string> named[] = {{first.get(), "cli:1"}, {second.get(), "cli:2"}};
    for (const auto& [ws, address] : named) {
        ASSERT_TRUE(ws->send_text(Json{
            {"v", 1},
            {"id", "h"},
            {"kind", "request"},
            {"to", "hub"},
            {"method", "hello"},
            {"payload",
             {{"address", address}}}}.dump()));
        EXPECT_EQ(next(*ws)["payload"], Json({{"address", address}}));
    }
    ASSERT_TRUE(unnamed->send_text(R"({"v":1,"id":"u","kind":"request","to":"hub","method":"hello","payload":{}})"));
    const Json hello = next(*unnamed);
    EXPECT_EQ(hello["ok"], true) << hello.dump();
    // It is the first peer to ask for no address, so a bare count would give "cli:1"; that and
    // "cli:2" are held, and the next free number is 3.
    EXPECT_EQ(hello["payload"], Json({{"address", "cli:3"}}));
}

// A masked client text frame (a zero mask leaves the bytes as they are).
std::string client_frame(const std::string& text) {
    // 0x81 marks a final frame holding text. The length is given explicitly so the string is
    // exactly one byte.
    std::string frame("\x81", 1);
    if (text.size() < 126) {
        // The high bit says a mask follows and the other seven hold the length. The hello sent in
        // the test below is 123 bytes, so this byte is 0xFB.
        frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
        // The value 126 announces a two-byte length, high byte first: 300 bytes become 0xFE 0x01
        // 0x2C. This form reaches 65535, so text passed in must not be longer.
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>((text.size() >> 8) & 0xff));
        frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    frame.append(4, '\0');
    return frame + text;
}

// A peer that says hello and then never reads: what others send it fills
// its outbox, which is bounded in bytes, and the hub lets it go; the
// sender's requests end as a peer's leaving ends them.
TEST_F(Hub, APeerThatNeverReadsIsLetGoBeforeItsOutboxGrowsLarge) {
    // A raw connection, because the test itself must decide when the socket is read. The upgrade
    // request is therefore written by hand.
    auto deaf = quorvane::testing::RawConnection::open(server->port());
    ASSERT_TRUE(deaf);
    ASSERT_TRUE(deaf->send("GET /api/bifrost/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nx-quorvane-token: " + kToken +
                           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    ASSERT_TRUE(deaf->read_until("\r\n\r\n", 10s)) << deaf->received();
    ASSERT_TRUE(deaf->send(client_frame(
        R"({"v":1,"id":"h","kind":"request","to":"hub","method":"hello","payload":{"address":"page:deaf","offers":[{"method":"eat"}]}})")));
    // The hello's answer repeats the address, so seeing it means the hub knows this peer. From
    // here on nothing reads the socket.
    ASSERT_TRUE(deaf->read_until("page:deaf", 10s)) << deaf->received();

    auto sender = connect();
    ASSERT_TRUE(sender->send_text(R"({"v":1,"id":"s","kind":"request","to":"hub","method":"hello","payload":{}})"));
    // Takes the hello's answer out of the way, so the loops below see only what becomes of the
    // requests.
    next(*sender);
    // At most 150 requests of 4 MiB make about 600 MiB, twice the limit checked at the end, so an
    // outbox without a bound would be noticed.
    const std::string food(4 * 1024 * 1024, 'x');
    long most = 0;
    bool gone = false;
    for (int i = 0; i < 150 && !gone; ++i) {
        const Json request{{"v", 1},
                           {"id", "r" + std::to_string(i)},
                           {"kind", "request"},
                           {"to", "page:deaf"},
                           {"method", "eat"},
                           {"payload", food}};
        ASSERT_TRUE(sender->send_text(request.dump()));
        // The kernel gives VmRSS in kB, so 204800 reads as 200 MiB. The highest sample is kept,
        // since memory may be freed again once the peer is gone.
        most = std::max(most, server->status_number("VmRSS") / 1024);
        // Takes the answers that are already there and stops at the first 1 ms without one. A
        // request that was waiting when the peer left and one sent after it left may be refused
        // with different codes, so either ends the sending.
        while (auto answer = sender->receive(std::chrono::milliseconds(1))) {
            const Json frame = Json::parse(answer->data);
            if (frame.contains("error"))
                gone = gone || frame["error"].value("code", "") == "peer_gone" ||
                       frame["error"].value("code", "") == "no_peer";
        }
    }
    // The refusals can trail the sends, so the test goes on reading, and sampling memory, for up
    // to 20 seconds.
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            while (auto answer = sender->receive(std::chrono::milliseconds(10))) {
                const Json frame = Json::parse(answer->data);
                if (frame.contains("error")) gone = true;
            }
            most = std::max(most, server->status_number("VmRSS") / 1024);
            return gone;
        },
        20s));
    EXPECT_LT(most, 300) << "the server grew to " << most << " MiB";
}

}  // namespace
}  // namespace quorvane::e2e
