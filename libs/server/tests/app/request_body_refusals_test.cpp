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
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class RequestBodies : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        root = fs::canonical(dir.path()) / "proj";
        fs::create_directories(root);
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(dir.path() / "projects.json")});
        router = build_router(*state);
    }

    std::string answer(const std::string& target, std::string body) {
        net::Request request;
        request.method = "POST";
        request.set_target(target);
        request.headers.add("Host", "127.0.0.1:3001");
        request.headers.add("x-quorvane-token", testing::kTestToken);
        request.headers.add("Content-Type", "application/json");
        request.body = std::move(body);
        const net::Response response = router.dispatch(request);
        return std::to_string(response.status) + " " + response.body;
    }

    struct Case {
        std::string target;
        std::string body;
        std::string answer;
    };

    void expect_answers(const std::vector<Case>& cases) {
        for (const auto& c : cases) EXPECT_EQ(answer(c.target, c.body), c.answer) << c.target << " " << c.body;
    }

    quorvane::testing::TempDir dir;
    fs::path root;
    std::shared_ptr<AppState> state;
    net::Router router;
};

TEST_F(RequestBodies, RunnerAnswers) {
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

TEST_F(RequestBodies, RunnerSyncedAndProviderSwitch) {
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

TEST_F(RequestBodies, CheckpointCreate) {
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

TEST_F(RequestBodies, ProjectApiSwitchAndApply) {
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

TEST_F(RequestBodies, GraphDirectories) {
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

}  // namespace
}  // namespace quorvane::server
