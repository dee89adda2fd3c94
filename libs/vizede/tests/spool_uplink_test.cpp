// The spool's files and cap, and the ship pass against a scripted ingest
// service: accepted, rejected, dead-token and unavailable answers.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/shipper/spool.hpp"
#include "quorvane/vizede/shipper/uplink.hpp"

namespace quorvane::vizede {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::FakeReply;

// Names, writes, lists and caps batch files in a temporary folder, then ships them to a fake HTTP
// server on this machine. The ShipPass tests queue the server's replies first, since one reply is
// used up by each request in order, and then call ship_spool directly. What a pass did is read
// from four places: the files left in the spool, the requests the server took, the ShipPassState,
// and the vectors the hooks append to.
TEST(Spool, NamesSortInWriteOrderAndOnlyJsonFilesCount) {
    // The time is padded to 15 digits and the counter to 4, so plain string order is write order:
    // the 13 digits of 1700000000123 gain two zeros.
    EXPECT_EQ(spool_file_name(1700000000123, 7), "001700000000123-0007.json");
    // The text is compared byte for byte. nlohmann::json keeps object keys sorted, so an event
    // given as b, a comes out as a, b.
    EXPECT_EQ(spool_batch_text(5, 2, "dev", {json{{"b", 1}, {"a", 2}}}, {}),
              R"({"batch_id":"b-5-2","device_id":"dev","events":[{"a":2,"b":1}],"runs":[]})");

    testing::TempDir dir;
    const stdfs::path spool = dir.path() / "spool";
    ASSERT_TRUE(base::ensure_private_dir(spool));
    // The later name is written first, so the order checked below comes from the names and not
    // from the order of creation.
    ASSERT_TRUE(write_spool_file(spool, spool_file_name(2, 1), "{}"));
    ASSERT_TRUE(write_spool_file(spool, spool_file_name(1, 2), "{}"));
    std::ofstream(spool / "notes.txt") << "x";
    // This name holds .json but does not end in it, so of the four files in the folder two are
    // listed.
    std::ofstream(spool / "001.json.tmp.0123456789ab") << "x";
    auto files = list_spool(spool);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), spool_file_name(1, 2));
    // Masked to the permission bits, the mode must be exactly 0600: readable and writable by the
    // owner, nothing for anyone else.
    EXPECT_EQ(stdfs::status(files[0]).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    // A folder that does not exist reads as an empty spool, not as an error.
    EXPECT_TRUE(list_spool(dir.path() / "missing").empty());
}

TEST(Spool, TheCapDropsTheOldestFilesAndHandsBackTheirBatches) {
    testing::TempDir dir;
    const stdfs::path spool = dir.path();
    // 505 files are five over the cap of 500, so the files timed 1000 to 1004 have to go.
    for (int i = 0; i < 505; ++i) {
        const json batch = {{"events", {{{"run_id", "r" + std::to_string(i)}, {"task_id", "t"}, {"seq", 0}}}}};
        // The second oldest file is unreadable and falls among the five dropped: five log lines,
        // but four batches handed back.
        ASSERT_TRUE(write_spool_file(spool, spool_file_name(1000 + i, 1), i == 1 ? "{broken" : batch.dump()));
    }
    std::vector<std::string> lines;
    auto dropped = enforce_spool_cap(spool, kSpoolCap, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(list_spool(spool).size(), 500u);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "shipper: spool full \xe2\x80\x94 dropped " + (spool / spool_file_name(1000, 1)).string());
    ASSERT_EQ(dropped.size(), 4u) << "a file that does not parse is dropped without a batch";
    EXPECT_EQ(dropped[0]["events"][0]["run_id"], "r0");
    // The newest of the five dropped files, which fixes where the cut falls.
    EXPECT_FALSE(stdfs::exists(spool / spool_file_name(1004, 1)));
}

