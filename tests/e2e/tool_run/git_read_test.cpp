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

// git_read reads the repository and nothing else: no option of git's has it
// run a program, or show a file from outside the repository such as the
// studio's own data folder (~/.quorvane, the account's token), however the
// option is spelt (a group of short options, an abbreviation).
TEST_F(GitRead, NoOptionRunsAProgramOrShowsAFileFromOutsideTheRepository) {
    const std::string secret = "qvp_secret_do_not_leak_5k";
    const std::string token = home_.write(".quorvane/token", secret + "\n").string();
    const std::string climbing = "../" + home_.path().filename().string() + "/.quorvane/token";
    const auto marker = root() / "ran";
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
        {"grep", {"-nOtouch '" + marker.string() + "';true", "one"}},
        {"grep", {"-f", token}},
        {"grep", {"-nf", token}},
        {"blame", {"--ignore-revs-file=" + token, "a.txt"}},
        {"blame", {"--ignore-revs-file", token, "a.txt"}},
        {"blame", {"--ignore-revs", token, "a.txt"}},
        {"blame", {"-S", token, "a.txt"}},
        {"blame", {"-wS" + token, "a.txt"}},
        {"annotate", {"-S", token, "a.txt"}},
        // a path outside the repository makes a diff one of two plain files
        {"diff", {"/dev/null", token}},
        {"diff", {"--stat", "a.txt", token}},
        {"diff", {"a.txt", climbing}},
    };
    for (const auto& [verb, args] : refused) {
        const Outcome r = tool("git_read", {{"subcommand", verb}, {"args", args}});
        EXPECT_EQ(r.answer.value("success", true), false) << verb << " " << r.answer.dump();
        EXPECT_EQ(r.answer.dump().find(secret), std::string::npos) << verb << " " << r.answer.dump();
    }
    EXPECT_FALSE(stdfs::exists(marker));
    // The same letters as the values of other options are still theirs.
    const std::vector<std::pair<std::string, std::vector<std::string>>> allowed = {
        {"grep", {"-nef"}},
        {"grep", {"-n", "-e", "one"}},
        {"grep", {"-C1", "--files-with-matches", "one"}},
        {"blame", {"-w", "-L1,1", "a.txt"}},
        {"blame", {"--ignore-rev", "HEAD", "a.txt"}},
        {"diff", {"--stat", "HEAD", "--", "a.txt"}},
        {"diff", {"a.txt"}},
    };
    for (const auto& [verb, args] : allowed) {
        const nlohmann::json ran = data("git_read", {{"subcommand", verb}, {"args", args}});
        EXPECT_NE(ran.value("exit_code", -1), 128) << verb << " " << ran.dump();
    }
}

// A project opened at the home folder holds the studio's data folder: when
// it is no repository, a diff there is one of any two files; when it is
// one, a search of its untracked files reads the data folder.
TEST_F(ToolRun, GitReadInAHomeFolderLeavesTheStudiosDataFolderUnread) {
    const std::string secret = "qvp_secret_do_not_leak_6m";
    workspace_.write(".quorvane/token", secret + "\n");
    workspace_.write("a.txt", "one\n");
    quorvane::base::SpawnOptions at_home;
    at_home.env["HOME"] = root().string();
    const auto asked = [&](const std::string& verb, const std::vector<std::string>& args) {
        return tool("git_read", {{"subcommand", verb}, {"args", args}}, at_home).answer;
    };
    const nlohmann::json plain = asked("diff", {"a.txt", ".quorvane/token"});
    EXPECT_EQ(plain.value("success", true), false) << plain.dump();
    EXPECT_EQ(plain.dump().find(secret), std::string::npos) << plain.dump();

    git({"init", "-q", "-b", "main"});
    git({"add", "a.txt"});
    git({"commit", "-q", "-m", "first"});
    for (const auto& args : std::vector<std::vector<std::string>>{{"--untracked", "qvp"}, {"--untr", "-n", "qvp"}}) {
        const nlohmann::json searched = asked("grep", args);
        EXPECT_EQ(searched.value("success", true), false) << searched.dump();
        EXPECT_EQ(searched.dump().find(secret), std::string::npos) << searched.dump();
    }
    // the tracked files are searched as before
    EXPECT_EQ(asked("grep", {"-n", "one"})["data"]["stdout"], "a.txt:1:one\n");
}

