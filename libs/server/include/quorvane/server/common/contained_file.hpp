#pragma once
// The one containment check of the routes that read or write files of a
// project: links are followed, and where they end must lie inside the
// project's real root. Opening never follows a final link and never waits,
// so a file swapped for a link after the check, a FIFO or a device is
// refused instead of read (or waited on for good).
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/net/file_stream.hpp"

namespace quorvane::server {

// Where `path` really is (every link followed) when that lies inside the
// real `root`; none when it lies elsewhere or the root cannot be resolved. A
// path that does not exist yet is judged by its existing part.
std::optional<std::filesystem::path> real_path_within(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

enum class OpenRefusal {
    NotFound,  // nothing there, or not a regular file (a FIFO, a device)
    Outside,   // its real path lies outside the root
    Folder,    // a folder
    Link,      // a link where a file was asked for (read_unlinked)
    Failed,    // the system refused the read; `detail` says why
};

struct OpenFailure {
    OpenRefusal why = OpenRefusal::NotFound;
    std::string detail;
};

struct ContainedFile {
    net::FileStream stream;
    std::filesystem::path real;  // the real path that was opened
};

// Opens for reading the regular file whose real path lies inside the real root.
Result<ContainedFile, OpenFailure> open_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Opens a path that was found real before (as open_within gives it); refused
// as Outside when any name on it has since become a link.
Result<net::FileStream, OpenFailure> open_real(const std::filesystem::path& real);

// Reads a file whole that must itself not be a link (stores that never
// follow one at the leaf); a FIFO or a device is NotFound.
Result<std::string, OpenFailure> read_unlinked(const std::filesystem::path& path);

// Reads an opened file whole; the system's error text on failure.
Result<std::string, std::string> read_whole(net::FileStream stream);

}  // namespace quorvane::server
