/*
 * Runs project scripts in pseudo-terminals, keeps the latest part of their output and publishes
 * events as their state changes. ScriptRegistry maps project, folder and script to one
 * ScriptProcess, which is reused from run to run. A successful spawn starts three threads: the
 * reader copies the terminal into OutputRing, the writer sends queued input back to it while
 * InputGate pauses the sockets that send too fast, and the waiter ends the run. They share the
 * state under state_mutex_ and a generation number that tells one run from the next. Here the
 * run's lock is taken before the ring's or the gate's.
 */
#include "quorvane/server/scripts/runner.hpp"

#include <algorithm>
#include <thread>

#include <pthread.h>

#include "quorvane/agent_tools/shell/user_path.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/scripts/output.hpp"
#include "quorvane/server/scripts/packages.hpp"
#include "quorvane/server/terminal/exec.hpp"
#include "quorvane/server/terminal/pty_io.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"
#include "quorvane/net/websocket.hpp"
#include "terminal/socket_mailbox.hpp"

namespace quorvane::server {
namespace scripts {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr std::size_t kReadSize = 8192;
Json nullable(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// Starts a detached thread that already bears its name when this returns (at most 15 characters
// shown): a run's threads read "script-..." in a debugger, `top -H` and /proc.
template <typename Work>
void start_named_thread(const char* name, Work work) {
    std::thread thread(std::move(work));
    ::pthread_setname_np(thread.native_handle(), name);
    // Detached only after naming: a detached std::thread object no longer has a handle to name the
    // thread by.
    thread.detach();
}

}  // namespace

// ---- the output ring -----------------------------------------------------------------

void OutputRing::append(std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        // total_ counts all bytes ever appended and never shrinks, so readers can hold absolute
        // offsets; the ring keeps the last size_ of them, those from total_ - size_ on.
        total_ += bytes.size();
        if (bytes.size() >= kOutputLimit) {
            bytes = bytes.substr(bytes.size() - kOutputLimit);
            std::copy(bytes.begin(), bytes.end(), ring_.begin());
            head_ = 0;
            size_ = kOutputLimit;
        } else {
            // The oldest bytes are dropped first, then the chunk goes in as at most two pieces
            // around the ring's end. With a limit of 10, head_ 0, size_ 8 and 5 new bytes:
            // overflow is 3, head_ becomes 3, size_ 5 and tail 8; two bytes go to 8 and 9, three
            // wrap to 0 to 2, and size_ ends at 10.
            const std::size_t overflow = size_ + bytes.size() > kOutputLimit ? size_ + bytes.size() - kOutputLimit : 0;
            head_ = (head_ + overflow) % kOutputLimit;
            size_ -= overflow;
            std::size_t tail = (head_ + size_) % kOutputLimit;
            const std::size_t first = std::min(bytes.size(), kOutputLimit - tail);
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first),
                      ring_.begin() + static_cast<std::ptrdiff_t>(tail));
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(), ring_.begin());
            size_ += bytes.size();
        }
    }
    changed_.notify_all();
}

std::uint64_t OutputRing::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

