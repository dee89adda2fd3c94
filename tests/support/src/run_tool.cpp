/*
 * Runs a command to its end with the given input and reduces the result to an exit code, its
 * output and the last line of its errors.
 */
#include "quorvane/testing/run_tool.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "quorvane/base/child_process.hpp"

namespace quorvane::testing {

ToolOutcome run_tool(const std::vector<std::string>& args, const std::string& input) {
    base::CommandOptions options;
    options.stdin_data = input;
    options.timeout = std::chrono::seconds(60);
    auto ran = base::run_command(args, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    ToolOutcome outcome;
    if (!ran) return outcome;
    // -1 stands for a run that ended without an exit code.
    outcome.exit_code = ran->status.code.value_or(-1);
    outcome.out = ran->stdout_text;
    if (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
    std::string err = ran->stderr_text;
    if (!err.empty() && err.back() == '\n') err.pop_back();
    // After one closing newline is dropped, "warn\nbad flag" breaks at index 4 and gives "bad
    // flag"; text with no break is taken whole.
    const auto last_break = err.rfind('\n');
    outcome.last_error = err.substr(last_break == std::string::npos ? 0 : last_break + 1);
    return outcome;
}

}  // namespace quorvane::testing
