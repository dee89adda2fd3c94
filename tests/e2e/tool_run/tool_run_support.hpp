/*
 * Starts the tool program as a child process on temporary folders and turns its exit code, its
 * line of JSON and its stderr into one result. run() sets up the environment and checks the shape
 * of the output; tool() builds on it, and data() and failure() build on tool() to check the two
 * kinds of answer. The folders live as long as the fixture, so all calls in one test see the same
 * workspace and home. Failed checks are recorded without ending the helper, which still returns a
 * value.
 */
#pragma once
// quorvane_tool_run from the outside: every case starts the real program on a
// temporary workspace with HOME, XDG_RUNTIME_DIR and SHELL of its own.
#include <quorvane/base/child_process.hpp>
#include <quorvane/testing/temp_dir.hpp>
#include <quorvane/testing/wait_until.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::tool_run_test {

namespace chr = std::chrono;
namespace stdfs = std::filesystem;
using quorvane::testing::TempDir;

struct Outcome {
    // Stays -1 when the program could not be started or ended without an exit code.
    int exit_code = -1;
    // Null when stdout was empty, as on a usage error.
    nlohmann::json answer;  // stdout's one line
    std::string stderr_text;
};

// Waits (bounded) for a killed process to be gone.
inline bool stops_running(pid_t pid) {
    return quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(pid); }, chr::seconds(5));
}

class ToolRun : public ::testing::Test {
protected:
    ToolRun() {
        // XDG_RUNTIME_DIR must be accessible to its owner alone, so the mode is set explicitly
        // instead of being left to the umask.
        stdfs::create_directory(runtime_.path() / "run");
        ::chmod((runtime_.path() / "run").c_str(), 0700);
    }

    Outcome run(std::vector<std::string> args, quorvane::base::SpawnOptions spawn = {}) const {
        args.insert(args.begin(), QV_TOOL_RUN_BIN);
        if (!spawn.env.contains("HOME")) spawn.env["HOME"] = home_.path().string();  // unless a test gives one
        // Set without asking, unlike the variables around it: a test cannot replace the runtime
        // folder.
        spawn.env["XDG_RUNTIME_DIR"] = (runtime_.path() / "run").string();
        if (!spawn.env.contains("XDG_CONFIG_HOME")) spawn.env["XDG_CONFIG_HOME"] = (home_.path() / ".config").string();
        if (!spawn.env.contains("SHELL")) spawn.env["SHELL"] = std::nullopt;  // no login shell unless a test gives one
        quorvane::base::CommandOptions options;
        options.spawn = spawn;
        // Bounds a hanging program, which then fails the timed_out check below instead of blocking
        // the test run.
        options.timeout = chr::seconds(120);
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        Outcome out;
        // The check above only records the failure; returning here keeps the missing result from
        // being read.
        if (!ran) return out;
        EXPECT_FALSE(ran->timed_out);
        out.exit_code = ran->status.code.value_or(-1);
        out.stderr_text = ran->stderr_text;
        if (!ran->stdout_text.empty()) {
            EXPECT_EQ(ran->stdout_text.back(), '\n');
            // The first newline must also be the last character, which proves there is just one
            // line.
            EXPECT_EQ(ran->stdout_text.find('\n'), ran->stdout_text.size() - 1) << "one line: " << ran->stdout_text;
            out.answer = nlohmann::json::parse(ran->stdout_text);
        }
        return out;
    }

    Outcome tool(const std::string& name, const nlohmann::json& args, quorvane::base::SpawnOptions spawn = {}) const {
        return run({"--root", root().string(), "--tool", name, "--args", args.dump()}, std::move(spawn));
    }

    // The tool's data; fails the test unless the run succeeded.
    nlohmann::json data(const std::string& name, const nlohmann::json& args,
                        quorvane::base::SpawnOptions spawn = {}) const {
        const Outcome r = tool(name, args, std::move(spawn));
        EXPECT_EQ(r.exit_code, 0) << r.answer.dump() << r.stderr_text;
        // The default is the opposite of what is expected, so an answer without "success" fails
        // too; failure() does the same with true.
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

    // Runs the real git in the workspace with a fixed author and committer;
    // its standard output.
    std::string git(std::vector<std::string> args) const {
        args.insert(args.begin(), "git");
        quorvane::base::CommandOptions options;
        options.spawn.cwd = root();
        options.spawn.env["HOME"] = home_.path().string();
        options.spawn.env["XDG_CONFIG_HOME"] = (home_.path() / ".config").string();
        // Together with the temporary HOME this keeps the machine's and the user's git settings
        // from changing the result.
        options.spawn.env["GIT_CONFIG_NOSYSTEM"] = "1";
        for (const char* who : {"AUTHOR", "COMMITTER"}) {
            options.spawn.env[std::string("GIT_") + who + "_NAME"] = "Tess";
            options.spawn.env[std::string("GIT_") + who + "_EMAIL"] = "tess@example.com";
        }
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran && ran->status.code == 0) << (ran ? ran->stderr_text : ran.error().message);
        return ran ? ran->stdout_text : std::string();
    }

    TempDir workspace_;
    // Separate from the workspace, so what the program keeps under HOME does not turn up in
    // listings of the project.
    TempDir home_;
    TempDir runtime_;
};

}  // namespace quorvane::tool_run_test
