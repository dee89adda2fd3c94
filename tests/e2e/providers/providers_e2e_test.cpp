// The model provider, custom-model, favourite-model and runner answer routes
// of the real server, with OpenRouter played by a fake on loopback
// (QUORVANE_PROVIDER_HOST_OPENROUTER points at it) in a private home folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};
constexpr const char* kGoodKey = "sk-or-good-key-1234";

// Three text models (from the provider in the order beta, Alpha, alpha) and
// one that only draws pictures.
const char* kModels = R"({"data":[
    {"id":"b/beta","name":"beta","pricing":{"prompt":"0.000001","completion":"0.000002"},
     "architecture":{"input_modalities":["text"],"output_modalities":["text"]}},
    {"id":"a/Alpha","name":"Alpha","supported_parameters":["tools"]},
    {"id":"a/alpha","name":"alpha","description":"  lower\ncase  "},
    {"id":"i/painter","name":"Painter","architecture":{"output_modalities":["image"]}}]})";

// OpenRouter as far as these routes use it: the key check accepts kGoodKey
// only; the model list answers while `models_fail` is false.
class FakeOpenRouter {
public:
    FakeOpenRouter() {
        server = quorvane::testing::start_fake([this](const RecordedRequest& request) {
            if (hang) return FakeReply::hanging();
            const bool good = request.headers.value_or("Authorization", "") == std::string("Bearer ") + kGoodKey;
            if (!good) return FakeReply::json(R"({"error":{"message":"invalid key"}})", 401);
            if (request.path == "/api/v1/auth/key") return FakeReply::json(R"({"data":{"label":"test"}})");
            if (request.path == "/api/v1/models") {
                if (models_fail) return FakeReply::json(R"({"error":{"message":"upstream down"}})", 500);
                return FakeReply::json(kModels);
            }
            return FakeReply::text("no such path", 404);
        });
    }

    std::size_t count() const { return server->requests().size(); }

    std::unique_ptr<FakeHttpServer> server;
    std::atomic<bool> models_fail{false};
    std::atomic<bool> hang{false};
};

class ProvidersE2E : public ::testing::Test {
protected:
    std::map<std::string, std::optional<std::string>> env(std::optional<std::string> host = std::nullopt) const {
        auto vars = world.env();
        vars["QUORVANE_PROVIDER_HOST_OPENROUTER"] = host.value_or(fake.server->url());
        vars["QUORVANE_PROVIDER_TIMEOUT_MS"] = "3000";
        return vars;
    }
    fs::path user(const std::string& name) const { return world.data() / "USER" / name; }
    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static Json body(const net::ClientResponse& response) { return Json::parse(response.body); }

    World world;
    FakeOpenRouter fake;
};

TEST_F(ProvidersE2E, ARejectedKeyIsNeverStored) {
    Server server(world.home(), env());
    auto put = server.send(
        {.method = "PUT", .path = "/api/providers/openrouter", .headers = kJson, .body = R"({"api_key":"bad"})"});
    EXPECT_EQ(put.status, 400);
    EXPECT_EQ(put.body, R"({"code":"BAD_REQUEST","error":"OpenRouter rejected the key: invalid key"})");
    EXPECT_FALSE(fs::exists(user("providers.json")));

    const auto requests = fake.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/auth/key");
    EXPECT_EQ(requests[0].headers.value_or("Authorization", ""), "Bearer bad");
    EXPECT_EQ(requests[0].headers.value_or("User-Agent", ""), "quorvane-studio");

    struct Refusal {
        std::string path, body;
        int status;
        std::string answer;
    } refusals[] = {
        {"/api/providers/openai", R"({"api_key":"x"})", 404,
         R"({"code":"NOT_FOUND","error":"Unknown provider 'openai'"})"},
        {"/api/providers/openrouter", R"({"api_key":" \t "})", 400,
         R"({"code":"BAD_REQUEST","error":"api_key is required"})"},
    };
    for (const auto& r : refusals) {
        auto answer = server.send({.method = "PUT", .path = r.path, .headers = kJson, .body = r.body});
        EXPECT_EQ(answer.status, r.status) << r.path;
        EXPECT_EQ(answer.body, r.answer);
    }
    auto no_field = server.send({.method = "PUT", .path = "/api/providers/openrouter", .headers = kJson, .body = "{}"});
    EXPECT_EQ(no_field.status, 422);
    EXPECT_EQ(fake.count(), 1u);  // none of the refusals reached the provider
}

