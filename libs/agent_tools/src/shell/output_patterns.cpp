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

bool contains_ascii_caseless(std::string_view line, std::string_view word) {
    if (word.size() > line.size()) return false;
    for (std::size_t i = 0; i + word.size() <= line.size(); ++i) {
        std::size_t j = 0;
        while (j < word.size()) {
            char c = line[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[j]) break;
            ++j;
        }
        if (j == word.size()) return true;
    }
    return false;
}

// Every alternative of the error pattern holds one of these words (or a
// symbol outside ASCII). On a line of ASCII only, caseless matching is plain
// ASCII case folding, so a line without any of them cannot match; the
// pattern is searched only for the lines that can.
bool may_be_error_line(std::string_view line) {
    for (const char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    for (const std::string_view word :
         {"error", "npm", "panicked", "traceback", "unhandled", "fail", "module", "eaddrinuse", "econnrefused"}) {
        if (contains_ascii_caseless(line, word)) return true;
    }
    return false;
}

}  // namespace

bool is_error_line(std::string_view line) {
    if (!may_be_error_line(line)) return false;
    // One set of match data per thread, reused from line to line.
    thread_local base::Regex::Matcher error_matcher(error_line_pattern());
    thread_local base::Regex::Matcher quiet_matcher(quiet_line_pattern());
    const auto found = [](base::Regex::Matcher& matcher, std::string_view text) {
        auto match = matcher.find(text);
        return match && match->has_value();
    };
    return found(error_matcher, line) && !found(quiet_matcher, line);
}

}  // namespace quorvane::agent_tools
