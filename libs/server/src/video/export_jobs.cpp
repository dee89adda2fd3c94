/*
 * Runs video exports as ffmpeg processes in the background and keeps their state in one table,
 * where callers can follow and cancel them. start_export_job enters a job and hands its plan to a
 * detached thread. That thread lets ffmpeg write a temporary file in the held folder, copies its
 * progress into the table, and renames the file once ffmpeg has succeeded. Each way out of the
 * thread passes through finish, which sets the final state and wakes a waiting shutdown. The
 * table's mutex guards the entries and counters, while the stop flag is an atomic shared with the
 * thread and read without the lock.
 */
#include "quorvane/server/video/export_jobs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/temp_names.hpp"
#include "quorvane/server/video/clip_path.hpp"
#include "common/decimal.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::video_export";
constexpr const char* kFolderChanged =
    " was not put in place: its folder was moved, removed or replaced by a link while the export was made";

struct Job {
    ExportStatus status;
    std::filesystem::path output;
    // Rises with each job; the lowest among the ended ones is dropped first when the table is
    // full.
    std::uint64_t sequence = 0;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Lets cancel_export_job say yes just once while the job still counts as running.
    bool stop_sent = false;
};

struct JobTable {
    std::mutex mu;
    std::condition_variable ended;
    std::map<std::string, Job> jobs;
    std::uint64_t counter = 0;
    std::size_t runs = 0;  // runs not finished yet
};

JobTable& job_table() {
    static JobTable table;
    return table;
}

void set_progress(const std::string& id, std::uint64_t frame) {
    auto& table = job_table();
    std::lock_guard lock(table.mu);
    auto it = table.jobs.find(id);
    // Held to the total so that a reader never sees more frames done than planned.
    if (it != table.jobs.end()) it->second.status.frame = std::min(frame, it->second.status.total);
}

void finish(const std::string& id, ExportState state, std::optional<std::string> error) {
    auto& table = job_table();
    {
        std::lock_guard lock(table.mu);
        auto it = table.jobs.find(id);
        if (it != table.jobs.end()) {
            auto& status = it->second.status;
            status.state = state;
            status.error = std::move(error);
            // ffmpeg's last progress line may fall short of the total, so a done job is set to it.
            if (state == ExportState::Done) status.frame = status.total;
        }
        // Counted down even when the id is not in the table; otherwise stop_all_export_jobs would
        // wait out its full time.
        --table.runs;
    }
    table.ended.notify_all();
}

// Drains a pipe on its own thread, keeping only the tail, so a chatty
// ffmpeg never blocks on a full pipe.
class TailReader {
public:
    explicit TailReader(base::Fd fd) : thread_([this, fd = std::move(fd)]() mutable { run(std::move(fd)); }) {}
    // Joins when take() was not called, as after a cancel: destroying a std::thread that is still
    // joinable ends the program.
    ~TailReader() {
        if (thread_.joinable()) thread_.join();
    }
    // May be called once, and blocks until the pipe reaches its end. The join also makes it sound
    // to read text_ here without a lock.
    std::string take() {
        thread_.join();
        return std::move(text_);
    }

private:
    void run(base::Fd fd) {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text_.append(buffer, static_cast<std::size_t>(got));
            // Cutting back to 64 KiB only after 128 KiB is passed spares moving the whole text on
            // every read.
            if (text_.size() > kKeep * 2) text_.erase(0, text_.size() - kKeep);
        }
    }
    static constexpr std::size_t kKeep = 64 * 1024;
    std::string text_;
    // Declared last because the thread starts in the constructor and uses text_ at once; members
    // are built in order of declaration.
    std::thread thread_;
};

// Asks the whole process group to end, gives it two seconds, then kills it. The final wait
// collects the child, so no zombie is left.
void stop_child(base::ChildProcess& child) {
    (void)child.kill_group(SIGTERM);
    if (!child.wait_exited_for(std::chrono::seconds(2))) (void)child.kill_group(SIGKILL);
    (void)child.wait();
}

// The held folder is still the one the export's path names in the project,
// reached through no link at its end.
bool folder_in_place(const ExportPlace& place) {
    auto now = place.project->open(place.folder, O_PATH | O_DIRECTORY, 0, /*follow_last=*/false);
    struct stat seen {
    }, held{};
    // Device and inode together identify a folder, whatever path leads to it.
    return now && ::fstat(now->get(), &seen) == 0 && ::fstat(place.held.get(), &held) == 0 &&
           seen.st_dev == held.st_dev && seen.st_ino == held.st_ino;
}

