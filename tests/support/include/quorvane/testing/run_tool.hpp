#pragma once
// Runs a command-line program of ours as a user would: arguments, standard
// input, and what came out.
#include <string>
#include <vector>

namespace quorvane::testing {

struct ToolOutcome {
    int exit_code = -1;      // -1 when it could not be run (the test has failed then)
    std::string out;         // standard output without its final line break
    std::string last_error;  // the last line of standard error
};

// `args` starts with the program; a run that cannot start, or lasts past a
// minute, fails the calling test.
ToolOutcome run_tool(const std::vector<std::string>& args, const std::string& input = {});

}  // namespace quorvane::testing
