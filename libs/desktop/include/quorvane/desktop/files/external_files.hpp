#pragma once
// Files outside the open project that the page reads or opens: one the user
// picked anywhere on the disk, or bytes the page holds, opened as a copy in
// the default application. Project files never come through here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

// The path rule of the read commands; none when `path` may be read. `path`
// must begin with "/", may not step up with "..", and may not lie inside an
// absolute `project_root` (components compared exactly; the root itself is
// inside). Messages quote the path as sent.
std::optional<std::string> check_external_path(std::string_view path, const std::optional<std::string>& project_root);

// The most of a file outside the project that is read (64 MiB, as a file the
// page writes).
inline constexpr std::uint64_t kMaxExternalFileBytes = 64u << 20;

// The whole file behind `path` (links followed); a message when it is missing,
// not a plain file, unreadable or larger than kMaxExternalFileBytes.
Result<Bytes> read_external(std::string_view path);

// `read_external_file`: {"content","path","binary","size"}; content is the
// text when the bytes are UTF-8, else "" with binary true.
CommandOutcome read_external_file(const std::string& path, const std::optional<std::string>& project_root);
// `read_external_bytes`: the file's bytes unchanged.
CommandOutcome read_external_bytes(const std::string& path, const std::optional<std::string>& project_root);

// The file name `open_file_bytes` writes for `name`: the part after the last
// "/" or "\", without NUL and ":", trimmed; "file" when that leaves "", "."
// or "..".
std::string open_copy_name(std::string_view name);

// `open_file_bytes`: decodes `base64` strictly, writes the bytes (0600) to
// <tmp>/quorvane-open/<ms>-<counter>/<name> (folders 0700), opens the copy
// with the default application and answers its path.
CommandOutcome open_file_bytes(const std::string& name, const std::string& base64);

// `open_external`: hands `target` (an address or a path) to the default
// handler; answers null.
CommandOutcome open_external(const std::string& target);

}  // namespace quorvane::desktop
