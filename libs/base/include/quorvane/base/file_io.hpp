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
Result<std::string> read_file(const std::filesystem::path& path,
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
// new content, never a mix, even across a crash: writes a sibling temporary
// file ("<name>.tmp.<12 lowercase hex digits>", created 0600), fsyncs it, sets the final
// mode, renames it over the target and fsyncs the folder. On any failure
// the old file is left as it was and the temporary file is removed.
// The parent folder must exist.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         FileMode mode = FileMode::regular());

// True for a file name in exactly the form of write_file_atomic's temporary
// files: a name, ".tmp.", then 12 lowercase hexadecimal digits. A process
// killed between the write and the rename leaves such a file behind.
bool is_atomic_write_temp_name(std::string_view file_name);

// Creates `dir` (and missing parents, also 0700) and makes it 0700 (owner only).
// Fails when `dir` exists but is not a folder.
Status ensure_private_dir(const std::filesystem::path& dir);

// Settings files (JSON under the user folder).
inline constexpr std::uint64_t kDefaultSettingsMaxBytes = 4 * 1024 * 1024;

enum class SettingsOutcome {
    Loaded,      // parsed; `json` holds it
    Missing,     // no file: use defaults
    Damaged,     // not JSON (or too large, or refused by the decoder): renamed to
                 // "<name>.damaged", defaults used
    Unreadable,  // exists but could not be read (permissions, I/O): left alone, defaults used
};

struct SettingsRead {
    SettingsOutcome outcome = SettingsOutcome::Missing;
    nlohmann::json json;     // the document when Loaded, else null
    std::string problem;     // why it was not Loaded (empty when Loaded/Missing)
};

struct SettingsReadOptions {
    std::uint64_t max_bytes = kDefaultSettingsMaxBytes;
    // Logger target used for the warning about a damaged/unreadable file.
    std::string log_target = "quorvane::settings";
    // The guarded form, for user-edited lists ("the MCP server list"): a blank
    // file counts as missing; the sentences name the file by this label; a
    // damaged file that cannot be set aside is Unreadable with the problem
    // "<label> could not be read: <reason>" instead of being used as empty.
    std::optional<std::string> label;
};

// Reads a settings file. A file that is not JSON or exceeds the cap is moved
// to "<name>.damaged" (replacing an older one) and logged; the caller then
// uses its defaults.
SettingsRead read_settings_json(const std::filesystem::path& path,
                                const SettingsReadOptions& options = {});

// The guarded reader's one answer: a value, nothing (missing, blank or set
// aside as damaged) or the error sentence (already logged).
Result<std::optional<nlohmann::json>> read_json_guarded(const std::filesystem::path& path, std::string label,
                                                        std::string log_target = "quorvane::settings");

// Sets a file aside as "<name>.damaged" and logs why; used when a settings
// file parses as JSON but its content is not the expected shape.
Status set_aside_damaged(const std::filesystem::path& path, std::string_view reason,
                         std::string_view log_target = "quorvane::settings");

// Typed form: `decode` turns the document into T; a document the decoder
// refuses counts as damaged too. Returns `defaults` unless Loaded.
template <typename T>
T read_settings(const std::filesystem::path& path, T defaults,
                const std::type_identity_t<std::function<Result<T>(const nlohmann::json&)>>& decode,
                const SettingsReadOptions& options = {}) {
    SettingsRead read = read_settings_json(path, options);
    if (read.outcome != SettingsOutcome::Loaded) return defaults;
    Result<T> decoded = decode(read.json);
    if (!decoded) {
        (void)set_aside_damaged(path, decoded.error().message, options.log_target);
        return defaults;
    }
    return std::move(*decoded);
}

}  // namespace quorvane::base
