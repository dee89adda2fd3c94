#include "quorvane/agent_tools/shell/output_patterns.hpp"

#include <quorvane/base/regex.hpp>

namespace quorvane::agent_tools {
namespace {

const base::Regex& error_line_pattern() {
    static const base::Regex pattern = base::Regex::fixed(
        R"((?i)(?:\b\w*error\b\s*[:\[(]|\berror\b\s+(?:in|TS\d+|at)\b|internal server error|\berror\s+TS\d{3,5}\b|npm (?:ERR!|error)|^error(?:\[E\d+\])?:|\bpanicked at\b|^Traceback \(most recent call last\)|\bunhandled\b.*\b(?:rejection|exception|error)\b|^\s*(?:✘|✖|×|FAIL)\s|\bfailed to (?:compile|load|resolve|parse|start)\b|\bcannot find module\b|\bmodule not found\b|\bsyntaxerror\b|\bEADDRINUSE\b|\bECONNREFUSED\b))");
    return pattern;
}

const base::Regex& quiet_line_pattern() {
    static const base::Regex pattern = base::Regex::fixed(R"((?i)\b(?:0|no|zero)\s+errors?\b|\berrors?:\s*0\b)");
    return pattern;
}

}  // namespace

bool is_error_line(std::string_view line) {
    return error_line_pattern().search(line) && !quiet_line_pattern().search(line);
}

}  // namespace quorvane::agent_tools
