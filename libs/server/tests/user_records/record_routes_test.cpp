// The command and instruction bodies through the route stack: each text's
// status and reply, refusals word for word with their places, in a private
// home and project folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Gives each test its own home, project folder, store and router, so nothing written by one test
// shows up in another.
class RecordRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        // The path is resolved before shop is added, because canonical fails on a path that does
        // not exist and shop is made on the next line. Resolving also removes links in the
        // temporary path, so later comparisons see one spelling.
        root = fs::canonical(dir.path()) / "shop";
        fs::create_directories(root);
        auto store = core::Store::open_in_memory();
        // A fatal failure here ends SetUp and keeps the test body from running, so the tests can
        // use state without checking it.
        ASSERT_TRUE(store);
        // The store is moved into the state and is spent afterwards. Passing root does not make it
        // the active project, as the "no active project" replies below show; that takes
        // set_active_project. The project list is kept in the temporary directory as well.
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(dir.path() / "projects.json")});
        router = build_router(*state);
    }

    // One request and its whole expected reply: the status number, a space, then the body.
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string answer;
    };

    // Sends the requests in order through one router, and what they write stays for the ones
    // after. The order of a table therefore matters: a command has to be created before the row
    // that updates it.
    void expect_answers(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            net::Request request = testing::page_request(c.method, c.target, c.body, testing::kJsonType);
            const net::Response response = router.dispatch(request);
            // The whole body is compared, so a change in wording, member order or column number
            // fails the case.
            const std::string got = std::to_string(response.status) + " " + response.body;
            // Names the request on failure, since every row of a table fails at this same line.
            EXPECT_EQ(got, c.answer) << c.method << " " << c.target << " " << c.body;
        }
    }

    quorvane::testing::TempDir dir;
    // Needs dir to be built first, so the two must stay in this order. The project folder shop
    // lies inside this home.
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path root;
    std::shared_ptr<AppState> state;
    // Declared after state, so it is destroyed before the state it was built from.
    net::Router router;
};