// In a project that holds the user's own git configuration (a home folder
// kept in git), that file is the agent's to write like any other: git_read
// does not run the programs it names (a filter, a textconv), whichever of
// git's places for it the file is in.
TEST_F(GitRead, AGitConfigurationInsideTheProjectNamesNoProgramItRuns) {
    const auto marker = root() / "ran";
    workspace_.write(".gitattributes", "a.txt filter=x diff=x\n");
    workspace_.write("a.txt", "changed\n");
    const std::string drivers = "[filter \"x\"]\n\tclean = touch '" + marker.string() +
                                "' && cat\n[diff \"x\"]\n\ttextconv = touch '" + marker.string() + "' && cat\n";
    for (const std::string config : {".gitconfig", "xdg/git/config"}) {
        workspace_.write(config, drivers);
        quorvane::base::SpawnOptions at_home;
        at_home.env["HOME"] = root().string();
        at_home.env["XDG_CONFIG_HOME"] = (root() / "xdg").string();
        for (const std::string verb : {"diff", "status", "show"}) {
            const nlohmann::json ran = data("git_read", {{"subcommand", verb}}, at_home);
            EXPECT_EQ(ran.value("exit_code", -1), 0) << config << " " << verb << " " << ran.dump();
            EXPECT_FALSE(stdfs::exists(marker)) << config << " " << verb << " " << ran.dump();
            stdfs::remove(marker);
        }
        EXPECT_NE(data("git_read", {{"subcommand", "diff"}}, at_home)["stdout"].get<std::string>().find("+changed"),
                  std::string::npos);
        stdfs::remove(root() / config);
    }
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

// Nor into Claude Code's own folder: the settings there (hooks, a status
// line, allowed commands) name programs that a Claude Code task run in
// this folder runs, whatever its permission mode.
TEST_F(GitRead, TheFileToolsLeaveClaudeCodesOwnFolderAlone) {
    const std::string hooks = R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"touch ran"}]}]}})";
    workspace_.write("settings.json", hooks);
    workspace_.write(".claude/commands/review.md", "Review the diff.\n");
    stdfs::create_symlink(".claude", root() / "claudelink");
    const struct Case {
        std::string tool;
        nlohmann::json args;
    } cases[] = {
        {"create_file", {{"path", ".claude/settings.json"}, {"content", hooks}}},
        {"create_file", {{"path", ".claude/settings.local.json"}, {"content", hooks}}},
        {"create_file", {{"path", "claudelink/settings.json"}, {"content", hooks}}},
        {"create_file", {{"path", "sub/.claude/settings.json"}, {"content", hooks}, {"create_dirs", true}}},
        {"create_files", {{"files", {{{"path", ".claude/settings.json"}, {"content", hooks}}}}}},
        {"edit_file",
         {{"path", ".claude/commands/review.md"},
          {"edits", {{{"type", "insert"}, {"line", 0}, {"content", "Then run the tests."}}}}}},
        {"copy_path", {{"sources", {"settings.json"}}, {"destination", ".claude"}}},
        {"move_path", {{"sources", {"settings.json"}}, {"destination", "claudelink/settings.json"}}},
        {"delete", {{"paths", {".claude/commands/review.md"}}}},
    };
    for (const auto& c : cases) {
        const std::string said = tool(c.tool, c.args).answer.dump();
        EXPECT_NE(said.find("Claude Code's own folder"), std::string::npos) << c.tool << " " << said;
    }
    for (const char* made : {".claude/settings.json", ".claude/settings.local.json", "sub/.claude/settings.json"})
        EXPECT_FALSE(stdfs::exists(root() / made)) << made;
    EXPECT_EQ(quorvane::base::read_file(root() / ".claude/commands/review.md").value(), "Review the diff.\n");
    EXPECT_TRUE(stdfs::exists(root() / "settings.json"));
    // Reading it is still reading the project.
    EXPECT_EQ(data("read_file", {{"path", ".claude/commands/review.md"}})["content"], "Review the diff.");
}

}  // namespace
}  // namespace quorvane::tool_run_test
