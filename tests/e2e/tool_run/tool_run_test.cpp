// quorvane_tool_run from the outside: every case starts the real program on a
// temporary workspace with HOME, XDG_RUNTIME_DIR and SHELL of its own.
#include <quorvane/base/child_process.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace chr = std::chrono;
namespace stdfs = std::filesystem;
using quorvane::testing::TempDir;

struct Outcome {
    int exit_code = -1;
    nlohmann::json answer;  // stdout's one line
    std::string stderr_text;
};

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

bool running(pid_t pid) {
    const char s = process_state(pid);
    return s != '\0' && s != 'Z' && s != 'X';
}

// Waits (bounded) for a killed process to be gone.
bool stops_running(pid_t pid) {
    for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(chr::milliseconds(10));
    return !running(pid);
}

class ToolRun : public ::testing::Test {
protected:
    ToolRun() {
        stdfs::create_directory(runtime_.path() / "run");
        ::chmod((runtime_.path() / "run").c_str(), 0700);
    }

    Outcome run(std::vector<std::string> args, quorvane::base::SpawnOptions spawn = {}) const {
        args.insert(args.begin(), QV_TOOL_RUN_BIN);
        spawn.env["HOME"] = home_.path().string();
        spawn.env["XDG_RUNTIME_DIR"] = (runtime_.path() / "run").string();
        spawn.env["XDG_CONFIG_HOME"] = (home_.path() / ".config").string();
        if (!spawn.env.contains("SHELL")) spawn.env["SHELL"] = std::nullopt;  // no login shell unless a test gives one
        quorvane::base::CommandOptions options;
        options.spawn = spawn;
        options.timeout = chr::seconds(120);
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        Outcome out;
        if (!ran) return out;
        EXPECT_FALSE(ran->timed_out);
        out.exit_code = ran->status.code.value_or(-1);
        out.stderr_text = ran->stderr_text;
        if (!ran->stdout_text.empty()) {
            EXPECT_EQ(ran->stdout_text.back(), '\n');
            EXPECT_EQ(ran->stdout_text.find('\n'), ran->stdout_text.size() - 1) << "one line: " << ran->stdout_text;
            out.answer = nlohmann::json::parse(ran->stdout_text);
        }
        return out;
    }

    Outcome tool(const std::string& name, const nlohmann::json& args, quorvane::base::SpawnOptions spawn = {}) const {
        return run({"--root", root().string(), "--tool", name, "--args", args.dump()}, std::move(spawn));
    }

    // The tool's data; fails the test unless the run succeeded.
    nlohmann::json data(const std::string& name, const nlohmann::json& args, quorvane::base::SpawnOptions spawn = {}) const {
        const Outcome r = tool(name, args, std::move(spawn));
        EXPECT_EQ(r.exit_code, 0) << r.answer.dump() << r.stderr_text;
        EXPECT_EQ(r.answer.value("success", false), true) << r.answer.dump();
        return r.answer.value("data", nlohmann::json());
    }

    std::string failure(const std::string& name, const nlohmann::json& args) const {
        const Outcome r = tool(name, args);
        EXPECT_EQ(r.exit_code, 1) << r.answer.dump();
        EXPECT_EQ(r.answer.value("success", true), false) << r.answer.dump();
        EXPECT_FALSE(r.answer.contains("data"));
        return r.answer.value("error", "");
    }

    const stdfs::path& root() const { return workspace_.path(); }

    TempDir workspace_;
    TempDir home_;
    TempDir runtime_;
};

TEST_F(ToolRun, ListDirCapsAtFiveHundredWithFoldersFirst) {
    for (const int files : {500, 501}) {
        const std::string folder = "many" + std::to_string(files);
        for (int i = 0; i < files; ++i) workspace_.write(folder + "/f" + std::to_string(i) + ".txt", "x");
        const nlohmann::json listing = data("list_dir", {{"path", folder}});
        EXPECT_EQ(listing["entries"].size(), 500u) << files;
        EXPECT_EQ(listing["truncated"], files == 501) << files;
        EXPECT_EQ(listing["dir"], folder);
    }

    workspace_.write("b.txt", "b");
    workspace_.write("A.txt", "a");
    workspace_.write("zfolder/x.txt", "x");
    const nlohmann::json top = data("list_dir", nlohmann::json::object());
    std::vector<std::string> order;
    for (const auto& e : top["entries"]) order.push_back(e["path"].get<std::string>());
    EXPECT_THAT(order, ::testing::ElementsAre("many500", "many501", "zfolder", "A.txt", "b.txt"));
    EXPECT_EQ(top["entries"][3], (nlohmann::json{{"is_dir", false}, {"path", "A.txt"}, {"size", 1}}));
}