// Returns up to max bytes from the absolute offset since, and the offset to ask for next. A since
// past the end is clamped and gives an empty text; one older than the kept bytes moves forward.
// With total_ 100 and size_ 40, offsets 60 to 99 are kept: since 50, with the first line feed at
// index 4, starts at 65, and max 20 gives 65 to 84 and the next offset 85.
std::pair<std::string, std::uint64_t> OutputRing::read_window(std::uint64_t since, std::size_t max) const {
    std::lock_guard lock(mutex_);
    const auto at = [&](std::size_t i) { return ring_[(head_ + i) % kOutputLimit]; };
    const std::uint64_t first = total_ - size_;
    std::uint64_t start = std::min(since, total_);
    if (start < first) {
        // The oldest kept byte may lie inside a character or an escape sequence: the window starts
        // after the first line feed, else at the first carriage return or escape (a redrawn row, a
        // sequence of its own), else at the first byte that starts a character.
        const std::size_t look = std::min<std::size_t>(4096, size_);
        std::optional<std::size_t> row, redraw, character;
        for (std::size_t i = 0; i < look && !row; ++i) {
            const char c = at(i);
            if (c == '\n') row = i + 1;
            if (!redraw && (c == '\r' || c == '\x1b')) redraw = i;
            if (!character && (static_cast<unsigned char>(c) & 0xc0) != 0x80) character = i;
        }
        start = first + row.value_or(redraw.value_or(character.value_or(0)));
    }
    const std::size_t offset = static_cast<std::size_t>(start - first);
    const std::size_t count = std::min(max, size_ - offset);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(at(offset + i));
    return {std::move(out), start + count};
}

// Blocks until output passes offset, stop() returns true or wake() is called. wakes_ is compared
// with its value on entry, so a wake from before the call does not count; what prompted it has to
// show in stop(). That function runs with the ring's lock held.
void OutputRing::wait_beyond(std::uint64_t offset, const std::function<bool()>& stop) const {
    std::unique_lock lock(mutex_);
    const std::uint64_t wakes = wakes_;
    changed_.wait(lock, [&] { return total_ > offset || wakes_ != wakes || stop(); });
}

bool OutputRing::row_open() const {
    // a row longer than this is taken to hold text
    constexpr std::size_t kRowLimit = 65'536;
    std::lock_guard lock(mutex_);
    std::string tail;
    for (std::size_t i = size_; i > 0 && size_ - i < kRowLimit; --i) {
        const char c = ring_[(head_ + i - 1) % kOutputLimit];
        if (c == '\n') break;
        tail.push_back(c);
    }
    if (tail.size() >= kRowLimit) return true;
    std::reverse(tail.begin(), tail.end());
    return leaves_row_open(tail);
}

