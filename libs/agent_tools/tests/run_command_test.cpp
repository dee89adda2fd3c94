/*
 * Starts real programs such as sh, head, sleep and env, first through run_process itself and then
 * through RunCommandTool, and compares what comes back with exact values. The process tests settle
 * how streams are capped, how an exit or a timeout is reported and which environment a child gets.
 * The tool tests settle the JSON around that: which arguments are accepted, the members of the
 * answer and the wording of refusals. Both fixtures build on a Workspace whose root() is the
 * working directory, so expected paths are put together from root() and never written out.
 */
#include <quorvane/agent_tools/shell/child_env.hpp>
#include <quorvane/agent_tools/shell/run_command.hpp>
#include <quorvane/agent_tools/shell/run_process.hpp>

#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace chr = std::chrono;
using quorvane::testing::ScopedEnv;

class RunProcess : public test_support::Workspace {
protected:
    // Reports a failed start without ending the test: EXPECT_TRUE is not fatal, and the empty
    // CommandOutput lets the caller's own checks go on and fail on values. Tests that expect a
    // start failure therefore call run_process directly.
    CommandOutput run(const std::string& program, const std::vector<std::string>& args,
                      std::size_t cap = kCommandOutputCap, chr::milliseconds timeout = chr::seconds(60)) {
        auto output = run_process(program, args, root(), timeout, cap);
        EXPECT_TRUE(output) << (output ? "" : output.error().display());
        return output ? *output : CommandOutput{};
    }
};

// The cap holds for stdout and stderr separately, and reaching it must not stop the reading. A
// child whose pipe is no longer drained would block or be killed while writing, so exit code 0 is
// the proof that the rest was read and dropped.
TEST_F(RunProcess, CapsEachStreamAndKeepsReading) {
    struct Case {
        std::string script;
        std::size_t cap;
        std::size_t out_size, err_size;
        bool out_cut, err_cut;
    };
    // Row one writes 3 MiB against a 2 MiB cap and is cut. Row two writes exactly its cap of
    // 262144 bytes, which does not count as truncated. Row three overruns on stderr only, so the 5
    // bytes of "done\n" on stdout arrive whole.
    const Case cases[] = {
        {"head -c 3145728 /dev/zero", 2097152, 2097152, 0, true, false},
        {"head -c 262144 /dev/zero", 262144, 262144, 0, false, false},
        {"head -c 307200 /dev/zero >&2; echo done", 262144, 5, 262144, false, true},
    };
    for (const auto& c : cases) {
        const CommandOutput out = run("sh", {"-c", c.script}, c.cap);
        EXPECT_EQ(out.stdout_text.size(), c.out_size) << c.script;
        EXPECT_EQ(out.stderr_text.size(), c.err_size) << c.script;
        EXPECT_EQ(out.truncated_stdout, c.out_cut) << c.script;
        EXPECT_EQ(out.truncated_stderr, c.err_cut) << c.script;
        EXPECT_EQ(out.exit_code, 0) << c.script;  // the child ran to its end
    }
}

TEST_F(RunProcess, ExitCodesOutputAndBrokenText) {
    // The shell's printf turns \377 into the single byte 0xFF, which is not valid UTF-8 and comes
    // back as U+FFFD, the bytes EF BF BD. The exit code 7 is part of an ordinary result, not an
    // error of run_process.
    CommandOutput out = run("sh", {"-c", "printf 'a\\377b'; echo err >&2; exit 7"});
    // The expected literal is split because b is a hex digit: written in one piece, \xBDb would be
    // read as one overlong escape.
    EXPECT_EQ(out.stdout_text,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(out.stderr_text, "err\n");
    EXPECT_EQ(out.exit_code, 7);
    EXPECT_FALSE(out.timed_out);

    // Runs the pwd program without a shell in between, so the folder it prints is the one
    // run_process gave the child.
    out = run("pwd", {});
    EXPECT_EQ(out.stdout_text, root().string() + "\n");
}

TEST_F(RunProcess, TimeOutEndsTheCommand) {
    // A timeout of zero is a deadline already reached, not "no limit"; otherwise sleep would
    // finish and report exit code 0. A command ended this way has no exit code at all.
    const CommandOutput out = run("sleep", {"5"}, kCommandOutputCap, chr::milliseconds(0));
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.exit_code, std::nullopt);
}

TEST_F(RunProcess, StartFailures) {
    auto missing = run_process("qv-no-such-program-xyz", {}, root(), chr::seconds(5), 1024);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "Invalid argument: command not found on PATH: qv-no-such-program-xyz. It is not installed, or not on "
              "the PATH this app was launched with. Nothing is blocking it — there is no allowlist — so try the "
              "binary's real name, or install it.");
}

