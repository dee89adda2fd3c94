#pragma once
// Exports running in the background: the process-wide table of jobs, the
// ffmpeg run of one job, its progress and its stop.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/server/common/contained_folder.hpp"
#include "quorvane/server/video/export_plan.hpp"

namespace quorvane::server {

enum class ExportState { Running, Done, Failed, Cancelled };

struct ExportStatus {
    ExportState state = ExportState::Running;
    std::uint64_t frame = 0;
    std::uint64_t total = 0;
    std::string out;
    // Why a failed export failed; beside a done one, what the user should
    // still know of it (its folder could not be synced).
    std::optional<std::string> error;
};

// {"state","frame","total","out","error"} in that order.
nlohmann::ordered_json export_status_json(const ExportStatus& status);

inline constexpr std::size_t kKeptExports = 40;

// Where a finished export goes. Its folder is held open from the check on:
// ffmpeg works in that folder, and the file is put in place there only when
// the folder's path in the project still leads to it, through no link at its
// end (a folder moved, removed or swapped for a link meanwhile would take the
// export elsewhere, or lose it).
struct ExportPlace {
    std::shared_ptr<const ContainedFolder> project;
    std::filesystem::path folder;  // relative to the project, "" for its root
    base::Fd held;                 // the folder itself (O_PATH)
};

// Registers a running job for `output` (a resolved, canonical path) and
// starts its run; none when a running job already writes that file (the
// check and the registration are one step).
std::optional<std::string> start_export_job(ExportPlan plan, const std::filesystem::path& output, std::string out,
                                            ExportPlace place);
// True when a running job writes `output` (a resolved, canonical path).
bool export_job_active(const std::filesystem::path& output);
std::optional<ExportStatus> export_job_status(std::string_view id);
// True when a stop signal reached a running job.
bool cancel_export_job(std::string_view id);
// Stops every running job and waits for their runs to clean up (server stop).
void stop_all_export_jobs();

// ".{name}.rendering" beside the output (".export.mp4.rendering" without a name).
std::filesystem::path export_temp_path(const std::filesystem::path& output);
// Its name alone.
std::string export_temp_name(const std::filesystem::path& output);
// The last three non-blank lines joined by " · ", or "ffmpeg stopped without saying why".
std::string error_tail(std::string_view stderr_text);
// The frame count of a progress line "frame=N"; none for any other line.
std::optional<std::uint64_t> progress_frame(std::string_view line);

}  // namespace quorvane::server
