#pragma once
// The project folder as the index reads it: held open by one handle, and
// every file the index takes in (a build's, a save's, the watcher's) opened
// below that handle without following a link anywhere on the way. The walk
// lists a folder and its files are read later: a folder swapped for a link
// in between is refused there, so no byte from outside the project enters
// the index under a name inside it.
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/base/child_process.hpp"
#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

class SourceRoot {
public:
    // Holds `root` open (links on the root's own path are followed: the
    // project is the folder it names).
    static Result<SourceRoot> open(const std::filesystem::path& root);

    const std::filesystem::path& path() const { return path_; }

    // Opens `file`, a path below the root as the walk writes it (the root's
    // path joined with names) or one relative to it, with `flags` as open
    // takes them. The errno on failure: EXDEV when the file lies outside the
    // root, ELOOP or ENOTDIR when a name on the way is a link (or was swapped
    // for one).
    Result<base::Fd, int> open_file(const std::filesystem::path& file, int flags) const;
    // The same, the failure as a sentence (Io).
    Result<base::Fd> open_or_fail(const std::filesystem::path& file, int flags) const;
    // The bytes of the regular file `file` opened so; none when it cannot be
    // opened so, is not a regular file or holds more than `max_bytes`.
    std::optional<std::string> read_text(const std::filesystem::path& file, std::uint64_t max_bytes) const;

private:
    SourceRoot(std::filesystem::path path, std::shared_ptr<const base::Fd> fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    std::shared_ptr<const base::Fd> fd_;
};

}  // namespace quorvane::core