void OutputRing::wake() const {
    {
        // The count changes under the lock, so it cannot fall between a waiter's test of its
        // condition and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

// ---- one run ---------------------------------------------------------------------------------

namespace {

// The typed bytes on their way to a run's program, counted from the viewer's
// socket that sent them until the terminal took them, and the sockets whose
// reading waits for the program to take them.
class InputGate {
public:
    // Bytes without a sender are counted too, but then there is nobody to hold. With a limit of
    // 100, adds of 60 and 50 reach 110 and hold the second sender; it resumes only when taken()
    // brings the count to 50 or less, so reading does not flicker on and off around the limit.
    void add(std::size_t size, const std::shared_ptr<net::WebSocketSender>& from) {
        std::lock_guard lock(mutex_);
        pending_ += size;
        if (!from || ended_ || pending_ <= terminal::kHeldInputBytes) return;
        // Under the lock, so no resume comes between the count and the hold; the
        // socket's read looks at the hold before its next frame.
        from->hold_reading();
        held_.push_back(from);
    }
    void taken(std::size_t size) {
        std::lock_guard lock(mutex_);
        pending_ -= std::min(pending_, size);
        if (pending_ <= terminal::kHeldInputBytes / 2) resume_locked();
    }
    // The run is over: nothing waits for it any more.
    void end() {
        std::lock_guard lock(mutex_);
        // From here on add() still counts but holds nobody, since no writer is left to bring the
        // count down again.
        ended_ = true;
        resume_locked();
    }

private:
    void resume_locked() {
        for (const auto& weak : held_)
            if (auto sender = weak.lock()) sender->resume_reading();
        held_.clear();
    }

    std::mutex mutex_;
    std::size_t pending_ = 0;
    bool ended_ = false;
    // Weak, so an entry here does not keep a closed connection alive. A sender is listed once for
    // each add that held it.
    std::vector<std::weak_ptr<net::WebSocketSender>> held_;
};

}  // namespace

// The reader's end: it met the terminal's end (or an error) and will add no more output.
struct ScriptProcess::ReadEnd {
    void reached() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// What belongs to one run alone. run_ points to it from spawn until the waiter ends the run, so an
// empty run_ means there is no terminal to type into or resize.
struct ScriptProcess::Run {
    base::PtyMaster master;
    std::shared_ptr<base::ChildProcess> child;
    std::shared_ptr<terminal::ByteQueue> input;
    std::shared_ptr<InputGate> gate = std::make_shared<InputGate>();
};

ScriptProcess::ScriptProcess(std::string project, std::string dir, std::string script,
                             std::shared_ptr<core::EventSink> events)
    : project_(std::move(project)), dir_(std::move(dir)), script_(std::move(script)), events_(std::move(events)) {}

ScriptProcess::~ScriptProcess() = default;

// Takes state_mutex_ itself, so callers, publish() included, must not hold it. The state word is
// derived, not stored: a script that ended after a stop request is "stopped" whatever its exit
// code, and without such a request a missing exit code counts as "failed".
Json ScriptProcess::snapshot() const {
    std::lock_guard lock(state_mutex_);
    std::string state;
    if (running_)
        state = stop_requested_ ? "stopping" : "running";
    else if (stopped_by_user_)
        state = "stopped";
    else
        state = exit_code_ == 0 ? "done" : "failed";
    Json out = Json::object();
    out["project"] = project_;
    out["dir"] = dir_;
    out["script"] = script_;
    out["state"] = state;
    out["command"] = command_;
    out["pid"] = nullable(pid_);
    out["started_at"] = nullable(started_at_);
    out["ended_at"] = nullable(ended_at_);
    out["exit_code"] = nullable(exit_code_);
    out["url"] = nullable(url_);
    return out;
}

void ScriptProcess::publish() const {
    if (events_) events_->publish(core::CoreEvent{core::events::ScriptRunChanged{snapshot()}});
}

// Returns an error text, or nothing on success. A script that already runs also gives nothing and
// is left as it is. The lock is held from that test until the new run is recorded, so two starts
// cannot both spawn, and a failed start leaves the earlier run's state untouched.
std::optional<std::string> ScriptProcess::spawn(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                                                const std::string& display,
                                                const std::map<std::string, std::string>& env, StartedBy by) {
    std::unique_lock lock(state_mutex_);
    if (running_) return std::nullopt;
    base::SpawnOptions options;
    options.cwd = cwd;
    for (const auto& [name, value] : env) options.env[name] = value;
    terminal::apply_terminal_env(options.env);
    if (by == StartedBy::Agent) terminal::apply_unattended_env(options.env);
    if (const auto& path = agent_tools::user_path()) options.env["PATH"] = *path;
    // A viewer that stays through a restart sends no new size: the run starts at the one it shows.
    const base::PtySize size = viewer_sizes_.empty() ? base::PtySize{30, 120} : viewer_sizes_.back().second;
    auto started = base::spawn_in_pty(argv, std::move(options), size);
    if (!started) {
        if (started.error().message.starts_with("openpty failed"))
            return "could not open a terminal for it: " + started.error().message;
        return "could not start `" + display + "`: " + started.error().message;
    }
    auto child = std::make_shared<base::ChildProcess>(std::move(started->child));
    auto reader_fd = started->master.clone_fd();
    auto writer_fd = started->master.clone_fd();
    auto watch_fd = started->master.clone_fd();
    // The child already runs here, so it is killed and reaped before the error goes back;
    // otherwise it would live on with no record of it.
    if (!reader_fd || !writer_fd || !watch_fd) {
        (void)child->kill_group();
        (void)child->wait();
        const auto& failed = !reader_fd ? reader_fd : !writer_fd ? writer_fd : watch_fd;
        return "could not read its output: " + failed.error().message;
    }
    auto run = std::make_shared<Run>();
    run->master = std::move(started->master);
    run->child = child;
    // The queue has no limit of its own; InputGate holds back the sockets that fill it.
    run->input = std::make_shared<terminal::ByteQueue>(std::numeric_limits<std::size_t>::max());
    // The reader, waiter and stop threads carry this number and compare it under state_mutex_, so
    // a thread that outlives its run leaves a later run's state alone.
    const std::uint64_t generation = ++generation_;
    running_ = true;
    stop_requested_ = stopped_by_user_ = false;
    command_ = display;
    pid_ = static_cast<std::uint32_t>(child->pid());
    started_at_ = base::now_unix_millis();
    ended_at_.reset();
    exit_code_.reset();
    url_.reset();
    run_ = run;
    lock.unlock();

    // Written before the reader starts, so the command line comes ahead of anything the program
    // prints.
    output_.append(dim_line("$ " + display));
    auto read_end = std::make_shared<ReadEnd>();
    auto self = shared_from_this();
    start_named_thread("script-reader", [self, fd = std::move(*reader_fd), generation, read_end]() mutable {
        self->reader(std::move(fd), generation, read_end);
    });
    start_named_thread("script-writer", [input = run->input, gate = run->gate, fd = std::move(*writer_fd)] {
        // Ends when pop() yields nothing or the terminal refuses a write. The bytes count as taken
        // even after a failed write, and ending the gate resumes the sockets that would otherwise
        // wait for a writer that is gone.
        while (auto bytes = input->pop()) {
            const bool written = base::write_all(fd.get(), *bytes).has_value();
            gate->taken(bytes->size());
            if (!written) break;
        }
        input->close();
        gate->end();
    });
    start_named_thread("script-waiter", [self, child, fd = std::move(*watch_fd), generation, read_end]() mutable {
        self->waiter(child, std::move(fd), generation, read_end);
    });
    publish();
    return std::nullopt;
}

void ScriptProcess::reader(base::Fd fd, std::uint64_t generation, std::shared_ptr<ReadEnd> read_end) {
    UrlScan scan;
    char buffer[kReadSize];
    for (;;) {
        auto n = base::read_some(fd.get(), buffer, sizeof buffer);
        // On Linux a terminal's master side reads as an error once the last process has closed the
        // other side, so an error and a zero count both end the loop.
        if (!n || *n == 0) break;
        const std::string_view bytes(buffer, *n);
        {
            // Under the run's lock, so none of its output lands after its end line.
            std::lock_guard lock(state_mutex_);
            // A job that left the session may still print after the waiter has ended the run; its
            // bytes are dropped here and the reader finishes.
            if (generation_ != generation || !running_) break;
            output_.append(bytes);
        }
        if (auto url = scan_for_url(scan, bytes)) {
            bool changed = false;
            {
                std::lock_guard lock(state_mutex_);
                if (generation_ == generation) {
                    url_ = std::move(*url);
                    changed = true;
                }
            }
            if (changed) publish();
        }
    }
    // Reached on each way out of the loop, because the waiter may be blocked on it and could not
    // end the run.
    read_end->reached();
}

void ScriptProcess::waiter(std::shared_ptr<base::ChildProcess> child, base::Fd terminal, std::uint64_t generation,
                           std::shared_ptr<ReadEnd> read_end) {
    while (!child->wait_exited_or(-1)) {}  // awaited through the pidfd, without reaping
    // What the script left running goes with it, as a closing job does.
    base::kill_session(child->pid());
    (void)child->kill_group();
    // Reaping comes after both kills: until then the pid stays reserved, so the signals cannot
    // reach an unrelated process that was given the same number.
    auto status = child->wait();
    // Once no process holds the terminal, the reader takes what it still holds and meets its end:
    // all the run printed comes before its end line, however long that takes. A job that left the
    // session may keep the terminal open and print on: after a short hold it is no longer the run.
    if (base::wait_for_hangup(terminal.get(), kEscapedJobHold)) read_end->wait();
    terminal.reset();
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(state_mutex_);
        if (generation_ != generation) return;
        std::optional<std::int32_t> code;
        // Death by a signal is reported as shells do it, as 128 plus its number: SIGKILL, 9, gives
        // 137. A status with neither code nor signal leaves code empty, which differs from 0 and
        // is shown as -1.
        if (status && status->code)
            code = *status->code;
        else if (status && status->signal)
            code = 128 + *status->signal;
        std::string end;
        if (stopped_by_user_)
            end = "[stopped]";
        else if (!status)
            end = "[ended]";
        else if (code != 0)
            end = "[exited with code " + std::to_string(code.value_or(-1)) + "]";
        else
            end = "[done]";
        // Written before the run is seen as ended: a restart waits for that
        // and then writes the next run's header, which must come after it.
        // The end line starts a row of its own.
        output_.append((output_.row_open() ? "\r\n" : "") + dim_line(end));
        running_ = false;
        ended_at_ = base::now_unix_millis();
        exit_code_ = code;
        // Moved out under the lock and released after it: input and resize find no run from now
        // on, while the closing work happens unlocked.
        run = std::move(run_);
    }
    ended_.notify_all();
    if (run) {
        run->input->close();
        run->gate->end();
    }
    run.reset();  // closes the terminal
    publish();
}

// Only asks for the stop and returns; the waiter records the actual end. A second call while
// stopping does nothing, so there is one grace period. The thread sends SIGTERM, waits up to
// kStopGrace for the run to end, and then kills the session and the group.
void ScriptProcess::stop() {
    std::shared_ptr<base::ChildProcess> child;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_mutex_);
        if (!running_ || stop_requested_) return;
        stop_requested_ = stopped_by_user_ = true;
        if (run_) child = run_->child;
        generation = generation_;
    }
    publish();
    if (!child) return;
    start_named_thread("script-stop", [child, self = shared_from_this(), generation] {
        // The waiter reaps the child; until then its group id stays ours to signal.
        (void)child->kill_group(SIGTERM);
        std::unique_lock lock(self->state_mutex_);
        const bool ended =
            self->ended_.wait_for(lock, kStopGrace, [&] { return self->generation_ != generation || !self->running_; });
        lock.unlock();
        if (!ended) {
            base::kill_session(child->pid());
            (void)child->kill_group(SIGKILL);
        }
    });
}

