#pragma once
// Run files of a task that runs on another device. Two task daemons never
// talk directly: they meet in request slots of the remote task service
// under "/api/v1/task-files". The requesting side posts a slot and polls it;
// the responder ("task-files" thread) of the task's device answers the slots
// addressed to it and publishes the task's tree.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/tasks/task_manager.hpp"
#include "quorvane/vizede/run_files.hpp"

namespace quorvane::vizede {

inline constexpr std::chrono::seconds kResponderPause{2};
inline constexpr std::chrono::milliseconds kAnswerPollInterval{400};
inline constexpr int kReadAnswerDeadlineSecs = 15;
inline constexpr int kTreeAnswerDeadlineSecs = 10;
// No single call may stall a route or the responder for longer than this.
inline constexpr std::chrono::seconds kTaskFilesCallLimit{30};

// What another device is never sent, whatever root it lies in.
inline constexpr std::string_view kKeptLocalFile = "that file is kept local";

struct TaskFilesReply {
    std::uint16_t status = 0;
    nlohmann::json body;  // the answer as JSON; text that is not JSON as a JSON string
};

// One call to the service; `method` is GET (no body), PUT or POST (with a
// body). Every status reaches the caller; a call fails only before any HTTP
// status (no token, no such call, transport).
Result<TaskFilesReply> task_files_call(const std::filesystem::path& token_file, const std::string& method,
                                       const std::string& sub_path, const std::optional<nlohmann::json>& body);

// "server said {status}: {detail or the whole body}"
std::string server_said_message(std::uint16_t status, const nlohmann::json& body);

Result<std::string> post_file_request(const std::filesystem::path& token_file, const std::string& task_id,
                                      const std::string& device_id, const std::string& kind,
                                      const std::optional<std::string>& root, const std::optional<std::string>& path);

// The answer object once its status is "done" or "failed"; none when the
// deadline passed first.
Result<std::optional<nlohmann::json>> wait_for_answer(const std::filesystem::path& token_file,
                                                      const std::string& request_id, int deadline_secs);

Result<void> put_request_answer(const std::filesystem::path& token_file, const std::string& request_id,
                                const nlohmann::json& answer);

// The requesting side, for the daemon's file routes.
Result<FileContent> fetch_remote_file(const std::filesystem::path& token_file, const std::string& task_id,
                                      const std::string& device_id, const std::string& root_id,
                                      const std::string& path);

struct RemoteTree {
    std::optional<RootTree> tree;     // none: the device never published one
    std::optional<std::string> note;  // why the tree may be older than asked
};
Result<RemoteTree> fetch_remote_tree(const std::filesystem::path& token_file, const std::string& task_id,
                                     const std::string& device_id, bool refresh);

// The task manager as the responder shares it with the routes and runners.
struct SharedTaskManager {
    std::mutex& lock;
    tasks::TaskManager& manager;
};

// One responder pass over the requests pending for `device_id`.
Result<void> answer_pending_requests(SharedTaskManager shared, const std::filesystem::path& token_file,
                                     const std::string& device_id);

// The responder's forever loop (a pass every kResponderPause while some task
// runs on this device), and its start on the thread "task-files".
[[noreturn]] void run_task_files_responder(SharedTaskManager shared, std::filesystem::path token_file);
Result<void> spawn_task_files_responder(SharedTaskManager shared, std::filesystem::path token_file);

}  // namespace quorvane::vizede
