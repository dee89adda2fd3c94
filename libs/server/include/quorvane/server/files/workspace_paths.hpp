#pragma once
// Paths the page sends for the open project's files, and keeping the index in
// step after a route changed a file. Everything here runs inside a route's
// store work, with the store lock held.
//
// A client path ('/'- or '\'-separated, relative to the project root, or
// absolute under it) is first resolved on its text alone
// (core::project_relative_path): "..", "." and empty pieces are folded, and
// anything that leaves the root, or holds a NUL byte, is refused with Refused "Path outside workspace: <client path>" (400 through
// the shared error reply). Routes that write, delete or move additionally
// check the resolved entry's canonical parent folder (and, for a write
// through an existing symbolic link, the link's target) against the
// canonical root, so a link inside the project that points outside it is
// refused with the same sentence instead of being written through.
//
//   auto root = QV_TRY(store.project_root());
//   auto resolved = QV_TRY(resolve_workspace_path(root, name));        // on text
//   auto held = hold_entry(root, resolved, {.follow_link = true});     // on disk, held
//   ... write held->name in held->folder ...
//   reindex_written_file(store, root, held->path, *state.events);
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/child_process.hpp"
#include "quorvane/core/bus.hpp"
#include "quorvane/core/core_error.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

// Refused "Path outside workspace: {client}".
quorvane::Error outside_workspace(std::string_view client_path);

// The root joined with the client path's normalised relative part (the root
// itself for "", "." or "a/.."); text only, no file system access.
quorvane::Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                               std::string_view client_path);

// The on-disk containment check for writes, deletes and moves: the root must
// still be there as itself (else project_folder_refusal), and the resolved path's parent
// folder (its nearest existing ancestor, links resolved) must lie in the
// canonical root; when the entry itself is a symbolic link and
// `follow_link` is set, its final target must lie there too.
quorvane::Status check_canonical_containment(const std::filesystem::path& root, const std::filesystem::path& resolved,
                                             std::string_view client_path, bool follow_link);

// An entry of the project reached through the root's directory handle
// (ContainedFolder): the folder that holds it, held open, and its name there.
// Whatever is done to the entry goes through the held folder, so no folder
// on its way can be swapped for a link in the meantime.
struct HeldEntry {
    base::Fd folder;             // the holding folder (O_PATH)
    std::string name;            // the entry's name in it
    std::filesystem::path path;  // the root joined with where the entry really lies (as the index names it)
    // A path through the held folder for calls that take a path:
    // "/proc/self/fd/<folder>/<name>".
    std::filesystem::path through() const;
};

// True for a file its mode or its owner keeps from being written: a save
// renames a new file over it, which would replace it all the same, so the
// writes ask first. A file with no write bit at all counts as read-only for
// root too, who may write anything. False when there is no file to ask
// about (the write then says why, or makes it).
bool read_only_file(const HeldEntry& held);

// Saves `bytes` over the held file itself when it is a regular file of more
// than one name (a hard link), so that its other names, inside the project
// or outside it, read the saved bytes too (base::write_file_in_place);
// nullopt when it has one name only, for the caller to replace it whole by a
// rename. Every save of a file's bytes asks here first.
std::optional<quorvane::Status> save_linked_in_place(const HeldEntry& held, std::string_view bytes);

// A hold fails with quorvane::Error: Refused because FileReason::Outside when
// the path, or a link on it, leads out of the project; Conflict because
// FileReason::FolderGone when the project's folder itself is no longer
// there (project_folder_gone); else Io with the system's errno as its code.
enum class FileReason : std::uint16_t { Outside = 1, FolderGone = 2 };
constexpr std::uint16_t error_area(FileReason) { return 27; }

// Conflict (409) because FileReason::FolderGone: "The project folder {root}
// was moved or removed; nothing is saved there until it is back or the
// project is opened at its new place". Every write of the file routes gives
// it once the open project's folder was renamed, moved or deleted, so the
// page can say what happened instead of "not found".
quorvane::Error project_folder_gone(const std::filesystem::path& root);