bool ScriptProcess::running() const {
    std::lock_guard lock(state_mutex_);
    return running_;
}

// True at once when nothing runs, false when the timeout passes first. It asks for no stop itself.
bool ScriptProcess::wait_until_stopped(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_mutex_);
    return ended_.wait_for(lock, timeout, [&] { return !running_; });
}

// With 1000 bytes in total and n 200 it reads from offset 800; with 50 in total it reads from 0,
// where the unsigned subtraction would wrap. Fewer bytes come back when the ring has dropped some
// of them.
std::string ScriptProcess::read_tail(std::size_t n) const {
    const std::uint64_t total = output_.total();
    const std::uint64_t since = n > total ? 0 : total - n;
    return plain_output_lines(output_.read_window(since, n).first);
}

// Input is dropped when there is no run to take it. If the queue refuses the bytes, their count is
// taken back, or sockets would be held for input that no writer will take.
void ScriptProcess::send_input(std::string bytes, const std::shared_ptr<net::WebSocketSender>& from) {
    std::lock_guard lock(state_mutex_);
    if (!run_) return;
    const std::size_t size = bytes.size();
    // counted first: the writer may take the bytes as soon as they are queued
    run_->gate->add(size, from);
    if (!run_->input->push(std::move(bytes))) run_->gate->taken(size);
}

