// The project version routes through the real server program, on registered
// projects that are real git repositories.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

// env() hands this token to world.env() for the server, and send() puts the same one in the
// x-quorvane-token header, so both must read it from here.
const std::string kToken(48, 'v');

// Each test builds a real git repository under the world's home with start(), then drives the
// server over HTTP with send() and checks the outcome with git(). Members are destroyed in reverse
// order of declaration, so the server goes before the world whose home it runs on.
class VersionRoutes : public ::testing::Test {
protected:
    server::e2e::World world;
    // Only the home has to exist for canonical(); "proj" is appended afterwards because start()
    // creates it later. Resolving links here keeps one spelling of the path for git, the requests
    // and the expected answers.
    fs::path project = fs::canonical(world.home()) / "proj";
    std::optional<server::e2e::Server> server;
    // Has to be set before start(), since env() is read when the server is constructed there; a
    // later change would not reach the running server.
    std::optional<std::string> push_seconds;  // QUORVANE_GIT_PUSH_SECONDS for the server
    // A request that would wait for ever fails the test instead of hanging it.
    net::HttpClient client{net::ClientOptions{.timeouts = {.total = std::chrono::seconds(60)}}};

    // The git commands of the test and the server share this environment. The fixed author and
    // committer let commits work on a machine with no git identity, and GIT_CONFIG_NOSYSTEM keeps
    // the system-wide git configuration out of the results.
    std::map<std::string, std::optional<std::string>> env() const {
        auto env = world.env(kToken);
        env["GIT_CONFIG_NOSYSTEM"] = "1";
        env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Tester";
        env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "tester@localhost";
        if (push_seconds) env["QUORVANE_GIT_PUSH_SECONDS"] = *push_seconds;
        return env;
    }
    std::string git(std::vector<std::string> args) {
        // With "git" put in front, args[1] is the subcommand, which names the failing step in the
        // message below. Callers must therefore pass at least one argument.
        args.insert(args.begin(), "git");
        base::CommandOptions options;
        options.spawn.cwd = project;
        options.spawn.env = env();
        auto result = base::run_command(args, options);
        // A failing command marks the test as failed but does not end it; the caller still gets
        // whatever was written to stdout.
        EXPECT_TRUE(result && result->status.success()) << args[1] << ": " << (result ? result->stderr_text : "");
        return result ? result->stdout_text : "";
    }
    // A repository with one commit, registered by opening it.
    void start(std::initializer_list<std::pair<std::string, std::string>> files) {
        // The files are written before "git add -A", so they all belong to the single first commit
        // that the tests count from.
        world.dir().write("proj/README.md", "# demo\n");
        for (const auto& [path, content] : files) world.dir().write("proj/" + path, content);
        git({"init", "-q", "-b", "main"});
        git({"add", "-A"});
        git({"commit", "-q", "-m", "chore: start"});
        server.emplace(world.home(), env());
        auto opened = send("POST", "/api/projects/open", nlohmann::json{{"path", project.string()}}.dump());
        ASSERT_EQ(opened.status, 200) << opened.body;
    }
    net::ClientResponse send(const std::string& method, const std::string& path, std::optional<std::string> body = {}) {
        // The automatic token is switched off because the header is added by hand with kToken.
        // Passing the fixture's client applies its 60 second limit.
        server::e2e::Server::Call call{.method = method, .path = path, .with_token = false};
        call.headers.emplace_back("x-quorvane-token", kToken);
        if (body) {
            call.body = *body;
            call.headers.emplace_back("Content-Type", "application/json");
        }
        return server->send(call, &client);
    }
    std::string with_path(const std::string& members) const {
        // The members are spliced in as raw JSON text, without outer braces: "" gives
        // {"path":"…/proj"}, and "bump":"patch" gives {"path":"…/proj","bump":"patch"}. The path
        // itself goes through the JSON library so that it is quoted and escaped.
        return "{\"path\":" + nlohmann::json(project.string()).dump() + (members.empty() ? "" : "," + members) + "}";
    }
};

TEST_F(VersionRoutes, AFirstReleaseIsProposedAsItStands) {
    start({});
    auto status = send("GET", "/api/projects/version?path=" + project.string());
    ASSERT_EQ(status.status, 200) << status.body;
    // An ordered_json keeps the members as the server sent them, so the dump below also checks
    // their order: version, bump, reason.
    const auto json = nlohmann::ordered_json::parse(status.body);
    EXPECT_EQ(json["next"].dump(),
              R"({"version":"0.1.0","bump":null,"reason":"first release — tags 0.1.0 as it stands"})");
    EXPECT_EQ(json["configured"], false);
    EXPECT_EQ(json["git"]["repo"], true);
    EXPECT_EQ(json["git"]["total_commits"], 1);

    // This path was never opened, so it is not registered and the status route answers 404 with
    // the path in its sentence.
    const std::string elsewhere = (world.home() / "elsewhere").string();
    auto missing = send("GET", "/api/projects/version?path=" + elsewhere);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":"NOT_FOUND","error":"Project not in registry: )" + elsewhere + "\"}");
}

