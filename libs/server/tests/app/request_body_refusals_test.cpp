// The request bodies of routes whose readers are field tables: each body's
// status and reply through the whole route stack, refusals word for word
// with their places. (Only bodies that are refused, or read without touching
// anything outside the test, are sent.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/diagnostics/diagnostics_routes.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/memory_ingest/routes.hpp"
#include "quorvane/server/memory_sleep/routes.hpp"
#include "quorvane/server/tools/tool_routes.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Runs JSON bodies through a freshly built router and compares status and reply as one string.
// SetUp sets the local token, lays out a project folder under a temporary directory, opens an
// in-memory store, builds the app state from them and the router from that state. answer() sends
// one POST through the router and flattens the response, and expect_answers() does so for a table
// of cases. googletest builds a new fixture for each test, so state is shared between the rows of
// one table but not between tests. A test that needs another method uses the router member
// directly.
class RequestBodies : public ::testing::Test {
protected:
    void SetUp() override {
        // The token is set through a free function and not kept in the fixture, so it is set
        // afresh before each test and must be in place before the first request is dispatched.
        set_local_token(LocalToken{testing::kTestToken, false});
        // canonical() throws on a path that does not exist, so it is applied to the existing
        // temporary directory and "proj" is appended afterwards. It also resolves symbolic links,
        // which matters where the temp directory is itself reached through one, as on macOS: root
        // then has the resolved form and compares equal to other resolved paths.
        root = fs::canonical(dir.path()) / "proj";
        // The folder has to exist before the state is built around it, so it is made here and not
        // left to the routes.
        fs::create_directories(root);
        auto store = core::Store::open_in_memory();
        // A fatal failure leaves SetUp at once and googletest then skips the test body, so the
        // dereference of store below is reached only with a value, and no test runs against an
        // empty state or a router without routes.
        ASSERT_TRUE(store);
        // The store is moved out of its result, so the local store must not be used after this
        // line. The projects file lies in the temporary directory beside "proj" and not inside it,
        // which keeps it out of the project tree and away from the projects of the person running
        // the tests. Although a root is given, the tool route answers "No active project" with
        // this state, and the ToolExecuteAndShellBound rows rely on that.
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(dir.path() / "projects.json")});
        // Comes last because the router is built from the finished state. The state stays in a
        // member for the whole test, so whatever the handlers hold of it outlives SetUp.
        router = build_router(*state);
    }

    // Returns the status, one space and the raw reply body, for example "200
    // {"delivered":false,"ok":true}", so one comparison covers both. The method is fixed to POST,
    // and the body is taken by value so that it can be moved into the request while the caller's
    // table row stays whole for the failure message.
    std::string answer(const std::string& target, std::string body) {
        // The JSON content type goes with the body, even when the body is not valid JSON, so what
        // the rows see is the reader's answer to the text itself.
        net::Request request = testing::page_request("POST", target, std::move(body), testing::kJsonType);
        // The request is handed straight to the router, so the reply is what the routes and
        // whatever the router puts around them produce together.
        const net::Response response = router.dispatch(request);
        // The body is appended untouched: JSON replies are compared as text, so key order and
        // spacing count, and {"ok":true,"delivered":false} would not match a row that has
        // "delivered" first.
        return std::to_string(response.status) + " " + response.body;
    }

    // One row: where to post, the text to post, and the exact reply in the form answer() gives. It
    // is an aggregate, so the tables can list rows as three braced strings, and the order of the
    // fields is the order of those strings.
    struct Case {
        std::string target;
        // Written in the tables as raw strings, so quotes need no escapes and the column numbers
        // in the replies can be counted straight off the literal, starting at 1.
        std::string body;
        // Has the same name as the fixture's method but is the expected text. It must hold the
        // whole reply, as nothing is matched by prefix.
        std::string answer;
    };

    // Rows run in order against one router and one state, so a row that changed the state would be
    // seen by the rows after it. That is why the tables hold refusals, or accepted bodies that
    // have nothing to act on, such as an empty path list.
    void expect_answers(const std::vector<Case>& cases) {
        // EXPECT_EQ, unlike ASSERT_EQ, goes on after a mismatch, so one run shows every differing
        // row. The target and body are streamed because the line number is the same for each row
        // and would not tell which one failed.
        for (const auto& c : cases) EXPECT_EQ(answer(c.target, c.body), c.answer) << c.target << " " << c.body;
    }

    // Declared first and so destroyed last: members go in reverse order, which means the router
    // and then the fixture's hold on the state are gone before the directory object that their
    // paths point into.
    quorvane::testing::TempDir dir;
    fs::path root;
    // Shared ownership lets the state live on if something built from it still holds a pointer;
    // the fixture's own pointer keeps it alive until the router member is gone.
    std::shared_ptr<AppState> state;
    // Default-constructed and without routes until SetUp assigns the built one.
    net::Router router;
};

// Covers three routes that answer a waiting runner. Nothing in the test listens on channel "c", so
// a body that is read gives 200 with "delivered":false, which makes acceptance visible without
// side effects. Fields may come as an object or as a list in field order. Optional fields can be
// left out or null in an object, but the list form wants every position: ["c","k","o"] is refused
// with length 3 of 5, while ["c","k","o",false,null] is read.
TEST_F(RequestBodies, RunnerAnswers) {
    // The columns follow a rule. A scalar of the wrong type is placed at its last character: in
    // {"channel":"c","request_id":5,... the 5 is character 29. A missing field is placed at the
    // closing brace, so a 31-character body gives column 31, and a short list at its closing
    // bracket, so ["c"] gives 5. On these routes a body that is neither object nor list gets no
    // place at all. "images" takes any JSON here: both a list of objects and a bare 7 are read.
    expect_answers({
        {"/api/claude/permission", R"({"channel":"c","request_id":"r","allow":true})",
         "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/permission", R"(["c","r",false])", "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/permission", R"({"request_id":"r","allow":true})",
         "422 Failed to deserialize the JSON body into the target type: missing field `channel` at line 1 column 31"},
        {"/api/claude/permission", R"({"channel":"c","request_id":5,"allow":true})",
         "422 Failed to deserialize the JSON body into the target type: request_id: invalid type: integer `5`, expected a string at line 1 column 29"},
        {"/api/claude/permission", R"({"channel":"c","request_id":"r","allow":null})",
         "422 Failed to deserialize the JSON body into the target type: allow: invalid type: null, expected a boolean at line 1 column 44"},
        {"/api/claude/permission", R"({"channel":"c","request_id":"r"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `allow` at line 1 column 32"},
        {"/api/claude/permission", R"(["c"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct PermissionAnswer with 3 elements at line 1 column 5"},
        {"/api/claude/permission", R"("c")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"c\", expected struct PermissionAnswer"},
        {"/api/claude/tool-result", R"({"channel":"c","call_id":"k"})", "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/tool-result", R"({"channel":"c","call_id":"k","output":null,"is_error":null,"images":null})",
         "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/tool-result", R"({"channel":"c","call_id":"k","output":"o","is_error":true,"images":[{"a":1}]})",
         "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/tool-result", R"({"channel":"c"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `call_id` at line 1 column 15"},
        {"/api/claude/tool-result", R"({"channel":"c","call_id":"k","output":1})",
         "422 Failed to deserialize the JSON body into the target type: output: invalid type: integer `1`, expected a string at line 1 column 39"},
        {"/api/claude/tool-result", R"({"channel":"c","call_id":"k","is_error":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: is_error: invalid type: string \"yes\", expected a boolean at line 1 column 45"},
        {"/api/claude/tool-result", R"(["c","k","o"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 3, expected struct ToolResultAnswer with 5 elements at line 1 column 13"},
        {"/api/claude/tool-result", R"(["c","k","o",false,null])", "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/steer", R"({"channel":"c","steer_id":"s","prompt":"p"})",
         "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/steer", R"({"channel":"c","steer_id":"s","prompt":"p","images":7})",
         "200 {\"delivered\":false,\"ok\":true}"},
        {"/api/claude/steer", R"({"channel":"c","steer_id":"s"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `prompt` at line 1 column 30"},
        {"/api/claude/steer", R"({"channel":"c","steer_id":null,"prompt":"p"})",
         "422 Failed to deserialize the JSON body into the target type: steer_id: invalid type: null, expected a string at line 1 column 30"},
        {"/api/claude/steer", R"(["c","s"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 2, expected struct SteerRequest with 4 elements at line 1 column 9"},
        {"/api/claude/steer", R"(7)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `7`, expected struct SteerRequest"},
    });
}

