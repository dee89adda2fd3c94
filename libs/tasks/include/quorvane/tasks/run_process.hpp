#pragma once
// The one way a runner starts a child program for a run, and the shell runner.
//
// The child runs in its own process group; cancel, time-out and a failed
// wait kill the whole group and reap it. When the child ends, what is left
// of its group is killed too (as a Windows job object closes), and the
// readers give up on pipes that an escaped descendant still holds after
// about 2 s, so `wait` never hangs on a grandchild. A child ended by a signal
// is `Failed` with exit code 128 + the signal number, as shells report it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/tasks/runner.hpp"

namespace quorvane::tasks {

inline constexpr std::size_t kOutputTailBytes = 8192;
inline constexpr std::string_view kTruncatedMarker = "[...truncated...]\n";

// The text unchanged when at most `limit` bytes; otherwise `marker` and the
// end of the text from the first character boundary at or after
// (size - limit).
std::string keep_text_tail(std::string_view text, std::size_t limit, std::string_view marker);

// The PATH of the user's login shell, set once by the daemon's probe.
std::optional<std::string> login_path();
bool set_login_path(std::string path);

// Bytes written once to the child's standard input, then closed; none: the
// null device.
using RunInput = std::optional<std::string>;
// A standard input that stays open while the run lives: the first message
// goes out at once, later ones as they are sent (the permission answers of
// an agent runner). The run closes it when the child ends; a send to a
// closed queue is dropped and reports false.
class RunInputQueue {
public:
    explicit RunInputQueue(std::string first_message);
    bool send(std::string text);
    void close();
    bool closed() const;

    // The writer's side: the next text, or none once closed and drained.
    std::optional<std::string> next();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pending_;
    bool closed_ = false;
};

// Called on the reader thread with each standard-output line (trailing "\r"
// and "\n" removed); with it, standard output is not kept for the exit.
using LineHandler = std::function<void(const std::string& line)>;

// `argv` is the prepared command; the request gives folder, environment,
// time limit and the cancel object. Failure: Runner "spawn failed: {}".
Result<std::unique_ptr<RunHandle>> spawn_run_process(std::vector<std::string> argv, const RunRequest& request,
                                                     RunInput input = std::nullopt, LineHandler on_line = {});

// The same with a standard input that stays open (see RunInputQueue).
Result<std::unique_ptr<RunHandle>> spawn_run_process(std::vector<std::string> argv, const RunRequest& request,
                                                     std::shared_ptr<RunInputQueue> input, LineHandler on_line);

// The shell runner, kind "shell": `/bin/sh -c` with the trimmed "cmd" as one
// argument.
Status validate_shell_payload(const nlohmann::json& payload);
std::unique_ptr<TaskRunner> make_shell_runner();

}  // namespace quorvane::tasks
