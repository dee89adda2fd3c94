#pragma once
// The files a task's runs leave behind: its roots ("work", the working
// folder; "runs", the run-folder base of the task), the tree of each root
// (one budget of 5000 entries, folders first, names in Unicode lower-case
// order, heavy folders and folders twelve levels down listed but not
// opened), and one file's content read safely below its root.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/tasks/date_time.hpp"
#include "quorvane/tasks/task_manager.hpp"

namespace quorvane::vizede {

inline constexpr std::size_t kTreeEntryBudget = 5000;
// Folders found this deep (the root's own entries are depth 0) are listed
// as skipped and not opened.
inline constexpr int kTreeSkipDepth = 11;

struct RunFileRoot {
    std::string id;
    std::string label;
    std::filesystem::path path;
};

enum class EntryKind { Dir, File, Link };

struct Entry {
    std::string path;
    EntryKind kind = EntryKind::File;
    std::optional<std::uint64_t> size;
    std::optional<tasks::DateTime> modified;
    bool skipped = false;
};

struct FileTree {
    std::string id;
    std::string label;
    std::string path;
    bool exists = false;
    std::vector<Entry> entries;
};

struct RootTree {
    std::string task_id;
    std::optional<std::string> device;
    tasks::DateTime built_at;
    std::vector<FileTree> roots;
    bool truncated = false;
};

enum class ContentKind { Text, Image, Binary, TooLarge };

struct FileContent {
    std::string root;
    std::string path;
    std::uint64_t size = 0;
    std::optional<tasks::DateTime> modified;
    ContentKind kind = ContentKind::Text;
    std::optional<std::string> content;
    std::optional<std::string> mime;
    bool truncated = false;
};

// Why a run file is not served (the daemon's finer cases of Error).
enum class VizedeReason : std::uint16_t { OutsideFolder = 1, NoSuchFile, NotAFile, Unreadable, NulByte };
constexpr std::uint16_t error_area(VizedeReason) { return 9; }

// The refusal of `reason`; `detail` is the system's text of Unreadable.
Error run_file_error(VizedeReason reason, std::string detail = {});
// The answer's status: 403, 404, 422, 500; 400 for a path holding a NUL byte.
int run_file_status(const Error& error);

// Sorted-key JSON values (as records inside a larger answer).
nlohmann::json to_value(const Entry& entry);
nlohmann::json to_value(const FileTree& root);
nlohmann::json to_value(const RootTree& tree);
nlohmann::json to_value(const FileContent& content);
// Declaration order, for a content answer that is the whole body.
nlohmann::ordered_json to_ordered_value(const FileContent& content);

// Records as another device sent them; a refusal names the record
// ("struct RootTree: ...").
Result<RootTree> root_tree_from_value(const nlohmann::json& value);
Result<FileContent> file_content_from_value(const nlohmann::json& value);

// "work" (an absolute working folder) and "runs" (the run-folder base of the
// task joined with its folder name), the latter left out when it is the
// working folder or lies inside it. Under the task-manager lock.
std::vector<RunFileRoot> run_file_roots(const tasks::TaskManager& manager, const tasks::TaskDocument& task);

// Appends the entries of `folder` (and of the folders it opens, each right
// after its own entry) to `entries`, drawing on the shared budget; sets
// `truncated` and stops the whole walk when the budget runs out.
void build_file_tree(const std::filesystem::path& folder, const std::string& prefix, int depth, std::size_t& budget,
                     std::vector<Entry>& entries, bool& truncated);
// The listing of a task's roots, one budget of kTreeEntryBudget over all.
RootTree build_root_tree(const std::string& task_id, const std::optional<std::string>& device,
                         const std::vector<RunFileRoot>& roots);

// Whether a resolved path is one whose secrets no task's files may show,
// whatever its folder says: inside this daemon's folder (the account and door
// tokens), the trigger daemon's (~/.quorvane/radu, its jobs file with their
// `env` and its API token, which starts commands, wherever they are), the
// running servers' door files (~/.quorvane/doors), the key the project API's
// protected values are sealed with (~/.quorvane/project-api) or the user's
// own folder (~/.quorvane/USER).
bool in_private_folder(const std::filesystem::path& target);

// A file below `root_folder`; never one in_private_folder (answered as
// outside), whatever the root says.
Result<FileContent> read_run_file(const std::string& root_id, const std::filesystem::path& root_folder,
                                  const std::string& relative);

}  // namespace quorvane::vizede
