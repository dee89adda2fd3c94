// The bodies of the project routes that open, rename, remove and mark
// projects: each text's status and reply through the route stack, refusals
// word for word with their places. The paths named are never registered, so
// a body that is read reaches the registry and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Sends bodies through the full router without opening a port. Each test gets its own in-memory
// store, event bus and registry path. Nothing creates the registry file, so it starts out empty,
// and a body that was read properly shows itself by a 404 from the lookup, while one that was not
// read answers 400 or 422.
class ProjectBodies : public ::testing::Test {
protected:
    void SetUp() override {
        // The token is kept outside the fixture, so it is set again before each test instead of
        // relying on what an earlier one left behind.
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty state or an unbuilt router.
        ASSERT_TRUE(store);
        // The parts are given by position: the store, its root, an empty optional, the event bus
        // and the registry path. The store is moved into the state and must not be used through
        // the local variable afterwards.
        state = make_app_state(AppStateParts{std::move(*store), "/placeholder", std::nullopt,
                                             std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(dir.path() / "projects.json")});
        // Built from the state, which therefore has to exist first.
        router = build_router(*state);
    }

    // One request and its whole expected answer, written as the status, a space and the body.
    // Keeping the two together means a right message under a wrong status still fails.
    struct Case {
        std::string target;
        std::string body;
        std::string answer;
    };

    // Posts the cases in order to the same router and state. A mismatch does not stop the loop, so
    // one run shows every wrong answer along with its target and body.
    void expect_answers(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // The body goes out as JSON by its content type, so what differs between cases is the
            // text itself and not how it was sent.
            net::Request request = testing::page_request("POST", c.target, c.body, testing::kJsonType);
            const net::Response response = router.dispatch(request);
            const std::string got = std::to_string(response.status) + " " + response.body;
            EXPECT_EQ(got, c.answer) << c.target << " " << c.body;
        }
        EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    }

    // The order of these members matters. HOME and the registry path are made from dir, so it
    // comes first. Destruction runs the other way: the router goes before the state it was built
    // from, and the folder goes last.
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    std::shared_ptr<AppState> state;
    net::Router router;
};

