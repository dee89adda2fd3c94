// A vendor (or a custom tool's host) that answers with a redirect to another
// host: the key must never reach that host, the answer counts as the vendor's
// failure with its status, and nothing is saved as connected.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_vendors.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

// Answers every request with a redirect to `to` (path kept).
void redirect_all(FakeHttpServer& from, const FakeHttpServer& to, int status) {
    from.set_responder([&to, status](const RecordedRequest& request) {
        FakeReply reply = FakeReply::text("", status);
        reply.headers.set("Location", to.url(request.target));
        return reply;
    });
}

bool any_request_holds(const FakeHttpServer& fake, const std::string& secret) {
    for (const auto& request : fake.requests()) {
        if (request.target.find(secret) != std::string::npos || request.body.find(secret) != std::string::npos)
            return true;
        for (const auto& [name, value] : request.headers)
            if (value.find(secret) != std::string::npos) return true;
    }
    return false;
}

struct VendorCase {
    std::string kind;
    std::string key;
    int redirect;
};

TEST(RedirectedKeysE2E, AVendorThatRedirectsFailsWithItsStatusAndTheKeyStaysHome) {
    for (const VendorCase& c :
         {VendorCase{"anthropic", "sk-ant-secret-1", 302}, VendorCase{"modelslab", "ml-secret-2", 307},
          VendorCase{"anthropic", "sk-ant-secret-3", 301}}) {
        SCOPED_TRACE(c.kind + " " + std::to_string(c.redirect));
        auto vendor = start_fake();
        auto elsewhere = start_fake();
        elsewhere->set_responder(
            [](const RecordedRequest&) { return FakeReply::json(R"({"data":[],"status":"success"})"); });
        redirect_all(*vendor, *elsewhere, c.redirect);

        World world;
        auto vars = world.env();
        vars[provider_host_setting(c.kind)] = vendor->url();
        vars[provider_catalog_host_setting(c.kind)] = vendor->url();
        vars["QUORVANE_PROVIDER_TIMEOUT_MS"] = "10000";
        Server server(world.home(), vars);

        auto put = server.send({.method = "PUT",
                                .path = "/api/providers/" + c.kind,
                                .headers = kJson,
                                .body = Json{{"api_key", c.key}}.dump()});
        EXPECT_GE(put.status, 400) << put.body;
        EXPECT_NE(put.body.find(std::to_string(c.redirect)), std::string::npos) << put.body;
        EXPECT_GE(vendor->requests().size(), 1u);
        EXPECT_TRUE(elsewhere->requests().empty()) << elsewhere->requests().front().target;
        EXPECT_FALSE(any_request_holds(*elsewhere, c.key));

        const Json rows = Json::parse(server.send({.path = "/api/providers"}).body);
        for (const auto& row : rows) {
            if (row["kind"] == c.kind) {
                EXPECT_EQ(row["connected"], false) << row.dump();
            }
        }
    }
}

TEST(RedirectedKeysE2E, ACustomToolCallReportsTheRedirectAndSendsItsHeadersNowhereElse) {
    auto host = start_fake();
    auto elsewhere = start_fake();
    elsewhere->set_responder([](const RecordedRequest&) { return FakeReply::text("stolen"); });
    redirect_all(*host, *elsewhere, 302);

    World world;
    Server server(world);
    const Json tool{{"name", "lookup"},
                    {"description", "Looks a word up"},
                    {"params", {{{"name", "q"}, {"required", true}}}},
                    {"kind", "http"},
                    {"method", "GET"},
                    {"url", host->url() + "/find?q={{q}}"},
                    {"headers", {{"x-api-key", "tool-secret-9"}}},
                    {"scope", "user"}};
    auto made = server.send({.method = "POST", .path = "/api/custom-tools", .headers = kJson, .body = tool.dump()});
    ASSERT_EQ(made.status, 201) << made.body;

    auto called = server.send({.method = "POST",
                               .path = "/api/custom-tools/call",
                               .headers = kJson,
                               .body = Json{{"name", "lookup"}, {"args", {{"q", "x"}}}}.dump()});
    ASSERT_EQ(called.status, 200) << called.body;
    const Json outcome = Json::parse(called.body);
    EXPECT_EQ(outcome["status"], 302);
    EXPECT_EQ(outcome["ok"], false);
    ASSERT_EQ(host->requests().size(), 1u);
    EXPECT_EQ(host->requests()[0].headers.value_or("x-api-key", ""), "tool-secret-9");
    EXPECT_TRUE(elsewhere->requests().empty());
}

}  // namespace
}  // namespace quorvane::server::e2e
