// The Anthropic, ModelsLab, AnonRouter, Venice and Siray clients behind the
// real server's provider routes, each provider played by its own fake on
// loopback (QUORVANE_PROVIDER_HOST_<KIND> and, where the provider has one,
// QUORVANE_PROVIDER_CATALOG_HOST_<KIND>).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_vendors.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

// The value of one query parameter of a request target ("" when absent).
std::string query_value(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return "";
    std::string rest = target.substr(q + 1);
    for (std::size_t at = 0; at <= rest.size();) {
        auto end = rest.find('&', at);
        if (end == std::string::npos) end = rest.size();
        const std::string pair = rest.substr(at, end - at);
        if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

class ProviderClientsE2E : public ::testing::Test {
protected:
    // Connects `kind` with `key` against the given hosts; the answer of the PUT.
    net::ClientResponse connect(const std::string& kind, const std::string& key,
                                std::map<std::string, std::optional<std::string>> hosts) {
        auto vars = world.env();
        for (auto& [name, value] : hosts) vars[name] = value;
        vars["QUORVANE_PROVIDER_TIMEOUT_MS"] = "10000";
        server = std::make_unique<Server>(world.home(), vars);
        return server->send({.method = "PUT",
                             .path = "/api/providers/" + kind,
                             .headers = kJson,
                             .body = Json{{"api_key", key}}.dump()});
    }
    Json models(const std::string& kind) {
        return Json::parse(server->send({.path = "/api/providers/" + kind + "/models"}).body);
    }
    static std::vector<std::string> ids(const Json& catalog) {
        std::vector<std::string> out;
        for (const auto& model : catalog["models"]) out.push_back(model["id"]);
        return out;
    }

    World world;
    std::unique_ptr<Server> server;
};

TEST_F(ProviderClientsE2E, AnthropicStopsAfterTwentyPagesThatAllSayThereIsMore) {
    std::atomic<int> pages{0};
    auto anthropic = start_fake([&](const RecordedRequest& request) {
        if (request.headers.value_or("x-api-key", "") != "sk-ant-good")
            return FakeReply::json(R"({"error":{"message":"bad key"}})", 401);
        if (request.path != "/v1/models") return FakeReply::text("no", 404);
        const int n = ++pages;
        const std::string id = "claude-haiku-4-5-2025010" + std::to_string(n % 10);
        Json page{{"data", {{{"id", id + "-p" + std::to_string(n)}, {"display_name", "  "}}}},
                  {"has_more", true},
                  {"last_id", "cursor-" + std::to_string(n)}};
        if (n == 2)
            page["data"][0] = {{"id", "claude-haiku-4-5-20251001"},
                               {"display_name", "Haiku"},
                               {"max_input_tokens", 200000},
                               {"capabilities",
                                {{"image_input", {{"supported", true}}},
                                 {"thinking", {{"supported", true}}},
                                 {"effort", {{"supported", true}, {"high", {{"supported", true}}}}}}}};
        return FakeReply::json(page.dump());
    });
    auto put = connect("anthropic", "sk-ant-good", {{"QUORVANE_PROVIDER_HOST_ANTHROPIC", anthropic->url()}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(Json::parse(put.body)["connected"], true);

    const auto requests = anthropic->requests();
    ASSERT_EQ(requests.size(), 21u);  // the key check, then 20 list pages and no more
    EXPECT_EQ(query_value(requests[0].target, "limit"), "1");
    EXPECT_EQ(requests[0].headers.value_or("anthropic-version", ""), "2023-06-01");
    EXPECT_EQ(query_value(requests[1].target, "limit"), "1000");
    EXPECT_EQ(query_value(requests[1].target, "after_id"), "");
    EXPECT_EQ(query_value(requests[2].target, "after_id"), "cursor-2");  // the key check's page was the first
    EXPECT_EQ(query_value(requests[20].target, "after_id"), "cursor-20");

    const Json catalog = models("anthropic");
    ASSERT_EQ(catalog["models"].size(), 20u);
    const auto found = std::find_if(catalog["models"].begin(), catalog["models"].end(),
                                    [](const Json& m) { return m["name"] == "Haiku"; });
    ASSERT_NE(found, catalog["models"].end());
    const Json& haiku = *found;
    EXPECT_EQ(haiku["input_cost_per_mtok"], 1.0);
    EXPECT_EQ(haiku["output_cost_per_mtok"], 5.0);
    EXPECT_EQ(haiku["input_modalities"], (Json{"text", "image"}));
    EXPECT_EQ(haiku["reasoning"], (Json{{"toggle", false}, {"levels", {"high"}}}));
    EXPECT_EQ(haiku["context_length"], 200000);
}

TEST_F(ProviderClientsE2E, ModelsLabReadsTwentyPagesAndListsAModelWhoseRecordFailsWithoutPrices) {
    std::mutex mutex;
    std::map<std::string, int> record_asks;
    auto modelslab = start_fake([&](const RecordedRequest& request) {
        if (request.headers.value_or("key", "") != "ml-good")
            return FakeReply::json(R"({"status":"error","message":"Invalid API key"})");
        const std::string search = "/api/v6/model-search";
        if (request.path == search) {
            const std::string page = query_value(request.target, "page");
            if (page.empty()) return FakeReply::json(R"({"status":"success","data":[]})");  // the key check
            Json entries = Json::array();
            for (const std::string& id : {"m" + page, std::string("m1"), "pic" + page}) {
                entries.push_back({{"model_id", " " + id + " "},
                                   {"status", "model_ready"},
                                   {"model_category", id.starts_with("pic") ? "image" : "llm"},
                                   {"model_name", id}});
            }
            return FakeReply::json(
                Json{{"status", "success"}, {"data", entries}, {"pagination", {{"last_page", 35}}}}.dump());
        }
        const std::string id = request.path.substr(search.size() + 1);
        {
            std::lock_guard lock(mutex);
            ++record_asks[id];
        }
        if (id == "m7") return FakeReply::json(R"({"status":"error","message":"record store down"})", 500);
        return FakeReply::json(Json{{"status", "success"},
                                    {"data", {{"model_provider", "modelslab"}, {"price_per_input_token", "0.0000003"}}}}
                                   .dump());
    });
    auto put = connect("modelslab", "ml-good", {{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}});
    ASSERT_EQ(put.status, 200) << put.body;

    std::set<std::string> pages_asked;
    for (const auto& request : modelslab->requests()) {
        EXPECT_EQ(request.target.find("ml-good"), std::string::npos);  // the key only travels as a header
        const std::string page = query_value(request.target, "page");
        if (!page.empty()) {
            EXPECT_TRUE(pages_asked.insert(page).second) << page;
        }
    }
    EXPECT_EQ(pages_asked.size(), 20u);
    EXPECT_FALSE(pages_asked.contains("21"));

    const Json catalog = models("modelslab");
    ASSERT_EQ(catalog["models"].size(), 20u);  // m1..m20 once each, no pictures
    for (const auto& model : catalog["models"]) {
        if (model["id"] == "m7") {
            EXPECT_FALSE(model.contains("input_cost_per_mtok"));
        } else {
            EXPECT_EQ(model["input_cost_per_mtok"], 0.3) << model;
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(record_asks["m7"], 2);  // one retry
    EXPECT_EQ(record_asks["m1"], 1);  // repeated entries are fetched once
    EXPECT_EQ(record_asks.count("pic3"), 0u);

    auto refused = server->send(
        {.method = "PUT", .path = "/api/providers/modelslab", .headers = kJson, .body = R"({"api_key":"x"})"});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Json::parse(refused.body)["error"], "ModelsLab rejected the key: Invalid API key");
}

TEST_F(ProviderClientsE2E, ModelsLabAsksForAtMostSixteenRecordsAtOnce) {
    std::atomic<int> in_flight{0}, most{0};
    auto modelslab = start_fake([&](const RecordedRequest& request) {
        if (request.path == "/api/v6/model-search") {
            Json entries = Json::array();
            for (int i = 0; i < 40; ++i)
                entries.push_back(
                    {{"model_id", "m" + std::to_string(i)}, {"status", "model_ready"}, {"model_category", "llm"}});
            return FakeReply::json(Json{{"status", "success"}, {"data", entries}}.dump());
        }
        const int now = ++in_flight;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
        // Hold each record until a full set is in flight (or a little while for the last ones).
        (void)quorvane::testing::wait_until([&] { return in_flight.load() >= 16; }, std::chrono::seconds(2));
        --in_flight;
        return FakeReply::json(R"({"status":"success","data":{"model_provider":"modelslab"}})");
    });
    auto put = connect("modelslab", "ml-key", {{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(most.load(), 16);
    EXPECT_EQ(models("modelslab")["models"].size(), 40u);
}

TEST_F(ProviderClientsE2E, AnonRouterVeniceAndSirayConnectAndListOnlyTheirTextModels) {
    struct Case {
        std::string kind, key;
        FakeHttpServer::Responder api, catalog;  // catalog: none when the provider has no catalog host
        std::vector<std::string> listed;
    };
    const auto bearer = [](const RecordedRequest& r, const std::string& key) {
        return r.headers.value_or("Authorization", "") == "Bearer " + key;
    };
    std::vector<Case> cases;
    cases.push_back({"anonrouter",
                     "an-key",
                     [&](const RecordedRequest& r) {
                         return r.path == "/v1/models" && bearer(r, "an-key")
                                    ? FakeReply::json(R"({"data":[]})")
                                    : FakeReply::json(R"({"error":{"message":"no"}})", 401);
                     },
                     [](const RecordedRequest& r) {
                         if (r.path != "/v1/catalog/models" || r.headers.get("Authorization"))
                             return FakeReply::text("no", 404);
                         return FakeReply::json(R"({"models":[
                             {"id":"a/text","primaryModality":"text","callable":true},
                             {"id":"a/shy","primaryModality":"text","callable":false},
                             {"id":"a/pic","primaryModality":"image","callable":true}]})");
                     },
                     {"a/text"}});
    cases.push_back({"venice",
                     "ve-key",
                     [&](const RecordedRequest& r) {
                         if (r.path == "/api/v1/api_keys/rate_limits")
                             return bearer(r, "ve-key") ? FakeReply::json("{}")
                                                        : FakeReply::json(R"({"error":"no"})", 401);
                         if (r.path == "/api/v1/models" && r.target.ends_with("?type=text"))
                             return FakeReply::json(R"({"data":[
                                 {"id":"v-text","type":"text"},
                                 {"id":"v-off","type":"text","model_spec":{"offline":true}},
                                 {"id":"v-pic","type":"image"}]})");
                         return FakeReply::text("no", 404);
                     },
                     nullptr,
                     {"v-text"}});
    cases.push_back({"siray",
                     "si-key",
                     [&](const RecordedRequest& r) {
                         if (r.path != "/v1/models" || !bearer(r, "si-key"))
                             return FakeReply::json(R"({"message":"no"})", 401);
                         return FakeReply::json(R"({"data":[
                             {"id":"s/text","supported_endpoint_types":["openai"]},
                             {"id":"s/pic","supported_endpoint_types":["openai"],"status":"active"},
                             {"id":"s/off","supported_endpoint_types":["openai"],"status":"disabled"}]})");
                     },
                     [](const RecordedRequest& r) {
                         if (r.path != "/api/model-verse/models") return FakeReply::text("no", 404);
                         return FakeReply::json(R"({"data":[
                             {"model_name":"s/text","output_modalities":["TEXT"],"in_price":" 0.27 "},
                             {"model_name":"s/pic","output_modalities":["image"]},
                             {"model_name":"s/off","output_modalities":["text"]},
                             {"model_name":"s/unrouted","output_modalities":["text"]}]})");
                     },
                     {"s/text"}});

    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto api = start_fake(c.api);
        std::unique_ptr<FakeHttpServer> catalog;
        std::map<std::string, std::optional<std::string>> hosts{{provider_host_setting(c.kind), api->url()}};
        if (c.catalog) {
            catalog = start_fake(c.catalog);
            hosts[provider_catalog_host_setting(c.kind)] = catalog->url();
        }
        auto refused = connect(c.kind, "wrong", hosts);
        EXPECT_EQ(refused.status, 400) << refused.body;
        auto put = server->send({.method = "PUT",
                                 .path = "/api/providers/" + c.kind,
                                 .headers = kJson,
                                 .body = Json{{"api_key", c.key}}.dump()});
        ASSERT_EQ(put.status, 200) << put.body;
        EXPECT_EQ(Json::parse(put.body)["connected"], true);
        EXPECT_EQ(ids(models(c.kind)), c.listed);
        server.reset();
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