class ShipPass : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing::FakeHttpServer::start();
        ASSERT_TRUE(started);
        server = std::move(*started);
        ASSERT_TRUE(base::ensure_private_dir(spool));
        // The blanks and the line end are there to be trimmed; the authorization header is checked
        // without them.
        std::ofstream(dir.path() / "token") << "  qvp_sometoken  \n";
        uplink = std::make_unique<Uplink>(
            dir.path() / "token", [this](const json& answer) { answers.push_back(answer); },
            server->url("/api/v1/tasks/ingest"));
        // The hooks hold the flag's address, so the fixture can read what a pass did to it.
        hooks.door_alive = &door_alive;
        hooks.door_up = [this] { ++door_ups; };
        hooks.broadcast = [this](const std::string& text) { broadcasts.push_back(text); };
        hooks.on_rejected_batch = [this](const json& batch) { rejected.push_back(batch); };
        hooks.log = [this](const std::string& line) { lines.push_back(line); };
    }

    // The counter is fixed at 1, so ms alone decides the shipping order, and two batches of one
    // test need different values.
    void spool_batch(std::int64_t ms, const json& batch) {
        ASSERT_TRUE(write_spool_file(spool, spool_file_name(ms, 1), batch.dump()));
    }

    testing::TempDir dir;
    // Its initialiser reads dir, so it must stay declared after it.
    stdfs::path spool = dir.path() / "spool";
    std::unique_ptr<testing::FakeHttpServer> server;
    std::unique_ptr<Uplink> uplink;
    ShipPassState state;
    ShipPassHooks hooks;
    std::atomic<bool> door_alive{false};
    int door_ups = 0;
    std::vector<std::string> broadcasts, lines;
    std::vector<json> answers, rejected;
};

TEST_F(ShipPass, AcceptedBatchesAreDeletedAnnouncedAndCarryTheTrimmedToken) {
    // Run A has two events here, but the broadcast names it once, in the order A, B.
    spool_batch(1, {{"batch_id", "b-1-1"},
                    {"events", {{{"run_id", "A"}}, {{"run_id", "B"}}, {{"run_id", "A"}}}},
                    {"runs", json::array()}});
    // An empty list causes no broadcast: the first batch announces events and this one announces
    // runs.
    spool_batch(2, {{"events", json::array()}, {"runs", {{{"id", "R1"}}}}});
    std::ofstream(spool / spool_file_name(3, 1)) << "{broken";
    server->push(FakeReply::json(R"({"tasks":{"max_tasks":3}})"));
    server->push(FakeReply::text("", 204));

    ship_spool(state, spool, *uplink, hooks);
    EXPECT_TRUE(list_spool(spool).empty());
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u) << "a broken file is deleted without a request";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/tasks/ingest");
    EXPECT_EQ(requests[0].headers.get("authorization").value_or(""), "Bearer qvp_sometoken");
    EXPECT_EQ(requests[0].headers.get("content-type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(json::parse(requests[0].body)["batch_id"], "b-1-1");
    EXPECT_EQ(broadcasts, (std::vector<std::string>{R"({"run_ids":["A","B"],"type":"events_recorded"})",
                                                    R"({"run_ids":["R1"],"type":"runs_recorded"})"}));
    EXPECT_EQ(answers.size(), 1u) << "a 204 without a body changes no allowance";
    // Two batches were accepted, but the hook ran once, as the flag was already up for the second.
    EXPECT_EQ(door_ups, 1);
    EXPECT_TRUE(door_alive.load());
}

TEST_F(ShipPass, DoorFailuresBackOffFromOneSecondAndAnAcceptedBatchResetsTheDelay) {
    spool_batch(1, {{"events", json::array()}, {"runs", json::array()}});
    spool_batch(2, {{"events", json::array()}, {"runs", json::array()}});
    // Passes one to three each stop at one 503 for the first file. The fourth ships that file with
    // the {} reply and meets the last 503 on the second file, so four passes use five replies.
    for (int i = 0; i < 3; ++i) server->push(FakeReply::text("busy", 503));
    server->push(FakeReply::json("{}"));
    server->push(FakeReply::text("busy", 503));
    // The passes run back to back and each one sends, so ship_spool does not itself wait for
    // ship_due_at.
    for (int i = 0; i < 4; ++i) ship_spool(state, spool, *uplink, hooks);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "shipper: door unavailable (HTTP 503) \xe2\x80\x94 retry in 1s",
                         "shipper: door unavailable (HTTP 503) \xe2\x80\x94 retry in 2s",
                         "shipper: door unavailable (HTTP 503) \xe2\x80\x94 retry in 4s",
                         "shipper: door unavailable (HTTP 503) \xe2\x80\x94 retry in 1s",
                     }));
    EXPECT_EQ(list_spool(spool).size(), 1u);
    // The accepted batch raised the door flag; the failed one after it left
    // it raised: only a heartbeat lowers it.
    EXPECT_TRUE(door_alive.load());
    EXPECT_GT(state.ship_due_at, ShipPassState::Clock::now());

    // A fresh state supplies the first delay of 1 s. Doubling 32 would give 64, which the limit
    // cuts to 60.
    ShipPassState many;
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 8; ++i) {
        delays.push_back(many.retry_delay.count());
        many.retry_delay = std::min(many.retry_delay * 2, std::chrono::seconds(60));
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60}));
}