// Sets a route whose only field has a default beside one whose only field is required. For
// "synced", {} and [] both read as no paths and give "synced":0, yet an explicit null is refused:
// the default stands in for an absent field, not for null. For "enabled", {} is a missing field
// and [] a length of 0 where 1 is needed. The accepted "synced" rows list no paths, so there is
// nothing for the route to act on.
TEST_F(RequestBodies, RunnerSyncedAndProviderSwitch) {
    // A fault inside a list is named by field and index, counted from 0: in {"paths":["a",2]} the
    // 2 is paths[1], at column 15. In the list form [[]] the outer brackets are the body and the
    // inner ones the paths. The two routes also differ on a bare scalar: "synced" names the type
    // it got and the struct it wanted, while "enabled" reports its field as missing, and neither
    // gives a place.
    expect_answers({
        {"/api/claude/synced", R"({})", "200 {\"ok\":true,\"synced\":0}"},
        {"/api/claude/synced", R"({"paths":[]})", "200 {\"ok\":true,\"synced\":0}"},
        {"/api/claude/synced", R"({"paths":null})",
         "422 Failed to deserialize the JSON body into the target type: paths: invalid type: null, expected a sequence at line 1 column 13"},
        {"/api/claude/synced", R"({"paths":"a"})",
         "422 Failed to deserialize the JSON body into the target type: paths: invalid type: string \"a\", expected a sequence at line 1 column 12"},
        {"/api/claude/synced", R"({"paths":["a",2]})",
         "422 Failed to deserialize the JSON body into the target type: paths[1]: invalid type: integer `2`, expected a string at line 1 column 15"},
        {"/api/claude/synced", R"([[]])", "200 {\"ok\":true,\"synced\":0}"},
        {"/api/claude/synced", R"([])", "200 {\"ok\":true,\"synced\":0}"},
        {"/api/claude/synced", R"(true)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, expected struct SyncedRequest"},
        {"/api/claude/providers/enabled", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `enabled` at line 1 column 2"},
        {"/api/claude/providers/enabled", R"({"enabled":null})",
         "422 Failed to deserialize the JSON body into the target type: enabled: invalid type: null, expected a boolean at line 1 column 15"},
        {"/api/claude/providers/enabled", R"({"enabled":"on"})",
         "422 Failed to deserialize the JSON body into the target type: enabled: invalid type: string \"on\", expected a boolean at line 1 column 15"},
        {"/api/claude/providers/enabled", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct EnabledBody with 1 element at line 1 column 2"},
        {"/api/claude/providers/enabled", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: missing field `enabled`"},
    });
}

// Sends only bodies with a wrong type in them, because one that is read would go on to make a
// checkpoint. "label" is refused when null, so a client must leave it out or send a string. In the
// list form a null in third position is passed over and the fault is found in the fourth:
// ["l","k",null,7] is refused at [3], column 15.
TEST_F(RequestBodies, CheckpointCreate) {
    // An opening bracket is placed differently from a scalar: the column is that of the character
    // before it. In {"kind":[]} the bracket is character 9 and the reply says 8, the colon. Faults
    // in the list form carry the index instead of the field name, so [1] gives "[0]" where
    // {"label":1} gives "label".
    expect_answers({
        {"/api/checkpoints", R"({"label":1})",
         "422 Failed to deserialize the JSON body into the target type: label: invalid type: integer `1`, expected a string at line 1 column 10"},
        {"/api/checkpoints", R"({"label":null})",
         "422 Failed to deserialize the JSON body into the target type: label: invalid type: null, expected a string at line 1 column 13"},
        {"/api/checkpoints", R"({"kind":[]})",
         "422 Failed to deserialize the JSON body into the target type: kind: invalid type: sequence, expected a string at line 1 column 8"},
        {"/api/checkpoints", R"({"label":"l","conversation_id":3})",
         "422 Failed to deserialize the JSON body into the target type: conversation_id: invalid type: integer `3`, expected a string at line 1 column 32"},
        {"/api/checkpoints", R"({"turn_id":false})",
         "422 Failed to deserialize the JSON body into the target type: turn_id: invalid type: boolean `false`, expected a string at line 1 column 16"},
        {"/api/checkpoints", R"([1])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"/api/checkpoints", R"(["l","k",null,7])",
         "422 Failed to deserialize the JSON body into the target type: [3]: invalid type: integer `7`, expected a string at line 1 column 15"},
        {"/api/checkpoints", R"("l")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"l\", expected struct CreateBody"},
    });
}

// These two bodies are read from objects only. [true] would fit a one-field struct on other routes
// but is refused here as a sequence, and so is [] for apply. Refusals of the body as a whole carry
// no place, whereas those of a field do. A repeated key is refused whatever its values are:
// "allowDelete" sent twice as true is still a duplicate.
TEST_F(RequestBodies, ProjectApiSwitchAndApply) {
    // A duplicate is placed at the closing quote of the second key, before its value: in
    // {"on":true,"on":false} the first pair ends at 10, the comma is 11 and the second "on" covers
    // 12 to 15, hence column 15.
    expect_answers({
        {"/api/project-api/switch", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `on` at line 1 column 2"},
        {"/api/project-api/switch", R"({"on":null})",
         "422 Failed to deserialize the JSON body into the target type: on: invalid type: null, expected a boolean at line 1 column 10"},
        {"/api/project-api/switch", R"({"on":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: on: invalid type: string \"yes\", expected a boolean at line 1 column 11"},
        {"/api/project-api/switch", R"({"on":true,"on":false})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `on` at line 1 column 15"},
        {"/api/project-api/switch", R"([true])",
         "422 Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct SwitchBody"},
        {"/api/project-api/switch", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected struct SwitchBody"},
        {"/api/project-api/apply", R"({"allowDelete":1})",
         "422 Failed to deserialize the JSON body into the target type: allowDelete: invalid type: integer `1`, expected a boolean at line 1 column 16"},
        {"/api/project-api/apply", R"({"allowDelete":true,"allowDelete":true})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `allowDelete` at line 1 column 33"},
        {"/api/project-api/apply", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct ApplyBody"},
        {"/api/project-api/apply", R"(null)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected struct ApplyBody"},
    });
}

// "paths" is required and must be a list of strings; null, an object and a list with one wrong
// element are each refused. Unlike the "synced" route, which also takes a "paths" list, {} and []
// are not read as an empty list here, so the two readers must not be merged without keeping that
// difference.
TEST_F(RequestBodies, GraphDirectories) {
    // In the list form the place is built from two indices: [["a",1]] is the body's element 0 and
    // that list's element 1, so the reply says [0][1] at column 7. With an object inside, as in
    // {"paths":["a",{}]}, the column is again the one before the opening brace, 14.
    expect_answers({
        {"/api/graph/directories", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `paths` at line 1 column 2"},
        {"/api/graph/directories", R"({"paths":null})",
         "422 Failed to deserialize the JSON body into the target type: paths: invalid type: null, expected a sequence at line 1 column 13"},
        {"/api/graph/directories", R"({"paths":{}})",
         "422 Failed to deserialize the JSON body into the target type: paths: invalid type: map, expected a sequence at line 1 column 9"},
        {"/api/graph/directories", R"({"paths":["a",{}]})",
         "422 Failed to deserialize the JSON body into the target type: paths[1]: invalid type: map, expected a string at line 1 column 14"},
        {"/api/graph/directories", R"([["a",1]])",
         "422 Failed to deserialize the JSON body into the target type: [0][1]: invalid type: integer `1`, expected a string at line 1 column 7"},
        {"/api/graph/directories", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct DirectoriesRequest with 1 element at line 1 column 2"},
        {"/api/graph/directories", R"("a")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"a\", expected struct DirectoriesRequest"},
    });
}

// Only refusals: a body that is read asks the runner.
TEST_F(RequestBodies, ContextUsageRefusals) {
    // Each row has exactly one fault, so the reply shows which fields take null: "model" and
    // "thinking" are null in rows that are refused for a later field, and so were read without
    // complaint. In [null,null,3] the first two positions pass likewise and only [2] is refused,
    // at column 12. A number with a fraction is named "floating point" and not "integer", as 1.5
    // for "instructions" shows. The struct name in the last row is part of the reply text, so
    // changing the name the reader reports changes the reply.
    expect_answers({
        {"/api/claude/context-usage", R"({"provider":1})",
         "422 Failed to deserialize the JSON body into the target type: provider: invalid type: integer `1`, expected a string at line 1 column 13"},
        {"/api/claude/context-usage", R"({"resume":[]})",
         "422 Failed to deserialize the JSON body into the target type: resume: invalid type: sequence, expected a string at line 1 column 10"},
        {"/api/claude/context-usage", R"({"cwd":{}})",
         "422 Failed to deserialize the JSON body into the target type: cwd: invalid type: map, expected a string at line 1 column 7"},
        {"/api/claude/context-usage", R"({"model":null,"effort":2})",
         "422 Failed to deserialize the JSON body into the target type: effort: invalid type: integer `2`, expected a string at line 1 column 24"},
        {"/api/claude/context-usage", R"({"thinking":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: thinking: invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        {"/api/claude/context-usage", R"({"thinking":null,"system_prompt":false})",
         "422 Failed to deserialize the JSON body into the target type: system_prompt: invalid type: boolean `false`, expected a string at line 1 column 38"},
        {"/api/claude/context-usage", R"({"instructions":1.5})",
         "422 Failed to deserialize the JSON body into the target type: instructions: invalid type: floating point `1.5`, expected a string at line 1 column 19"},
        {"/api/claude/context-usage", R"({"detail":true})",
         "422 Failed to deserialize the JSON body into the target type: detail: invalid type: boolean `true`, expected a string at line 1 column 14"},
        {"/api/claude/context-usage", R"({"provider":"a","provider":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `provider` at line 1 column 26"},
        {"/api/claude/context-usage", R"([null,null,3])",
         "422 Failed to deserialize the JSON body into the target type: [2]: invalid type: integer `3`, expected a string at line 1 column 12"},
        {"/api/claude/context-usage", R"(5)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected struct ContextUsageRequest"},
    });
}

// A 404 about the active project is the sign of an accepted body here: the reader was satisfied
// and the route stopped before looking at the tool, as the rows name tools the test never defines.
// "args" must be present but may be null, so {"tool_name":"x"} is refused and
// {"tool_name":"x","args":null} gets as far as the 404. The shell route only reports on the
// command it is given, in object or list form, so its accepted rows can be compared in full.
TEST_F(RequestBodies, ToolExecuteAndShellBound) {
    // ExecuteToolRequest has six positions in list form, and the trailing optional ones must be
    // written out as null: ["x"] is refused with length 1 of 6. On both routes a body of the wrong
    // type does get a place, the last character of the text, so "x" gives column 3 and 5 gives
    // column 1; the runner routes leave it out. "args" takes any JSON value, so the row with two
    // of them is refused for the repeated key at column 32, not for the number 1.
    expect_answers({
        {"/api/tools/execute", R"({"tool_name":"no_such_tool","args":{}})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"No active project \xE2\x80\x94 open a project before running tools\"}"},
        {"/api/tools/execute", R"(["no_such_tool",{},null,null,null,null])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"No active project \xE2\x80\x94 open a project before running tools\"}"},
        {"/api/tools/execute", R"({"tool_name":"x"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `args` at line 1 column 17"},
        {"/api/tools/execute", R"({"args":{}})",
         "422 Failed to deserialize the JSON body into the target type: missing field `tool_name` at line 1 column 11"},
        {"/api/tools/execute", R"({"tool_name":1,"args":{}})",
         "422 Failed to deserialize the JSON body into the target type: tool_name: invalid type: integer `1`, expected a string at line 1 column 14"},
        {"/api/tools/execute", R"({"tool_name":"x","args":null})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"No active project \xE2\x80\x94 open a project before running tools\"}"},
        {"/api/tools/execute", R"({"tool_name":"x","args":{},"conversation_id":2})",
         "422 Failed to deserialize the JSON body into the target type: conversation_id: invalid type: integer `2`, expected a string at line 1 column 46"},
        {"/api/tools/execute", R"({"tool_name":"x","args":{},"agent_id":[]})",
         "422 Failed to deserialize the JSON body into the target type: agent_id: invalid type: sequence, expected a string at line 1 column 38"},
        {"/api/tools/execute", R"({"tool_name":"x","args":{},"place":{}})",
         "422 Failed to deserialize the JSON body into the target type: place: invalid type: map, expected a string at line 1 column 35"},
        {"/api/tools/execute", R"({"tool_name":"x","args":{},"folder":true})",
         "422 Failed to deserialize the JSON body into the target type: folder: invalid type: boolean `true`, expected a string at line 1 column 40"},
        {"/api/tools/execute", R"({"tool_name":"x","args":1,"args":2})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `args` at line 1 column 32"},
        {"/api/tools/execute", R"(["x"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct ExecuteToolRequest with 6 elements at line 1 column 5"},
        {"/api/tools/execute", R"("x")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"x\", expected struct ExecuteToolRequest at line 1 column 3"},
        {"/api/shell/bound", R"({"command":"ls"})", "200 {\"command\":\"ls\",\"detached\":false}"},
        {"/api/shell/bound", R"(["ls"])", "200 {\"command\":\"ls\",\"detached\":false}"},
        {"/api/shell/bound", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `command` at line 1 column 2"},
        {"/api/shell/bound", R"({"command":null})",
         "422 Failed to deserialize the JSON body into the target type: command: invalid type: null, expected a string at line 1 column 15"},
        {"/api/shell/bound", R"({"command":5})",
         "422 Failed to deserialize the JSON body into the target type: command: invalid type: integer `5`, expected a string at line 1 column 12"},
        {"/api/shell/bound", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct ShellBoundRequest with 1 element at line 1 column 2"},
        {"/api/shell/bound", R"(5)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected struct ShellBoundRequest at line 1 column 1"},
    });
}

// Bodies of other methods than POST.
TEST_F(RequestBodies, ThreeDFolderAndRenameBodies) {
    // Adds the method to the fixture's row, since answer() sends POST whatever the target, and the
    // same path here takes a different body for POST than for PATCH.
    struct MethodCase {
        std::string method;
        std::string target;
        std::string body;
        std::string answer;
    };
    // On the folder path, POST wants one "path" while PATCH wants "from" and "to", so {} style
    // faults name different fields depending on the method. Either of the two can be the missing
    // one: {"to":"b"} lacks "from" and is placed at its closing brace, column 10. The asset path
    // ends in an id, "x", that the test never creates; the replies are still 422, so the body is
    // judged before the asset is looked for. All rows are refusals, as a body that is read would
    // go on to make or rename something.
    const std::vector<MethodCase> cases = {
        {"POST", "/api/three-d/asset-folders/model", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 2"},
        {"POST", "/api/three-d/asset-folders/model", R"({"path":null})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: null, expected a string at line 1 column 12"},
        {"POST", "/api/three-d/asset-folders/model", R"({"path":1})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"POST", "/api/three-d/asset-folders/model", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct FolderAt with 1 element at line 1 column 2"},
        {"POST", "/api/three-d/asset-folders/model", R"("a")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"a\", expected struct FolderAt at line 1 column 3"},
        {"PATCH", "/api/three-d/asset-folders/model", R"({"from":"a"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `to` at line 1 column 12"},
        {"PATCH", "/api/three-d/asset-folders/model", R"({"to":"b"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `from` at line 1 column 10"},
        {"PATCH", "/api/three-d/asset-folders/model", R"({"from":1,"to":"b"})",
         "422 Failed to deserialize the JSON body into the target type: from: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"PATCH", "/api/three-d/asset-folders/model", R"({"from":"a","to":[]})",
         "422 Failed to deserialize the JSON body into the target type: to: invalid type: sequence, expected a string at line 1 column 17"},
        {"PATCH", "/api/three-d/asset-folders/model", R"(["a"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct FolderMove with 2 elements at line 1 column 5"},
        {"PATCH", "/api/three-d/asset-folders/model", R"(null)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected struct FolderMove at line 1 column 4"},
        {"PATCH", "/api/three-d/assets/model/x", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 2"},
        {"PATCH", "/api/three-d/assets/model/x", R"({"name":false})",
         "422 Failed to deserialize the JSON body into the target type: name: invalid type: boolean `false`, expected a string at line 1 column 13"},
        {"PATCH", "/api/three-d/assets/model/x", R"({"name":"a","name":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `name` at line 1 column 18"},
        {"PATCH", "/api/three-d/assets/model/x", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct Rename with 1 element at line 1 column 2"},
        {"PATCH", "/api/three-d/assets/model/x", R"(2)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `2`, expected struct Rename at line 1 column 1"},
    };
    // Does by hand what expect_answers() and answer() do together, with the method taken from the
    // row. As there, one router serves all rows and a mismatch does not stop the loop.
    for (const auto& c : cases) {
        // The row is const, so the body reaches the request as a copy and can still be printed
        // below.
        net::Request request = testing::page_request(c.method, c.target, c.body, testing::kJsonType);
        const net::Response response = router.dispatch(request);
        // The method is streamed too, because two rows can share target and body text and differ
        // only in the method.
        EXPECT_EQ(std::to_string(response.status) + " " + response.body, c.answer)
            << c.method << " " << c.target << " " << c.body;
    }
}

// Only refusals: a body that is read stamps or starts work.
TEST_F(RequestBodies, MemorySleepAndIngestRefusals) {
    // Both readers name the first required field that is absent: {} gives "conversation_id", and
    // once that is there, "message_ids". The optional fields are never reported as missing, but
    // are still checked when present, so "project":1 is refused even with everything else in
    // order. Bodies of other shapes are also answered as a missing field: ["p"] fills the first
    // position and then lacks "conversation_id" at its closing bracket, column 5, while a bare 3
    // gives the same message without a place. For u64, -1 is an invalid value, being an integer
    // out of range, and "5" an invalid type.
    expect_answers({
        {"/api/memory-sleep/stamp", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `conversation_id` at line 1 column 2"},
        {"/api/memory-sleep/stamp", R"({"conversation_id":"c"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `message_ids` at line 1 column 23"},
        {"/api/memory-sleep/stamp", R"({"conversation_id":"c","message_ids":null})",
         "422 Failed to deserialize the JSON body into the target type: message_ids: invalid type: null, expected a sequence at line 1 column 41"},
        {"/api/memory-sleep/stamp", R"({"conversation_id":"c","message_ids":"m"})",
         "422 Failed to deserialize the JSON body into the target type: message_ids: invalid type: string \"m\", expected a sequence at line 1 column 40"},
        {"/api/memory-sleep/stamp", R"({"conversation_id":"c","message_ids":["m",3]})",
         "422 Failed to deserialize the JSON body into the target type: message_ids[1]: invalid type: integer `3`, expected a string at line 1 column 43"},
        {"/api/memory-sleep/stamp", R"({"project":1,"conversation_id":"c","message_ids":[]})",
         "422 Failed to deserialize the JSON body into the target type: project: invalid type: integer `1`, expected a string at line 1 column 12"},
        {"/api/memory-sleep/stamp", R"({"place":[],"conversation_id":"c","message_ids":[]})",
         "422 Failed to deserialize the JSON body into the target type: place: invalid type: sequence, expected a string at line 1 column 9"},
        {"/api/memory-sleep/stamp", R"({"conversation_id":null,"message_ids":[]})",
         "422 Failed to deserialize the JSON body into the target type: conversation_id: invalid type: null, expected a string at line 1 column 23"},
        {"/api/memory-sleep/stamp", R"({"conversation_id":"a","conversation_id":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `conversation_id` at line 1 column 40"},
        {"/api/memory-sleep/stamp", R"(["p"])",
         "422 Failed to deserialize the JSON body into the target type: missing field `conversation_id` at line 1 column 5"},
        {"/api/memory-sleep/stamp", R"(3)",
         "422 Failed to deserialize the JSON body into the target type: missing field `conversation_id`"},
        {"/api/memory-ingest/jobs", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `project_id` at line 1 column 2"},
        {"/api/memory-ingest/jobs", R"({"project_id":"p"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `label` at line 1 column 18"},
        {"/api/memory-ingest/jobs", R"({"project_id":"p","label":null})",
         "422 Failed to deserialize the JSON body into the target type: label: invalid type: null, expected a string at line 1 column 30"},
        {"/api/memory-ingest/jobs", R"({"project":2,"project_id":"p","label":"l"})",
         "422 Failed to deserialize the JSON body into the target type: project: invalid type: integer `2`, expected a string at line 1 column 12"},
        {"/api/memory-ingest/jobs", R"({"project_id":"p","label":"l","delay_seconds":-1})",
         "422 Failed to deserialize the JSON body into the target type: delay_seconds: invalid value: integer `-1`, expected u64 at line 1 column 48"},
        {"/api/memory-ingest/jobs", R"({"project_id":"p","label":"l","delay_seconds":"5"})",
         "422 Failed to deserialize the JSON body into the target type: delay_seconds: invalid type: string \"5\", expected u64 at line 1 column 49"},
        {"/api/memory-ingest/jobs", R"({"project_id":"p","label":"l","order":5})",
         "422 Failed to deserialize the JSON body into the target type: order: invalid type: integer `5`, expected a string at line 1 column 39"},
        {"/api/memory-ingest/jobs", R"({"label":"a","label":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `label` at line 1 column 20"},
        {"/api/memory-ingest/jobs", R"([])",
         "422 Failed to deserialize the JSON body into the target type: missing field `project_id` at line 1 column 2"},
        {"/api/memory-ingest/jobs", R"("p")",
         "422 Failed to deserialize the JSON body into the target type: missing field `project_id`"},
    });
}

// Sends refusals only, since a report that is read would be recorded. The optional flag "error" of
// the first route may be left out, and then reads as true, but null is refused;
// AcceptedBodiesReadAsGiven below holds the other half of that rule. The list form is strict about
// its length: [] is refused for all the required content, even though StudioErrorReport has a
// default for its second field.
TEST_F(RequestBodies, DiagnosticsRefusals) {
    // A repeated key is refused even when both values are fine and equal: {"lines":[],"lines":[]}
    // gives column 19, the end of the second key. For "lines" an empty list is a valid value but
    // an absent one is not, so {} and [] are refused here while the list form [[]] reads as no
    // lines.
    expect_answers({
        {"/api/diagnostics/studio-error", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `message` at line 1 column 2"},
        {"/api/diagnostics/studio-error", R"({"message":1})",
         "422 Failed to deserialize the JSON body into the target type: message: invalid type: integer `1`, expected a string at line 1 column 12"},
        {"/api/diagnostics/studio-error", R"({"message":"m","error":null})",
         "422 Failed to deserialize the JSON body into the target type: error: invalid type: null, expected a boolean at line 1 column 27"},
        {"/api/diagnostics/studio-error", R"({"message":"m","error":"x"})",
         "422 Failed to deserialize the JSON body into the target type: error: invalid type: string \"x\", expected a boolean at line 1 column 26"},
        {"/api/diagnostics/studio-error", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct StudioError with 2 elements at line 1 column 2"},
        {"/api/diagnostics/studio-error", R"(true)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, expected struct StudioError at line 1 column 4"},
        {"/api/diagnostics/page-load", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `message` at line 1 column 2"},
        {"/api/diagnostics/page-load", R"({"message":null})",
         "422 Failed to deserialize the JSON body into the target type: message: invalid type: null, expected a string at line 1 column 15"},
        {"/api/diagnostics/page-load", R"([1])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"/api/diagnostics/page-load", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected struct PageLoad at line 1 column 1"},
        {"/api/diagnostics/three-d", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `lines` at line 1 column 2"},
        {"/api/diagnostics/three-d", R"({"lines":null})",
         "422 Failed to deserialize the JSON body into the target type: lines: invalid type: null, expected a sequence at line 1 column 13"},
        {"/api/diagnostics/three-d", R"({"lines":"a"})",
         "422 Failed to deserialize the JSON body into the target type: lines: invalid type: string \"a\", expected a sequence at line 1 column 12"},
        {"/api/diagnostics/three-d", R"({"lines":["a",1]})",
         "422 Failed to deserialize the JSON body into the target type: lines[1]: invalid type: integer `1`, expected a string at line 1 column 15"},
        {"/api/diagnostics/three-d", R"([["a",{}]])",
         "422 Failed to deserialize the JSON body into the target type: [0][1]: invalid type: map, expected a string at line 1 column 6"},
        {"/api/diagnostics/three-d", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct ThreeDLines with 1 element at line 1 column 2"},
        {"/api/diagnostics/three-d", R"({"lines":[],"lines":[]})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `lines` at line 1 column 19"},
    });
}

// Gathers readers that differ in how they treat the same input, so a change to shared reading code
// shows up here first. For scripts, "dir" may be absent, since {} complains only about "script",
// but it may not be null, and the list form needs both positions. For imports, [] and 1 are both
// reported as a missing "dir", the first with a place and the second without. For browse,
// {"path":null} is refused as a null, not as a missing field, and is placed at the end of the
// null.
TEST_F(RequestBodies, McpBrowseScriptsImportAndBridgeRefusals) {
    // The type wanted is spelled out for each kind of field: "a map" for the MCP arguments, "a
    // sequence" for sessions, i64 for "tabId" and u64 for "timeoutMs". A signed field and an
    // unsigned one fail differently: 1.5 is an invalid type for i64, while -1 is an invalid value
    // for u64. The number in "invalid length" need not be the count of elements sent: ["k"] to the
    // bridge is answered with length 2 of 6, so copy that number from the reader's reply when
    // adding rows.
    expect_answers({
        {"/api/mcp/call", R"({"name":1})",
         "422 Failed to deserialize the JSON body into the target type: name: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"/api/mcp/call", R"({"server":[]})",
         "422 Failed to deserialize the JSON body into the target type: server: invalid type: sequence, expected a string at line 1 column 10"},
        {"/api/mcp/call", R"({"tool":false})",
         "422 Failed to deserialize the JSON body into the target type: tool: invalid type: boolean `false`, expected a string at line 1 column 13"},
        {"/api/mcp/call", R"({"arguments":[]})",
         "422 Failed to deserialize the JSON body into the target type: arguments: invalid type: sequence, expected a map at line 1 column 13"},
        {"/api/mcp/call", R"({"arguments":"a"})",
         "422 Failed to deserialize the JSON body into the target type: arguments: invalid type: string \"a\", expected a map at line 1 column 16"},
        {"/api/mcp/call", R"([null,null,null,1])",
         "422 Failed to deserialize the JSON body into the target type: [3]: invalid type: integer `1`, expected a map at line 1 column 17"},
        {"/api/mcp/call", R"([1])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"/api/mcp/call", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected struct CallBody at line 1 column 1"},
        {"/api/browse/open", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 2"},
        {"/api/browse/open", R"({"path":null})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: null, expected a string at line 1 column 12"},
        {"/api/browse/open", R"([2])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `2`, expected a string at line 1 column 2"},
        {"/api/browse/open", R"(2)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `2`, expected struct OpenPathRequest at line 1 column 1"},
        {"/api/browse/mkdir", R"({"parent":"a"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 14"},
        {"/api/browse/mkdir", R"({"name":"a"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `parent` at line 1 column 12"},
        {"/api/browse/mkdir", R"({"parent":1,"name":"a"})",
         "422 Failed to deserialize the JSON body into the target type: parent: invalid type: integer `1`, expected a string at line 1 column 11"},
        {"/api/browse/mkdir", R"(["a"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct MkdirRequest with 2 elements at line 1 column 5"},
        {"/api/browse/mkdir", R"(["a",3])",
         "422 Failed to deserialize the JSON body into the target type: [1]: invalid type: integer `3`, expected a string at line 1 column 6"},
        {"/api/scripts/start", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `script` at line 1 column 2"},
        {"/api/scripts/start", R"({"dir":null,"script":"s"})",
         "422 Failed to deserialize the JSON body into the target type: dir: invalid type: null, expected a string at line 1 column 11"},
        {"/api/scripts/start", R"({"dir":1,"script":"s"})",
         "422 Failed to deserialize the JSON body into the target type: dir: invalid type: integer `1`, expected a string at line 1 column 8"},
        {"/api/scripts/start", R"({"script":2})",
         "422 Failed to deserialize the JSON body into the target type: script: invalid type: integer `2`, expected a string at line 1 column 11"},
        {"/api/scripts/start", R"(["d"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct ScriptRef with 2 elements at line 1 column 5"},
        {"/api/scripts/start", R"("s")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"s\", expected struct ScriptRef at line 1 column 3"},
        {"/api/claude-import/jobs", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `dir` at line 1 column 2"},
        {"/api/claude-import/jobs", R"({"dir":1})",
         "422 Failed to deserialize the JSON body into the target type: dir: invalid type: integer `1`, expected a string at line 1 column 8"},
        {"/api/claude-import/jobs", R"({"dir":"d","project":2})",
         "422 Failed to deserialize the JSON body into the target type: project: invalid type: integer `2`, expected a string at line 1 column 22"},
        {"/api/claude-import/jobs", R"({"dir":"d","sessions":"s"})",
         "422 Failed to deserialize the JSON body into the target type: sessions: invalid type: string \"s\", expected a sequence at line 1 column 25"},
        {"/api/claude-import/jobs", R"({"dir":"d","sessions":["s",1]})",
         "422 Failed to deserialize the JSON body into the target type: sessions[1]: invalid type: integer `1`, expected a string at line 1 column 28"},
        {"/api/claude-import/jobs", R"({"dir":"a","dir":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `dir` at line 1 column 16"},
        {"/api/claude-import/jobs", R"([])",
         "422 Failed to deserialize the JSON body into the target type: missing field `dir` at line 1 column 2"},
        {"/api/claude-import/jobs", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: missing field `dir`"},
        {"/bridge/send", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `kind` at line 1 column 2"},
        {"/bridge/send", R"({"kind":1})",
         "422 Failed to deserialize the JSON body into the target type: kind: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"/bridge/send", R"({"kind":"k","target":2})",
         "422 Failed to deserialize the JSON body into the target type: target: invalid type: integer `2`, expected a string at line 1 column 22"},
        {"/bridge/send", R"({"kind":"k","tabId":"t"})",
         "422 Failed to deserialize the JSON body into the target type: tabId: invalid type: string \"t\", expected i64 at line 1 column 23"},
        {"/bridge/send", R"({"kind":"k","tabId":1.5})",
         "422 Failed to deserialize the JSON body into the target type: tabId: invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
        {"/bridge/send", R"({"kind":"k","clientId":[]})",
         "422 Failed to deserialize the JSON body into the target type: clientId: invalid type: sequence, expected a string at line 1 column 23"},
        {"/bridge/send", R"({"kind":"k","timeoutMs":-1})",
         "422 Failed to deserialize the JSON body into the target type: timeoutMs: invalid value: integer `-1`, expected u64 at line 1 column 26"},
        {"/bridge/send", R"({"kind":"k","kind":"j"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `kind` at line 1 column 18"},
        {"/bridge/send", R"(["k"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 2, expected struct SendBody with 6 elements at line 1 column 5"},
        {"/bridge/send", R"(1)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected struct SendBody at line 1 column 1"},
    });
}

// Covers the routes that change the project tree, so no row may be a body that is read. When two
// fields are absent, the one named is the first in the struct: {} for create gives "path", and
// {"path":"a"} then gives "type". The order of keys in the text does not matter for that, nor for
// duplicates: "type" comes first in one row and the second "path" is still what is refused, at
// column 32. Move, copy and rename all take "src", but only rename takes "name" in place of
// "destDir".
TEST_F(RequestBodies, FileOperationBodies) {
    // Tells the two refusal codes apart. 422 means valid JSON of the wrong shape, 400 text that
    // could not be read as the JSON wanted. A list that is too short is 422 at its closing
    // bracket: ["a"] gives column 5. One that is too long is 400, "trailing characters", at the
    // first character of the extra element: ["a","file","x"] gives column 13. An object without
    // its closing brace is 400 at the last character, 25, although both fields were there by then.
    expect_answers({
        {"/api/files/create", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 2"},
        {"/api/files/create", R"({"path":"a"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `type` at line 1 column 12"},
        {"/api/files/create", R"({"path":1,"type":"file"})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"/api/files/create", R"({"path":"a","type":null})",
         "422 Failed to deserialize the JSON body into the target type: type: invalid type: null, expected a string at line 1 column 23"},
        {"/api/files/create", R"({"type":"file","path":"a","path":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `path` at line 1 column 32"},
        {"/api/files/create", R"(["a"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct CreateBody with 2 elements at line 1 column 5"},
        {"/api/files/create", R"(["a","file","x"])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 13"},
        {"/api/files/create", R"("a")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"a\", expected struct CreateBody at line 1 column 3"},
        {"/api/files/create", R"({"path":"a","type":"file")",
         "400 Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 25"},
        {"/api/files/delete", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 2"},
        {"/api/files/delete", R"({"path":[]})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: sequence, expected a string at line 1 column 8"},
        {"/api/files/delete", R"({"path":null})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: null, expected a string at line 1 column 12"},
        {"/api/files/delete", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct DeleteBody with 1 element at line 1 column 2"},
        {"/api/files/delete", R"([7])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `7`, expected a string at line 1 column 2"},
        {"/api/files/delete", R"({"path":"a","path":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `path` at line 1 column 18"},
        {"/api/files/delete-batch", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `paths` at line 1 column 2"},
        {"/api/files/delete-batch", R"({"paths":"a"})",
         "422 Failed to deserialize the JSON body into the target type: paths: invalid type: string \"a\", expected a sequence at line 1 column 12"},
        {"/api/files/delete-batch", R"({"paths":null})",
         "422 Failed to deserialize the JSON body into the target type: paths: invalid type: null, expected a sequence at line 1 column 13"},
        {"/api/files/delete-batch", R"({"paths":["a",1]})",
         "422 Failed to deserialize the JSON body into the target type: paths[1]: invalid type: integer `1`, expected a string at line 1 column 15"},
        {"/api/files/delete-batch", R"([["a",{}]])",
         "422 Failed to deserialize the JSON body into the target type: [0][1]: invalid type: map, expected a string at line 1 column 6"},
        {"/api/files/delete-batch", R"({"paths":[],"paths":[]})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `paths` at line 1 column 19"},
        {"/api/files/delete-batch", R"(5)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected struct DeleteBatchBody at line 1 column 1"},
        {"/api/files/move", R"({"src":"a"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `destDir` at line 1 column 11"},
        {"/api/files/move", R"({"destDir":"d"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `src` at line 1 column 15"},
        {"/api/files/move", R"({"src":"a","destDir":2})",
         "422 Failed to deserialize the JSON body into the target type: destDir: invalid type: integer `2`, expected a string at line 1 column 22"},
        {"/api/files/move", R"(["a"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct TransferBody with 2 elements at line 1 column 5"},
        {"/api/files/copy", R"({"src":true,"destDir":"d"})",
         "422 Failed to deserialize the JSON body into the target type: src: invalid type: boolean `true`, expected a string at line 1 column 11"},
        {"/api/files/copy", R"({"src":"a","destDir":"d","src":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `src` at line 1 column 30"},
        {"/api/files/rename", R"({"src":"a"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 11"},
        {"/api/files/rename", R"({"src":"a","name":false})",
         "422 Failed to deserialize the JSON body into the target type: name: invalid type: boolean `false`, expected a string at line 1 column 23"},
        {"/api/files/rename", R"(["a",1])",
         "422 Failed to deserialize the JSON body into the target type: [1]: invalid type: integer `1`, expected a string at line 1 column 6"},
        {"/api/files/rename", R"(null)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected struct RenameBody at line 1 column 4"},
    });
}

// The port is read as u16, so 0 to 65535 are in range. 65536 and -1 are integers outside it and
// are refused as an invalid value, while "80", 1.5 and null are an invalid type; a port is never
// taken from a string. The custom tool routes add a struct within the body: a fault inside it is
// prefixed with the outer field, as in "tool: missing field `name`", and placed at the inner
// closing brace, column 10 of {"tool":{}}.
TEST_F(RequestBodies, LiveServerAndCustomToolCallBodies) {
    // The first fault in reading order is reported: {"tool":{},"args":"a"} stops at the tool and
    // says nothing of "args". A repeated key comes before that: {"tool":{},"tool":{}} is answered
    // as a duplicate at column 17, although the first tool already lacks its name. The tool itself
    // must be an object, even where the body around it is a list. The struct name CallBody also
    // appears in the replies of the MCP call route, whose fields are different, so the name alone
    // does not tell which reader answered.
    expect_answers({
        {"/api/live-server/stop", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `port` at line 1 column 2"},
        {"/api/live-server/stop", R"({"port":"80"})",
         "422 Failed to deserialize the JSON body into the target type: port: invalid type: string \"80\", expected u16 at line 1 column 12"},
        {"/api/live-server/stop", R"({"port":-1})",
         "422 Failed to deserialize the JSON body into the target type: port: invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {"/api/live-server/stop", R"({"port":65536})",
         "422 Failed to deserialize the JSON body into the target type: port: invalid value: integer `65536`, expected u16 at line 1 column 13"},
        {"/api/live-server/stop", R"({"port":1.5})",
         "422 Failed to deserialize the JSON body into the target type: port: invalid type: floating point `1.5`, expected u16 at line 1 column 11"},
        {"/api/live-server/stop", R"({"port":null})",
         "422 Failed to deserialize the JSON body into the target type: port: invalid type: null, expected u16 at line 1 column 12"},
        {"/api/live-server/stop", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct StopRequest with 1 element at line 1 column 2"},
        {"/api/live-server/stop", R"([80,1])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 5"},
        {"/api/live-server/stop", R"({"port":1,"port":2})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `port` at line 1 column 16"},
        {"/api/custom-tools/try", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `tool` at line 1 column 2"},
        {"/api/custom-tools/try", R"({"tool":null})",
         "422 Failed to deserialize the JSON body into the target type: tool: invalid type: null, expected struct CustomTool at line 1 column 12"},
        {"/api/custom-tools/try", R"({"tool":5})",
         "422 Failed to deserialize the JSON body into the target type: tool: invalid type: integer `5`, expected struct CustomTool at line 1 column 9"},
        {"/api/custom-tools/try", R"({"tool":{}})",
         "422 Failed to deserialize the JSON body into the target type: tool: missing field `name` at line 1 column 10"},
        {"/api/custom-tools/try", R"({"tool":[]})",
         "422 Failed to deserialize the JSON body into the target type: tool: invalid type: sequence, expected struct CustomTool at line 1 column 8"},
        {"/api/custom-tools/try", R"({"args":{}})",
         "422 Failed to deserialize the JSON body into the target type: missing field `tool` at line 1 column 11"},
        {"/api/custom-tools/try", R"([1,{}])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `1`, expected struct CustomTool at line 1 column 2"},
        {"/api/custom-tools/try", R"([{},[]])",
         "422 Failed to deserialize the JSON body into the target type: [0]: missing field `name` at line 1 column 3"},
        {"/api/custom-tools/try", R"({"tool":{},"args":"a"})",
         "422 Failed to deserialize the JSON body into the target type: tool: missing field `name` at line 1 column 10"},
        {"/api/custom-tools/try", R"({"tool":{},"tool":{}})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `tool` at line 1 column 17"},
        {"/api/custom-tools/try", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct TryBody with 2 elements at line 1 column 2"},
        {"/api/custom-tools/call", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 2"},
        {"/api/custom-tools/call", R"({"name":1})",
         "422 Failed to deserialize the JSON body into the target type: name: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"/api/custom-tools/call", R"({"name":null})",
         "422 Failed to deserialize the JSON body into the target type: name: invalid type: null, expected a string at line 1 column 12"},
        {"/api/custom-tools/call", R"({"name":"n","args":5})",
         "422 Failed to deserialize the JSON body into the target type: args: invalid type: integer `5`, expected a map at line 1 column 20"},
        {"/api/custom-tools/call", R"({"args":{}})",
         "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 11"},
        {"/api/custom-tools/call", R"([1])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"/api/custom-tools/call", R"(["n",[]])",
         "422 Failed to deserialize the JSON body into the target type: [1]: invalid type: sequence, expected a map at line 1 column 5"},
        {"/api/custom-tools/call", R"({"name":"n","name":"m"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `name` at line 1 column 18"},
        {"/api/custom-tools/call", R"(true)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, expected struct CallBody at line 1 column 4"},
    });
}

// The sign-in and home bodies have one required string each, and a bare scalar is reported as that
// field missing, without a place. The attend route's length message names the struct HomeClose, so
// that name is part of its reply. The studio answer's id in the path, "x", matches nothing the
// test sets up; since the replies are 422 or 400, the body is judged first. A flag must be a JSON
// boolean: "yes" and 1 are both refused and neither is converted.
TEST_F(RequestBodies, SignInHomeAndStudioAnswerBodies) {
    // {"code": breaks off where a value should start, so it is 400 at its last character, column
    // 8, and not a missing field. For the studio answer the list form is bounded at both ends:
    // ["o",true,3] has one element too many and is 400 at column 11, and [] is too short. That
    // last reply says length 1, not 0, so here too the number is not simply the count of elements
    // sent.
    expect_answers({
        {"/api/claude/sign-in/code", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `code` at line 1 column 2"},
        {"/api/claude/sign-in/code", R"({"code":1})",
         "422 Failed to deserialize the JSON body into the target type: code: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"/api/claude/sign-in/code", R"({"code":null})",
         "422 Failed to deserialize the JSON body into the target type: code: invalid type: null, expected a string at line 1 column 12"},
        {"/api/claude/sign-in/code", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct SignInCode with 1 element at line 1 column 2"},
        {"/api/claude/sign-in/code", R"([2])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `2`, expected a string at line 1 column 2"},
        {"/api/claude/sign-in/code", R"({"code":"a","code":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `code` at line 1 column 18"},
        {"/api/claude/sign-in/code", R"("x")",
         "422 Failed to deserialize the JSON body into the target type: missing field `code`"},
        {"/api/claude/sign-in/code", R"({"code":)",
         "400 Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 8"},
        {"/api/claude/home/attend", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `conversation_id` at line 1 column 2"},
        {"/api/claude/home/attend", R"({"conversation_id":5})",
         "422 Failed to deserialize the JSON body into the target type: conversation_id: invalid type: integer `5`, expected a string at line 1 column 20"},
        {"/api/claude/home/attend", R"([null])",
         "422 Failed to deserialize the JSON body into the target type: [0]: invalid type: null, expected a string at line 1 column 5"},
        {"/api/claude/home/attend", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct HomeClose with 1 element at line 1 column 2"},
        {"/api/claude/home/close", R"({})",
         "422 Failed to deserialize the JSON body into the target type: missing field `conversation_id` at line 1 column 2"},
        {"/api/claude/home/close", R"({"conversation_id":{}})",
         "422 Failed to deserialize the JSON body into the target type: conversation_id: invalid type: map, expected a string at line 1 column 19"},
        {"/api/claude/home/close", R"({"conversation_id":"a","conversation_id":"b"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `conversation_id` at line 1 column 40"},
        {"/api/claude/home/close", R"(3)",
         "422 Failed to deserialize the JSON body into the target type: missing field `conversation_id`"},
        {"/api/studio-tools/x/answer", R"({"is_error":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: is_error: invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        {"/api/studio-tools/x/answer", R"({"is_error":1})",
         "422 Failed to deserialize the JSON body into the target type: is_error: invalid type: integer `1`, expected a boolean at line 1 column 13"},
        {"/api/studio-tools/x/answer", R"(["o","no"])",
         "422 Failed to deserialize the JSON body into the target type: [1]: invalid type: string \"no\", expected a boolean at line 1 column 9"},
        {"/api/studio-tools/x/answer", R"(["o",true,3])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 11"},
        {"/api/studio-tools/x/answer", R"({"is_error":true,"is_error":false})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `is_error` at line 1 column 27"},
        {"/api/studio-tools/x/answer", R"([])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct StudioAnswer with 2 elements at line 1 column 2"},
        {"/api/studio-tools/x/answer", R"(7)",
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `7`, expected struct StudioAnswer at line 1 column 1"},
    });
}

// What accepted bodies read as (the routes would act on them).
TEST(RecordBodies, AcceptedBodiesReadAsGiven) {
    using J = nlohmann::ordered_json;
    // Turns an absent value into JSON null, so the expected arrays keep a fixed length and each
    // position stands for the same field. A field left out and one sent as null look alike in the
    // output, which is how the rows below show that they are read alike.
    auto text = [](const std::optional<std::string>& v) { return v ? J(*v) : J(); };
    // Does the same for the optional u64. The number stays a JSON number in the output, so 30
    // prints without quotes and cannot be confused with a string "30".
    auto number = [](const std::optional<std::uint64_t>& v) { return v ? J(*v) : J(); };
    // Puts the error's kind, as its number, before the message. A body that is refused against
    // expectation then shows its reason in the failed comparison, because the helpers return this
    // text in place of the record.
    auto kind_and = [](const Error& e) { return std::to_string(static_cast<int>(e.kind)) + " " + e.message; };
    // Like the four helpers after it, reads one body and prints the record as a JSON array in a
    // fixed order of fields, so one string comparison checks all of them. The readers are called
    // directly and no route runs, so nothing is stamped or started.
    auto stamp = [&](std::string_view body) {
        // Opened before the read and, as the earlier local, destroyed after the result, so it
        // spans the whole use of what was read, including the dump.
        base::JsonDecodeSession session;
        auto r = StampBody::read(body);
        // r is tested before any field is touched, since on failure it holds an error and no
        // record. Both branches give a std::string, so the helper has one return type.
        return r ? J::array({text(r->project), text(r->place), r->conversation_id, r->message_ids}).dump()
                 : kind_and(r.error());
    };
    // Prints project, project_id, label, delay_seconds and order, in that order. The first two are
    // separate fields, the first optional and the second required, so mixing them up would show as
    // swapped positions.
    auto ingest = [&](std::string_view body) {
        base::JsonDecodeSession session;
        auto r = IngestStartBody::read(body);
        return r ? J::array({text(r->project), r->project_id, r->label, number(r->delay_seconds), text(r->order)})
                       .dump()
                 : kind_and(r.error());
    };
    // Prints the message and then the flag, which is a plain value and not an optional one: a
    // default has been filled in by the time the read returns, and no null can appear here.
    auto studio = [&](std::string_view body) {
        base::JsonDecodeSession session;
        auto r = StudioErrorReport::read(body);
        return r ? J::array({r->message, r->error}).dump() : kind_and(r.error());
    };
    // Prints the bare list without an outer array, as the record has one field. The round brackets
    // of J(...) matter, because with braces the JSON library can wrap the list in one more array.
    auto lines = [&](std::string_view body) {
        base::JsonDecodeSession session;
        auto r = ThreeDLines::read(body);
        return r ? J(r->lines).dump() : kind_and(r.error());
    };
    // "args" is arbitrary JSON, so it is converted and printed in place, nested inside the array,
    // and not passed through text().
    auto execute = [&](std::string_view body) {
        base::JsonDecodeSession session;
        auto r = ExecuteToolRequest::read(body);
        return r ? J::array({r->tool_name, J(r->args), text(r->conversation_id), text(r->agent_id), text(r->place),
                             text(r->folder)})
                       .dump()
                 : kind_and(r.error());
    };
    // project and place were left out and print as null; the ids keep the order in which they were
    // sent.
    EXPECT_EQ(stamp(R"({"conversation_id":"c","message_ids":["a","b"]})"), "[null,null,\"c\",[\"a\",\"b\"]]");
    // An empty id list is accepted as long as the field is there; leaving it out is refused, as
    // the stamp refusals above show.
    EXPECT_EQ(stamp(R"({"project":"p","place":null,"conversation_id":"c","message_ids":[]})"), "[\"p\",null,\"c\",[]]");
    // The key "x" belongs to no field and is passed over without an error, so clients may send
    // more than the reader knows.
    EXPECT_EQ(stamp(R"({"project":null,"place":"home","conversation_id":"c","message_ids":[],"x":1})"),
              "[null,\"home\",\"c\",[]]");
    // The smallest accepted job: the three optional fields come out as null, so no default delay
    // or order is put in by the reader.
    EXPECT_EQ(ingest(R"({"project_id":"p","label":"l"})"), "[null,\"p\",\"l\",null,null]");
    EXPECT_EQ(ingest(R"({"project":"q","project_id":"p","label":"l","delay_seconds":30,"order":"newest"})"),
              "[\"q\",\"p\",\"l\",30,\"newest\"]");
    // Sending null for each optional field gives the same record as leaving them out in the first
    // ingest row.
    EXPECT_EQ(ingest(R"({"project":null,"project_id":"p","label":"l","delay_seconds":null,"order":null})"),
              "[null,\"p\",\"l\",null,null]");
    // The flag was not sent and reads as true, so a report counts as an error unless it says
    // otherwise.
    EXPECT_EQ(studio(R"({"message":"m"})"), "[\"m\",true]");
    // The list form with both positions given; the sent false wins over the default.
    EXPECT_EQ(studio(R"(["m",false])"), "[\"m\",false]");
    EXPECT_EQ(lines(R"({"lines":["a","b"]})"), "[\"a\",\"b\"]");
    // The outer list is the body and the inner one the lines, so this is an accepted report with
    // no lines, unlike [], which is refused.
    EXPECT_EQ(lines(R"([[]])"), "[]");
    // The keys of "args" come out as a, b though they were sent as b, a. J keeps the order in
    // which it is filled, so the sorting has already happened in the record, and a tool cannot
    // rely on the order the client sent.
    EXPECT_EQ(execute(R"({"tool_name":"t","args":{"b":1,"a":[2]},"place":"companion","folder":"/f"})"),
              "[\"t\",{\"a\":[2],\"b\":1},null,null,\"companion\",\"/f\"]");
    // A null "args" is kept as null and not turned into an empty object, so code that uses the
    // record has to be ready for both.
    EXPECT_EQ(execute(R"({"tool_name":"t","args":null,"conversation_id":"c","agent_id":"a"})"),
              "[\"t\",null,\"c\",\"a\",null,null]");
}

}  // namespace
}  // namespace quorvane::server
