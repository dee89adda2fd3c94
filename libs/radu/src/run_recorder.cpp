#include "quorvane/radu/run_recorder.hpp"

#include "quorvane/radu/log_line.hpp"
#include "quorvane/radu/run_history.hpp"

namespace quorvane::radu {

RunRecorder::RunRecorder(std::int64_t run_id, std::string job)
    : run_id_(run_id), job_(std::move(job)), writer_([this] { write_all(); }) {}

RunRecorder::~RunRecorder() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void RunRecorder::record_group(const base::GroupStamp& stamp) {
    {
        std::lock_guard lock(mutex_);
        groups_.push_back(stamp);
    }
    changed_.notify_all();
}

void RunRecorder::keep_output(std::string output) {
    {
        std::lock_guard lock(mutex_);
        output_ = std::move(output);
    }
    changed_.notify_all();
}

Status RunRecorder::finish(std::optional<std::int32_t> exit_code, std::string output) {
    std::unique_lock lock(mutex_);
    end_ = End{exit_code, std::move(output)};
    changed_.notify_all();
    changed_.wait(lock, [&] { return ended_.has_value(); });
    return *ended_;
}

void RunRecorder::write_all() {
    // Opened at the first write, and again after a failed opening.
    std::optional<RunHistory> history;
    auto opened = [&]() -> Result<RunHistory*> {
        if (!history) history.emplace(QV_TRY(RunHistory::open()));
        return &*history;
    };
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return closing_ || !groups_.empty() || output_ || end_; });
        if (closing_) return;
        if (!groups_.empty()) {
            const base::GroupStamp stamp = groups_.front();
            groups_.pop_front();
            lock.unlock();
            auto recorded = [&]() -> Status { return QV_TRY(opened())->record_run_group(run_id_, stamp); }();
            if (!recorded)
                log_line("run error: " + job_ + ": recording its process group: " + recorded.error().message);
            lock.lock();
        } else if (end_) {
            End end = std::move(*end_);
            end_.reset();
            output_.reset();
            lock.unlock();
            Status finished = [&]() -> Status {
                return QV_TRY(opened())->finish_run(run_id_, end.exit_code, end.output);
            }();
            lock.lock();
            ended_ = std::move(finished);
            changed_.notify_all();
            return;
        } else {
            std::string output = std::move(*output_);
            output_.reset();
            lock.unlock();
            auto kept = [&]() -> Status { return QV_TRY(opened())->keep_run_output(run_id_, output); }();
            if (!kept) log_line("run error: " + job_ + ": keeping its output so far: " + kept.error().message);
            lock.lock();
        }
    }
}

}  // namespace quorvane::radu
