#pragma once
// The script runner: package scripts and saved scripts in pseudo-terminals
// of their own (120x30), keyed by (project, folder+script), with the last MiB of
// output kept, the local address they print, and every change announced as
// ScriptRunChanged. Runs outlive requests and sockets; opening or closing a
// project stops them all (stop_all_script_runs).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/pty.hpp"
#include "quorvane/core/bus.hpp"
#include "quorvane/server/scripts/saved.hpp"

namespace quorvane::net {
struct WebSocketHandler;
class WebSocketSender;
}  // namespace quorvane::net

namespace quorvane::server {

namespace scripts {

inline constexpr std::size_t kOutputLimit = 1'048'576;
inline constexpr auto kStopGrace = std::chrono::seconds(2);
inline constexpr auto kRestartTimeout = std::chrono::seconds(10);
// How long a run's end waits for a job that left its session and keeps its
// terminal open; what such a job prints later is not the run's.
inline constexpr auto kEscapedJobHold = std::chrono::seconds(1);
inline constexpr std::string_view kSavedFolder = "@saved";

// The kept output: a ring of the last 1 MiB and the count of every byte ever
// appended; readers wait for the count to move.
class OutputRing {
public:
    void append(std::string_view bytes);
    std::uint64_t total() const;
    // Up to `max` bytes from offset `since` (realigned to a line start when
    // that part was dropped) and the offset after them.
    std::pair<std::string, std::uint64_t> read_window(std::uint64_t since, std::size_t max) const;
    // Waits until the total passes `offset` or wake() is called.
    void wait_beyond(std::uint64_t offset, const std::function<bool()>& stop) const;
    void wake() const;
    // Whether the kept output ends within a row that holds text (leaves_row_open).
    bool row_open() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<char> ring_ = std::vector<char>(kOutputLimit);
    std::size_t head_ = 0;  // index of the oldest kept byte
    std::size_t size_ = 0;
    std::uint64_t total_ = 0;
    mutable std::uint64_t wakes_ = 0;
};

// A start fails with quorvane::Error: NotFound (no such package, script or
// folder: answered 404) or Internal (it did not start: 500), the sentence alone.
inline Error run_not_found(std::string message) { return {Error::Kind::NotFound, std::move(message)}; }
inline Error run_failed(std::string message) { return {Error::Kind::Internal, std::move(message)}; }

// Who starts a run. The user follows their own run in its panel and answers a pager there; an
// agent's run is followed by nobody, so nothing in it waits for keys (apply_unattended_env).
enum class StartedBy { User, Agent };

class ScriptProcess;

}  // namespace scripts

class ScriptRegistry {
public:
    explicit ScriptRegistry(std::shared_ptr<core::EventSink> events);
    ~ScriptRegistry();

    // A run belongs to the project it was started in: another project's run of the same folder and
    // script (an agent working in the companion's folder) is never found through this one.
    std::shared_ptr<scripts::ScriptProcess> handle(const std::filesystem::path& root, std::string_view dir,
                                                   std::string_view script) const;
    // The project's root as its runs name it (`project` of each ScriptRun): one text however the
    // root is written.
    static std::string project_text(const std::filesystem::path& root);
    // The ScriptRun of every entry of the project at `root`, sorted by folder, then script.
    nlohmann::ordered_json list(const std::filesystem::path& root) const;
    Result<nlohmann::ordered_json> start_package_script(const std::filesystem::path& root, const std::string& dir,
                                                        const std::string& script, scripts::StartedBy by);
    Result<nlohmann::ordered_json> start_saved_script(const std::filesystem::path& root,
                                                      const scripts::SavedScript& saved,
                                                      const scripts::FilledCommand& command, scripts::StartedBy by);
    Result<nlohmann::ordered_json> restart_package_script(const std::filesystem::path& root, const std::string& dir,
                                                          const std::string& script, std::chrono::milliseconds timeout,
                                                          scripts::StartedBy by);
    Result<nlohmann::ordered_json> restart_saved_script(const std::filesystem::path& root,
                                                        const scripts::SavedScript& saved,
                                                        const scripts::FilledCommand& command,
                                                        std::chrono::milliseconds timeout, scripts::StartedBy by);
    void stop_all();
    void announce_saved_scripts_changed(const std::filesystem::path& root) const;
    const std::shared_ptr<core::EventSink>& events() const { return events_; }

private:
    std::shared_ptr<scripts::ScriptProcess> entry_for(const std::filesystem::path& root, const std::string& dir,
                                                      const std::string& script);
    // the project's root as its runs name it, then the folder and the script
    using Key = std::pair<std::string, std::pair<std::string, std::string>>;
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<scripts::ScriptProcess>> runs_;
    std::shared_ptr<core::EventSink> events_;
};

// Stops every run of the registry held by `state`-like owners (project open and close).
void stop_all_script_runs(ScriptRegistry& registry);

namespace scripts {

class ScriptProcess : public std::enable_shared_from_this<ScriptProcess> {
public:
    ScriptProcess(std::string project, std::string dir, std::string script, std::shared_ptr<core::EventSink> events);
    ~ScriptProcess();

    nlohmann::ordered_json snapshot() const;
    // Nothing when running already; otherwise the start, or its sentence.
    std::optional<std::string> spawn(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                                     const std::string& display, const std::map<std::string, std::string>& env,
                                     StartedBy by);
    // TERM to the run's group, KILL after 2 s.
    void stop();
    bool wait_until_stopped(std::chrono::milliseconds timeout) const;
    bool running() const;
    std::string read_tail(std::size_t n) const;
    // Queues typed bytes for the run's program. While more than
    // terminal::kHeldInputBytes of them wait for it, `from` (the viewer's
    // socket) is read no further until the program has taken half of them:
    // input it does not read waits in the connection, not in the server.
    void send_input(std::string bytes, const std::shared_ptr<net::WebSocketSender>& from = nullptr);
    // The size `viewer` (an attach socket's own key) shows the run in. The run takes the size of the
    // viewer resized last; when that one goes (`forget_viewer`), the size of the one resized before it.
    // A start (a restart under viewers that stay) takes that size too; 120x30 when nobody watches.
    void resize(const void* viewer, std::uint16_t cols, std::uint16_t rows);
    void forget_viewer(const void* viewer);
    const OutputRing& output() const { return output_; }
    const std::string& script() const { return script_; }

private:
    struct Run;
    struct ReadEnd;
    void publish() const;
    void reader(base::Fd fd, std::uint64_t generation, std::shared_ptr<ReadEnd> read_end);
    void waiter(std::shared_ptr<base::ChildProcess> child, base::Fd terminal, std::uint64_t generation,
                std::shared_ptr<ReadEnd> read_end);

    const std::string project_, dir_, script_;
    std::shared_ptr<core::EventSink> events_;
    OutputRing output_;
    mutable std::mutex state_mutex_;
    mutable std::condition_variable ended_;
    std::optional<std::int64_t> started_at_, ended_at_;
    std::string command_;
    std::optional<std::string> url_;
    std::optional<std::uint32_t> pid_;
    std::optional<std::int32_t> exit_code_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<Run> run_;  // present while running
    // Each viewer's last size, the one resized last at the back.
    std::vector<std::pair<const void*, base::PtySize>> viewer_sizes_;
    bool running_ = false, stop_requested_ = false, stopped_by_user_ = false;
};

// The attach socket of one run: replays the kept output, follows it, types
// into it; "resize", "pause" and "resume" control frames.
net::WebSocketHandler script_attach_session(std::shared_ptr<ScriptProcess> entry);

}  // namespace scripts

}  // namespace quorvane::server