// viewer is only a key and is not dereferenced here. Its entry moves to the back, so back() is the
// size in force: after reports from two viewers, another from the first puts its size in force
// again. Sizes are kept without a run too, for spawn() to use.
void ScriptProcess::resize(const void* viewer, std::uint16_t cols, std::uint16_t rows) {
    if (cols == 0 || rows == 0) return;
    std::lock_guard lock(state_mutex_);
    std::erase_if(viewer_sizes_, [&](const auto& entry) { return entry.first == viewer; });
    viewer_sizes_.emplace_back(viewer, base::PtySize{rows, cols});
    if (run_) (void)run_->master.resize({rows, cols});
}

void ScriptProcess::forget_viewer(const void* viewer) {
    std::lock_guard lock(state_mutex_);
    // Tested before the erase, which may change back(). If the leaving viewer's size was not in
    // force, the terminal keeps the size it has.
    const bool shown_size = !viewer_sizes_.empty() && viewer_sizes_.back().first == viewer;
    std::erase_if(viewer_sizes_, [&](const auto& entry) { return entry.first == viewer; });
    // the size of a terminal nobody sees any more gives way to one still shown
    if (shown_size && !viewer_sizes_.empty() && run_) (void)run_->master.resize(viewer_sizes_.back().second);
}

}  // namespace scripts

