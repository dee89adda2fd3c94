// quorvane_tool_run from the outside: the listing, copy and command tools,
// the tool list and the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

TEST_F(ToolRun, ListDirCapsAtFiveHundredWithFoldersFirst) {
    // Both sides of the limit: 500 files fit exactly and are not marked as truncated, while 501
    // return the same 500 entries with the mark set.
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
    // Folders come before files whatever their names: zfolder precedes A.txt. Only direct children
    // are listed, not the files inside them.
    EXPECT_THAT(order, ::testing::ElementsAre("many500", "many501", "zfolder", "A.txt", "b.txt"));
    // Index 3 is the first file after the three folders; its size is the one byte written above.
    EXPECT_EQ(top["entries"][3], (nlohmann::json{{"is_dir", false}, {"path", "A.txt"}, {"size", 1}}));
}

// Four ways out are tried: a parent step, an absolute path, a link that points outside, and a file
// reached through that link. The last two look like workspace paths until the link is resolved.
TEST_F(ToolRun, PathsThatLeaveTheWorkspaceAreRefused) {
    TempDir outside;
    outside.write("secret.txt", "s");
    stdfs::create_directory_symlink(outside.path(), root() / "shortcut");
    for (const std::string& path :
         std::vector<std::string>{"../x", outside.path().string(), "shortcut", "shortcut/secret.txt"}) {
        EXPECT_EQ(failure("list_dir", {{"path", path}}),
                  "Invalid argument: Path escapes the workspace boundary: " + path);
    }
    // Copying reports trouble for each source inside its data, so the run itself succeeds and
    // data() is the right helper here.
    const nlohmann::json copy = data("copy_path", {{"sources", {"shortcut/secret.txt"}}, {"destination", "here.txt"}});
    EXPECT_EQ(copy["failed"][0]["error"], "Invalid argument: Path escapes the workspace boundary: shortcut/secret.txt");
    EXPECT_FALSE(stdfs::exists(root() / "here.txt"));
}

TEST_F(ToolRun, RunCommandCapsOutputAndEndsCommands) {
    // 300 * 1024 is 307200 bytes, of which 262144 are kept. Exit code 0 shows that the command
    // could write everything and was not ended at the cap.
    nlohmann::json out = data(
        "run_command", {{"command", "python3"}, {"args", {"-c", "import sys; sys.stdout.write('a' * 300 * 1024)"}}});
    EXPECT_EQ(out["stdout"].get<std::string>().size(), 262144u);
    EXPECT_EQ(out["truncated_stdout"], true);
    EXPECT_EQ(out["truncated_stderr"], false);
    EXPECT_EQ(out["exit_code"], 0);

    // A timeout of 0 does not mean unlimited: the sleep is cut off, and an ended command has a
    // null exit code.
    out = data("run_command", {{"command", "sleep"}, {"args", {"5"}}, {"timeout_ms", 0}});
    EXPECT_EQ(out["timed_out"], true);
    EXPECT_EQ(out["exit_code"], nullptr);

    // A background child keeps the pipe open; the call still answers, and the child is ended.
    out = data("run_command", {{"command", "sh"}, {"args", {"-c", "sleep 100 & echo $!"}}});
    EXPECT_EQ(out["timed_out"], false);
    EXPECT_EQ(out["exit_code"], 0);
    // The shell printed the child's pid through $!, and std::stoi stops at the newline behind it.
    EXPECT_TRUE(stops_running(std::stoi(out["stdout"].get<std::string>())));
}

TEST_F(ToolRun, LongRunningCommandsAreDetached) {
    // The log file and the web folder give the tail and cd commands below something real to work
    // on.
    workspace_.write("app.log", "first line\n");
    stdfs::create_directory(root() / "web");
    const std::vector<std::string> detached = {"npm run dev", "tail -f app.log", "docker compose up",
                                               "cd web && pnpm dev"};
    // Counts the commands that were still alive when the answer came. Those that need npm, pnpm or
    // docker may end at once on a machine without them, so no exact number can be expected.
    int still_running = 0;
    for (const auto& line : detached) {
        const nlohmann::json out = data("run_command", {{"command", "bash"}, {"args", {"-c", line}}});
        const std::string text = out["stdout"].get<std::string>();
        EXPECT_TRUE(text.starts_with("[quorvane] ")) << line << ": " << text;
        EXPECT_EQ(out["args"], nlohmann::json({"-c", line}));  // the answer names the command as given
        std::smatch pid;
        // Group 1 is the pid and group 2 the path of the output file. An answer about a command
        // that already ended does not match and needs no cleanup.
        if (std::regex_search(text, pid, std::regex("pid ([0-9]+), still running. Output: ([^ ]+) "))) {
            ++still_running;
            // The negative pid below signals the whole process group, so children started by bash
            // go too; the second kill reaches the process itself even if it leads no group.
            const pid_t detached_pid = std::stoi(pid[1]);
            EXPECT_TRUE(
                stdfs::path(pid[2].str()).string().starts_with((runtime_.path() / "run/quorvane-bg/").string()));
            ::kill(-detached_pid, SIGKILL);
            ::kill(detached_pid, SIGKILL);
            EXPECT_TRUE(stops_running(detached_pid));
        }
    }
    EXPECT_GE(still_running, 1);  // tail -f at least never ends on its own
    // Near misses that must stay attached: builds that finish, a dev server bounded by timeout,
    // and a background job that ends at once. Only the missing marker is checked, so it does not
    // matter whether the programs are installed.
    for (const std::string line : {"vite build", "npm run build", "timeout 60 npm run dev", "true &"}) {
        const nlohmann::json out = data("run_command", {{"command", "bash"}, {"args", {"-c", line}}});
        EXPECT_EQ(out["stdout"].get<std::string>().find("[quorvane]"), std::string::npos) << line;
    }
}

