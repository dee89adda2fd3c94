// The version routes through the route stack, on registered projects in a
// private registry (git runs for real where a test needs a repository).
#include "quorvane/server/versions/version_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;

// Registers two projects in a registry inside a temporary home: `active` at version 1.0.0, which
// the state holds as its active project, and `other` at 2.0.0. Comparing the two shows which
// effects reach the active project.
class VersionRoutes : public ::testing::Test {
protected:
    // Must stay the first member: the ones below take their paths from it while they are being
    // initialized.
    quorvane::testing::TempDir home;
    // Git reads its user settings from HOME, and the next variable turns off the system-wide ones,
    // so the settings of the machine running the tests don't change results.
    ScopedEnv env_home{"HOME", home.path().string()};
    ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
    fs::path registry = home.path() / "projects.json";
    // Resolves the home, not the project folder, because `canonical` fails on a path that does not
    // exist and `active` is created later, in `SetUp`. Resolving matters where the temporary
    // folder is reached through a link, since projects are matched by exact path.
    fs::path active_root = fs::canonical(home.path()) / "active";
    fs::path other_root = fs::canonical(home.path()) / "other";

    void SetUp() override {
        // The files come first because writing them creates the project folders that are then
        // registered.
        home.write("active/package.json", R"({"version":"1.0.0"})");
        home.write("other/package.json", R"({"version":"2.0.0"})");
        ASSERT_TRUE(core::add_project(registry, active_root, std::nullopt));
        ASSERT_TRUE(core::add_project(registry, other_root, std::nullopt));
        // Marks the project active in the registry file and yields its entry, which the state
        // below receives. Both thus start out agreeing on the active project.
        const auto active = core::registry_set_active(registry, active_root.string());
        ASSERT_TRUE(active);
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        state = make_app_state(AppStateParts{std::move(*store), active_root, to_active_project(active->entry),
                                             std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(registry)});
        router = build_router(*state);
    }

    // A missing body differs from an empty one: without a body the request gets an empty content
    // type, with one it is sent as JSON.
    net::Response send(const std::string& method, const std::string& target, std::optional<std::string> body = {}) {
        net::Request request =
            testing::page_request(method, target, body.value_or(""), body ? testing::kJsonType : std::string_view());
        return router.dispatch(request);
    }
    std::string settings_body(const fs::path& root, const std::string& config) {
        // The path goes through the JSON writer for its escapes, while `config` is spliced in as
        // raw text just after the opening brace. With config `{}` and root `/p` the result is
        // `{"config":{},"path":"/p"}`.
        return nlohmann::json{{"path", root.string()}}.dump().insert(1, "\"config\":" + config + ",");
    }

