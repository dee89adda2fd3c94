#pragma once
// What a pipeline with its console flag on narrates on standard output for
// a person at a terminal: banner, step and branch lines, report. Colours are
// ANSI SGR sequences, decided once per process: on when CLICOLOR_FORCE is set
// to anything but "0"; else off under NO_COLOR; else only when standard
// output is a terminal and CLICOLOR is not "0". The format_* functions build
// the text with colours on or off, the print_* ones write it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::agents {

struct PipelineRun;
struct PipelineStep;

// An extra counter a banner or report shows ("Iteration: 2").
using ConsoleCounter = std::optional<std::pair<std::string, std::uint64_t>>;

// The decision of the environment for this process (computed on first use).
bool console_colors();
// The rule itself, for tests and for programs that re-check the environment.
bool decide_console_colors(const char* clicolor_force, const char* no_color, const char* clicolor, bool stdout_is_tty);

// The first n characters (code points) of the text, then "..." when it had more.
std::string truncate_preview(std::string_view text, std::size_t n);

std::string format_pipeline_banner(bool color, std::string_view kind, std::string_view name,
                                   std::string_view description, std::size_t steps, const ConsoleCounter& counter);
std::string format_pipeline_report(bool color, const PipelineRun& run, const ConsoleCounter& counter);
std::string format_parallel_launch(bool color, std::size_t branches);
std::string format_branch_done(bool color, std::string_view node_name, std::uint64_t duration_ms,
                               std::string_view output);
std::string format_step_start(bool color, std::uint32_t index, std::string_view node_name, const PipelineStep& step);
std::string format_step_done(bool color, std::string_view label, std::string_view node_name, std::uint64_t duration_ms,
                             std::string_view output);
std::string format_step_error(bool color, std::string_view label, std::string_view node_name, std::uint64_t duration_ms,
                              std::string_view error);

// Writes the text to standard output and flushes it.
void console_write(std::string_view text);

}  // namespace quorvane::agents
