/*
 * Builds the console text of a pipeline run: opening banner, step and branch lines, and closing
 * report. The format functions take the colour choice as a flag and return strings, so their
 * output depends on the arguments alone; console_write does the printing. The choice itself comes
 * from console_colors, which applies decide_console_colors to the environment and the terminal
 * once per process. Style and the code constants below turn plain pieces into coloured ones, and
 * truncate_preview keeps long outputs short.
 */
#include "quorvane/agents/pipeline_console.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorvane/agents/pipeline.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::agents {

namespace {

// SGR pieces; every decorated piece ends with a reset.
struct Style {
    bool color;
    // With colour, ("Desc:", "36") becomes ESC[36mDesc:ESC[0m; without it the codes are dropped.
    // The reset ends all attributes, so pieces are placed side by side: text after an inner piece
    // would lose the outer style.
    std::string operator()(std::string_view text, std::string_view codes) const {
        if (!color) return std::string(text);
        return "\x1b[" + std::string(codes) + "m" + std::string(text) + "\x1b[0m";
    }
};

// Parameters only; Style adds the escape bytes around them.
constexpr std::string_view kBold = "1";
constexpr std::string_view kDim = "2";
constexpr std::string_view kRed = "31";
constexpr std::string_view kGreen = "32";
constexpr std::string_view kYellow = "33";
constexpr std::string_view kCyan = "36";
constexpr std::string_view kWhite = "37";
// A semicolon joins two attributes in one sequence, here bold and red.
constexpr std::string_view kBoldRed = "1;31";
constexpr std::string_view kBoldGreen = "1;32";
constexpr std::string_view kBoldYellow = "1;33";
constexpr std::string_view kBoldCyan = "1;36";
constexpr std::string_view kBoldWhite = "1;37";

// Counts pieces, not bytes: the rule characters used here take three bytes each in UTF-8, so 60 of
// them make 180 bytes. Zero or fewer times gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string banner_rule(const Style& s) { return s(repeat("\u2550", 60), kCyan); }

// Returns the word and sets its colour through codes. Running leaves the switch and shares the
// ending with values outside the enum. The views point at constants, so they stay valid after the
// return.
std::string_view status_word(PipelineStatus status, std::string_view& codes) {
    switch (status) {
        case PipelineStatus::Completed: codes = kBoldGreen; return "COMPLETED";
        case PipelineStatus::Failed: codes = kBoldRed; return "FAILED";
        case PipelineStatus::Running: break;
    }
    codes = kBoldYellow;
    return "RUNNING";
}

}  // namespace

// The order of the tests is the precedence: forcing beats NO_COLOR, and NO_COLOR beats the
// terminal. With force "1" and no_color "1" the answer is colour, even into a pipe. A force of "0"
// does not switch colour off; it just leaves the decision to the later tests.
bool decide_console_colors(const char* clicolor_force, const char* no_color, const char* clicolor, bool stdout_is_tty) {
    if (clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0) return true;
    if (no_color != nullptr) return false;
    // CLICOLOR can only take colour away here: "0" disables it on a terminal, while "1" does not
    // enable it elsewhere.
    return stdout_is_tty && !(clicolor != nullptr && std::strcmp(clicolor, "0") == 0);
}

bool console_colors() {
    // A static local is initialised once, also when threads race to it. Changes to the environment
    // or to stdout after the first call have no effect.
    static const bool decided = decide_console_colors(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                                                      std::getenv("CLICOLOR"), ::isatty(STDOUT_FILENO) == 1);
    return decided;
}

// The limit counts characters rather than bytes, and the dots come on top of it: 201 characters
// with n = 200 give 200 characters plus "...". A text of exactly n characters is returned whole.
std::string truncate_preview(std::string_view text, std::size_t n) {
    if (base::char_count(text) <= n) return std::string(text);
    return std::string(base::truncate_chars(text, n)) + "...";
}

std::string format_pipeline_banner(bool color, std::string_view kind, std::string_view name,
                                   std::string_view description, std::size_t steps, const ConsoleCounter& counter) {
    const Style s{color};
    std::string out = banner_rule(s) + "\n";
    out += "  " + s(std::string(kind) + ":", kBoldCyan) + " " + s(name, kBoldWhite) + "\n";
    out += "  " + s("Desc:", kCyan) + " " + s(description, kDim) + "\n";
    // The line is left open so that the counter, if there is one, can follow on it, as in "Nodes:
    // 3  Iteration: 2".
    out += "  " + s("Nodes:", kCyan) + " " + s(std::to_string(steps), kYellow);
    if (counter) out += "  " + s(counter->first + ":", kCyan) + " " + s(std::to_string(counter->second), kYellow);
    out += "\n" + banner_rule(s) + "\n";
    return out;
}