TEST_F(VersionRoutes, SettingsThenReleasesOfPackageJson) {
    start({{"package.json", "{\n  \"name\": \"demo\",\n  \"version\": \"1.2.0\"\n}\n"}});
    auto empty = send("POST", "/api/projects/version/settings", with_path(R"("config":{"files":[]})"));
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, R"({"code":"BAD_REQUEST","error":"Pick at least one file to keep the version in"})");

    auto saved = send("POST", "/api/projects/version/settings", with_path(R"("config":{"files":["package.json"]})"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(nlohmann::json::parse(saved.body)["configured"], true);
    EXPECT_EQ(nlohmann::json::parse(send("GET", "/api/projects/active").body)["versioned"], true);
    // Saving the settings wrote this file to the project root. Adding it by name also checks that
    // it is there, as git add fails on a path that matches nothing.
    git({"add", ".quorvane-version.json"});
    git({"commit", "-q", "-m", "chore: version settings"});

    // Neither a version nor a bump is given. With no earlier tag, the 1.2.0 already in
    // package.json is released as it stands instead of being raised.
    auto released = send("POST", "/api/projects/version/release", with_path(""));
    ASSERT_EQ(released.status, 200) << released.body;
    const auto outcome = nlohmann::json::parse(released.body);
    EXPECT_EQ(outcome["version"], "1.2.0");
    EXPECT_EQ(outcome["tag"], "v1.2.0");
    EXPECT_EQ(outcome["pushed"], false);
    EXPECT_EQ(outcome["status"]["releases"][0]["name"], "v1.2.0");
    EXPECT_EQ(git({"tag", "--list"}), "v1.2.0\n");
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), "chore(release): v1.2.0\n");

    // A release must come after the last one, so an equal version is refused too, and the tag list
    // stays as it was.
    auto again = send("POST", "/api/projects/version/release", with_path(R"("version":"1.2.0")"));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, R"({"code":"BAD_REQUEST","error":"1.2.0 is not after the last release, 1.2.0"})");
    EXPECT_EQ(git({"tag", "--list"}), "v1.2.0\n");
}

TEST_F(VersionRoutes, ATagPrefixNeverReachesGitAsAnOption) {
    start({{"package.json", R"({"version":"1.0.0"})"}});
    // The folder really exists, so that a git command which took the prefix as its --output option
    // could create a file there and the last check would notice it.
    const fs::path trap = world.home() / "trap";
    fs::create_directories(trap);
    const std::string prefix = "--output=" + trap.string() + "/pwn-";

    auto refused =
        send("POST", "/api/projects/version/settings",
             with_path(R"("config":{"files":["package.json"],"tag_prefix":)" + nlohmann::json(prefix).dump() + "}"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused.body)["error"], "\"" + prefix + "\" cannot start a git tag");
    EXPECT_FALSE(fs::exists(project / ".quorvane-version.json"));

    // The same prefix written by hand, with a tag that matches it.
    world.dir().write("proj/.quorvane-version.json",
                      R"({"files":["package.json"],"tag_prefix":)" + nlohmann::json(prefix).dump() + "}");
    // update-ref writes the ref directly; "git tag" would refuse a name that begins with a dash.
    git({"update-ref", "refs/tags/" + prefix + "1.0.0", "HEAD"});
    // Puts one commit after the tag, so there is history between the tag and HEAD to look at.
    // Nothing is staged, hence --allow-empty.
    git({"commit", "-q", "--allow-empty", "-m", "fix: after the tag"});

    auto status = send("GET", "/api/projects/version?path=" + project.string());
    EXPECT_EQ(status.status, 400) << status.body;
    auto release = send("POST", "/api/projects/version/release", with_path(R"("bump":"patch")"));
    EXPECT_EQ(release.status, 400) << release.body;
    EXPECT_TRUE(fs::is_empty(trap)) << "git wrote into " << trap;
}

// A push to a remote that never answers (an ssh left waiting, as one asking
// for a passphrase where nobody can type it would be) is stopped at the push
// limit: the release stands, committed and tagged here, the push is reported,
// and the project's next release is not held up behind it.
TEST_F(VersionRoutes, APushThatNeverEndsIsStoppedAndReported) {
    // Set ahead of start() so the server is launched with it; the same number comes back in the
    // expected "within 2 s" sentence.
    push_seconds = "2";
    start({{"package.json", R"({"version":"1.0.0"})"}});
    // exec replaces the shell with sleep, so one process stands for the waiting ssh. Its 600
    // seconds are far beyond both the push limit and the client's 60.
    const fs::path ssh = world.dir().write("ssh-that-waits", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(ssh, fs::perms::owner_all);
    git({"remote", "add", "origin", "ssh://remote.invalid/demo.git"});
    git({"config", "core.sshCommand", ssh.string()});
    // The upstream of main is written into the configuration by hand, because setting it through a
    // fetch or a push would need a remote that answers.
    git({"config", "branch.main.remote", "origin"});
    git({"config", "branch.main.merge", "refs/heads/main"});
    auto saved = send("POST", "/api/projects/version/settings", with_path(R"("config":{"files":["package.json"]})"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    git({"add", ".quorvane-version.json"});
    git({"commit", "-q", "-m", "chore: version settings"});

    // The second round is what shows that the first stopped push left nothing behind that blocks a
    // release.
    for (const std::string version : {"1.1.0", "1.2.0"}) {
        auto released =
            send("POST", "/api/projects/version/release", with_path(R"("version":")" + version + R"(","push":true)"));
        // The answer is 200 although the push failed: the failure is carried in push_error, next
        // to a release that is complete locally.
        ASSERT_EQ(released.status, 200) << released.body;
        const auto outcome = nlohmann::json::parse(released.body);
        EXPECT_EQ(outcome["tag"], "v" + version);
        EXPECT_EQ(outcome["pushed"], false);
        EXPECT_EQ(outcome["push_error"],
                  "git push did not finish within 2 s and was stopped (the remote does not answer, or waits for a "
                  "password nobody can type here); the release is committed and tagged here: push it yourself");
    }
    EXPECT_EQ(git({"tag", "--list"}), "v1.1.0\nv1.2.0\n");
}

}  // namespace
}  // namespace quorvane::e2e
