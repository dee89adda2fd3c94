/*
 * Sends requests straight into a router, with no socket, and checks the replies, the files left in
 * a temporary logs folder and the messages handed to the ship callback. The fixture wires the
 * routes to that folder and to a list that records messages instead of sending them. Tests of byte
 * limits and log rotation call the log functions directly, because they need large files and exact
 * sizes. The last test replaces the recording callback with a real shipper that reports to a fake
 * HTTP server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/net/router.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/server/diagnostics/diagnostics_routes.hpp"
#include "quorvane/server/logging/log_ship.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

// The callbacks capture this, so they act on the same dir and shipped that the tests read. Members
// are built before the constructor body runs, so the router is ready when the routes are added.
class DiagnosticsRoutes : public ::testing::Test {
protected:
    DiagnosticsRoutes() {
        DiagnosticsContext context;
        context.logs_dir = [this] { return std::optional<std::filesystem::path>(dir / "logs"); };
        context.ship = [this](bool is_error, std::string message) {
            shipped.emplace_back(is_error, std::move(message));
        };
        // Only the folder is made; the log files stay absent so that tests can check for a missing
        // file or one that was not created.
        std::filesystem::create_directories(dir / "logs");
        add_diagnostics_routes(router, context);
    }

    // The target may carry a query string, which the tail tests use for max_bytes.
    net::Response get(const std::string& target) {
        net::Request request;
        request.method = "GET";
        request.set_target(target);
        return router.dispatch(request);
    }
    net::Response post(const std::string& path, const std::string& body,
                       const std::string& content_type = "application/json") {
        net::Request request;
        request.method = "POST";
        request.set_target(path);
        // An empty content type sends no header at all, not an empty one.
        if (!content_type.empty()) request.headers.set("Content-Type", content_type);
        request.body = body;
        return router.dispatch(request);
    }
    std::string three_d_log() const { return testing::read_file(dir / "logs" / "3d-editor.log"); }

    testing::TempDir dir;
    net::Router router;
    // Each entry holds the error flag, then the message, in the order shipped.
    std::vector<std::pair<bool, std::string>> shipped;
};

TEST_F(DiagnosticsRoutes, ServerLogTail) {
    // A log that does not exist yet is an ordinary empty answer, not an error.
    auto missing = get("/api/diagnostics/server-log");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, "");
    EXPECT_EQ(missing.headers.get("Content-Type"), "text/plain; charset=utf-8");

    dir.write("logs/server.log", "first line\nsecond line\nthird\n");
    // The file has 11 + 12 + 6 = 29 bytes. When the tail starts inside the file, everything up to
    // and including its first line feed is dropped. So 6 bytes, "third\n", leave nothing, while 7
    // bytes also take in the line feed before and leave "third\n". In the same way 18 bytes lose
    // the second line and 19 keep it; 29 cover the file, so nothing is dropped.
    struct Case {
        const char* query;
        const char* body;
    } cases[] = {
        {"", "first line\nsecond line\nthird\n"},
        {"?max_bytes=0", ""},
        {"?max_bytes=6", ""},
        {"?max_bytes=7", "third\n"},
        {"?max_bytes=9", "third\n"},
        {"?max_bytes=18", "third\n"},
        {"?max_bytes=19", "second line\nthird\n"},
        {"?max_bytes=29", "first line\nsecond line\nthird\n"},
        {"?max_bytes=10000000", "first line\nsecond line\nthird\n"},
    };
    for (const auto& c : cases) {
        auto response = get(std::string("/api/diagnostics/server-log") + c.query);
        EXPECT_EQ(response.status, 200) << c.query;
        EXPECT_EQ(response.body, c.body) << c.query;
    }
    // Text and negative numbers are refused, whereas 0 and values that are too large are brought
    // into range.
    EXPECT_EQ(get("/api/diagnostics/server-log?max_bytes=abc").status, 400);
    EXPECT_EQ(get("/api/diagnostics/server-log?max_bytes=-1").status, 400);

    // Zero is raised to one byte, which covers this whole file, so there is no cut and no line to
    // drop.
    dir.write("logs/server.log", "x");
    EXPECT_EQ(get("/api/diagnostics/server-log?max_bytes=0").body, "x");
    // The last 5 bytes hold no line feed, so no line start is found and the tail is empty.
    dir.write("logs/server.log", "no line feed at all");
    EXPECT_EQ(get("/api/diagnostics/server-log?max_bytes=5").body, "");
    // The byte C3 opens a two-byte UTF-8 character but a space follows it, so it is replaced by
    // U+FFFD, which is EF BF BD in UTF-8.
    dir.write("logs/server.log", "a\nbad \xC3 byte\n");
    EXPECT_EQ(get("/api/diagnostics/server-log").body, "a\nbad \xEF\xBF\xBD byte\n");
}

TEST(ServerLogTail, ClampsTheByteCount) {
    // With no value the limit is 512 KiB; given values are held between 1 byte and 2 MiB.
    EXPECT_EQ(server_log_tail_bytes(std::nullopt), 524288u);
    EXPECT_EQ(server_log_tail_bytes(0), 1u);
    EXPECT_EQ(server_log_tail_bytes(10000000), 2097152u);
    EXPECT_EQ(server_log_tail_bytes(77), 77u);

    testing::TempDir dir;
    std::string big(3 * 1024 * 1024, 'a');
    for (std::size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
    dir.write("server.log", big);
    auto tail = read_server_log_tail(dir.path(), server_log_tail_bytes(10000000));
    ASSERT_TRUE(tail);
    EXPECT_LE(tail->size(), 2097152u);
    // The tail starts at 3145728 - 2097152 = 1048576 and the next line feed is at 1048599, so 24
    // bytes go and 2097128 remain.
    EXPECT_GT(tail->size(), 2097152u - 100);
}

// Unlike a missing log, one that exists but cannot be read must give a 500 with a code and a
// message.
TEST_F(DiagnosticsRoutes, ServerLogThatCannotBeReadIsAnInternalError) {
    std::filesystem::create_directories(dir / "logs" / "server.log");  // a folder where the file should be
    auto response = get("/api/diagnostics/server-log");
    EXPECT_EQ(response.status, 500);
    auto body = nlohmann::json::parse(response.body);
    EXPECT_EQ(body["code"], "INTERNAL_ERROR");
    EXPECT_TRUE(body["error"].get<std::string>().starts_with("Cannot read the server log: ")) << response.body;
}

TEST_F(DiagnosticsRoutes, StudioErrorsAreShippedCutAndTyped) {
    // With no error field the message counts as an error.
    EXPECT_EQ(post("/api/diagnostics/studio-error", R"({"message":"boom"})").status, 204);
    // Unknown fields such as extra are ignored, and an explicit false is passed on.
    EXPECT_EQ(post("/api/diagnostics/studio-error", R"({"message":"careful","error":false,"extra":[1]})").status, 204);
    // An empty message is accepted but not shipped, which is why four posts give three entries
    // below.
    EXPECT_EQ(post("/api/diagnostics/studio-error", R"({"message":""})").status, 204);
    std::string long_message;
    for (int i = 0; i < 5000; ++i) long_message += "\xC3\xA9";  // 5000 characters, 10000 bytes
    EXPECT_EQ(post("/api/diagnostics/studio-error", nlohmann::json{{"message", long_message}}.dump()).status, 204);

    ASSERT_EQ(shipped.size(), 3u);
    EXPECT_EQ(shipped[0], std::make_pair(true, std::string("boom")));
    EXPECT_EQ(shipped[1], std::make_pair(false, std::string("careful")));
    // The 8000 bytes kept are 4000 two-byte characters, so the cut falls between characters.
    EXPECT_EQ(shipped[2].second, long_message.substr(0, 8000));
}

// The status tells the stage that failed: 415 for the content type, 400 for text that is not JSON,
// and 422 for JSON with a missing, wrongly typed or repeated field.
TEST_F(DiagnosticsRoutes, BodiesThatDoNotFitAreRefusedBeforeAnythingHappens) {
    struct Case {
        const char* path;
        const char* body;
        const char* content_type;
        int status;
    } cases[] = {
        {"/api/diagnostics/studio-error", R"({"message":"x"})", "text/plain", 415},
        {"/api/diagnostics/studio-error", R"({"message":)", "application/json", 400},
        {"/api/diagnostics/studio-error", R"({})", "application/json", 422},
        {"/api/diagnostics/studio-error", R"({"message":1})", "application/json", 422},
        {"/api/diagnostics/studio-error", R"({"message":"x","error":"yes"})", "application/json", 422},
        {"/api/diagnostics/studio-error", R"({"message":"x","message":"y"})", "application/json", 422},
        {"/api/diagnostics/page-load", R"({"msg":"x"})", "application/json", 422},
        {"/api/diagnostics/three-d", R"({"lines":"x"})", "application/json", 422},
        {"/api/diagnostics/three-d", R"({"lines":["a",2]})", "application/json", 422},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(c.path, c.body, c.content_type).status, c.status) << c.path << " " << c.body;
    EXPECT_TRUE(shipped.empty());
    // One case holds a good line before a bad one, so the absent file shows that the whole list is
    // checked before a line is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "3d-editor.log"));
}

TEST_F(DiagnosticsRoutes, PageLoadsAnswerNoContent) {
    EXPECT_EQ(post("/api/diagnostics/page-load", R"({"message":"loaded in 120 ms"})").status, 204);
    EXPECT_EQ(post("/api/diagnostics/page-load", R"({"message":""})").status, 204);
    // Page loads answer like studio errors but do not reach the ship callback.
    EXPECT_TRUE(shipped.empty());
}

TEST_F(DiagnosticsRoutes, ThreeDLinesAreCleanedCutAndAppended) {
    // Line breaks are removed from inside a line, so "a\r\nb" becomes "ab", and lines left empty
    // are dropped.
    EXPECT_EQ(post("/api/diagnostics/three-d", R"({"lines":["a\r\nb","\r\n\n","",  "plain"]})").status, 204);
    EXPECT_EQ(three_d_log(), "ab\nplain\n");

    nlohmann::json many = {{"lines", nlohmann::json::array()}};
    // 2500 lines go past the limit per request and the first, at 2100 characters, past the limit
    // per line.
    for (int i = 0; i < 2500; ++i) many["lines"].push_back("l" + std::to_string(i));
    many["lines"][0] = std::string(2100, 'z');
    EXPECT_EQ(post("/api/diagnostics/three-d", many.dump()).status, 204);
    const std::string log = three_d_log();
    // The line feeds on both sides prove that exactly 2000 characters were kept. The one in front
    // ends "plain" from the first request, so the log was appended to.
    EXPECT_NE(log.find("\n" + std::string(2000, 'z') + "\nl1\n"), std::string::npos);
    EXPECT_NE(log.find("\nl1999\n"), std::string::npos);
    // l1999 is the last line kept, which makes 2000 lines counting the long first one.
    EXPECT_EQ(log.find("l2000"), std::string::npos);
}

// The file is made only when a line is left after cleaning.
TEST_F(DiagnosticsRoutes, ThreeDRequestOfEmptyLinesCreatesNoFile) {
    EXPECT_EQ(post("/api/diagnostics/three-d", R"({"lines":["","\n"]})").status, 204);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "3d-editor.log"));
}

TEST(ThreeDLog, RotatesPastSixteenMebibytes) {
    testing::TempDir dir;
    dir.write("3d-editor.log", "");
    // Growing the file with resize_file reaches the exact size without building that much text.
    std::filesystem::resize_file(dir / "3d-editor.log", kThreeDLogRotateBytes);
    std::vector<std::string> lines = {"kept"};
    // The size is compared before the append and must be over the limit, so a file exactly at it
    // still takes the line and is not rotated.
    ASSERT_TRUE(append_3d_editor_log(dir.path(), lines));
    EXPECT_FALSE(std::filesystem::exists(dir / "3d-editor.log.1"));

    // The append left the file 5 bytes over the limit, so this trims it to one byte over, the
    // smallest size that rotates.
    std::filesystem::resize_file(dir / "3d-editor.log", kThreeDLogRotateBytes + 1);
    ASSERT_TRUE(append_3d_editor_log(dir.path(), lines));
    // The old log moves whole to the .1 file, and the new line starts a fresh one.
    EXPECT_EQ(std::filesystem::file_size(dir / "3d-editor.log.1"), kThreeDLogRotateBytes + 1);
    EXPECT_EQ(testing::read_file(dir / "3d-editor.log"), "kept\n");
}

// The studio-error route feeding real shipping: the path under the home
// folder reaches the remote service scrubbed.
TEST(DiagnosticsShipping, StudioErrorNamingAHomePathIsShippedScrubbed) {
    testing::TempDir dir;
    // HOME is set before the shipper is built, so the home folder it sees is the one in the path
    // sent below.
    testing::ScopedEnv home("HOME", (dir / "devhome").string());
    auto started = testing::FakeHttpServer::start();
    ASSERT_TRUE(started);
    auto& server = **started;
    server.set_responder([](const testing::RecordedRequest&) { return testing::FakeReply::json("{}"); });

    LogShipOptions options;
    options.base_url = server.url();
    // A short burst window keeps the wait for the report brief.
    options.burst_window = 100ms;
    LogShipper shipper(options);
    shipper.start(std::nullopt);

    DiagnosticsContext context;
    context.logs_dir = [&] { return std::optional<std::filesystem::path>(dir / "logs"); };
    // The callback holds the shipper by reference, so the shipper is declared before the router
    // and outlives it.
    context.ship = [&](bool is_error, std::string message) { shipper.ship_studio_line(is_error, std::move(message)); };
    net::Router router;
    add_diagnostics_routes(router, context);

    // The path is used just as text; no such file is created.
    const std::string secret = (dir / "devhome" / "Documents" / "tax-2025.pdf").string();
    net::Request request;
    request.method = "POST";
    request.set_target("/api/diagnostics/studio-error");
    request.headers.set("Content-Type", "application/json");
    request.body = nlohmann::json{{"message", "failed to load " + secret}}.dump();
    ASSERT_EQ(router.dispatch(request).status, 204);

    // The 204 does not show that anything was delivered, so the test waits up to five seconds for
    // the report to arrive.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    const auto report = server.requests()[0];
    // Searching the raw body covers every field of the report, not just the message.
    EXPECT_EQ(report.body.find(secret), std::string::npos);
    EXPECT_EQ(report.body.find("tax-2025"), std::string::npos);
    auto line = nlohmann::json::parse(report.body)["lines"][0];
    // The home folder becomes <home> and the rest of the path, file name included, becomes <path>.
    EXPECT_EQ(line["message"], "failed to load <home><path>");
    // The request had no error field, so the default of true arrives as the level "error".
    EXPECT_EQ(line["level"], "error");
    EXPECT_EQ(line["source"], "studio");
}

}  // namespace
}  // namespace quorvane::server
