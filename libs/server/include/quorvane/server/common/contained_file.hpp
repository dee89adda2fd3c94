#pragma once
// The one containment check of the routes that read files of a project:
// the file is opened through the project root's directory handle
// (ContainedFolder), links followed only while they stay inside. Opening
// never waits, so a FIFO or a device is refused instead of read (or waited
// on for good).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/server/common/contained_folder.hpp"

namespace quorvane::server {

// Where `path` really is (every link followed) when that lies inside the
// real `root`; none when it lies elsewhere or the root cannot be resolved. A
// path that does not exist yet is judged by its existing part. A judgement
// of names only: what is then read or written goes through the handle.
std::optional<std::filesystem::path> real_path_within(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

// Why an open failed: the reason of the quorvane::Error an open returns
// (open_refusal reads it back). Its message is the system's sentence for
// Failed (empty otherwise) and its code the system's errno, where it said one
// (EISDIR for a folder).
enum class OpenRefusal : std::uint16_t {
    NotFound,  // nothing there, or not a regular file (a FIFO, a device)
    Outside,   // its real path lies outside the root
    Folder,    // a folder
    Link,      // a link where a file was asked for (read_unlinked)
    Failed,    // the system refused the read; the message says why
};
constexpr std::uint16_t error_area(OpenRefusal) { return 31; }

inline OpenRefusal open_refusal(const Error& failure) { return failure.reason_as<OpenRefusal>(); }

// Opens for reading the regular file at `path` (the root joined with a
// path below it) through the root's handle.
Result<net::FileStream> open_within(const std::filesystem::path& root, const std::filesystem::path& path);
// The same below a folder held already.
Result<net::FileStream> open_within(const ContainedFolder& folder, const std::filesystem::path& relative);

// Why the handle's open of something to read failed.
Error open_failure(int error);

// Reads a file whole that must itself not be a link (stores that never
// follow one at the leaf); a FIFO or a device is NotFound.
Result<std::string> read_unlinked(const std::filesystem::path& path);

// Reads an opened file whole; on failure Io with the system's error text
// and its errno as the code.
Result<std::string> read_whole(net::FileStream stream);
// The same into `bytes` (its storage reused).
Status read_whole_into(net::FileStream stream, std::string& bytes);
// Reads an opened file whole into `bytes` when the system's file cache holds
// all of it, without waiting for the disk (for a thread that must not wait);
// false otherwise, also when it shrank since it was opened (the blocking
// read sorts that out). Like read_whole_into, it reads the size of the open.
bool read_cached_into(net::FileStream stream, std::string& bytes);

}  // namespace quorvane::server
