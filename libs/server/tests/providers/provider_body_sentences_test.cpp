// The bodies of the provider routes through the whole route stack: each body
// accepted or refused with the same status and the same words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/base/json_members.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

// One request and its expected answer. Rows run in table order against the same router and HOME,
// so what an accepted body stores can still be there for the rows after it.
struct BodyCase {
    std::string method;
    std::string target;
    std::string body;
    std::string want;  // "{status} {body}"; a 200 answer by its status alone
};

class ProviderBodies : public ::testing::Test {
protected:
    void SetUp() override {
        // The token is installed through a free function rather than the app state, and before the
        // first request is dispatched, so that requests built by the test helper can carry the
        // matching one.
        set_local_token(LocalToken{testing::kTestToken, false});
        // The store lives in memory, so no database file is made. HOME already points at the
        // temporary directory here, because members are initialised before SetUp runs.
        state = make_app_state(AppStateParts{core::Store::open_in_memory().value(), "/p", std::nullopt,
                                             std::make_shared<core::EventBus>(),
                                             std::make_shared<const std::filesystem::path>("/h/projects.json")});
        router = build_router(*state);
    }

    // Sends one row through the router and folds the answer into a single string that compares
    // directly with want. An unknown provider, for example, gives "404 " followed by the JSON
    // error body.
    std::string send(const BodyCase& c) {
        net::Request request = testing::page_request(c.method, c.target, c.body, testing::kJsonType);
        const net::Response answer = router.dispatch(request);
        // A success is reduced to its status, so the tables say nothing about the content of a 200
        // body. Other statuses are compared word for word, including the position in the text.
        if (answer.status == 200) return "200";
        return std::to_string(answer.status) + " " + answer.body;
    }

    // Member order matters: env takes its value from home, so home must be built first.
    // Destruction runs backwards, so the router goes before the state it was built from, and HOME
    // is given up before the directory.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};
    std::unique_ptr<AppState> state;
    net::Router router;
};

// The unknown provider and model rows show the order of checks: a well-formed body gets 404, a
// malformed one 422, so the body is read before the target is looked up. Records may come as an
// object or as an array in member order, hence ["k"] reaches the 404 too. Columns count from 1 and
// point at the end of the offending token: in {"ids":null} the null fills columns 8 to 11, so 11
// is reported. A missing field is reported at the closing brace.
TEST_F(ProviderBodies, AreReadAndRefusedAsBefore) {
    const std::vector<BodyCase> cases{
        {"PUT", "/api/favorite-models", R"({"ids":["a"," b"],"x":1})", "200"},
        {"PUT", "/api/favorite-models", R"([["a"]])", "200"},
        {"PUT", "/api/favorite-models", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `ids` at line 1 column 2"},
        {"PUT", "/api/favorite-models", R"({"ids":null})",
         "422 Failed to deserialize the JSON body into the target type: ids: invalid type: null, expected a sequence at line 1 column 11"},
        {"PUT", "/api/favorite-models", R"({"ids":"a"})",
         "422 Failed to deserialize the JSON body into the target type: ids: invalid type: string \"a\", expected a sequence at line 1 column 10"},
        {"PUT", "/api/favorite-models", R"({"ids":["a",1]})",
         "422 Failed to deserialize the JSON body into the target type: ids[1]: invalid type: integer `1`, expected a string at line 1 column 13"},
        {"PUT", "/api/favorite-models", R"({"ids":[],"ids":[]})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `ids` at line 1 column 15"},
        {"PUT", "/api/favorite-models", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct Favorites with 1 element at line 1 column 2"},
        {"PUT", "/api/favorite-models", R"(5)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected struct Favorites"},
        {"PUT", "/api/providers/nowhere", R"({"api_key":"k"})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Unknown provider 'nowhere'\"}"},
        {"PUT", "/api/providers/nowhere", R"(["k"])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Unknown provider 'nowhere'\"}"},
        {"PUT", "/api/providers/nowhere", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `api_key` at line 1 column 2"},
        {"PUT", "/api/providers/nowhere", R"({"api_key":null})",
         "422 Failed to deserialize the JSON body into the target type: api_key: invalid type: null, expected a string at line 1 column 15"},
        {"PUT", "/api/providers/nowhere", R"({"api_key":5})",
         "422 Failed to deserialize the JSON body into the target type: api_key: invalid type: integer `5`, expected a string at line 1 column 12"},
        {"PUT", "/api/providers/nowhere", R"({"api_key":"a","api_key":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `api_key` at line 1 column 24"},
        {"PUT", "/api/providers/nowhere", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct ConnectInput with 1 element at line 1 column 2"},
        {"PUT", "/api/providers/nowhere", R"("k")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"k\", expected struct ConnectInput"},
        {"POST", "/api/custom-models", R"({"name":"n","base_url":"u","model_id":"m","id":"x"})", "200"},
        {"POST", "/api/custom-models", R"(["n","u","m",null,"a",5,1.5,2,"p"])", "200"},
        {"POST", "/api/custom-models", R"(["n","u"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 2, expected struct CustomModelInput with 9 elements at line 1 column 9"},
        {"POST", "/api/custom-models", R"({"name":"n","base_url":"u"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `model_id` at line 1 column 27"},
        {"POST", "/api/custom-models", R"({"name":"n","base_url":"u","model_id":"m","context_window":-1})",
         "422 Failed to deserialize the JSON body into the target type: context_window: invalid value: integer `-1`, expected u32 at line 1 column 61"},
        {"POST", "/api/custom-models", R"({"name":"n","base_url":"u","model_id":"m","api_key":5})",
         "422 Failed to deserialize the JSON body into the target type: api_key: invalid type: integer `5`, expected a string at line 1 column 53"},
        {"PUT", "/api/custom-models/none", R"({"name":"n","base_url":"u","model_id":"m"})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Custom model none not found\"}"},
        {"PUT", "/api/custom-models/none", R"({"name":"n","base_url":"u","model_id":5})",
         "422 Failed to deserialize the JSON body into the target type: model_id: invalid type: integer `5`, expected a string at line 1 column 39"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all rows that differ. The
    // request is added to the message because the rows have no names.
    for (const BodyCase& c : cases) {
        const std::string got = send(c);
        EXPECT_EQ(got, c.want) << c.method << " " << c.target << " " << c.body;
        // Prints the actual answer again as a dumped JSON value after a fixed mark and a tab,
        // which makes the differing answers easy to pick out of the test output.
        if (got != c.want) std::cout << "@@\t" << base::OrderedJson(got).dump() << "\n";
    }
}

}  // namespace
}  // namespace quorvane::server