TEST_F(ProvidersE2E, AConnectedProviderServesItsKeptListAndFallsBackToItWhenARefreshFails) {
    Server server(world.home(), env());
    auto put = server.send({.method = "PUT",
                            .path = "/api/providers/openrouter",
                            .headers = kJson,
                            .body = std::string(R"({"api_key":"  )") + kGoodKey + R"(  "})"});
    ASSERT_EQ(put.status, 200) << put.body;
    const Json row = body(put);
    EXPECT_EQ(row["kind"], "openrouter");
    EXPECT_EQ(row["base_url"], fake.server->url("/api/v1"));
    EXPECT_EQ(row["connected"], true);
    EXPECT_EQ(row["key_hint"],
              "sk-or\u2026"
              "1234");
    EXPECT_EQ(row["catalog"]["model_count"], 3);
    EXPECT_EQ(mode_of(user("providers.json")), 0600u);
    EXPECT_EQ(mode_of(user("catalogs/openrouter.json")), 0600u);
    const Json stored = Json::parse(quorvane::testing::read_file(user("providers.json")));
    EXPECT_EQ(stored[0]["api_key"], kGoodKey);  // trimmed

    // Within a day the kept list answers without asking the provider.
    const std::size_t asked = fake.count();
    auto models = server.send({.path = "/api/providers/openrouter/models"});
    ASSERT_EQ(models.status, 200);
    EXPECT_EQ(fake.count(), asked);
    const Json catalog = body(models);
    std::vector<std::string> names;
    for (const auto& model : catalog["models"]) names.push_back(model["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_EQ(catalog["format"], 4);
    EXPECT_FALSE(catalog.contains("stale"));

    // A forced refresh that fails serves the kept list, marked stale, and keeps the file.
    const std::string kept = quorvane::testing::read_file(user("catalogs/openrouter.json"));
    fake.models_fail = true;
    auto stale = server.send({.path = "/api/providers/openrouter/models?refresh=true"});
    ASSERT_EQ(stale.status, 200) << stale.body;
    EXPECT_EQ(fake.count(), asked + 1);
    EXPECT_EQ(body(stale)["stale"], true);
    EXPECT_EQ(body(stale)["models"], catalog["models"]);
    EXPECT_EQ(quorvane::testing::read_file(user("catalogs/openrouter.json")), kept);
    EXPECT_EQ(server.send({.path = "/api/providers/openrouter/models?refresh=yes"}).status, 400);

    // The list and the secret.
    const Json rows = body(server.send({.path = "/api/providers"}));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["connected"], true);
    EXPECT_EQ(rows[1]["kind"], "anthropic");
    EXPECT_EQ(rows[1]["connected"], false);
    EXPECT_FALSE(rows[1].contains("key_hint"));
    auto secret = server.send({.path = "/api/providers/openrouter/secret"});
    EXPECT_EQ(secret.body, R"({"kind":"openrouter","base_url":")" + fake.server->url("/api/v1") + R"(","api_key":")" +
                               kGoodKey + R"("})");

    // Disconnecting drops the connection and the kept list.
    EXPECT_EQ(server.send({.method = "DELETE", .path = "/api/providers/openrouter"}).status, 204);
    EXPECT_FALSE(fs::exists(user("catalogs/openrouter.json")));
    EXPECT_EQ(body(server.send({.path = "/api/providers"}))[0]["connected"], false);
    auto again = server.send({.method = "DELETE", .path = "/api/providers/openrouter"});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, R"({"code":"NOT_FOUND","error":"Provider 'openrouter' is not connected"})");
    EXPECT_EQ(server.send({.path = "/api/providers/openrouter/models"}).status, 404);

    // Nothing the server logged holds the key.
    std::size_t logs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(world.data() / "logs")) {
        if (!entry.is_regular_file()) continue;
        ++logs;
        EXPECT_EQ(quorvane::testing::read_file(entry.path()).find(kGoodKey), std::string::npos) << entry.path();
    }
    EXPECT_GT(logs, 0u);
}