TEST_F(ToolRun, PathsThatLeaveTheWorkspaceAreRefused) {
    TempDir outside;
    outside.write("secret.txt", "s");
    stdfs::create_directory_symlink(outside.path(), root() / "shortcut");
    for (const std::string& path : std::vector<std::string>{"../x", outside.path().string(), "shortcut", "shortcut/secret.txt"}) {
        EXPECT_EQ(failure("list_dir", {{"path", path}}), "Invalid argument: Path escapes the workspace boundary: " + path);
    }
    const nlohmann::json copy = data("copy_path", {{"sources", {"shortcut/secret.txt"}}, {"destination", "here.txt"}});
    EXPECT_EQ(copy["failed"][0]["error"],
              "Invalid argument: Path escapes the workspace boundary: shortcut/secret.txt");
    EXPECT_FALSE(stdfs::exists(root() / "here.txt"));
}

TEST_F(ToolRun, RunCommandCapsOutputAndEndsCommands) {
    nlohmann::json out = data("run_command", {{"command", "python3"},
                                              {"args", {"-c", "import sys; sys.stdout.write('a' * 300 * 1024)"}}});
    EXPECT_EQ(out["stdout"].get<std::string>().size(), 262144u);
    EXPECT_EQ(out["truncated_stdout"], true);
    EXPECT_EQ(out["truncated_stderr"], false);
    EXPECT_EQ(out["exit_code"], 0);

    out = data("run_command", {{"command", "sleep"}, {"args", {"5"}}, {"timeout_ms", 0}});
    EXPECT_EQ(out["timed_out"], true);
    EXPECT_EQ(out["exit_code"], nullptr);

    // A background child keeps the pipe open; the call still answers, and the child is ended.
    out = data("run_command", {{"command", "sh"}, {"args", {"-c", "sleep 100 & echo $!"}}});
    EXPECT_EQ(out["timed_out"], false);
    EXPECT_EQ(out["exit_code"], 0);
    EXPECT_TRUE(stops_running(std::stoi(out["stdout"].get<std::string>())));
}

TEST_F(ToolRun, LongRunningCommandsAreDetached) {
    workspace_.write("app.log", "first line\n");
    stdfs::create_directory(root() / "web");
    const std::vector<std::string> detached = {"npm run dev", "tail -f app.log", "docker compose up",
                                               "cd web && pnpm dev"};
    int still_running = 0;
    for (const auto& line : detached) {
        const nlohmann::json out = data("run_command", {{"command", "bash"}, {"args", {"-c", line}}});
        const std::string text = out["stdout"].get<std::string>();
        EXPECT_TRUE(text.starts_with("[quorvane] ")) << line << ": " << text;
        EXPECT_EQ(out["args"], nlohmann::json({"-c", line}));  // the answer names the command as given
        std::smatch pid;
        if (std::regex_search(text, pid, std::regex("pid ([0-9]+), still running. Output: ([^ ]+) "))) {
            ++still_running;
            const pid_t detached_pid = std::stoi(pid[1]);
            EXPECT_TRUE(stdfs::path(pid[2].str()).string().starts_with((runtime_.path() / "run/quorvane-bg/").string()));
            ::kill(-detached_pid, SIGKILL);
            ::kill(detached_pid, SIGKILL);
            EXPECT_TRUE(stops_running(detached_pid));
        }
    }
    EXPECT_GE(still_running, 1);  // tail -f at least never ends on its own
    for (const std::string line : {"vite build", "npm run build", "timeout 60 npm run dev", "true &"}) {
        const nlohmann::json out = data("run_command", {{"command", "bash"}, {"args", {"-c", line}}});
        EXPECT_EQ(out["stdout"].get<std::string>().find("[quorvane]"), std::string::npos) << line;
    }
}