TEST_F(ToolRun, CommandsFindProgramsOnTheUsersLoginPath) {
    const stdfs::path bin = home_.path() / "user-bin";
    const auto tool = home_.write("user-bin/qv-user-tool", "#!/bin/sh\necho from the user path\n");
    stdfs::permissions(tool, stdfs::perms::owner_all);
    const auto shell = home_.write("login-shell", "#!/bin/sh\necho 'Welcome'\nPATH=" + bin.string() +
                                                      ":/usr/bin:/bin; export PATH\nexec /bin/sh -c \"$2\"\n");
    // The program executes this file directly, so it needs the execute bit, as does the tool
    // above.
    stdfs::permissions(shell, stdfs::perms::owner_all);
    quorvane::base::SpawnOptions spawn;
    spawn.env["SHELL"] = shell.string();
    spawn.env["QUORVANE_LOCAL_TOKEN"] = "do-not-pass-this-on";
    // a project API secret given to the program, read by its endpoint scripts alone
    spawn.env["QUORVANE_API_SECRET_MAIL_KEY"] = "mail-secret-do-not-pass-this-on";
    EXPECT_EQ(data("run_command", {{"command", "qv-user-tool"}}, spawn)["stdout"], "from the user path\n");
    const std::string env = data("run_command", {{"command", "env"}}, spawn)["stdout"];
    EXPECT_NE(env.find("PATH=" + bin.string() + ":"), std::string::npos) << env;
    // Both secret values contain this phrase, so one search covers the two variables.
    EXPECT_EQ(env.find("do-not-pass-this-on"), std::string::npos) << env;

    // Without the probe the program is not found.
    EXPECT_EQ(failure("run_command", {{"command", "qv-user-tool"}}),
              "Invalid argument: command not found on PATH: qv-user-tool. It is not installed, or not on the PATH "
              "this app was launched with. Nothing is blocking it — there is no allowlist — so try the binary's "
              "real name, or install it.");
}

TEST_F(ToolRun, UnknownToolsBadArgumentsAndTheToolList) {
    EXPECT_EQ(failure("nope", nlohmann::json::object()), "Not found: Tool not found: nope");
    // Passed as raw text because a JSON object built in the test could not hold the same key
    // twice.
    const Outcome repeated =
        run({"--root", root().string(), "--tool", "run_command", "--args", R"({"command":"ls","command":"rm"})"});
    EXPECT_EQ(repeated.exit_code, 1);
    // Compared as a whole, so the answer carries these two fields and no others.
    EXPECT_EQ(repeated.answer,
              (nlohmann::json{{"error", "Invalid argument: Invalid parameters: duplicate field `command`"},
                              {"success", false}}));

    const Outcome list = run({"--root", root().string(), "--list"});
    EXPECT_EQ(list.exit_code, 0);
    std::vector<std::string> names;
    for (const auto& t : list.answer["tools"]) names.push_back(t["name"]);
    // The order is pinned along with the names, so adding or moving a tool means changing this
    // list.
    EXPECT_THAT(names, ::testing::ElementsAre("read_file", "read_files", "create_file", "create_files", "edit_file",
                                              "search_files", "list_dir", "delete", "create_dirs", "move_path",
                                              "copy_path", "symbols", "references", "code_search", "code_grep",
                                              "check_errors", "run_command", "git_read", "list_tasks", "get_task",
                                              "read_task_run", "propose_task", "propose_task_change"));
    // The listing holds "tools" alone, without the "success" field of a tool answer.
    EXPECT_EQ(list.answer.size(), 1u);
}

// Exit code 2 sets a wrong command line apart from a tool that failed, which exits with 1. Nothing
// goes to stdout, so the parsed answer stays null, and the usage text goes to stderr.
TEST_F(ToolRun, UsageErrorsExitTwo) {
    const std::string r = root().string();
    // In order: nothing at all, no action, two actions, no root, arguments without a tool, a flag
    // missing its value, an unknown flag, a repeated flag, and a root that does not exist.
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
    const Outcome out = run(
        {"--root", root().string(), "--index", "--agent", " builder ", "--conversation", "c1", "--tool", "list_dir"});
    EXPECT_EQ(out.exit_code, 0) << out.answer.dump() << out.stderr_text;
    // Only a.txt is listed, so opening the store has left nothing in the workspace.
    EXPECT_EQ(out.answer["data"]["entries"].size(), 1u);
    bool found = false;
    // Searched at any depth, since the folders between .quorvane and the database are not this
    // test's concern. If .quorvane is missing the iterator throws, which also fails the test.
    for (const auto& entry : stdfs::recursive_directory_iterator(home_.path() / ".quorvane")) {
        found = found || entry.path().filename() == "quorvane.db";
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quorvane::tool_run_test
