#pragma once
// The writes of one run of the daemon while it runs (its process group, its
// output so far, its end), made in order on a thread of their own over one
// connection. Another program may hold the run history locked for a while
// (a backup, a database browser); a write then waits out the busy time-out,
// and the loop that reads the job's pipes must not wait with it: a job
// blocks as soon as a pipe it writes to is full.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quorvane/base/group_stamp.hpp"
#include "quorvane/radu/error.hpp"

namespace quorvane::radu {

class RunRecorder {
public:
    // A failed write is logged as "run error: <job>: ...".
    RunRecorder(std::int64_t run_id, std::string job);
    // Waits for the write under way; what is still queued is dropped (the
    // run was cut off: its row stays open for the next daemon's sweep).
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Both return at once.
    void record_group(const base::GroupStamp& stamp);
    // Output so far that is still queued is replaced: only the newest counts.
    void keep_output(std::string output);
    // After the groups queued before it, in place of any output so far still
    // queued: the run's end. Waits until it is written or has failed.
    Status finish(std::optional<std::int32_t> exit_code, std::string output);

private:
    struct End {
        std::optional<std::int32_t> exit_code;
        std::string output;
    };
    void write_all();

    const std::int64_t run_id_;
    const std::string job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<base::GroupStamp> groups_;
    std::optional<std::string> output_;
    std::optional<End> end_;
    std::optional<Status> ended_;
    bool closing_ = false;
    std::thread writer_;
};

}  // namespace quorvane::radu
