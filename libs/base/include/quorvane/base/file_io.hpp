#pragma once
// File helpers shared by every program: whole-file reads with a size cap,
// crash-safe replacement of a file (temp file beside it + fsync + rename +
// fsync of the folder), private folders, and the settings-file reader that
// sets a damaged file aside instead of failing start-up.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// Reads the whole file. With `max_bytes`, a larger file is refused
// (Error::Kind::InvalidInput) without reading it all. A missing file is
// Error::Kind::NotFound; other failures Error::Kind::Io (PermissionDenied for EACCES).
Result<std::string> read_file(const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes = std::nullopt);
// The same from the file open as `fd` (left open), which `path` names in
// messages.
Result<std::string> read_open_file(int fd, const std::filesystem::path& path,
                                   std::optional<std::uint64_t> max_bytes = std::nullopt);

// Permission bits for write_file_atomic.
struct FileMode {
    std::uint32_t bits = 0644;
    // When the target already exists, keep its permission bits instead of `bits`
    // (`bits` then only applies to a new file).
    bool keep_existing = false;

    static constexpr FileMode regular() { return {0644, false}; }
    // Tokens, keys, anything a second local user must not read.
    static constexpr FileMode secret() { return {0600, false}; }
    static constexpr FileMode keep_or(std::uint32_t bits) { return {bits, true}; }
};

// Replaces `path` with `bytes` so that a reader sees either the old or the
// new content, never a mix, even across a crash: creates the missing folders
// above the file (0700 when `mode` gives group and others nothing), writes a sibling temporary file ("<name>.tmp.<12 lowercase
// hex digits>", created 0600), fsyncs it, sets the final mode, renames it
// over the target and fsyncs the folder. A rename refused with access denied
// (another program holding the target for a moment) is tried three times,
// 60 ms apart. On any failure the old file is left as it was and the
// temporary file is removed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         FileMode mode = FileMode::regular());

// The same in the folder held by `folder_fd` (an O_PATH handle will do),
// which must exist: the file is named by `path`'s last name there, and
// `path` names it in messages. Whatever the folder's path leads to
// meanwhile, the file is written in the folder that was opened.
Status write_file_atomic_at(int folder_fd, const std::filesystem::path& path, std::string_view bytes,
                            FileMode mode = FileMode::regular());

// Writes `bytes` over the file `path` itself, in place: for a file of more
// than one name (a hard link), whose other names must read the new bytes
// too, where write_file_atomic would leave them the old file. Its mode,
// owner and every name stay. The new bytes go over the old ones and the file
// is then cut to their length, and synced; a write that fails part-way (a
// full disk, past the old length) writes the old bytes back, which the
// file's blocks still hold room for, and gives the failure. A link at the
// end of `path` is not followed (ELOOP).
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Gives the open file `fd`, written to replace a file owned by `uid` and
// `gid`, that owner and group where the process may (root may, over a
// user's folder); a refusal leaves the file the process's. Called before the
// file's mode is set: a change of owner takes the set-id bits off.
void keep_owner(int fd, unsigned uid, unsigned gid);

// Syncs the open folder `folder_fd`, so that a rename in it is on the disk
// too; a file system that cannot sync folders (EINVAL, EROFS) counts as
// synced, as the rename happened all the same. The system's error text on
// failure.
std::optional<std::string> sync_open_folder(int folder_fd);

// Puts the file `from`, written whole under that name in the folder held by
// `folder_fd` (by another program, such as ffmpeg), in place as `to` there:
// the file is synced first, then renamed over `to`, and the folder synced,
// so that a file put in place is on the disk with its bytes, never empty
// after a power loss. A link at `from` is not followed. The errno on
// failure, of the file's sync or the rename: `from` then stays where it was.
// Once renamed the file is in place whatever follows: a folder that cannot be
// synced then is told in `unsynced` (its errno), as the new name may not be
// on the disk yet.
struct Placed {
    int unsynced = 0;
};
Result<Placed, int> sync_and_rename(int folder_fd, const char* from, const char* to);

// Renames `from` (in the folder held by `from_dir`) to `to` (in `to_dir`)
// only while no entry has that name: an entry another program makes there
// meanwhile is never replaced. Links are neither followed nor replaced. A
// file system that refuses the no-replace rename gets a file (or link)
// hard-linked under the new name and its old name removed; a folder there
// (no hard links) is renamed after one more look at the name, which an
// empty folder made in between could still lose to. The errno on failure,
// EEXIST when the name is taken.
Result<void, int> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// True for a file name in exactly the form of write_file_atomic's temporary
// files: a name, ".tmp.", then 12 lowercase hexadecimal digits. A process
// killed between the write and the rename leaves such a file behind.
bool is_atomic_write_temp_name(std::string_view file_name);

// The user's own files and folders (everything the programs keep under
// ~/.quorvane) are the owner's alone from their creation, whatever the umask:
// folders through ensure_private_dir, files through create_private_file or
// write_file_atomic with FileMode::secret() or FileMode::keep_or(0600).

// Creates `dir` (and missing parents, also 0700) and makes it 0700 (owner only);
// a link to a folder is left as it is, and so is what it leads to. Fails when
// `dir` exists but is not a folder.
Status ensure_private_dir(const std::filesystem::path& dir);

