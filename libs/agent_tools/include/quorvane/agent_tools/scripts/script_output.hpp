#pragma once
// How the scripts tools show what a script printed: its output cut into
// lines, the lines that look like errors marked "! ", the last lines of a
// run, and the error lines with the two lines after each. Pure functions;
// the two patterns behind looks_like_error (shell/output_patterns.hpp) are
// compiled once per process.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

// The lines of an output text (slices of it): "\r\n" read as a break, runs of
// blank lines kept as one, blank lines at the start and the end dropped.
std::vector<std::string_view> output_lines(std::string_view text);
bool looks_like_error(std::string_view line);
// "! " + line for an error line, "  " + line otherwise.
std::string marked_line(std::string_view line);
// The last `n` lines, each marked, joined by "\n".
std::string marked_tail(std::string_view text, std::size_t n);

struct ErrorLinesView {
    std::string text;       // the last `n` entries, joined by "\n"
    std::size_t count = 0;  // error lines in the whole output
};
// Each error line with the two lines after it, "  …" between groups that are
// not adjacent.
ErrorLinesView error_lines_view(std::string_view text, std::size_t n);

}  // namespace quorvane::agent_tools
