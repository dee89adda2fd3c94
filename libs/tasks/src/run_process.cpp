#include "quorvane/tasks/run_process.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::tasks {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 50ms;
// Output past this is kept as its last bytes only: the run's tail is far
// shorter, so nothing it shows is lost, and a loud run cannot fill the
// daemon's memory.
constexpr std::size_t kKeepPerStream = 64 * 1024;
// A line read line by line that grows past this without its end (a stuck or
// broken agent, a binary dump) is let go of whole, up to the next line feed:
// its readers could not read a part of it, and holding it all could take the
// daemon's memory.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
// How long readers keep draining pipes that a descendant still holds after
// the child itself ended.
constexpr auto kDrainAfterExit = 2s;
// How often a live run's output so far is handed on while it grows.
constexpr auto kOutputReportInterval = 1s;

std::optional<Clock::time_point> run_deadline(const RunRequest& request);

std::mutex g_login_path_mutex;
std::optional<std::string> g_login_path;

// Reads one pipe to its end, or until it is told to give up.
class PipeReader {
public:
    PipeReader(base::Fd fd, LineHandler on_line) : fd_(std::move(fd)), on_line_(std::move(on_line)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PipeReader() { finish(Clock::now()); }

    // Stops reading at `deadline` at the latest and waits for the thread.
    void finish(Clock::time_point deadline) {
        give_up_at_.store(deadline.time_since_epoch().count(), std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }
    std::string take() {
        std::lock_guard lock(kept_mutex_);
        return std::move(kept_);
    }
    // What is kept so far, while the reader goes on, and how many bytes came
    // in all (which tells whether there is anything new).
    std::string snapshot() const {
        std::lock_guard lock(kept_mutex_);
        return kept_;
    }
    std::size_t received() const { return received_.load(std::memory_order_acquire); }
    // Whether what was let go of the stream's start held more than white space.
    bool dropped_text() const {
        std::lock_guard lock(kept_mutex_);
        return dropped_text_;
    }

private:
    void run() {
        try {
            char buffer[8192];
            for (;;) {
                const auto limit = give_up_at_.load(std::memory_order_acquire);
                if (limit != 0 && Clock::now().time_since_epoch().count() >= limit) break;
                pollfd pfd{fd_.get(), POLLIN, 0};
                const int ready = ::poll(&pfd, 1, 100);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) break;
                if (ready == 0) continue;
                const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                deliver(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
            if (on_line_ && !pending_.empty() && !skipping_line_) emit_line(std::exchange(pending_, {}));
        } catch (...) {
            std::lock_guard lock(kept_mutex_);
            kept_.clear();
        }
    }

    void deliver(std::string_view bytes) {
        if (!on_line_) {
            keep(bytes);
            return;
        }
        while (!bytes.empty()) {
            const std::size_t nl = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, nl);
            if (!skipping_line_) {
                pending_.append(piece);
                if (pending_.size() > kMaxLineBytes) {
                    skipping_line_ = true;
                    std::string().swap(pending_);
                }
            }
            if (nl == std::string_view::npos) return;
            if (!skipping_line_) emit_line(std::exchange(pending_, {}));
            skipping_line_ = false;
            bytes.remove_prefix(nl + 1);
        }
    }

    // Appends to what is kept; past twice the limit the start goes, cut at a
    // character's first byte so that the rest decodes as it did in place.
    void keep(std::string_view bytes) {
        std::lock_guard lock(kept_mutex_);
        received_.fetch_add(bytes.size(), std::memory_order_acq_rel);
        kept_.append(bytes);
        if (kept_.size() <= 2 * kKeepPerStream) return;
        std::size_t cut = kept_.size() - kKeepPerStream;
        for (int i = 0; i < 3 && (static_cast<unsigned char>(kept_[cut]) & 0xC0) == 0x80; ++i) ++cut;
        if (!dropped_text_)
            dropped_text_ = !base::trim_unicode_whitespace(std::string_view(kept_).substr(0, cut)).empty();
        kept_.erase(0, cut);
    }

    void emit_line(std::string line) {
        if (handler_failed_) return;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        try {
            on_line_(base::utf8_lossy(line));
        } catch (...) {
            handler_failed_ = true;
        }
    }

    base::Fd fd_;
    LineHandler on_line_;
    std::atomic<Clock::rep> give_up_at_{0};
    mutable std::mutex kept_mutex_;
    std::atomic<std::size_t> received_{0};
    std::string kept_;
    bool dropped_text_ = false;
    std::string pending_;
    bool skipping_line_ = false;  // the rest of a line let go of
    bool handler_failed_ = false;
    std::thread thread_;
};

class ProcessRun final : public RunHandle {
public:
    ProcessRun(base::ChildProcess child, const RunRequest& request, LineHandler on_line,
               std::shared_ptr<RunInputQueue> input = nullptr)
        : child_(std::move(child)),
          cancel_(request.cancel),
          deadline_(run_deadline(request)),
          input_(std::move(input)) {
        // A run read line by line streams its output elsewhere; only a run
        // whose output is its tail reports the tail so far.
        if (!on_line) on_output_ = request.on_output;
        stdout_ = std::make_unique<PipeReader>(std::move(child_.stdout_pipe()), std::move(on_line));
        stderr_ = std::make_unique<PipeReader>(std::move(child_.stderr_pipe()), LineHandler{});
    }

    RunExit wait() override {
        std::call_once(finished_, [&] { exit_ = run_to_end(); });
        return exit_;
    }

    void cancel() override {
        std::lock_guard lock(child_mutex_);
        (void)child_.kill_group(SIGKILL);
    }

private:
    RunExit run_to_end() {
        std::optional<RunOutcome> chosen;  // set when we ended the run
        for (;;) {
            {
                std::lock_guard lock(child_mutex_);
                if (child_.has_exited()) break;
                if (cancel_->requested()) {
                    (void)child_.kill_group(SIGKILL);
                    chosen = RunOutcome::cancelled();
                    break;
                }
                if (deadline_ && Clock::now() >= *deadline_) {
                    (void)child_.kill_group(SIGKILL);
                    chosen = RunOutcome::timed_out();
                    break;
                }
            }
            report_output_so_far();
            std::this_thread::sleep_for(kPollInterval);
        }
        const auto give_up = Clock::now() + kDrainAfterExit;
        stdout_->finish(give_up);
        stderr_->finish(give_up);
        // Nobody reads the child's input any more; the writer thread ends.
        if (input_) input_->close();
        Result<base::ExitStatus> status = fail(Error::Kind::Internal, "not waited");
        {
            std::lock_guard lock(child_mutex_);
            // What the child left behind in its group goes with it; the child is
            // not reaped yet, so the group id cannot belong to anyone else.
            (void)child_.kill_group(SIGKILL);
            status = child_.wait();
        }
        RunOutcome outcome;
        if (chosen)
            outcome = *chosen;
        else if (!status)
            outcome = RunOutcome::errored("wait failed: " + status.error().message);
        else if (status->code)
            outcome = *status->code == 0 ? RunOutcome::succeeded() : RunOutcome::failed(*status->code);
        else
            outcome = RunOutcome::failed(128 + status->signal.value_or(0));
        const bool err_dropped_text = stderr_->dropped_text();
        return RunExit{output_tail(stdout_->take(), stderr_->take(), err_dropped_text), std::move(outcome)};
    }

    void report_output_so_far() {
        if (!on_output_) return;
        const std::size_t received = stdout_->received() + stderr_->received();
        const auto now = Clock::now();
        if (received == reported_bytes_ || now < next_report_) return;
        reported_bytes_ = received;
        next_report_ = now + kOutputReportInterval;
        if (auto tail = output_tail(stdout_->snapshot(), stderr_->snapshot(), stderr_->dropped_text()))
            on_output_(*tail);
    }

    static std::optional<std::string> output_tail(const std::string& out, const std::string& err,
                                                  bool err_dropped_text) {
        std::string text = base::utf8_lossy(out);
        const std::string err_text = base::utf8_lossy(err);
        if (err_dropped_text || !base::trim_unicode_whitespace(err_text).empty()) {
            if (!text.empty()) text += "\n";
            text += "--- stderr ---\n";
            text += err_text;
        }
        if (text.empty()) return std::nullopt;
        return keep_text_tail(text, kOutputTailBytes, kTruncatedMarker);
    }

    std::mutex child_mutex_;
    base::ChildProcess child_;
    std::shared_ptr<RunCancel> cancel_;
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<RunInputQueue> input_;
    std::unique_ptr<PipeReader> stdout_;
    std::unique_ptr<PipeReader> stderr_;
    std::function<void(const std::string&)> on_output_;
    std::size_t reported_bytes_ = 0;
    Clock::time_point next_report_{};
    std::once_flag finished_;
    RunExit exit_;
};

void write_input_detached(base::Fd fd, std::string bytes) {
    std::thread([fd = std::move(fd), bytes = std::move(bytes)]() mutable {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a closed pipe ends the writer quietly
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }).detach();
}

void write_queue_detached(base::Fd fd, std::shared_ptr<RunInputQueue> queue) {
    std::thread([fd = std::move(fd), queue = std::move(queue)]() mutable {
        while (auto text = queue->next()) {
            std::string_view rest = *text;
            while (!rest.empty()) {
                const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    queue->close();  // the child closed its input
                    break;
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    }).detach();
}

base::SpawnOptions run_spawn_options(const RunRequest& request, bool with_input) {
    base::SpawnOptions options;
    // The working folder as its text names it: white space around it is no
    // part of a folder's name, and a blank one is none.
    if (request.execution.workdir) {
        const std::string folder(base::trim_unicode_whitespace(*request.execution.workdir));
        if (!folder.empty()) options.cwd = folder;
    }
    if (auto path = login_path()) options.env["PATH"] = *path;
    for (const auto& [name, value] : request.execution.env) options.env[name] = value;
    options.stdin_mode = with_input ? base::Stdio::Pipe : base::Stdio::Null;
    options.stdout_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Pipe;
    // Recorded before its program runs: a run that starts a background
    // child right away leaves nothing a crash of the daemon could miss.
    if (request.on_group) {
        options.on_group_made = [&on_group = request.on_group](pid_t group) {
            if (auto stamp = base::stamp_group(group)) on_group(*stamp);
        };
    }
    return options;
}

std::optional<Clock::time_point> run_deadline(const RunRequest& request) {
    const auto limit = run_time_limit(request.execution);
    if (!limit) return std::nullopt;
    return Clock::now() + *limit;
}

}  // namespace

RunInputQueue::RunInputQueue(std::string first_message) { pending_.push_back(std::move(first_message)); }

bool RunInputQueue::send(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        pending_.push_back(std::move(text));
    }
    ready_.notify_all();
    return true;
}

void RunInputQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
    }
    ready_.notify_all();
}

