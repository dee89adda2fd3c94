#pragma once
// A run's `result.json` in its run folder: {"data": any, "files": [{"path",
// "kind"?}]}. Reading never fails as a whole: every problem is a sentence the
// task manager puts under the run's output tail, and a file that cannot be
// used gives no result. Writing serves the agents' set_result tool and the
// reply capture, which turns a run's final answer into a result file when the
// run left none.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/tasks/run_record.hpp"
#include "quorvane/tasks/runner.hpp"

namespace quorvane::tasks {

inline constexpr std::uint64_t kResultFileMaxBytes = 262144;
inline constexpr std::uint64_t kResultDataMaxBytes = 65536;
inline constexpr std::size_t kResultFilesMax = 200;

struct ResultRead {
    std::vector<std::string> problems;
    std::optional<RunResult> result;
};

ResultRead read_run_result(const std::filesystem::path& run_folder);

// The shape's keys that data lacks, and data's keys the shape lacks; names
// only, never value types.
std::vector<std::string> check_result_shape(const nlohmann::json& shape, const nlohmann::json& data);

// The entries that name regular files inside the run folder; one problem per
// dropped entry.
std::vector<ResultFile> read_result_files(const std::filesystem::path& run_folder, const nlohmann::json& files,
                                          std::vector<std::string>& problems);

// Writes result.json (pretty, two spaces) through a temporary file of its
// own, so concurrent writers never mix; the last rename wins.
Result<RunResult> write_run_result(const std::filesystem::path& run_folder, const nlohmann::json& data,
                                   const std::vector<nlohmann::json>& files);

// Everything before the first line that is "---" or begins with "--- ", trimmed.
std::string reply_before_separator(std::string_view text);
// Writes a result file from a final answer that is a JSON object (or a fenced
// one), unless the run wrote its own. Answers the sentence saying the result
// was not kept when the file could not be written (a full or read-only disk);
// an answer that makes no result file is no failure.
std::optional<std::string> capture_reply_result(const std::filesystem::path& run_folder, std::string_view text);

// A handle whose `wait` captures the reply after the wrapped run ended.
std::unique_ptr<RunHandle> wrap_reply_capture(std::optional<std::filesystem::path> run_folder,
                                              std::unique_ptr<RunHandle> inner);

}  // namespace quorvane::tasks