// Fields are checked in their declared order, not in the order of the text: {"name":5} is refused
// for the missing scope, not for the number. The scope is read as a string and then matched, so a
// wrong type names the field and its place, while an unknown word such as "User" gives neither.
// That word is refused before later fields are looked at, which is why {"scope":"nope"} says
// nothing about a missing name. Both description and body are required here, and null does not
// replace them.
TEST_F(RecordRoutes, CommandBodiesAreReadMemberByMemberInTheirOrder) {
    // Bodies may also be arrays, read by position as scope, name, description, body. A short array
    // is a 422 placed at its closing bracket, column 16 for three elements. A long one is a 400,
    // since the text goes on where it should have ended: the fifth element starts at column 21.
    // The workspace row is read without complaint and fails later, at writing, hence its 500. The
    // update rows rely on the first row having created deploy, and their arrays hold just
    // description and body, the name being in the path.
    expect_answers({
        {"POST", "/api/commands", R"({"scope":"user","name":"deploy","description":"d","body":"b"})",
         "201 {\"ok\":true}"},
        {"POST", "/api/commands", R"(["workspace","ship","d","b"])",
         "500 {\"code\":\"INTERNAL_ERROR\",\"error\":\"Command write error: Cannot resolve workspace command path: no active project\"}"},
        {"POST", "/api/commands", R"({"name":5})",
         "422 Failed to deserialize the JSON body into the target type: missing field `scope` at line 1 column 10"},
        {"POST", "/api/commands", R"({"scope":"User","name":"x","description":"d","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: unknown variant `User`, expected `user` or `workspace`"},
        {"POST", "/api/commands", R"({"scope":"nope"})",
         "422 Failed to deserialize the JSON body into the target type: unknown variant `nope`, expected `user` or `workspace`"},
        {"POST", "/api/commands", R"({"scope":1,"name":"x","description":"d","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: scope: invalid type: integer `1`, expected a string at line 1 column 10"},
        {"POST", "/api/commands", R"({"scope":null,"name":"x","description":"d","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: scope: invalid type: null, expected a string at line 1 column 13"},
        {"POST", "/api/commands", R"({"scope":"user","description":"d","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 45"},
        {"POST", "/api/commands", R"({"scope":"user","name":"x","description":null,"body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: description: invalid type: null, expected a string at line 1 column 45"},
        {"POST", "/api/commands", R"({"scope":"user","name":"x","description":"d","body":5})",
         "422 Failed to deserialize the JSON body into the target type: body: invalid type: integer `5`, expected a string at line 1 column 53"},
        {"POST", "/api/commands", R"({"scope":"user","name":"x","name":"y","description":"d","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `name` at line 1 column 33"},
        {"POST", "/api/commands", R"(["user","x","d"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 3, expected struct CreateBody with 4 elements at line 1 column 16"},
        {"POST", "/api/commands", R"(["bad","x","d","b"])",
         "422 Failed to deserialize the JSON body into the target type: unknown variant `bad`, expected `user` or `workspace`"},
        {"POST", "/api/commands", R"(["user","x","d","b","e"])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 21"},
        {"POST", "/api/commands", R"("user")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"user\", expected struct CreateBody at line 1 column 6"},
        {"PUT", "/api/commands/user/deploy", R"({"description":"d2","body":"b2"})", "200 {\"ok\":true}"},
        {"PUT", "/api/commands/user/deploy", R"(["d3","b3"])", "200 {\"ok\":true}"},
        {"PUT", "/api/commands/user/deploy", R"({"body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `description` at line 1 column 12"},
        {"PUT", "/api/commands/user/deploy", R"({"description":1,"body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: description: invalid type: integer `1`, expected a string at line 1 column 16"},
        {"PUT", "/api/commands/user/deploy", R"({"description":"d","body":null})",
         "422 Failed to deserialize the JSON body into the target type: body: invalid type: null, expected a string at line 1 column 30"},
        {"PUT", "/api/commands/user/deploy", R"(["d"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct UpdateBody with 2 elements at line 1 column 5"},
        {"PUT", "/api/commands/user/deploy", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct UpdateBody with 2 elements at line 1 column 2"},
        {"PUT", "/api/commands/user/deploy", R"(7)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `7`, expected struct UpdateBody at line 1 column 1"},
    });
}

// No project is active in this test, and that shows the order of the checks: a body that reads
// well gets the 400 about the project, while a malformed one gets its reading error first. The "No
// active project" rows are thus the accepted bodies. They show that description may be missing or
// null, in objects and in arrays, though a number is still refused. The other fields are required
// and checked in declared order, so {"body":5} is refused for its missing name.
TEST_F(RecordRoutes, InstructionBodiesAreReadMemberByMemberInTheirOrder) {
    // Unlike the scope of a command, an unknown type word is reported with its field name and
    // place. Inside an array the path is the index from zero: in ["x","d",[],"auto"] the fault is
    // [2], placed at column 9, just before the inner bracket. An update takes description, body
    // and type, with the name coming from the path, so its arrays have three elements and a fourth
    // is trailing text, found at column 17.
    expect_answers({
        {"POST", "/api/instructions", R"({"name":"n1","body":"b","type":"auto"})",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"No active project\"}"},
        {"POST", "/api/instructions", R"({"name":"n2","description":null,"body":"b","type":"manual"})",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"No active project\"}"},
        {"POST", "/api/instructions", R"(["n3","d","b","auto"])",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"No active project\"}"},
        {"POST", "/api/instructions", R"(["n4",null,"b","manual"])",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"No active project\"}"},
        {"POST", "/api/instructions", R"({"body":5})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 10"},
        {"POST", "/api/instructions", R"({"name":"x","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `type` at line 1 column 23"},
        {"POST", "/api/instructions", R"({"name":"x","description":5,"body":"b","type":"auto"})",
         "422 Failed to deserialize the JSON body into the target type: description: invalid type: integer `5`, expected a string at line 1 column 27"},
        {"POST", "/api/instructions", R"({"name":"x","description":"d","type":"auto"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `body` at line 1 column 44"},
        {"POST", "/api/instructions", R"({"name":"x","body":"b","type":"Auto"})",
         "422 Failed to deserialize the JSON body into the target type: type: unknown variant `Auto`, expected `auto` or `manual` at line 1 column 36"},
        {"POST", "/api/instructions", R"({"name":"x","body":"b","type":1})",
         "422 Failed to deserialize the JSON body into the target type: type: invalid type: integer `1`, expected enum InstructionType at line 1 column 31"},
        {"POST", "/api/instructions", R"({"name":"x","body":"b","type":null})",
         "422 Failed to deserialize the JSON body into the target type: type: invalid type: null, expected enum InstructionType at line 1 column 34"},
        {"POST", "/api/instructions", R"({"name":"x","body":"b","body":"c","type":"auto"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `body` at line 1 column 29"},
        {"POST", "/api/instructions", R"(["x","d","b"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 3, expected struct CreateBody with 4 elements at line 1 column 13"},
        {"POST", "/api/instructions", R"(["x","d",[],"auto"])",
         "422 Failed to deserialize the JSON body into the target type: [2]: invalid type: sequence, expected a string at line 1 column 9"},
        {"POST", "/api/instructions", R"({"name":[],"body":"b","type":"auto"})",
         "422 Failed to deserialize the JSON body into the target type: name: invalid type: sequence, expected a string at line 1 column 8"},
        {"POST", "/api/instructions", R"(false)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: boolean `false`, expected struct CreateBody at line 1 column 5"},
        {"PUT", "/api/instructions/n1", R"({"body":"x","type":"manual"})",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"No active project\"}"},
        {"PUT", "/api/instructions/n1", R"(["d","b","auto"])",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"No active project\"}"},
        {"PUT", "/api/instructions/n1", R"({"description":"d"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `body` at line 1 column 19"},
        {"PUT", "/api/instructions/n1", R"({"description":"d","body":"b"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `type` at line 1 column 30"},
        {"PUT", "/api/instructions/n1", R"({"body":"b","type":"other"})",
         "422 Failed to deserialize the JSON body into the target type: type: unknown variant `other`, expected `auto` or `manual` at line 1 column 26"},
        {"PUT", "/api/instructions/n1", R"(["d"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct UpdateBody with 3 elements at line 1 column 5"},
        {"PUT", "/api/instructions/n1", R"(["d","b","auto","x"])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 17"},
        {"PUT", "/api/instructions/n1", R"("d")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"d\", expected struct UpdateBody at line 1 column 3"},
    });
}

// The listing writes each project instruction with its members in byte order.
TEST_F(RecordRoutes, TheListingWritesEachInstructionsMembersInByteOrder) {
    core::ProjectEntry entry;
    entry.path = root.string();
    entry.label = "shop";
    // Has to come before the requests: without an active project both posts would be answered with
    // 400, as in the test above.
    state->set_active_project(to_active_project(entry));
    // The tabs entry is posted first but listed after brief, so the listing goes by name and not
    // by time of creation. The null description comes back as an empty string. The global part is
    // present with an empty body even though nothing has written one in this home.
    expect_answers({
        {"POST", "/api/instructions",
         R"({"name":"tabs","description":"How \"we\" indent","body":"Use tabs.","type":"auto"})", "201 {\"ok\":true}"},
        {"POST", "/api/instructions", R"(["brief",null,"Be brief.","manual"])", "201 {\"ok\":true}"},
        {"GET", "/api/instructions/list", "",
         R"(200 {"global":{"body":""},"project":[{"body":"Be brief.","description":"","name":"brief","type":"manual"},)"
         R"({"body":"Use tabs.","description":"How \\\"we\\\" indent","name":"tabs","type":"auto"}]})"},
    });
}

}  // namespace
}  // namespace quorvane::server