bool RunInputQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<std::string> RunInputQueue::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (closed_) return std::nullopt;
    std::string text = std::move(pending_.front());
    pending_.pop_front();
    return text;
}

std::string keep_text_tail(std::string_view text, std::size_t limit, std::string_view marker) {
    if (text.size() <= limit) return std::string(text);
    std::size_t start = text.size() - limit;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    std::string out(marker);
    out.append(text.substr(start));
    return out;
}

std::optional<std::string> login_path() {
    std::lock_guard lock(g_login_path_mutex);
    return g_login_path;
}

bool set_login_path(std::string path) {
    std::lock_guard lock(g_login_path_mutex);
    if (g_login_path) return false;
    g_login_path = std::move(path);
    return true;
}

Result<std::unique_ptr<RunHandle>> spawn_run_process(std::vector<std::string> argv, const RunRequest& request,
                                                     RunInput input, LineHandler on_line) {
    base::ignore_sigpipe();
    auto child = base::ChildProcess::spawn(argv, run_spawn_options(request, input.has_value()));
    if (!child) return fail(runner_error("spawn failed: " + child.error().message));
    if (input) write_input_detached(std::move(child->stdin_pipe()), std::move(*input));
    return std::unique_ptr<RunHandle>(std::make_unique<ProcessRun>(std::move(*child), request, std::move(on_line)));
}

Result<std::unique_ptr<RunHandle>> spawn_run_process(std::vector<std::string> argv, const RunRequest& request,
                                                     std::shared_ptr<RunInputQueue> input, LineHandler on_line) {
    base::ignore_sigpipe();
    auto child = base::ChildProcess::spawn(argv, run_spawn_options(request, true));
    if (!child) {
        input->close();
        return fail(runner_error("spawn failed: " + child.error().message));
    }
    write_queue_detached(std::move(child->stdin_pipe()), input);
    return std::unique_ptr<RunHandle>(
        std::make_unique<ProcessRun>(std::move(*child), request, std::move(on_line), std::move(input)));
}

}  // namespace quorvane::tasks
