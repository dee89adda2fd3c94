// Closing the window while a composer flow runs: the run is stopped with the
// window, so the program ends at once, and a command an agent of the flow
// was running ends with its whole process group.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_e2e {
namespace {

using json = nlohmann::json;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::group_running;
using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;

// Gives an empty string while the file is absent or still blank, so a wait can poll it until the
// command has written its pid.
std::string read_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The page starts the flow, as the composer does, and reports its id.
std::string page_for(const json& flow, const std::string& root) {
    // The flow's JSON goes into the script as an object literal. The root passes through
    // json().dump() to become a quoted, escaped string, so a quote or backslash in the path can't
    // break the script. Both reports go back to the server the page came from.
    return "<!doctype html><html><body><script>\n"
           "async function run() {\n"
           "  const core = window.__QUORVANE_BRIDGE__.core;\n"
           "  const channel = new core.Channel();\n"
           "  channel.onmessage = () => {};\n"
           "  const id = await core.invoke('composer_start_flow_run', { definition: " +
           flow.dump() + ", input: 'go', onEvent: channel, workspaceRoot: " + json(root).dump() +
           ", bridged: {} });\n"
           "  await fetch('/report/started', { method: 'POST', body: JSON.stringify({ id }) });\n"
           "}\n"
           "run().catch((e) => fetch('/report/failed', { method: 'POST', body: String(e) }));\n"
           "</script></body></html>";
}

// The chain under test runs from the page to the flow, to the fake model, to the shell command,
// and the pid file is the sign that its far end was reached. Only then is the window closed.
TEST(DesktopComposerExit, ClosingTheWindowStopsARunningFlowAndItsCommand) {
    // The page server below needs one fixed port, which parallel tests could only share by each
    // having a network namespace.
    if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (port 5173)";
    XServer x;
    ASSERT_TRUE(x.ok());
    TempDir dir;
    const auto project = dir / "project";
    std::filesystem::create_directories(project);
    const auto pid_file = dir / "command.pid";

    // The model asks for a command that would run half a minute, then answers.
    auto model = FakeHttpServer::start();
    ASSERT_TRUE(model) << model.error().message;
    // The shell records its own pid, which the test then uses as a process group id, so the
    // command has to lead a group of its own. The background sleep is a second process that
    // killing the shell alone would leave behind. Both sleeps outlast the limits checked below, so
    // the command can't pass by ending by itself.
    const std::string script = "echo $$ > '" + pid_file.string() + "'; sleep 30 & sleep 30";
    const json arguments = {{"command", "sh"}, {"args", {"-c", script}}, {"timeout_ms", 30000}};
    // In a chat completions tool call, arguments is a string that holds JSON, not an object, hence
    // the inner dump.
    const json call = {{"index", 0},
                       {"id", "c1"},
                       {"type", "function"},
                       {"function", {{"name", "run_command"}, {"arguments", arguments.dump()}}}};
    (*model)->push(FakeReply::sse(
        {json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}, {"finish_reason", nullptr}}}}}.dump(),
         json{{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(),
         "[DONE]"}));
    (*model)->push(FakeReply::sse(
        {json{{"choices", {{{"index", 0}, {"delta", {{"content", "done"}}}, {"finish_reason", "stop"}}}}}.dump(),
         "[DONE]"}));
    // The id m1 ties this entry to the agent's model below, and base_url leads its calls to the
    // fake server. HOME is set to dir later, so the file lies in the program's home folder.
    quorvane::testing::write_file(
        dir / ".quorvane/USER/custom-models.json",
        json::array({{{"id", "m1"}, {"base_url", (*model)->url("/v1")}, {"api_key", "sk-test"}, {"model_id", "up"}}})
            .dump());

    const json node = {{"id", "a1"},
                       {"type", "agent"},
                       {"position", {{"x", 0}, {"y", 0}}},
                       {"data", {{"name", "A"}, {"agentConfig", {{"model", "m1"}, {"tools", {"run_command"}}}}}}};
    const json flow = {
        {"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", json::array({node})}, {"edges", json::array()}};
    const std::string page = page_for(flow, project.string());
    auto server = FakeHttpServer::start(5173);
    ASSERT_TRUE(server) << server.error().message;
    (*server)->set_responder([page](const quorvane::testing::RecordedRequest& request) {
        FakeReply reply;
        // Reports only need an empty success answer; any other path gets the page.
        if (request.path.starts_with("/report")) {
            reply.status = 204;
            return reply;
        }
        reply.headers.set("Content-Type", "text/html");
        reply.body = page;
        return reply;
    });

    const auto program = install_desktop(dir / "app", {});
    Desktop desktop(program, x, {{"HOME", dir.path().string()}, {"QUORVANE_DESKTOP_DEV", "1"}});
    ASSERT_TRUE(desktop.started());
    ASSERT_TRUE(wait_until([&] { return !read_line(pid_file).empty(); }, 120s)) << "the flow's command never started\n"
                                                                                << desktop.stderr_text();
    const std::string group = read_line(pid_file);
    // The group must be seen alive first, or the check that it ended would prove nothing.
    ASSERT_TRUE(group_running(group));
    const auto windows = studio_windows(x);
    ASSERT_FALSE(windows.empty()) << desktop.stderr_text();

    // The clock starts before the request, so the whole shutdown is measured. The limit of 15 s is
    // half the command's sleep: a program that waited for the command to finish would miss it. The
    // longer wait of 60 s lets a slow exit be told from a hang.
    const auto asked_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(x.ask_to_close(windows.front().id));
    auto status = desktop.child().wait_for(60s);
    ASSERT_TRUE(status) << "still running 60 s after the window was closed";
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 15s) << desktop.stderr_text();
    EXPECT_EQ(status->code, 0) << desktop.stderr_text();
    // Ended with the program, not left to run on (a killed group is gone in a moment).
    const bool ended = wait_until([&] { return !group_running(group); }, 5s);
    // A negative pid makes kill signal the whole group, the background sleep included.
    if (!ended) ::kill(-std::stoi(group), SIGKILL);  // nothing of the test outlives it
    EXPECT_TRUE(ended) << "the flow's command outlived the window";
    // The one request is the call that asked for the command. The second queued reply would be
    // fetched only if the flow went on after the command ended.
    EXPECT_EQ((*model)->requests().size(), 1u) << "no model call after the window closed";
}

}  // namespace
}  // namespace qv_desktop_e2e