TEST_F(ProvidersE2E, ASlowProviderEndsAtTheTimeOutAndAPlainHostIsRefused) {
    {
        fake.hang = true;
        auto vars = env();
        vars["QUORVANE_PROVIDER_TIMEOUT_MS"] = "300";
        Server server(world.home(), vars);
        auto put = server.send({.method = "PUT",
                                .path = "/api/providers/openrouter",
                                .headers = kJson,
                                .body = std::string(R"({"api_key":")") + kGoodKey + R"("})"});
        EXPECT_EQ(put.status, 502);
        EXPECT_EQ(body(put)["code"], "BAD_GATEWAY");
        EXPECT_TRUE(body(put)["error"].get<std::string>().starts_with("OpenRouter unreachable: ")) << put.body;
        EXPECT_EQ(put.body.find(kGoodKey), std::string::npos);
        fake.hang = false;
    }
    Server server(world.home(), env("http://example.invalid"));
    auto put = server.send({.method = "PUT",
                            .path = "/api/providers/openrouter",
                            .headers = kJson,
                            .body = std::string(R"({"api_key":")") + kGoodKey + R"("})"});
    EXPECT_EQ(put.status, 502);
    EXPECT_TRUE(body(put)["error"].get<std::string>().starts_with(
        "OpenRouter unreachable: the setting QUORVANE_PROVIDER_HOST_OPENROUTER is refused"))
        << put.body;
    EXPECT_EQ(body(server.send({.path = "/api/providers"}))[0]["base_url"], "https://openrouter.ai/api/v1");
}

TEST_F(ProvidersE2E, AnUnparsableProvidersFileFailsEveryRouteUntilMended) {
    world.dir().write(".quorvane/USER/providers.json", "[{\"kind\":");
    Server server(world.home(), env());
    auto list = server.send({.path = "/api/providers"});
    EXPECT_EQ(list.status, 500);
    EXPECT_TRUE(body(list)["error"].get<std::string>().starts_with("Read providers: Parse providers.json: "))
        << list.body;
    EXPECT_EQ(server.send({.path = "/api/providers/openrouter/secret"}).status, 500);
    EXPECT_EQ(quorvane::testing::read_file(user("providers.json")), "[{\"kind\":");
    EXPECT_FALSE(fs::exists(user("providers.json.damaged")));
}

TEST_F(ProvidersE2E, CustomModelsKeepIdPlaceAndKeyAcrossChanges) {
    Server server(world.home(), env());
    auto create = [&](const std::string& name) {
        auto r = server.send({.method = "POST",
                              .path = "/api/custom-models",
                              .headers = kJson,
                              .body = R"({"name":")" + name +
                                      R"(","base_url":"http://127.0.0.1:1/v1","model_id":"m","api_key":"sk-)" + name +
                                      R"(","alias":"a"})"});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_TRUE(r.body.starts_with(R"({"id":"custom-)")) << r.body;  // the record's own key order
        return body(r);
    };
    const Json first = create("first");
    const Json second = create("second");

    auto change = server.send({.method = "PUT",
                               .path = "/api/custom-models/" + first["id"].get<std::string>(),
                               .headers = kJson,
                               .body = R"({"name":"renamed","base_url":"u","model_id":"m2","id":"ignored"})"});
    ASSERT_EQ(change.status, 200) << change.body;
    EXPECT_EQ(body(change)["id"], first["id"]);
    // The key is kept, and never answered: only that one is set and its end.
    EXPECT_FALSE(body(change).contains("api_key")) << change.body;
    EXPECT_EQ(body(change)["has_key"], true);
    EXPECT_EQ(body(change)["key_last4"], "irst");
    EXPECT_TRUE(body(change)["alias"].is_null());

    const Json listed = body(server.send({.path = "/api/custom-models"}));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], first["id"]);
    EXPECT_EQ(listed[0]["name"], "renamed");
    EXPECT_EQ(listed[0]["has_key"], true);
    EXPECT_EQ(listed[1]["id"], second["id"]);
    for (const auto& model : listed) EXPECT_FALSE(model.contains("api_key")) << model.dump();
    EXPECT_NE(quorvane::testing::read_file(user("custom-models.json")).find(R"("api_key": "sk-first")"),
              std::string::npos);
    EXPECT_EQ(mode_of(user("custom-models.json")), 0600u);

    for (const char* method : {"DELETE", "PUT"}) {
        auto missing = server.send({.method = method,
                                    .path = "/api/custom-models/nope",
                                    .headers = kJson,
                                    .body = R"({"name":"n","base_url":"u","model_id":"m"})"});
        EXPECT_EQ(missing.status, 404) << method;
        EXPECT_EQ(missing.body, R"({"code":"NOT_FOUND","error":"Custom model nope not found"})");
    }
    auto removed = server.send({.method = "DELETE", .path = "/api/custom-models/" + second["id"].get<std::string>()});
    EXPECT_EQ(removed.status, 204);
    EXPECT_TRUE(removed.body.empty());
    EXPECT_EQ(body(server.send({.path = "/api/custom-models"})).size(), 1u);
    auto bad =
        server.send({.method = "POST", .path = "/api/custom-models", .headers = kJson, .body = R"({"name":"n"})"});
    EXPECT_EQ(bad.status, 422);
}

