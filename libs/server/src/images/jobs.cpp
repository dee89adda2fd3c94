/*
 * Holds image jobs in memory under one mutex, from their start until some time after they end. A
 * job enters the table as running through insert, and finish moves it to done or error and stamps
 * the time; status hands out a copy, which to_json can turn into a reply. Old jobs are removed
 * during insert, so a finished job stays readable until a later insert finds it expired.
 */
#include "quorvane/server/images/jobs.hpp"

#include <sys/random.h>

#include <mutex>
#include <unordered_map>

#include "quorvane/base/hash.hpp"
#include "quorvane/server/images/http_client.hpp"

namespace quorvane::server {

struct ImageJobTable::State {
    std::function<std::uint64_t()> clock;
    mutable std::mutex lock;
    std::unordered_map<std::string, ImageJob> jobs;
};

ImageJobTable::ImageJobTable(std::function<std::uint64_t()> clock) : state_(std::make_unique<State>()) {
    state_->clock = std::move(clock);
}

ImageJobTable::~ImageJobTable() = default;

void ImageJobTable::insert(const std::string& id) {
    const std::uint64_t now = state_->clock();
    // The times are unsigned, so a clock value below 3600 must not be subtracted from: at 100 the
    // bound is 0, not a huge wrapped number that would drop each finished job.
    const std::uint64_t bound = now >= 3600 ? now - 3600 : 0;
    std::lock_guard guard(state_->lock);
    // Running jobs have no finished_at and survive however old they are. With now at 10000 the
    // bound is 6400: a job finished at 6400 goes, one finished at 6401 stays.
    std::erase_if(state_->jobs,
                  [&](const auto& entry) { return entry.second.finished_at && *entry.second.finished_at <= bound; });
    // An id that is already present is overwritten and starts again as running.
    state_->jobs[id] = ImageJob{id, ImageJobStatus::Running, {}, std::nullopt, now, std::nullopt};
}

void ImageJobTable::finish(const std::string& id, ImageJobOutcome outcome) {
    const std::uint64_t now = state_->clock();
    std::lock_guard guard(state_->lock);
    auto found = state_->jobs.find(id);
    if (found == state_->jobs.end()) return;
    ImageJob& job = found->second;
    if (outcome) {
        job.images = std::move(*outcome);
        job.status = ImageJobStatus::Done;
    } else {
        job.error = std::move(outcome).error().message;
        job.status = ImageJobStatus::Error;
    }
    job.finished_at = now;
}

std::optional<ImageJob> ImageJobTable::status(const std::string& id) const {
    std::lock_guard guard(state_->lock);
    auto found = state_->jobs.find(id);
    if (found == state_->jobs.end()) return std::nullopt;
    // The copy is made while the lock is held, so the caller can read it after other threads
    // change or erase the entry.
    return found->second;
}

ImageJobTable& image_jobs() {
    // The table is created on first use and never destroyed, so threads still running at process
    // exit can keep using it.
    static ImageJobTable* table = new ImageJobTable(&unix_seconds_now);
    return *table;
}

nlohmann::ordered_json to_json(const ImageJob& job) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = job.id;
    out["status"] = job.status == ImageJobStatus::Running ? "running"
                    : job.status == ImageJobStatus::Done  ? "done"
                                                          : "error";
    out["images"] = job.images;
    out["error"] = job.error ? nlohmann::ordered_json(*job.error) : nlohmann::ordered_json();
    out["created_at"] = job.created_at;
    out["finished_at"] = job.finished_at ? nlohmann::ordered_json(*job.finished_at) : nlohmann::ordered_json();
    return out;
}

std::string new_image_id() {
    std::string bytes(16, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so each pass continues at the first
    // unfilled byte.
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < bytes.size()) {
        bytes.assign(16, '\0');
        std::uint64_t now = unix_seconds_now();
        for (int i = 7; i >= 0; --i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(now & 0xff);
            now >>= 8;
        }
    }
    return base::to_hex(bytes);
}

}  // namespace quorvane::server