TEST_F(ShipPass, ADeadTokenPausesShippingAndKeepsTheFile) {
    spool_batch(1, {{"events", json::array()}, {"runs", json::array()}});
    server->push(FakeReply::text("gone", 401));
    ship_spool(state, spool, *uplink, hooks);
    EXPECT_TRUE(state.shipping_paused);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(401)"), std::string::npos);
    EXPECT_NE(lines[0].find("qvp_ token"), std::string::npos);
    EXPECT_EQ(lines[0].find("sometoken"), std::string::npos) << "the token itself is never shown";
    // While shipping is paused a pass sends nothing, so the request count stays at 1 and the file
    // stays for later.
    ship_spool(state, spool, *uplink, hooks);
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(list_spool(spool).size(), 1u);
}

// Unlike a 503 or a 401, a 422 does not end the pass: the second batch goes out in the same call,
// and both files are gone afterwards.
TEST_F(ShipPass, APoisonBatchIsDroppedWithItsDetailsAndHandedBackForGapEvents) {
    spool_batch(1, {{"events", {{{"run_id", "A"}, {"task_id", "t"}, {"seq", 3}}}}, {"runs", json::array()}});
    spool_batch(2, {{"events", json::array()}, {"runs", json::array()}});
    server->push(FakeReply::json(R"({"detail":[{"loc":["body","events",0],"msg":"field required"}]})", 422));
    server->push(FakeReply::json("{}"));
    ship_spool(state, spool, *uplink, hooks);
    ASSERT_EQ(lines.size(), 1u);
    // The parts of loc are joined with dots, so "body", "events", 0 reads as body.events.0.
    EXPECT_EQ(
        lines[0],
        "shipper: batch rejected as poison (422): 422 unprocessable: body.events.0: field required \xe2\x80\x94 dropped");
    ASSERT_EQ(rejected.size(), 1u);
    // The batch comes back whole, so the hook can tell from run, task and seq which events were
    // lost.
    EXPECT_EQ(rejected[0]["events"][0]["seq"], 3);
    EXPECT_TRUE(list_spool(spool).empty());
}

TEST(RejectionDetails, ValidationItemsOrTheBodysFirst500Characters) {
    // Items are joined with "; ". An empty loc leaves nothing before the colon and a msg that is
    // not a string shows as ?, so the second item reads ": ?".
    EXPECT_EQ(rejection_details(R"({"detail":[{"loc":["a",1],"msg":"bad"},{"loc":[],"msg":7}]})"), "a.1: bad; : ?");
    const std::string long_body(2000, 'x');
    // A body that is not such JSON is quoted as it came, cut from 2000 characters to 500.
    EXPECT_EQ(rejection_details(long_body), std::string(500, 'x'));
}

TEST_F(ShipPass, AMissingTokenFileIsUnavailableWithoutARequest) {
    // The Uplink was built while the file still existed, so the failure below shows that the token
    // is read when a pass needs it.
    stdfs::remove(dir.path() / "token");
    spool_batch(1, {{"events", json::array()}, {"runs", json::array()}});
    ship_spool(state, spool, *uplink, hooks);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("shipper: door unavailable (no qvp_ token: ")) << lines[0];
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace quorvane::vizede