// Sets every variable named in kScrubbedChildVariables to one marker value and lets the child
// print its environment. A variable added to that list is covered here without a change to the
// test.
TEST_F(RunProcess, ChildNeverSeesOurSecrets) {
    // Holds the variables until the test ends, so they are still set in this process when env
    // starts.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto variable : kScrubbedChildVariables) {
        set.push_back(std::make_unique<ScopedEnv>(std::string(variable), "secret-value"));
    }
    // Shows that ordinary variables do reach the child; without it, a child started with an empty
    // environment would pass the check above.
    ScopedEnv plain("QV_TEST_PLAIN", "kept");
    const CommandOutput out = run("env", {});
    EXPECT_EQ(out.stdout_text.find("secret-value"), std::string::npos) << out.stdout_text;
    EXPECT_NE(out.stdout_text.find("QV_TEST_PLAIN=kept"), std::string::npos);
}

class RunCommand : public test_support::Workspace {
protected:
    RunCommandTool tool_;
};

// The relative cwd "sub" is answered as a full path. With background set to true the answer still
// carries the finished command's output and exit code, so the call has waited for the end.
TEST_F(RunCommand, AnswerCarriesTheGivenCommand) {
    make_dir("sub");
    const auto answer =
        ok(tool_, {{"command", "sh"}, {"args", {"-c", "echo hi; pwd"}}, {"cwd", "sub"}, {"background", true}});
    EXPECT_EQ(answer["args"], nlohmann::json({"-c", "echo hi; pwd"}));
    EXPECT_EQ(answer["command"], "sh");
    EXPECT_EQ(answer["cwd"], (root() / "sub").string());
    EXPECT_EQ(answer["stdout"], "hi\n" + (root() / "sub").string() + "\n");
    EXPECT_EQ(answer["exit_code"], 0);
    EXPECT_EQ(answer["timed_out"], false);
    // The default nlohmann object iterates in key order, so the expected names are alphabetical.
    // This pins the whole set of members, including duration_ms, whose value changes from run to
    // run.
    std::vector<std::string> keys;
    for (const auto& [key, _] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"args", "command", "cwd", "duration_ms", "exit_code", "stderr", "stdout",
                                              "timed_out", "truncated_stderr", "truncated_stdout"}));

    // Members by position, and no arguments at all.
    EXPECT_EQ(ok(tool_, nlohmann::json::array({"echo", {"a", "b"}}))["stdout"], "a b\n");
    // A null timeout_ms is taken as not given, while a null args is refused in the next test.
    // Missing args are answered as an empty array.
    EXPECT_EQ(ok(tool_, {{"command", "true"}, {"timeout_ms", nullptr}})["args"], nlohmann::json::array());
}

// Each row has one fault, and the whole sentence is compared. The first rows fail while the JSON
// is read into parameters, which adds "Invalid parameters: "; the later ones are well formed but
// name an unusable command or cwd.
TEST_F(RunCommand, Refusals) {
    dir_.write("file", "x");
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nlohmann::json::object(), "Invalid argument: Invalid parameters: missing field `command`"},
        {{{"command", 5}}, "Invalid argument: Invalid parameters: invalid type: integer `5`, expected a string"},
        {{{"command", "ls"}, {"args", nullptr}},
         "Invalid argument: Invalid parameters: invalid type: null, expected a sequence"},
        {{{"command", "ls"}, {"args", "-l"}},
         "Invalid argument: Invalid parameters: invalid type: string \"-l\", expected a sequence"},
        {{{"command", "ls"}, {"timeout_ms", -1}},
         "Invalid argument: Invalid parameters: invalid value: integer `-1`, expected u64"},
        {{{"command", "ls"}, {"timeout_ms", 1.5}},
         "Invalid argument: Invalid parameters: invalid type: floating point `1.5`, expected u64"},
        {{{"command", "ls"}, {"timeout_ms", "100"}},
         "Invalid argument: Invalid parameters: invalid type: string \"100\", expected u64"},
        {nullptr, "Invalid argument: Invalid parameters: invalid type: null, expected struct RunParams"},
        {{{"command", ""}}, "Invalid argument: command must not be empty"},
        {{{"command", "/bin/ls"}},
         "Invalid argument: command must be a bare executable name resolved through PATH (no path separators): /bin/ls"},
        {{{"command", "ls"}, {"cwd", "file"}},
         "Invalid argument: cwd is not a directory: " + (root() / "file").string()},
        {{{"command", "ls"}, {"cwd", "nope"}}, "Invalid argument: cwd does not exist: " + (root() / "nope").string()},
    };
    for (const auto& [args, display] : cases) EXPECT_EQ(error(tool_, args), display) << args;
}

// The order of the names matters twice: arguments may be given by position, and the checks below
// pick parameters by index, 3 being timeout_ms and 4 background. As a background call returns the
// finished result, its description must not mention a job_id.
TEST_F(RunCommand, DefinitionPromisesNothingItDoesNotDo) {
    const ToolDefinition definition = tool_.definition();
    EXPECT_EQ(definition.name, "run_command");
    EXPECT_EQ(definition.category, "shell");
    std::vector<std::string> names;
    for (const auto& p : definition.parameters) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"command", "args", "cwd", "timeout_ms", "background"}));
    EXPECT_EQ(definition.parameters[3].description, "Timeout in milliseconds (default 60000, max 600000)");
    EXPECT_EQ(definition.parameters[4].description.find("job_id"), std::string::npos);
    EXPECT_TRUE(definition.parameters[0].required);
}

}  // namespace
}  // namespace quorvane::agent_tools