void run_video_export(const std::string& id, const ExportPlan& plan, const std::filesystem::path& output,
                      const std::string& out, const ExportPlace& place,
                      const std::shared_ptr<std::atomic<bool>>& stop) {
    const std::string temp = export_temp_name(output);
    const std::string name = output.filename().string();
    // Goes through the held descriptor, so the file is found even after its folder has been moved.
    const auto remove_temp = [&] { ::unlinkat(place.held.get(), temp.c_str(), 0); };
    // ffmpeg works in the held folder (its second, faststart pass reopens the
    // file by name too), whatever the folder's path leads to by then.
    std::vector<std::string> argv{tool_path("ffmpeg").string()};
    auto args = ffmpeg_export_args(plan, "./" + temp);
    argv.insert(argv.end(), args.begin(), args.end());
    base::SpawnOptions options;
    options.stdin_mode = base::Stdio::Null;
    options.cwd = "/proc/self/fd/" + std::to_string(place.held.get());
    auto child = base::ChildProcess::spawn(argv, options);
    // The temporary file goes before finish is called: from then on the job no longer counts as
    // running, and a new export to the same output may start.
    const auto fail_with = [&](std::string sentence) {
        remove_temp();
        base::logger(kLogTarget)->warn("video export failed: {}", sentence);
        finish(id, ExportState::Failed, std::move(sentence));
    };
    if (!child) {
        if (child.error().kind == Error::Kind::NotFound)
            return fail_with("ffmpeg was not found on this machine. Install ffmpeg to export.");
        return fail_with("Could not run ffmpeg: " + child.error().message);
    }
    // Started before the progress loop so that both of ffmpeg's pipes are being emptied at the
    // same time.
    TailReader errors(std::move(child->stderr_pipe()));
    const int fd = child->stdout_pipe().get();
    std::string pending;
    char buffer[8192];
    for (;;) {
        if (stop->load()) {
            stop_child(*child);
            remove_temp();
            finish(id, ExportState::Cancelled, std::nullopt);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);  // also how soon a stop is seen while ffmpeg is quiet
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // A read can end in the middle of a line, so only text up to a newline is parsed:
        // "frame=1" followed by "20\n" is read as 120, not as 1. The rest waits in pending.
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            if (auto frame = progress_frame(std::string_view(pending).substr(0, nl))) set_progress(id, *frame);
            pending.erase(0, nl + 1);
        }
    }
    // The stop flag is not read from here on, so an export that gets this far ends as done or
    // failed, not as cancelled.
    auto status = child->wait();
    const std::string stderr_text = errors.take();
    if (!status) return fail_with("ffmpeg could not be waited for: " + status.error().message);
    if (!status->success()) {
        // A folder gone from under ffmpeg is said as such, not as ffmpeg's "No such file".
        if (!folder_in_place(place)) return fail_with(out + kFolderChanged);
        return fail_with(error_tail(stderr_text));
    }
    // The rename works through the descriptor and would succeed in a moved folder too, leaving the
    // video somewhere other than the path the user was told.
    if (!folder_in_place(place)) return fail_with(out + kFolderChanged);
    // Answered done only once the video is in place under its name.
    const auto placed = base::sync_and_rename(place.held.get(), temp.c_str(), name.c_str());
    const auto why = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    if (!placed) return fail_with("The export was made but could not be put in place: " + why(placed.error()));
    if (placed->unsynced != 0) {
        // The file is whole and in place (and plays); only its new name may
        // not be on the disk yet. Said beside the done export, not as its
        // failure: failing it would send the user to export again a video
        // that is already there.
        std::string warning = out + " is in place, but its folder could not be synced (" + why(placed->unsynced) +
                              "): it may not survive a power loss or a crash.";
        base::logger(kLogTarget)->warn("video export: {}", warning);
        return finish(id, ExportState::Done, std::move(warning));
    }
    finish(id, ExportState::Done, std::nullopt);
}

}  // namespace

nlohmann::ordered_json export_status_json(const ExportStatus& status) {
    // Indexed by the enum's number, so the words have to stay in the order of ExportState.
    static constexpr const char* kWords[] = {"running", "done", "failed", "cancelled"};
    nlohmann::ordered_json out;
    out["state"] = kWords[static_cast<int>(status.state)];
    out["frame"] = status.frame;
    out["total"] = status.total;
    out["out"] = status.out;
    out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
    return out;
}

