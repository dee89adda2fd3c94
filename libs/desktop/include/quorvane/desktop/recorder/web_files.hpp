#pragma once
// Recordings the page makes with the web view's own capture, written chunk
// by chunk into the project's video/media folder: a hidden temporary file
// while open (".<name>.recording"), renamed to its clean, unique name when
// the page keeps it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"

namespace quorvane::desktop {
class CallHeaders;
struct CallPayload;
}  // namespace quorvane::desktop

namespace quorvane::desktop::screen_recorder {

// The native recorder: recording is done by the window, so it never holds anything.
struct RecorderState {};

namespace web {

// Ids 1, 2, 3, ... per run of the program, never reused.
extern std::atomic<std::uint64_t> NEXT_RECORDING_ID;

struct WebRecording {
    std::filesystem::path temp_path;
    std::filesystem::path final_path;
    base::Fd file;
    std::uint64_t bytes = 0;
    base::Fd folder;  // video/media, held: the file is named and removed below it
};

struct RecordingOpened {
    std::uint64_t id = 0;
    std::filesystem::path file;
};
struct RecordingClosed {
    std::filesystem::path file;
    std::uint64_t bytes = 0;
};

// Letters and numbers of any script, space, "-", "." and "_" stay, anything
// else becomes "_"; at most 120 characters; no leading dots or outer spaces;
// "Recording" when nothing is left. Never holds a path separator.
std::string recording_file_stem(std::string_view name);
// True when `candidate` or its temporary name exists in `folder` (any kind of entry).
bool recording_name_taken(const std::filesystem::path& folder, const std::string& candidate);
// "<stem>.<kind>", else "<stem>-2.<kind>", "<stem>-3.<kind>", ...
std::string unique_recording_name(const std::filesystem::path& folder, const std::string& stem,
                                  const std::string& kind);
// The same in a folder held open.
bool recording_name_taken(int folder, const std::string& candidate);
std::string unique_recording_name(int folder, const std::string& stem, const std::string& kind);

// The folders of the projects the server has registered, as the server
// lists them (GET /api/projects); none when it cannot be reached.
using ProjectFolders = std::function<std::optional<std::vector<std::filesystem::path>>()>;

// The same from ~/.quorvane/projects.json (empty when it cannot be read).
std::vector<std::filesystem::path> registry_project_folders();

class WebFiles {
public:
    WebFiles() = default;
    WebFiles(const WebFiles&) = delete;
    WebFiles& operator=(const WebFiles&) = delete;
    ~WebFiles();

    // A recording is made only in a project the server has registered:
    // `project_root` must be the folder of one (compared by real path).
    Result<RecordingOpened> open(const std::string& project_root, const std::string& name, const std::string& kind);
    // Where open() learns the projects; without a source, or when it cannot
    // answer, from projects.json.
    void set_project_folders(ProjectFolders source);
    // The id comes from the "x-recording" header, the chunk is the raw body.
    Result<std::uint64_t> append(const CallHeaders& headers, const CallPayload& body);
    Result<RecordingClosed> close(std::uint64_t id, bool keep);
    static Result<RecordingClosed> finish(WebRecording recording, bool keep);
    // At exit: every open recording is closed and kept.
    void close_all();

private:
    std::vector<std::filesystem::path> project_folders();

    std::mutex mutex_;
    ProjectFolders project_folders_;
    std::map<std::uint64_t, WebRecording> open_;
};

}  // namespace web
}  // namespace quorvane::desktop::screen_recorder