std::string format_pipeline_report(bool color, const PipelineRun& run, const ConsoleCounter& counter) {
    const Style s{color};
    std::string out = s(repeat("\u2500", 60), kDim) + "\n";
    std::string_view codes;
    // A statement of its own because codes must be filled before it is passed on; inside a single
    // call the order of the arguments would not be guaranteed.
    const std::string_view word = status_word(run.status, codes);
    out += "  " + s("Status:", kBold) + " " + s(word, codes) + "  ";
    if (counter) out += s(counter->first + ":", kBold) + " " + s(std::to_string(counter->second), kYellow) + "  ";
    out += s("Time:", kBold) + " " + s(std::to_string(run.duration_ms()) + "ms", kYellow) + "\n";
    // A run without output gets no empty "Output:" line.
    if (!run.output.empty())
        out += "  " + s("Output:", kBold) + " " + s(truncate_preview(run.output, 200), kDim) + "\n";
    out += banner_rule(s) + "\n";
    return out;
}

// Takes the number of branches about to start; their results are reported one by one through
// format_branch_done.
std::string format_parallel_launch(bool color, std::size_t branches) {
    const Style s{color};
    return "  \u26a1 Launching " + s(std::to_string(branches), kBoldYellow) + " nodes in parallel\n";
}

// Puts name and time on one line and the preview below it. A short output is copied as it is, so
// line breaks inside it show up in the console.
std::string format_branch_done(bool color, std::string_view node_name, std::uint64_t duration_ms,
                               std::string_view output) {
    const Style s{color};
    std::string out = "  " + s("\u2713", kBoldGreen) + " " + s(node_name, kBoldWhite) + " " +
                      s("(" + std::to_string(duration_ms) + "ms)", kDim) + "\n";
    out += "    " + s("\u2192", kDim) + " " + s(truncate_preview(output, 120), kDim) + "\n";
    return out;
}

// For step 1 with key "draft" and reads {"a", "b"} the line reads: Step 1, the node name, an arrow
// to "draft", and an arrow from [a, b].
std::string format_step_start(bool color, std::uint32_t index, std::string_view node_name, const PipelineStep& step) {
    const Style s{color};
    std::string out = "  " + s("\u25b6", kYellow) + " Step " + s(std::to_string(index), kBoldYellow) + " \u2014 " +
                      s(node_name, kBoldWhite) + " \u2192 " + s("\"" + step.output_key + "\"", kCyan) + " \u2190 ";
    // Without reads the step takes the previous output, which prepare_step_input reports as
    // "_prev".
    if (step.reads.empty()) {
        out += s("prev", kDim);
    } else {
        std::string joined;
        // The separator goes in front of a key once something has been joined, so none trails at
        // the end.
        for (const auto& key : step.reads) joined += (joined.empty() ? "" : ", ") + key;
        out += "[" + joined + "]";
    }
    return out + "\n";
}

std::string format_step_done(bool color, std::string_view label, std::string_view node_name, std::uint64_t duration_ms,
                             std::string_view output) {
    const Style s{color};
    return "  " + s("\u2713", kGreen) + " [" + std::string(label) + "] " + std::string(node_name) + " (" +
           std::to_string(duration_ms) + "ms)  \u2192 \"" + truncate_preview(output, 120) + "\"\n";
}

// Unlike an output, the error is printed in full. The red covers the first line and the error text
// below it stays plain.
std::string format_step_error(bool color, std::string_view label, std::string_view node_name, std::uint64_t duration_ms,
                              std::string_view error) {
    const Style s{color};
    return s("  \u2717 [" + std::string(label) + "] " + std::string(node_name) + " (" + std::to_string(duration_ms) +
                 "ms)",
             kRed) +
           "\n    " + std::string(error) + "\n";
}

void console_write(std::string_view text) {
    // Writes by length, since a string_view need not end in a null byte.
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output to a pipe or file is normally block-buffered; without the flush, progress lines would
    // appear long after their step.
    std::fflush(stdout);
}

}  // namespace quorvane::agents