// Returns no id when a running job already writes to the same output. That check, the clearing of
// old entries and the insert share one lock, so two calls at once cannot both pass.
std::optional<std::string> start_export_job(ExportPlan plan, const std::filesystem::path& output, std::string out,
                                            ExportPlace place) {
    const std::string id = base::random_hex(8);
    auto& table = job_table();
    std::shared_ptr<std::atomic<bool>> stop;
    {
        std::lock_guard lock(table.mu);
        for (const auto& [other_id, job] : table.jobs) {
            if (job.status.state == ExportState::Running && job.output == output) return std::nullopt;
        }
        while (table.jobs.size() >= kKeptExports) {
            auto oldest = table.jobs.end();
            for (auto it = table.jobs.begin(); it != table.jobs.end(); ++it) {
                if (it->second.status.state == ExportState::Running) continue;
                if (oldest == table.jobs.end() || it->second.sequence < oldest->second.sequence) oldest = it;
            }
            // When every job is still running nothing can be dropped, and the table grows past
            // kKeptExports for a while.
            if (oldest == table.jobs.end()) break;
            table.jobs.erase(oldest);
        }
        Job job;
        job.status.total = plan.total_frames();
        job.status.out = out;
        job.output = output;
        job.sequence = ++table.counter;
        // Copied out before the job is moved into the table, so the thread and the entry share one
        // flag.
        stop = job.stop;
        table.jobs[id] = std::move(job);
        // Counted before the thread exists, so that finish cannot count down first.
        ++table.runs;
    }
    std::thread([id, plan = std::move(plan), output, out = std::move(out), place = std::move(place), stop] {
        run_video_export(id, plan, output, out, place, stop);
    }).detach();
    return id;
}

// The answer holds only while the lock does; start_export_job makes the same test again for
// itself.
bool export_job_active(const std::filesystem::path& output) {
    auto& table = job_table();
    std::lock_guard lock(table.mu);
    for (const auto& [id, job] : table.jobs) {
        if (job.status.state == ExportState::Running && job.output == output) return true;
    }
    return false;
}

std::optional<ExportStatus> export_job_status(std::string_view id) {
    auto& table = job_table();
    std::lock_guard lock(table.mu);
    auto it = table.jobs.find(std::string(id));
    if (it == table.jobs.end()) return std::nullopt;
    return it->second.status;
}

// True means that the stop was asked for, not that it has happened: the state stays Running until
// the thread sees the flag, and a second call returns false.
bool cancel_export_job(std::string_view id) {
    auto& table = job_table();
    std::lock_guard lock(table.mu);
    auto it = table.jobs.find(std::string(id));
    if (it == table.jobs.end() || it->second.stop_sent || it->second.status.state != ExportState::Running) return false;
    it->second.stop_sent = true;
    it->second.stop->store(true);
    return true;
}

void stop_all_export_jobs() {
    auto& table = job_table();
    std::unique_lock lock(table.mu);
    for (auto& [id, job] : table.jobs) job.stop->store(true);
    // The wait releases the lock, which finish needs in order to count down. Five seconds leave
    // room for the 100 ms poll and the two seconds stop_child allows ffmpeg.
    table.ended.wait_for(lock, std::chrono::seconds(5), [&] { return table.runs == 0; });
}

std::string export_temp_name(const std::filesystem::path& output) {
    std::string name = output.filename().string();
    // A name that is empty or not valid UTF-8 is swapped for a plain one, for the temporary file
    // alone; the final name is left as it is.
    if (name.empty() || !base::is_valid_utf8(name)) name = "export.mp4";
    return rendering_temp_name(name);
}

std::filesystem::path export_temp_path(const std::filesystem::path& output) {
    return output.parent_path() / export_temp_name(output);
}

std::string error_tail(std::string_view stderr_text) {
    std::vector<std::string_view> lines;
    for (auto line : base::split_lines(stderr_text)) {
        if (!base::trim_unicode_whitespace(line).empty()) lines.push_back(line);
    }
    if (lines.empty()) return "ffmpeg stopped without saying why";
    std::string out;
    // Keeps the last three lines that are not blank: of five, the third to the fifth. The size
    // test prevents the unsigned subtraction from wrapping when there are fewer than three.
    for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
        if (!out.empty()) out += " \u00b7 ";
        out += lines[i];
    }
    return out;
}

// Lines with another key, such as "fps=", give none. The 6 is the length of "frame=", and the trim
// takes off the spaces ffmpeg may put before the number.
std::optional<std::uint64_t> progress_frame(std::string_view line) {
    if (!line.starts_with("frame=")) return std::nullopt;
    std::string_view rest = base::trim_unicode_whitespace(line.substr(6));
    return read_unsigned_decimal(rest);
}

}  // namespace quorvane::server