// A custom model behind a proxy's basic sign-in keeps its password in its
// address: the answers name the address with "[key]" in the password's
// place (the settings card and form show no more), and a change that sends
// that address back keeps the stored password, as an absent key keeps the key.
TEST_F(ProvidersE2E, CustomModelsAnswerTheirAddressWithoutItsPassword) {
    Server server(world.home(), env());
    const auto send = [&](const char* method, const std::string& path, const Json& model) {
        return server.send({.method = method, .path = path, .headers = kJson, .body = model.dump()});
    };
    const auto stored_url = [&] {
        return Json::parse(quorvane::testing::read_file(user("custom-models.json")))[0]["base_url"];
    };
    const std::string password = "proxy-pass-0123456789";
    auto created =
        send("POST", "/api/custom-models",
             {{"name", "Proxied"}, {"base_url", "https://me:" + password + "@llm.example/v1"}, {"model_id", "m"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = body(created)["id"];
    const std::string shown = "https://me:[key]@llm.example/v1";

    struct Case {
        std::string name;
        std::string sent;    // the address a change sends
        std::string stored;  // what the file then holds
        std::string answered;
    };
    const std::vector<Case> cases{
        {"the address as answered", shown, "https://me:" + password + "@llm.example/v1", shown},
        {"another host with the answered password", "https://me:[key]@other.example/v1",
         "https://me:" + password + "@other.example/v1", "https://me:[key]@other.example/v1"},
        {"a new password", "https://me:fresh-pass-0123456789@other.example/v1",
         "https://me:fresh-pass-0123456789@other.example/v1", "https://me:[key]@other.example/v1"},
        {"a user without a password", "https://me@other.example/v1", "https://me@other.example/v1",
         "https://me@other.example/v1"},
    };
    EXPECT_EQ(body(created)["base_url"], shown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed =
            send("PUT", "/api/custom-models/" + id, {{"name", "Proxied"}, {"base_url", c.sent}, {"model_id", "m"}});
        ASSERT_EQ(changed.status, 200) << changed.body;
        EXPECT_EQ(body(changed)["base_url"], c.answered);
        EXPECT_EQ(stored_url(), c.stored);
        const auto listed = server.send({.path = "/api/custom-models"});
        EXPECT_EQ(body(listed)[0]["base_url"], c.answered);
        for (const std::string& answer : {created.body, changed.body, listed.body}) {
            EXPECT_EQ(answer.find(password), std::string::npos) << answer;
            EXPECT_EQ(answer.find("fresh-pass"), std::string::npos) << answer;
        }
    }
}

TEST_F(ProvidersE2E, FavouritesAndRunnerAnswers) {
    Server server(world.home(), env());
    auto put = server.send({.method = "PUT",
                            .path = "/api/favorite-models",
                            .headers = kJson,
                            .body = R"({"ids":[" a ","a","","b","a"]})"});
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.body, R"({"ids":["a","b"]})");
    EXPECT_EQ(server.send({.path = "/api/favorite-models"}).body, R"({"ids":["a","b"]})");
    EXPECT_EQ(server.send({.method = "PUT", .path = "/api/favorite-models", .headers = kJson, .body = R"({"ids":[1]})"})
                  .status,
              422);

    struct Answer {
        std::string path, body;
        int status;
        std::string reply;
    } answers[] = {
        {"/api/claude/steer", R"({"channel":"nobody","steer_id":"s1","prompt":"go on"})", 200,
         R"({"delivered":false,"ok":true})"},
        {"/api/claude/tool-result", R"({"channel":"nobody","call_id":"c1"})", 200, R"({"delivered":false,"ok":true})"},
        {"/api/claude/steer", R"({"channel":"nobody","steer_id":"s1"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `prompt` at line 1 column 36"},
    };
    for (const auto& a : answers) {
        auto reply = server.send({.method = "POST", .path = a.path, .headers = kJson, .body = a.body});
        EXPECT_EQ(reply.status, a.status) << a.body;
        EXPECT_EQ(reply.body, a.reply);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
