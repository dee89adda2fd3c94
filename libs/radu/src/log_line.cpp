#include "quorvane/radu/log_line.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "quorvane/radu/run_history.hpp"

namespace quorvane::radu {

void log_line(std::string_view message) {
    static std::mutex mutex;
    std::string line = "[" + radu_now_text() + "] ";
    line.append(message);
    line += '\n';
    std::lock_guard lock(mutex);
    // A closed standard output must not take the daemon down: the line is lost.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

}  // namespace quorvane::radu