TEST_F(ToolRun, CommandsFindProgramsOnTheUsersLoginPath) {
    const stdfs::path bin = home_.path() / "user-bin";
    const auto tool = home_.write("user-bin/qv-user-tool", "#!/bin/sh\necho from the user path\n");
    stdfs::permissions(tool, stdfs::perms::owner_all);
    const auto shell = home_.write("login-shell",
                                   "#!/bin/sh\necho 'Welcome'\nPATH=" + bin.string() +
                                       ":/usr/bin:/bin; export PATH\nexec /bin/sh -c \"$2\"\n");
    stdfs::permissions(shell, stdfs::perms::owner_all);
    quorvane::base::SpawnOptions spawn;
    spawn.env["SHELL"] = shell.string();
    spawn.env["QUORVANE_LOCAL_TOKEN"] = "do-not-pass-this-on";
    EXPECT_EQ(data("run_command", {{"command", "qv-user-tool"}}, spawn)["stdout"], "from the user path\n");
    const std::string env = data("run_command", {{"command", "env"}}, spawn)["stdout"];
    EXPECT_NE(env.find("PATH=" + bin.string() + ":"), std::string::npos) << env;
    EXPECT_EQ(env.find("do-not-pass-this-on"), std::string::npos);

    // Without the probe the program is not found.
    EXPECT_EQ(failure("run_command", {{"command", "qv-user-tool"}}),
              "Invalid argument: command not found on PATH: qv-user-tool. It is not installed, or not on the PATH "
              "this app was launched with. Nothing is blocking it — there is no allowlist — so try the binary's "
              "real name, or install it.");
}

TEST_F(ToolRun, UnknownToolsBadArgumentsAndTheToolList) {
    EXPECT_EQ(failure("nope", nlohmann::json::object()), "Not found: Tool not found: nope");
    const Outcome repeated = run({"--root", root().string(), "--tool", "run_command", "--args",
                              R"({"command":"ls","command":"rm"})"});
    EXPECT_EQ(repeated.exit_code, 1);
    EXPECT_EQ(repeated.answer, (nlohmann::json{{"error", "Invalid argument: Invalid parameters: duplicate field `command`"},
                                               {"success", false}}));

    const Outcome list = run({"--root", root().string(), "--list"});
    EXPECT_EQ(list.exit_code, 0);
    std::vector<std::string> names;
    for (const auto& t : list.answer["tools"]) names.push_back(t["name"]);
    EXPECT_THAT(names, ::testing::ElementsAre("list_dir", "copy_path", "run_command"));
    EXPECT_EQ(list.answer.size(), 1u);
}

TEST_F(ToolRun, UsageErrorsExitTwo) {
    const std::string r = root().string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--root", r},
        {"--root", r, "--list", "--tool", "list_dir"},
        {"--tool", "list_dir"},
        {"--root", r, "--list", "--args", "{}"},
        {"--root", r, "--tool"},
        {"--root", r, "--list", "--frobnicate"},
        {"--root", r, "--root", r, "--list"},
        {"--root", (root() / "missing").string(), "--list"},
    };
    for (const auto& args : cases) {
        const Outcome out = run(args);
        EXPECT_EQ(out.exit_code, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(out.answer.is_null()) << out.answer.dump();
        EXPECT_NE(out.stderr_text.find("usage: quorvane_tool_run"), std::string::npos);
    }
}

TEST_F(ToolRun, IndexOpensTheProjectStoreInTheUserFolder) {
    workspace_.write("a.txt", "a");
    const Outcome out = run({"--root", root().string(), "--index", "--agent", " builder ", "--conversation", "c1",
                         "--tool", "list_dir"});
    EXPECT_EQ(out.exit_code, 0) << out.answer.dump() << out.stderr_text;
    EXPECT_EQ(out.answer["data"]["entries"].size(), 1u);
    bool found = false;
    for (const auto& entry : stdfs::recursive_directory_iterator(home_.path() / ".quorvane")) {
        found = found || entry.path().filename() == "quorvane.db";
    }
    EXPECT_TRUE(found);
}

}  // namespace
