#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/server/logging/install_report.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;

std::string hex_digits(std::string_view id) {
    std::string out;
    for (char c : id)
        if (c != '-') out.push_back(c);
    return out;
}

TEST(InstallId, RandomTokensAreLowercaseVersion4Uuids) {
    for (int i = 0; i < 50; ++i) {
        const std::string id = random_hex_token();
        ASSERT_TRUE(is_install_id(id)) << id;
        const std::string digits = hex_digits(id);
        EXPECT_EQ(digits[12], '4');
        EXPECT_NE(std::string("89ab").find(digits[16]), std::string::npos) << id;
        for (char c : digits) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    EXPECT_NE(random_hex_token(), random_hex_token());
}

TEST(InstallId, ShapeCheck) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"0a1b2c3d-4e5f-4a6b-8c7d-0123456789ab", true},  {"0A1B2C3D-4E5F-4A6B-8C7D-0123456789AB", true},
        {"0a1b2c3d-4e5f-4a6b-8c7d-0123456789ag", false}, {"0a1b2c3d04e5f-4a6b-8c7d-0123456789ab", false},
        {"0a1b2c3d-4e5f-4a6b-8c7d-0123456789a", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_install_id(c.text), c.accepted) << c.text;
}

TEST(InstallId, FileIsCreatedKeptAndReplacedWhenMalformed) {
    testing::TempDir dir;
    const auto user = dir / "user";
    auto first = load_install_id_in(user);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(is_install_id(*first));
    EXPECT_EQ(testing::read_file(user / "install.json"), R"({"install_id":")" + *first + "\"}\n");
    EXPECT_EQ(load_install_id_in(user).value(), *first);

    for (const char* bad : {R"({"install_id":"0a1b2c3d-4e5f-4a6b-8c7d-0123456789ag"})",
                            R"({"install_id":"0a1b2c3d04e5f-4a6b-8c7d-0123456789ab"})", "{", R"({"other":1})",
                            R"(["0a1b2c3d-4e5f-4a6b-8c7d-0123456789ab"])"}) {
        dir.write("user/install.json", bad);
        auto replaced = load_install_id_in(user);
        ASSERT_TRUE(replaced);
        EXPECT_NE(*replaced, *first);
        EXPECT_EQ(testing::read_file(user / "install.json"), R"({"install_id":")" + *replaced + "\"}\n") << bad;
    }

    const std::string upper = R"({"install_id":"0A1B2C3D-4E5F-4A6B-8C7D-0123456789AB","x":true})";
    dir.write("user/install.json", upper);
    EXPECT_EQ(load_install_id_in(user).value(), "0A1B2C3D-4E5F-4A6B-8C7D-0123456789AB");
    EXPECT_EQ(testing::read_file(user / "install.json"), upper);
}

TEST(InstallId, FolderThatCannotBeMadeIsReported) {
    testing::TempDir dir;
    dir.write("blocker", "a file where a folder should be");
    auto id = load_install_id_in(dir / "blocker" / "user");
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().message.starts_with("create " + (dir / "blocker" / "user").string() + ": "))
        << id.error().message;
}

TEST(MachineHash, IgnoresCaseAndSurroundingBlanks) {
    const std::string hash = machine_hash_of("ABCDEF0123");
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash, machine_hash_of("  abcdef0123\n"));
    EXPECT_NE(hash, machine_hash_of("abcdef0124"));

    testing::TempDir dir;
    auto file = dir.write("machine-id", "ABCDEF0123\nsecond line\n");
    EXPECT_EQ(read_machine_hash(file), hash);
    EXPECT_FALSE(read_machine_hash(dir.write("empty-id", "  \n")));
    EXPECT_FALSE(read_machine_hash(dir / "missing"));
}

TEST(InstallReportBody, MembersInOrderAndHashLeftOutWhenNone) {
    InstallReport report;
    report.install_id = "id";
    report.reason = "launch";
    EXPECT_EQ(to_json(report).dump(), R"({"install_id":"id","version":"0.43.0","os":"linux","arch":")" +
                                          std::string(kReportArch) + R"(","bundle":"linux","reason":"launch"})");
    report.machine_hash = "h";
    EXPECT_EQ(to_json(report).begin().value(), "id");
    EXPECT_EQ(std::next(to_json(report).begin()).key(), "machine_hash");
}

class InstallReportSend : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeHttpServer::start();
        ASSERT_TRUE(started);
        server = std::move(*started);
        options.user_dir = dir / "devhome" / ".quorvane";
        options.machine_id_file = dir.write("machine-id", "0123456789abcdef0123456789abcdef\n");
        options.base_url = server->url();
        options.waits = {0ms, 20ms, 40ms};
        options.timeout = 2s;
    }

    testing::TempDir dir;
    testing::ScopedEnv home{"HOME", (dir / "devhome").string()};
    std::unique_ptr<FakeHttpServer> server;
    InstallReportOptions options;
};

TEST_F(InstallReportSend, PostsTheReportWithoutAuthorizationWhenNoTokenIsStored) {
    server->push(FakeReply::json("{}", 201));
    send_install_report("launch", options);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/installs/report");
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/json");
    auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["install_id"], load_install_id_in(*options.user_dir).value());
    EXPECT_EQ(body["reason"], "launch");
    EXPECT_EQ(body["machine_hash"], machine_hash_of("0123456789abcdef0123456789abcdef"));
}

TEST_F(InstallReportSend, SendsTheStoredTokenToALoopbackBase) {
    dir.write("devhome/.quorvane/USER/credentials.local-" + std::to_string(server->port()) + ".json",
              R"({"token":"tok-123"})");
    server->push(FakeReply::json("{}"));
    send_install_report("sign_in", options);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer tok-123");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["reason"], "sign_in");
}

TEST_F(InstallReportSend, TriesThreeTimesThenGivesUp) {
    for (int i = 0; i < 4; ++i) server->push(FakeReply::text("no", 500));
    send_install_report("launch", options);
    EXPECT_EQ(server->requests().size(), 3u);

    auto sent = post_to_remote(server->url(), "/x", nlohmann::ordered_json::object(), 2s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "the server answered 500 Internal Server Error");
}

TEST_F(InstallReportSend, StopsAtTheFirstSuccess) {
    server->push(FakeReply::text("busy", 503));
    server->push(FakeReply::json("{}", 201));
    server->push(FakeReply::json("{}", 201));
    send_install_report("launch", options);
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(InstallReportSend, NothingIsSentWhenTheIdCannotBeKept) {
    dir.write("blocker", "x");
    options.user_dir = dir / "blocker" / "user";
    send_install_report("launch", options);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(InstallReportSend, StartRunsInTheBackground) {
    server->push(FakeReply::json("{}"));
    start_install_report("launch", options);
    EXPECT_TRUE(server->wait_for_requests(1, 5s));
}

}  // namespace
}  // namespace quorvane::server
