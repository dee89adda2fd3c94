#pragma once
// The table of image jobs: renders that run in the background while the page
// polls them. In memory only; a finished job is dropped an hour after it
// finished, when the next job is registered.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <quorvane/base/error.hpp>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

enum class ImageJobStatus : std::uint8_t { Running, Done, Error };

struct ImageJob {
    std::string id;
    ImageJobStatus status = ImageJobStatus::Running;
    std::vector<std::string> images;
    std::optional<std::string> error;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> finished_at;
    bool operator==(const ImageJob&) const = default;
};

// id, status, images, error (null), created_at, finished_at (null).
nlohmann::ordered_json to_json(const ImageJob& job);

// 16 bytes of the system's random source as 32 lowercase hex digits; when
// that fails, the current seconds (big-endian) and eight zero bytes.
std::string new_image_id();

// The saved output names of a finished job, or its failure (the job keeps
// the Error's sentence).
using ImageJobOutcome = Result<std::vector<std::string>>;

class ImageJobTable {
public:
    // `clock` answers whole seconds since the Unix epoch.
    explicit ImageJobTable(std::function<std::uint64_t()> clock);
    ~ImageJobTable();

    // Registers a running job (replacing one of the same id), first dropping
    // the jobs that finished 3600 s or more ago.
    void insert(const std::string& id);
    // Ignored for an unknown id.
    void finish(const std::string& id, ImageJobOutcome outcome);
    std::optional<ImageJob> status(const std::string& id) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process-wide table and its shorthands.
ImageJobTable& image_jobs();
inline void image_job_insert(const std::string& id) { image_jobs().insert(id); }
inline void finish_image_job(const std::string& id, ImageJobOutcome outcome) {
    image_jobs().finish(id, std::move(outcome));
}
inline std::optional<ImageJob> image_job_status(const std::string& id) { return image_jobs().status(id); }

}  // namespace quorvane::server