// ---- the registry --------------------------------------------------------------------------

ScriptRegistry::ScriptRegistry(std::shared_ptr<core::EventSink> events) : events_(std::move(events)) {}
ScriptRegistry::~ScriptRegistry() { stop_all(); }

// A trailing separator or a link to the folder makes no other project: the open project's root is
// already canonical, so its runs name it as the page knows it.
std::string ScriptRegistry::project_text(const std::filesystem::path& root) {
    // When the path cannot be resolved it is normalised as text instead. Either way trailing
    // slashes go, so /work/app/ and /work/app give one key, while / itself is kept.
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(root, ec);
    if (ec) canonical = root.lexically_normal();
    std::string text = base::utf8_lossy(canonical.string());
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::shared_ptr<scripts::ScriptProcess> ScriptRegistry::handle(const std::filesystem::path& root, std::string_view dir,
                                                               std::string_view script) const {
    Key key{project_text(root), {std::string(dir), std::string(script)}};  // the folder is read before the lock
    std::lock_guard lock(mutex_);
    auto it = runs_.find(key);
    return it == runs_.end() ? nullptr : it->second;
}

// Finds or creates the one entry for the key. It stays after its run ends, so the next run goes on
// in the same output ring and with the same viewers.
std::shared_ptr<scripts::ScriptProcess> ScriptRegistry::entry_for(const std::filesystem::path& root,
                                                                  const std::string& dir, const std::string& script) {
    std::string project = project_text(root);
    std::lock_guard lock(mutex_);
    auto& slot = runs_[{project, {dir, script}}];
    if (!slot) slot = std::make_shared<scripts::ScriptProcess>(std::move(project), dir, script, events_);
    return slot;
}

nlohmann::ordered_json ScriptRegistry::list(const std::filesystem::path& root) const {
    const std::string project = project_text(root);
    std::lock_guard lock(mutex_);
    auto out = nlohmann::ordered_json::array();
    // Keys sort by project first, and an empty folder and script sort before others, so
    // lower_bound lands on the project's first entry and the walk ends at the next project. Each
    // snapshot takes its run's lock under the registry's, so code holding a run's lock must not
    // call into the registry.
    for (auto it = runs_.lower_bound({project, {}}); it != runs_.end() && it->first.first == project; ++it)
        out.push_back(it->second->snapshot());
    return out;
}

// The checks come before entry_for(), so a refused request leaves no new entry, while a failed
// spawn may. If the script already runs, the present run's snapshot is returned.
Result<nlohmann::ordered_json> ScriptRegistry::start_package_script(const std::filesystem::path& root,
                                                                    const std::string& dir, const std::string& script,
                                                                    scripts::StartedBy by) {
    auto package = scripts::find_package_json(root, dir, terminal::command_on_path);
    if (!package)
        return std::unexpected(
            scripts::run_not_found("no package.json in " + (dir.empty() ? std::string("the project root") : dir)));
    const bool known =
        std::any_of(package->scripts.begin(), package->scripts.end(), [&](const auto& s) { return s.first == script; });
    if (!known) return std::unexpected(scripts::run_not_found("package.json has no script named " + script));
    auto cwd = scripts::join_plain_relative(root, dir);
    if (!cwd) return std::unexpected(scripts::run_not_found("no folder " + dir + " in the project"));
    auto entry = entry_for(root, dir, script);
    const std::string manager(scripts::manager_name(package->manager));
    const std::string display = manager + " run " + script;
    if (auto failed = entry->spawn(*cwd, {manager, "run", script}, display, {}, by))
        return std::unexpected(scripts::run_failed(*failed));
    return entry->snapshot();
}

// Saved scripts share the map with package scripts, under kSavedFolder and their id. What runs is
// command.command with command.env; the first text line of command.shown is what the header and
// the snapshot show.
Result<nlohmann::ordered_json> ScriptRegistry::start_saved_script(const std::filesystem::path& root,
                                                                  const scripts::SavedScript& saved,
                                                                  const scripts::FilledCommand& command,
                                                                  scripts::StartedBy by) {
    auto cwd = scripts::join_plain_relative(root, saved.dir);
    if (!cwd) return std::unexpected(scripts::run_not_found("no folder " + saved.dir + " in the project"));
    auto entry = entry_for(root, std::string(scripts::kSavedFolder), saved.id);
    if (auto failed = entry->spawn(*cwd, scripts::shell_command_for(saved.shell, command.command),
                                   scripts::first_text_line(command.shown), command.env, by))
        return std::unexpected(scripts::run_failed(*failed));
    return entry->snapshot();
}

// handle() creates nothing, so a script without an entry goes straight to the start. On timeout
// the stop request stays in force but no new run begins, as one entry holds one run at a time.
Result<nlohmann::ordered_json> ScriptRegistry::restart_package_script(const std::filesystem::path& root,
                                                                      const std::string& dir, const std::string& script,
                                                                      std::chrono::milliseconds timeout,
                                                                      scripts::StartedBy by) {
    if (auto entry = handle(root, dir, script)) {
        entry->stop();
        if (!entry->wait_until_stopped(timeout))
            return std::unexpected(scripts::run_failed(script + " did not stop; it was not started again"));
    }
    return start_package_script(root, dir, script, by);
}

Result<nlohmann::ordered_json> ScriptRegistry::restart_saved_script(const std::filesystem::path& root,
                                                                    const scripts::SavedScript& saved,
                                                                    const scripts::FilledCommand& command,
                                                                    std::chrono::milliseconds timeout,
                                                                    scripts::StartedBy by) {
    if (auto entry = handle(root, scripts::kSavedFolder, saved.id)) {
        entry->stop();
        if (!entry->wait_until_stopped(timeout))
            return std::unexpected(scripts::run_failed(saved.title + " did not stop; it was not started again"));
    }
    return start_saved_script(root, saved, command, by);
}

// The map is emptied under the lock and the entries are stopped after it, because stop() publishes
// an event and takes the run's lock. It does not wait: the runs may still be ending when handle()
// no longer finds them.
void ScriptRegistry::stop_all() {
    std::map<Key, std::shared_ptr<scripts::ScriptProcess>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(runs_);
    }
    for (auto& [key, entry] : taken) entry->stop();
}

void ScriptRegistry::announce_saved_scripts_changed(const std::filesystem::path& root) const {
    if (events_) events_->publish(core::CoreEvent{core::events::SavedScriptsChanged{base::utf8_lossy(root.string())}});
}

void stop_all_script_runs(ScriptRegistry& registry) { registry.stop_all(); }

}  // namespace quorvane::server
