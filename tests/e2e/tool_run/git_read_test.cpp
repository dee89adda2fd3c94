// quorvane_tool_run from the outside: git_read with the real git.
#include <gtest/gtest.h>

#include <quorvane/base/file_io.hpp>

#include "tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

class GitRead : public ToolRun {
protected:
    GitRead() {
        git({"init", "-q", "-b", "main"});
        workspace_.write("a.txt", "one\n");
        git({"add", "a.txt"});
        git({"commit", "-q", "-m", "first"});
    }
};

TEST_F(GitRead, RefusalsUseTheGuardsSentences) {
    EXPECT_EQ(failure("git_read", {{"subcommand", "log"}, {"args", {"--o"}}}),
              "Invalid argument: '--o' is too short to tell apart from a writing option");
    EXPECT_EQ(failure("git_read", {{"subcommand", "log"}, {"args", {"--no"}}}),
              "Invalid argument: '--no' (--no-index) writes, runs a program, or reads outside the repo; not allowed");
    EXPECT_TRUE(failure("git_read", {{"subcommand", "commit"}})
                    .starts_with("Invalid argument: 'commit' is not a read-only git verb. Allowed: log, show, diff, "));
    EXPECT_EQ(failure("git_read", {{"subcommand", "stash"}}),
              "Invalid argument: stash: only `list` and `show` are read-only");
    EXPECT_EQ(failure("git_read", {{"subcommand", "log"}, {"cwd", "../"}}).substr(0, 41),
              "Invalid argument: cwd escapes workspace r");
}

TEST_F(GitRead, DiffRunsWithoutExternalDiffProgramsOrFsmonitor) {
    // A repository whose own configuration names programs to run.
    const auto marker = root() / "ran";
    const auto script = workspace_.write("tool.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    stdfs::permissions(script, stdfs::perms::owner_all);
    git({"config", "diff.external", script.string()});
    git({"config", "core.fsmonitor", script.string()});
    workspace_.write("a.txt", "two\n");

    quorvane::base::SpawnOptions spawn;
    spawn.env["GIT_TRACE"] = "1";
    spawn.env["GIT_DIR"] = (home_.path() / "not-a-repo").string();  // never reaches git
    const nlohmann::json diff = data("git_read", {{"subcommand", "diff"}, {"args", {"--stat"}}}, spawn);
    EXPECT_EQ(diff["exit_code"], 0) << diff.dump();
    EXPECT_NE(diff["stdout"].get<std::string>().find("a.txt | 2 +-"), std::string::npos) << diff.dump();
    EXPECT_NE(diff["stderr"].get<std::string>().find("built-in: git diff --no-ext-diff --stat"), std::string::npos)
        << diff["stderr"];
    EXPECT_EQ(diff["subcommand"], "diff");
    EXPECT_EQ(diff["args"], nlohmann::json({"--stat"}));

    const nlohmann::json status = data("git_read", {{"subcommand", "status"}, {"args", {"--short"}}}, spawn);
    EXPECT_NE(status["stdout"].get<std::string>().find(" M a.txt"), std::string::npos) << status.dump();
    EXPECT_FALSE(stdfs::exists(marker));

    const nlohmann::json branch = data("git_read", {{"subcommand", "branch"}, {"args", {"--show-current"}}});
    EXPECT_EQ(branch["stdout"], "main\n");
}

// A folder made of plain files that looks like a bare repository (HEAD,
// config, refs, and objects borrowed through "alternates") is no repository
// to git_read: its configuration would name the programs git runs.
TEST_F(GitRead, AFolderDressedAsABareRepositoryIsNotReadAsOne) {
    const auto marker = root() / "ran";
    const std::string head = git({"rev-parse", "HEAD"});
    const std::vector<std::pair<std::string, std::string>> files = {
        {"sub/HEAD", "ref: refs/heads/main\n"},
        {"sub/config", "[core]\n\trepositoryformatversion = 0\n\tbare = true\n[diff \"x\"]\n\ttextconv = touch '" +
                           marker.string() + "' && cat\n"},
        {"sub/info/attributes", "* diff=x\n"},
        {"sub/objects/info/alternates", (root() / ".git" / "objects").string() + "\n"},
        {"sub/refs/heads/main", head},
    };
    for (const auto& [path, content] : files) data("create_file", {{"path", path}, {"content", content}});
    const Outcome shown = tool("git_read", {{"subcommand", "show"}, {"cwd", "sub"}});
    EXPECT_FALSE(stdfs::exists(marker)) << shown.answer.dump();
    EXPECT_EQ(shown.answer["data"]["stdout"], "") << shown.answer.dump();
}

// The file tools never write into git's own folder (its configuration and
// hooks name programs that git runs, here and in the user's own git), by
// any path that leads there: a link, or a ".git" file that points elsewhere.
TEST_F(GitRead, TheFileToolsLeaveGitsOwnFolderAlone) {
    workspace_.write("hook.sh", "#!/bin/sh\ntouch ran\n");
    stdfs::create_symlink(".git", root() / "gitlink");
    const std::string config = quorvane::base::read_file(root() / ".git" / "config").value();
    const struct Case {
        std::string tool;
        nlohmann::json args;
    } cases[] = {
        {"edit_file",
         {{"path", ".git/config"},
          {"edits", {{{"type", "insert"}, {"line", 0}, {"content", "[core]\n\tfsmonitor = sh hook.sh"}}}}}},
        {"create_file", {{"path", ".git/hooks/pre-commit"}, {"content", "#!/bin/sh\ntouch ran\n"}}},
        {"create_file", {{"path", "gitlink/hooks/post-checkout"}, {"content", "#!/bin/sh\n"}}},
        {"create_file", {{"path", "sub/.git"}, {"content", "gitdir: ../elsewhere\n"}}},
        {"create_files", {{"files", {{{"path", ".git/info/attributes"}, {"content", "* diff=x\n"}}}}}},
        {"create_dirs", {{"paths", {".git/hooks/more"}}}},
        {"copy_path", {{"sources", {"hook.sh"}}, {"destination", ".git/hooks/pre-push"}}},
        {"move_path", {{"sources", {"hook.sh"}}, {"destination", ".git/hooks/pre-push"}}},
        {"move_path", {{"sources", {".git/config"}}, {"destination", "config.txt"}}},
        {"delete", {{"paths", {".git/config"}}}},
    };
    for (const auto& c : cases) {
        const Outcome r = tool(c.tool, c.args);
        const std::string said = r.answer.dump();
        EXPECT_NE(said.find("git's own folder"), std::string::npos) << c.tool << " " << said;
    }
    EXPECT_EQ(quorvane::base::read_file(root() / ".git" / "config").value(), config);
    for (const char* made : {".git/hooks/pre-commit", ".git/hooks/post-checkout", ".git/hooks/pre-push",
                             ".git/hooks/more", "sub/.git", ".git/info/attributes", "config.txt"})
        EXPECT_FALSE(stdfs::exists(root() / made)) << made;
    EXPECT_TRUE(stdfs::exists(root() / "hook.sh"));
    // Reading it is still reading the project.
    EXPECT_EQ(data("read_file", {{"path", ".git/HEAD"}})["content"], "ref: refs/heads/main");
}

}  // namespace
}  // namespace quorvane::tool_run_test