// Conflict because FileReason::FolderGone: "The project folder {root} was
// replaced by a link to {target}; nothing is saved there until it is back
// or the project is opened at its new place". A project is opened at its
// real path, so a link at that place was put there since and leads to
// another folder, or to this one's new place: nothing is written through it.
quorvane::Error project_folder_linked(const std::filesystem::path& root, const std::filesystem::path& target);

// What a read of a file that is not beneath `root` answers: NotFound with
// `sentence`, unless the project's folder itself went (project_folder_refusal),
// whose refusal it answers instead, so a reader learns why as a writer does
// (the editor takes a file not found for a file deleted on disk).
quorvane::Error file_not_found(const std::filesystem::path& root, std::string sentence);

// Why no write may go into the project's folder now (project_folder_gone,
// project_folder_linked); none while it is there as itself.
std::optional<quorvane::Error> project_folder_refusal(const std::filesystem::path& root);

// What a failed hold answers when it is a refusal of its own (a path that
// leads outside: outside_workspace(client); the project folder gone), else
// nothing and the route says what failed in its own words.
std::optional<quorvane::Error> hold_refusal(const quorvane::Error& error, std::string_view client_path);

struct HoldHow {
    bool make_parents = false;  // make missing folders on the way
    bool follow_link = false;   // an entry that is a link that stays inside stands for its target
};

// Holds the folder of `resolved` (the root joined with a path below it).
Result<HeldEntry> hold_entry(const std::filesystem::path& root, const std::filesystem::path& resolved,
                             HoldHow how = {});

// A file call the system refused with `error` (an errno), `sentence` its
// whole message: the caller's fault (InvalidInput, answered 400) when the
// path it gave cannot name what it asked for (a name too long for the file
// system, a file where a folder must be, a folder where a file must be), the
// server's (Internal, 500 with the sentence alone) otherwise. The file routes
// answer every system refusal through this.
Error file_call_failure(std::string sentence, int error);

// The resolved path as the page sees it: '/'-form, root and leading '/' removed.
std::string answer_path(const std::filesystem::path& resolved, const std::filesystem::path& root);

// "directory" when the path is a folder right now, else "file".
std::string entry_kind(const std::filesystem::path& resolved);

// Refused "Invalid name: {name as sent}" for a name that is empty after
// trimming white space, ".", "..", or holds '/', '\' or NUL; else the trimmed
// name as bytes (a name in core::path_text's form read back to them).
quorvane::Result<std::string> checked_entry_name(std::string_view name);

// A path in `folder` that does not exist yet: `name`, else "stem copy.ext",
// "stem copy 2.ext", ... (a leading '.' does not start an extension).
std::filesystem::path unique_copy_target(const std::filesystem::path& folder, std::string_view name);

// Copies a folder tree (links and other non-folders are copied as files);
// the first failure ends it, leaving what was copied so far.
quorvane::Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The project's full-text index, or why it cannot be found or opened
// (nothing logged).
quorvane::Result<core::SearchIndex> open_search_index(const std::filesystem::path& root);

// Removes the temporary files that a save, an export or an import killed
// midway left under `folder` (is_server_temp_name, regular files last written before
// `before`, so a save running now keeps its own). Links are not followed and
// the folders a project walk skips (node_modules, .git, ...) are not entered.
// Answers how many were removed; failures are skipped.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::filesystem::file_time_type before);

// Brings the index up to date for one written file (its rows, directory and
// full-text document) and publishes the store's events on `events`. When the
// full-text index cannot be opened the rows are written all the same and the
// document waits as pending for the next full-text write. Failures are
// logged with their cause: a failed upkeep never fails the route.
void reindex_written_file(core::Store& store, const std::filesystem::path& root, const std::filesystem::path& file,
                          core::EventSink& events);

}  // namespace quorvane::server
