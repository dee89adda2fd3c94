#pragma once
// Whether a process id still stands for the process that wrote a file: the
// Linux form of "open the process and read its exit code".
#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvane::core::detail {

// True when a process with this id exists and has not ended (a zombie has
// ended). A process of another user counts as existing.
bool process_exists(std::uint32_t pid);

// When the process started (from /proc), or none when that cannot be read.
// Precise to about a second.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid);

}  // namespace quorvane::core::detail
