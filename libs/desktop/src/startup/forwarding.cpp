#include "quorvane/desktop/startup/forwarding.hpp"

#include <unistd.h>

#include <cerrno>

#include "quorvane/base/text.hpp"

namespace quorvane::desktop {

Json server_log_line(std::string_view stream, std::string_view line) {
    Json payload;
    payload["stream"] = std::string(stream);
    payload["line"] = base::utf8_lossy(line);
    return payload;
}

void forward_server_output(base::Fd pipe, std::string stream, const AppEvents& events) {
    ServerLogLines lines;
    const auto emit = [&](const std::string& line) { events.emit("server-log", server_log_line(stream, line)); };
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), emit);
    }
    lines.finish(emit);
}

}  // namespace quorvane::desktop