    // Declared before the router built from it, so it is destroyed after it.
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(VersionRoutes, ProjectsAreFoundByTheirRegisteredPathExactly) {
    auto other = send("GET", "/api/projects/version?path=" + other_root.string());
    ASSERT_EQ(other.status, 200) << other.body;
    const auto status = nlohmann::json::parse(other.body);
    EXPECT_EQ(status["current"], "2.0.0");
    EXPECT_EQ(status["configured"], false);

    // The first two spellings lead to the registered folder on disk but still answer 404: the path
    // is compared as text, without cleaning it up. The message repeats the text as given.
    for (const std::string& path :
         std::vector<std::string>{other_root.string() + "/", other_root.string() + "/../other", "/nowhere"}) {
        auto missing = send("GET", "/api/projects/version?path=" + path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(nlohmann::json::parse(missing.body)["error"], "Project not in registry: " + path);
    }
    // Leaving the parameter out is a bad request, not an unknown project.
    EXPECT_EQ(send("GET", "/api/projects/version").status, 400);
}

TEST_F(VersionRoutes, SettingsAreCheckedStoredAndCarriedIntoTheActiveProject) {
    // This body is well formed, so it passes the reader and is turned down by the check on the
    // settings themselves: 400 with a JSON error, where a misshapen body answers 422 with plain
    // text.
    auto refused = send("POST", "/api/projects/version/settings", settings_body(active_root, R"({"files":[]})"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"code":"BAD_REQUEST","error":"Pick at least one file to keep the version in"})");
    EXPECT_FALSE(state->active_project()->versioned);

    auto other =
        send("POST", "/api/projects/version/settings", settings_body(other_root, R"({"files":["package.json"]})"));
    ASSERT_EQ(other.status, 200) << other.body;
    // Saving settings for a project that is not active must leave the active one's flag alone.
    EXPECT_FALSE(state->active_project()->versioned);

    auto saved = send("POST", "/api/projects/version/settings",
                      settings_body(active_root, R"({"files":["package.json"],"mode":"manual"})"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto status = nlohmann::json::parse(saved.body);
    EXPECT_EQ(status["configured"], true);
    // `changelog` and `tag_prefix` were not sent; the reply shows the values filled in for them.
    EXPECT_EQ(status["config"].dump(),
              R"({"changelog":true,"files":["package.json"],"mode":"manual","tag_prefix":"v"})");
    // The flag changes in the running state, without building the state again.
    EXPECT_TRUE(state->active_project()->versioned);
}

TEST_F(VersionRoutes, BodiesAreReadStrictly) {
    struct Case {
        const char* target;
        std::string body;
        int status;
        std::string text;
    };
    // Kept as a loose member so that a case can place it twice, which a JSON writer would not
    // produce.
    const std::string path = "\"path\":\"" + active_root.string() + "\"";
    // 422 marks JSON that parses but does not fit: a missing or repeated member, a wrong type, or
    // a variant in the wrong case such as `Auto`. 400 marks text that does not parse, or a
    // well-read request that the project's state turns down.
    const Case cases[] = {
        {"settings", "{" + path + "}", 422, "missing field `config`"},
        {"settings", "{" + path + R"(,"config":{"files":[],"files":["a"]}})", 422, "duplicate field `files`"},
        {"settings", "{" + path + R"(,"config":{"mode":"auto"}})", 422, "missing field `files`"},
        {"settings", "{" + path + R"(,"config":{"files":[],"mode":"Auto"}})", 422, "unknown variant `Auto`"},
        {"settings", "{" + path + "," + path + R"(,"config":{"files":[]}})", 422, "duplicate field `path`"},
        {"settings", "{", 400, "Failed to parse the request body as JSON"},
        {"release", "{}", 422, "missing field `path`"},
        {"release", "{" + path + R"(,"bump":"huge"})", 422, "unknown variant `huge`"},
        {"release", "{" + path + R"(,"push":"yes"})", 422, "invalid type"},
        // Unknown members, and repeats inside them, are nobody's business.
        {"release", "{" + path + R"(,"extra":{"x":1,"x":2},"push":null})", 400, "This project does not keep a version"},
    };
    for (const Case& c : cases) {
        auto response = send("POST", std::string("/api/projects/version/") + c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.body << ": " << response.body;
        // Looks for a part of the reply only; the exact wording is pinned by the next test.
        EXPECT_NE(response.body.find(c.text), std::string::npos) << response.body;
    }
}

// Each body's status and reply word for word, places included: a body that
// is read names a folder that is not registered (or one that keeps no
// version), so nothing is written.
TEST_F(VersionRoutes, BodiesAnswerWordForWord) {
    // `target` is the last segment of the route, and `answer` is the status, a space and the whole
    // reply body.
    struct Case {
        std::string target;
        std::string body;
        std::string answer;
    };
    // Already quoted and escaped, ready to be joined into a body as a JSON string.
    const std::string active = nlohmann::json(active_root.string()).dump();
    // A body may be an object or an array of its fields in order: two for settings, five for a
    // release (path, version, bump, push, config). Too few elements answer 422, one too many 400
    // as trailing characters. Columns count from 1: in `{"path":"/nowhere"}` the closing brace is
    // column 19, where the missing `config` is noticed. When several members are wrong, one is
    // reported: a missing path wins over a bad bump, and a bad version over a bad bump. In a
    // release null counts as absent, but settings refuse a null config.
    const std::vector<Case> cases = {
        {"settings", R"({"path":"/nowhere","config":{"files":["a"]}})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"settings", R"(["/nowhere",{"files":["a"],"mode":"manual"}])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"settings", R"({"path":"/nowhere"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `config` at line 1 column 19"},
        {"settings", R"({"path":"/nowhere","config":null})",
         "422 Failed to deserialize the JSON body into the target type: config: invalid type: null, expected struct VersionConfig at line 1 column 32"},
        {"settings", R"({"path":"/nowhere","config":[]})",
         "422 Failed to deserialize the JSON body into the target type: config: invalid type: sequence, expected struct VersionConfig at line 1 column 28"},
        {"settings", R"({"path":"/nowhere","config":{"mode":"auto"}})",
         "422 Failed to deserialize the JSON body into the target type: config: missing field `files` at line 1 column 43"},
        {"settings", R"({"path":"/nowhere","config":{"files":[1]}})",
         "422 Failed to deserialize the JSON body into the target type: config.files[0]: invalid type: integer `1`, expected a string at line 1 column 39"},
        {"settings", R"({"config":{}})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 13"},
        {"settings", R"({"path":1,"config":5})",
         "422 Failed to deserialize the JSON body into the target type: path: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"settings", R"(["/nowhere"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct SettingsRequest with 2 elements at line 1 column 12"},
        {"settings", R"(["/nowhere",{"files":[]},3])",
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 26"},
        {"settings", R"("x")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"x\", expected struct SettingsRequest at line 1 column 3"},
        {"release", "{\"path\":" + active + "}",
         "400 {\"code\":\"BAD_REQUEST\",\"error\":\"This project does not keep a version yet — choose its files first\"}"},
        {"release", R"({"path":"/nowhere"})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"release", R"({"path":"/nowhere","version":"1.2.3","bump":"minor","push":true,"config":null})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"release", R"(["/nowhere",null,"major",false,null])",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"release", R"(["/nowhere",null,null,null])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 4, expected struct ReleaseBody with 5 elements at line 1 column 27"},
        {"release", R"(["/nowhere"])",
         "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct ReleaseBody with 5 elements at line 1 column 12"},
        {"release", R"({"path":"/nowhere","version":1})",
         "422 Failed to deserialize the JSON body into the target type: version: invalid type: integer `1`, expected a string at line 1 column 30"},
        {"release", R"({"path":"/nowhere","bump":"huge"})",
         "422 Failed to deserialize the JSON body into the target type: bump: unknown variant `huge`, expected one of `patch`, `minor`, `major` at line 1 column 32"},
        {"release", R"({"path":"/nowhere","bump":2})",
         "422 Failed to deserialize the JSON body into the target type: bump: invalid type: integer `2`, expected a string at line 1 column 27"},
        {"release", R"({"path":"/nowhere","bump":null,"push":null})",
         "404 {\"code\":\"NOT_FOUND\",\"error\":\"Project not in registry: /nowhere\"}"},
        {"release", R"({"path":"/nowhere","push":"yes"})",
         "422 Failed to deserialize the JSON body into the target type: push: invalid type: string \"yes\", expected a boolean at line 1 column 31"},
        {"release", R"({"path":"/nowhere","config":5})",
         "422 Failed to deserialize the JSON body into the target type: config: invalid type: integer `5`, expected struct VersionConfig at line 1 column 29"},
        {"release", R"({"path":"/nowhere","config":{"files":[],"mode":"Auto"}})",
         "422 Failed to deserialize the JSON body into the target type: config.mode: unknown variant `Auto`, expected one of `manual`, `suggest`, `auto` at line 1 column 53"},
        {"release", R"({"path":"/nowhere","version":2,"bump":"huge"})",
         "422 Failed to deserialize the JSON body into the target type: version: invalid type: integer `2`, expected a string at line 1 column 30"},
        {"release", R"({"path":"/nowhere","bump":"huge","push":1})",
         "422 Failed to deserialize the JSON body into the target type: bump: unknown variant `huge`, expected one of `patch`, `minor`, `major` at line 1 column 32"},
        {"release", R"({"path":"/nowhere","bump":"minor","bump":"major"})",
         "422 Failed to deserialize the JSON body into the target type: duplicate field `bump` at line 1 column 40"},
        {"release", R"({"bump":"huge"})",
         "422 Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 15"},
        {"release", R"("r")",
         "422 Failed to deserialize the JSON body into the target type: invalid type: string \"r\", expected struct ReleaseBody at line 1 column 3"},
    };
    for (const Case& c : cases) {
        // The body is read in full before the project is looked up, so `/nowhere` with a bad bump
        // answers 422, not 404.
        auto response = send("POST", "/api/projects/version/" + c.target, c.body);
        // Joining status and body lets one comparison cover both and print both on failure.
        const std::string got = std::to_string(response.status) + " " + response.body;
        EXPECT_EQ(got, c.answer) << c.target << " " << c.body;
    }
    // The `active` case does name a registered project, so its folder is the one where a settings
    // file could have appeared.
    EXPECT_FALSE(fs::exists(active_root / ".quorvane-version.json"));
}

TEST_F(VersionRoutes, ErrorsOfTheServiceMapToStatuses) {
    using Kind = quorvane::Error::Kind;
    // Failures the caller can act on map to the 400 range, failures of disk or stored data to 500.
    // `Refused` and `Other` share 400.
    const std::pair<quorvane::Error, int> cases[] = {
        {{Kind::NotFound, "x"}, 404}, {{Kind::Refused, "x"}, 400}, {{Kind::Conflict, "x"}, 409},
        {{Kind::Other, "x"}, 400},    {{Kind::Io, "x"}, 500},      {{Kind::Parse, "x"}, 500},
    };
    for (const auto& [error, status] : cases) EXPECT_EQ(ApiError::from(error, kVersionReplies).status(), status);
    // The prefix depends on the kind: an I/O error gets one, while `Other` passes its text through
    // unchanged.
    EXPECT_EQ(ApiError::from(quorvane::Error{Kind::Io, "disk"}, kVersionReplies).message(), "I/O error: disk");
    EXPECT_EQ(ApiError::from(quorvane::Error{Kind::Other, "plain"}, kVersionReplies).message(), "plain");

    // Damages the stored settings file itself. The request is fine, so the reply is 500, and it
    // names the file. The text after the name comes from the parser and is not pinned.
    home.write("active/.quorvane-version.json", "not json");
    auto broken = send("GET", "/api/projects/version?path=" + active_root.string());
    EXPECT_EQ(broken.status, 500);
    EXPECT_NE(broken.body.find("Parse error: .quorvane-version.json: "), std::string::npos) << broken.body;
}

TEST_F(VersionRoutes, AReleaseWhosePushFailsStillSucceeds) {
    // The private home holds no git identity, and git needs a name and an address for both author
    // and committer before it will commit.
    ScopedEnv author("GIT_AUTHOR_NAME", "Tester");
    ScopedEnv author_mail("GIT_AUTHOR_EMAIL", "tester@localhost");
    ScopedEnv committer("GIT_COMMITTER_NAME", "Tester");
    ScopedEnv committer_mail("GIT_COMMITTER_EMAIL", "tester@localhost");
    // Runs a git command in the active project and reports the subcommand (`args[1]`) on failure.
    // An ASSERT inside a lambda leaves just the lambda, so the test itself would go on.
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "git");
        base::CommandOptions options;
        options.spawn.cwd = active_root;
        auto result = base::run_command(args, options);
        ASSERT_TRUE(result && result->status.success()) << args[1];
    };
    // The project needs a repository with a commit in it before the release; this commit takes in
    // `package.json` at 1.0.0.
    git({"init", "-q", "-b", "main"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "chore: start"});
    // A local path where no repository exists makes the push fail quickly and without a network,
    // while adding the remote still works.
    git({"remote", "add", "origin", (home.path() / "missing-remote.git").string()});

    // The project has no settings yet, so the release brings its own `config`. Without it the
    // route would answer that the project does not keep a version. Neither `version` nor `bump` is
    // given.
    const std::string body = "{\"path\":\"" + active_root.string() +
                             R"(","push":true,"config":{"files":["package.json"],"changelog":false}})";
    auto released = send("POST", "/api/projects/version/release", body);
    ASSERT_EQ(released.status, 200) << released.body;
    const auto outcome = nlohmann::json::parse(released.body);
    // With no bump asked for, the tag uses the version already in `package.json`: prefix `v` plus
    // `1.0.0`.
    EXPECT_EQ(outcome["tag"], "v1.0.0");
    // The failed push is reported inside a successful reply, with `push_error` naming the step, so
    // a caller has to read `pushed` and not rely on the status.
    EXPECT_EQ(outcome["pushed"], false);
    EXPECT_TRUE(outcome["push_error"].get<std::string>().starts_with("git push: ")) << outcome["push_error"];
    // Null because the config sent above turned the changelog off.
    EXPECT_EQ(outcome["changelog"], nullptr);
    // Settings that arrive with a release mark the active project as versioned, just as the
    // settings route does.
    EXPECT_TRUE(state->active_project()->versioned);
}

}  // namespace
}  // namespace quorvane::server
