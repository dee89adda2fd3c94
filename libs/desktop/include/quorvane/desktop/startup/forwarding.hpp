#pragma once
// The server's standard output and standard error reach the page as
// "server-log" events, one per line.
#include <string>
#include <string_view>

#include "quorvane/base/child_process.hpp"
#include "quorvane/desktop/commands/app_events.hpp"

namespace quorvane::desktop {

// Splits a stream into the lines the page sees: a line ends at LF; the LF
// and one CR right before it are dropped (other CRs stay); an empty line is
// a line; a last line without LF is a line; there is no length limit.
class ServerLogLines {
public:
    // Feeds bytes; `emit(line)` is called for every complete line.
    template <typename Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        std::size_t start = 0;
        while (true) {
            const auto end = bytes.find('\n', start);
            if (end == std::string_view::npos) break;
            pending_.append(bytes.substr(start, end - start));
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            emit(pending_);
            pending_.clear();
            start = end + 1;
        }
        pending_.append(bytes.substr(start));
    }
    template <typename Emit>
    void finish(Emit&& emit) {
        if (!pending_.empty()) emit(pending_);
        pending_.clear();
    }

private:
    std::string pending_;
};

// {"stream": "stdout"|"stderr", "line": text} (bytes that are not UTF-8 become U+FFFD).
Json server_log_line(std::string_view stream, std::string_view line);

// The body of one forwarding thread: reads `pipe` in 8 KiB blocks to its
// end (a read error ends it too) and emits "server-log" per line. Reading
// never stops on a bad line, so the server never blocks on a full pipe.
void forward_server_output(base::Fd pipe, std::string stream, const AppEvents& events);

}  // namespace quorvane::desktop