// A body may be an object or an array with the fields in order. In open, path is required, label
// and plugin_brief may be missing or null, and plugin may be missing but not null. Rename needs
// both of its fields, and a null label is refused there. The remove cases are all refusals.
TEST_F(ProjectBodies, OpenRenameAndRemoveBodies) {
    // The places follow the text. In the object with path 5 the digit is character 9, and reading
    // stops there, so the wrong label is never mentioned. A repeated key is reported at its
    // closing quote, column 19. An array that is too short is a 422 at its closing bracket, but a
    // surplus element is a 400 at that element, such as the 5 in column 29. Arrays of two and of
    // three elements both answer length 3, so that number is not the count sent.
    expect_answers({
        {"/api/projects/open", R"({"path":"/nowhere"})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Directory not found: /nowhere\"}"},
        {"/api/projects/open", R"({"path":"/nowhere","label":null,"plugin":false,"plugin_brief":null})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Directory not found: /nowhere\"}"},
        {"/api/projects/open", R"(["/nowhere",null,true,"b"])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Directory not found: /nowhere\"}"},
        {"/api/projects/open", R"(["/nowhere"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct OpenRequest with 4 elements at line 1 column 12"},
        {"/api/projects/open", R"(["/nowhere",null])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 3, expected struct OpenRequest with 4 elements at line 1 column 17"},
        {"/api/projects/open", R"(["/nowhere",null,true])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 3, expected struct OpenRequest with 4 elements at line 1 column 22"},
        {"/api/projects/open", R"({"plugin":true})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 15"},
        {"/api/projects/open", R"({"path":5,"label":6})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: integer `5`, expected a string at line 1 column 9"},
        {"/api/projects/open", R"({"path":"/nowhere","label":3})",
         "422 Failed to deserialize the JSON body into the target type: label: invalid type: integer `3`, expected a string at line 1 column 28"},
        {"/api/projects/open", R"({"path":"/nowhere","plugin":null})",
         "422 Failed to deserialize the JSON body into the target type: plugin: invalid type: null, expected a boolean at line 1 column 32"},
        {"/api/projects/open", R"({"path":"/nowhere","plugin":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: plugin: invalid type: string \"yes\", expected a boolean at line 1 column 33"},
        {"/api/projects/open", R"({"path":"/nowhere","plugin_brief":1})",
         "422 Failed to deserialize the JSON body into the target type: plugin_brief: invalid type: integer `1`, expected a string at line 1 column 35"},
        {"/api/projects/open", R"({"path":"/a","path":"/b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `path` at line 1 column 19"},
        {"/api/projects/open", R"(["/nowhere",null,false,null,5])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 29"},
        {"/api/projects/open", R"("/nowhere")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"/nowhere\", expected struct OpenRequest at line 1 column 10"},
        {"/api/projects/rename", R"({"path":"/nowhere","label":"L"})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"/api/projects/rename", R"(["/nowhere","L"])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"/api/projects/rename", R"({"path":"/nowhere"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `label` at line 1 column 19"},
        {"/api/projects/rename", R"({"label":"L"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 13"},
        {"/api/projects/rename", R"({"path":"/nowhere","label":null})",
         "422 Failed to deserialize the JSON body into the target type: label: invalid type: null, expected a string at line 1 column 31"},
        {"/api/projects/rename", R"({"path":[],"label":"L"})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: sequence, expected a string at line 1 column 8"},
        {"/api/projects/rename", R"(["/nowhere"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct RenameRequest with 2 elements at line 1 column 12"},
        {"/api/projects/rename", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected struct RenameRequest at line 1 column 1"},
        {"/api/projects/remove", R"({"label":"x"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 13"},
        {"/api/projects/remove", R"({"path":"/nowhere","plugin":1})",
         "422 Failed to deserialize the JSON body into the target type: plugin: invalid type: integer `1`, expected a boolean at line 1 column 29"},
        {"/api/projects/remove", R"([null])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: null, expected a string at line 1 column 5"},
    });
}

// Both routes take a path and one flag, and both fields are required: unlike in open, leaving
// plugin out is an error here. True and false give the same 404 for an unknown project, so
// clearing a mark is looked up just as setting one is. The flag has to be a real boolean; 0, 1,
// null and yes are refused.
TEST_F(ProjectBodies, PluginAndHouseMarkBodies) {
    // Of two wrong fields the first in the text is reported, so path 1 hides plugin 1. A wrong map
    // or list is placed one column before it opens, as column 8 for a path whose brace is
    // character 9, while a wrong scalar is placed at its last character. A body that is neither an
    // object nor an array is refused as a whole, at the end of the value: column 1 for a single
    // digit, 3 for the quoted x and 4 for null. The request's type name is part of the wording.
    expect_answers({
        {"/api/projects/plugin", R"({"path":"/nowhere","plugin":true})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"/api/projects/plugin", R"(["/nowhere",false])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"/api/projects/plugin", R"({"path":"/nowhere"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `plugin` at line 1 column 19"},
        {"/api/projects/plugin", R"({"plugin":true})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 15"},
        {"/api/projects/plugin", R"({"path":"/nowhere","plugin":null})",
         "422 Failed to deserialize the JSON body into the target type: plugin: invalid type: null, expected a boolean at line 1 column 32"},
        {"/api/projects/plugin", R"({"path":"/nowhere","plugin":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: plugin: invalid type: string \"yes\", expected a boolean at line 1 column 33"},
        {"/api/projects/plugin", R"({"path":1,"plugin":1})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"/api/projects/plugin", R"({"path":"/a","plugin":true,"plugin":false})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `plugin` at line 1 column 35"},
        {"/api/projects/plugin", R"(["/nowhere"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct PluginMarkRequest with 2 elements at line 1 column 12"},
        {"/api/projects/plugin", R"(["/nowhere",true,1])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 18"},
        {"/api/projects/plugin", R"("x")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"x\", expected struct PluginMarkRequest at line 1 column 3"},
        {"/api/projects/house", R"({"path":"/nowhere","house":true})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"/api/projects/house", R"(["/nowhere",false])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"/api/projects/house", R"({"path":"/nowhere"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `house` at line 1 column 19"},
        {"/api/projects/house", R"({"house":false})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 15"},
        {"/api/projects/house", R"({"path":"/nowhere","house":null})",
         "422 Failed to deserialize the JSON body into the target type: house: invalid type: null, expected a boolean at line 1 column 31"},
        {"/api/projects/house", R"({"path":"/nowhere","house":0})",
         "422 Failed to deserialize the JSON body into the target type: house: invalid type: integer `0`, expected a boolean at line 1 column 28"},
        {"/api/projects/house", R"({"path":{},"house":true})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: map, expected a string at line 1 column 8"},
        {"/api/projects/house", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct HouseRequest with 2 elements at line 1 column 2"},
        {"/api/projects/house", R"(null)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected struct HouseRequest at line 1 column 4"},
    });
}

}  // namespace
}  // namespace quorvane::server