// Creates `path` holding `content`, 0600, unless an entry of that name exists
// (a link is never followed, an existing file never truncated or changed).
// True when it made the file.
Result<bool> create_private_file(const std::filesystem::path& path, std::string_view content);

// Takes the group and other bits off `path` (the owner's stay) and, with
// `recursive`, off everything below it. Links are never followed; failures
// are skipped.
void restrict_to_owner(const std::filesystem::path& path, bool recursive);

// Settings files (JSON under the user folder).
inline constexpr std::uint64_t kDefaultSettingsMaxBytes = 4 * 1024 * 1024;

enum class SettingsOutcome {
    Loaded,      // parsed; `json` holds it
    Missing,     // no file, or only white space in it: use defaults
    Damaged,     // not JSON (or too large, or refused by `accept`): renamed to
                 // "<name>.damaged" and defaults used; when the rename failed,
                 // `error` says so and the file keeps its name
    Unreadable,  // exists but could not be read (permissions, I/O, not UTF-8):
                 // left alone, `error` holds the read error, defaults used
};

struct SettingsRead {
    SettingsOutcome outcome = SettingsOutcome::Missing;
    nlohmann::json json;         // the document when Loaded, else null
    std::string problem;         // why it was not Loaded (empty when Loaded/Missing)
    std::optional<Error> error;  // Unreadable, or Damaged and not set aside
};

struct SettingsReadOptions {
    // None reads the file whole whatever its size.
    std::optional<std::uint64_t> max_bytes = kDefaultSettingsMaxBytes;
    // Logger target of the reader's warning and error lines.
    std::string log_target = "quorvane::settings";
    // The file named for people ("the native tool switches"); every logged
    // line and returned sentence starts with it. Empty: the file's path.
    std::string what;
    // A further check of the parsed document (the record's shape); a
    // refusal counts as damage, its message as the reason.
    std::function<Status(const nlohmann::json&)> accept;
};

// Reads a settings file. A missing or blank file is Missing and logs nothing.
// A file that cannot be read (not UTF-8 included) logs the warning
// "{what} could not be opened: {error}" and is left alone. A file that is not
// JSON, exceeds the cap or is refused by `accept` is moved to
// "<name>.damaged" (earlier copies kept, see move_aside_keeping_earlier) with the error line
// "{what} could not be read ({why}); the file was kept with .damaged added to
// its name and the app starts from its defaults"; when that move fails, the
// line "{what} could not be read ({why}) and could not be set aside
// ({error}); it is left as it is" and `error` is InvalidInput
// "{what} could not be read: {why}".
SettingsRead read_settings_json(const std::filesystem::path& path, const SettingsReadOptions& options = {});

// How many set-aside copies of one file are kept: the newest under the
// set-aside name, the earlier ones with ".1" (the one before) and up added.
inline constexpr std::size_t kKeptAsideCopies = 5;

// Renames `path` to `aside`, keeping the copies set aside before it: the one
// under `aside` becomes "<aside>.1", that one "<aside>.2", and so on; past
// kKeptAsideCopies the oldest is removed. When an earlier copy is in the way
// and cannot move up (a folder under one of the names), nothing is renamed
// and the error says so: a set-aside copy is never replaced.
Status move_aside_keeping_earlier(const std::filesystem::path& path, const std::filesystem::path& aside);

// Sets a file aside as "<name>.damaged" and logs why, in the reader's words;
// used when a settings file parses as JSON but its content is not the
// expected shape. `what` names the file (its path when empty).
Status set_aside_damaged(const std::filesystem::path& path, std::string_view reason,
                         std::string_view log_target = "quorvane::settings", std::string_view what = {});

// The three outcomes of the guarded reader for one record type: the record;
// none (missing, blank, or damaged and set aside: the caller's defaults
// apply); or the error of an unreadable file or of a damaged file that could
// not be set aside.
template <typename T>
Result<std::optional<T>> read_settings_record(
    const std::filesystem::path& path,
    const std::type_identity_t<std::function<Result<T>(const nlohmann::json&)>>& decode,
    SettingsReadOptions options = {}) {
    std::optional<T> decoded;
    options.accept = [&](const nlohmann::json& document) -> Status {
        auto value = decode(document);
        if (!value) return std::unexpected(std::move(value).error());
        decoded = std::move(*value);
        return ok();
    };
    SettingsRead read = read_settings_json(path, options);
    if (read.error) return std::unexpected(std::move(*read.error));
    if (read.outcome != SettingsOutcome::Loaded) return std::optional<T>{};
    return decoded;
}

// Typed form: `decode` turns the document into T; a document the decoder
// refuses counts as damaged too. Returns `defaults` unless Loaded.
template <typename T>
T read_settings(const std::filesystem::path& path, T defaults,
                const std::type_identity_t<std::function<Result<T>(const nlohmann::json&)>>& decode,
                SettingsReadOptions options = {}) {
    auto record = read_settings_record<T>(path, decode, std::move(options));
    if (!record || !*record) return defaults;
    return std::move(**record);
}

}  // namespace quorvane::base
