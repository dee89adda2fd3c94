#include "quorvane/radu/protocol.hpp"

#include <gtest/gtest.h>

namespace quorvane::radu {
namespace {

TEST(ControlProtocol, WritesTheTagFirstAndCompact) {
    EXPECT_EQ(request_to_json({Request::Kind::Run, "backup"}), R"({"cmd":"run","job":"backup"})");
    EXPECT_EQ(request_to_json({Request::Kind::Status, ""}), R"({"cmd":"status"})");
    EXPECT_EQ(request_to_json({Request::Kind::Reload, ""}), R"({"cmd":"reload"})");

    Response skipped{Response::Kind::Skipped, "a", "already running (overlap=skip)", 0, 0, {}, ""};
    EXPECT_EQ(response_to_json(skipped),
              R"J({"result":"skipped","job":"a","reason":"already running (overlap=skip)"})J");
    Response status{Response::Kind::Status, "", "", 7, 2, {}, ""};
    EXPECT_EQ(response_to_json(status), R"({"result":"status","uptime_secs":7,"jobs":2,"running":[]})");
    Response reloaded{Response::Kind::Reloaded, "", "", 0, 3, {}, ""};
    EXPECT_EQ(response_to_json(reloaded), R"({"result":"reloaded","jobs":3})");
}

struct RequestCase {
    std::string line;
    bool ok;
    Request::Kind kind;
    std::string job_or_error;
};

TEST(ControlProtocol, ReadsRequestsLeniently) {
    const RequestCase cases[] = {
        {R"({"cmd":"run","job":"a"})", true, Request::Kind::Run, "a"},
        {R"({"job":"a","cmd":"run"})", true, Request::Kind::Run, "a"},
        {"  {\"cmd\":\"status\",\"force\":true}\r", true, Request::Kind::Status, ""},
        {R"({"cmd":"reload"})", true, Request::Kind::Reload, ""},
        {R"({"cmd":"run"})", false, Request::Kind::Run, "missing field `job` at line 1 column 13"},
        {R"({"cmd":"run","job":"a","job":"b"})", false, Request::Kind::Run, "duplicate field `job`"},
        {R"({"cmd":"stop"})", false, Request::Kind::Run, "unknown variant `stop`"},
        {R"({"job":"a"})", false, Request::Kind::Run, "missing field `cmd`"},
        {R"({"cmd":"run","job":5})", false, Request::Kind::Run, "invalid type: integer `5`, expected a string"},
        {R"({"cmd":"status"} x)", false, Request::Kind::Run, ""},
        {"", false, Request::Kind::Run, ""},
        {"   ", false, Request::Kind::Run, ""},
    };
    for (const auto& c : cases) {
        auto r = request_from_json(c.line);
        ASSERT_EQ(r.has_value(), c.ok) << c.line << (r ? "" : ": " + r.error().message);
        if (r) {
            EXPECT_EQ(r->kind, c.kind) << c.line;
            EXPECT_EQ(r->job, c.job_or_error) << c.line;
        } else {
            EXPECT_NE(r.error().message.find(c.job_or_error), std::string::npos) << r.error().message;
        }
    }
}

TEST(ControlProtocol, ReadsEveryAnswerBackAndShowsItsDebugForm) {
    const Response answers[] = {
        {Response::Kind::Started, "a", "", 0, 0, {}, ""},
        {Response::Kind::Skipped, "a", "unknown job 'a'", 0, 0, {}, ""},
        {Response::Kind::Status, "", "", 12, 3, {"x", "y \"q\""}, ""},
        {Response::Kind::Reloaded, "", "", 0, 4, {}, ""},
        {Response::Kind::Error, "", "", 0, 0, {}, "reload failed, keeping old config: boom"},
    };
    const char* debug[] = {
        R"(Started { job: "a" })",
        R"J(Skipped { job: "a", reason: "unknown job 'a'" })J",
        R"(Status { uptime_secs: 12, jobs: 3, running: ["x", "y \"q\""] })",
        R"(Reloaded { jobs: 4 })",
        R"(Error { message: "reload failed, keeping old config: boom" })",
    };
    for (size_t i = 0; i < std::size(answers); ++i) {
        auto back = response_from_json(response_to_json(answers[i]) + "\n");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(response_to_json(*back), response_to_json(answers[i]));
        EXPECT_EQ(debug_form(answers[i]), debug[i]);
    }
    EXPECT_FALSE(response_from_json(R"({"result":"status","jobs":1,"running":[]})"));
    EXPECT_FALSE(response_from_json(R"({"result":"status","uptime_secs":-1,"jobs":1,"running":[]})"));
    EXPECT_FALSE(response_from_json(""));
}

}  // namespace
}  // namespace quorvane::radu
