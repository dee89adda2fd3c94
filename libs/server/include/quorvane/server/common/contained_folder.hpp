#pragma once
// A folder held open by one directory handle, and every open, create and
// rename below it made relative to that handle, so no name on the way can be
// swapped for a link between a check and the open.
//
// A path below the folder is resolved by the kernel (openat2 with
// RESOLVE_BENEATH) where it can; where that refuses (an absolute link, which
// may still lead back inside) or the system lacks it, one name at a time from
// the handle: each name is opened without following it, and a link is read
// through its own handle and its target resolved the same way, an absolute
// one against the folder's real path. Whatever was opened is checked once
// more by where its handle really lies before a byte is read or written.
//
//   auto folder = QV_TRY(ContainedFolder::project(root));
//   auto fd = folder->open(rel, O_RDONLY);    // EXDEV: it leads outside
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"

namespace quorvane::server {

class ContainedFolder {
public:
    // Holds `folder` open (links on its own path are followed); the errno on failure.
    static Result<std::shared_ptr<const ContainedFolder>, int> open(const std::filesystem::path& folder);
    // The same for a project root, one handle per root: kept for the next
    // call while the path still names the same folder.
    static Result<std::shared_ptr<const ContainedFolder>, int> project(const std::filesystem::path& root);

    // The folder `relative` below this one (resolved as open() does), held
    // itself: what is opened below it later is judged by where it lies.
    Result<std::shared_ptr<const ContainedFolder>, int> open_below(const std::filesystem::path& relative) const;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& real() const { return real_; }

    // Opens `relative` (names below the folder; "" or "." is the folder
    // itself) with `flags` and `mode` as openat takes them. Links that stay
    // inside are followed, the last one only with `follow_last` (else ELOOP).
    // The errno on failure: EXDEV when the path, or a link on it, leads out.
    Result<base::Fd, int> open(const std::filesystem::path& relative, int flags, mode_t mode = 0,
                               bool follow_last = true) const;
    // Opens `relative` by the kernel alone (openat2 beneath the handle, no
    // link that leaves it, no magic link), without the check of where the
    // handle lies: only for a caller that then compares the opened file with
    // one that passed the whole of open() (a file and its stamp, below). The
    // errno on failure, also when the system has no openat2.
    Result<base::Fd, int> open_beneath(const std::filesystem::path& relative, int flags) const;
    // The folder `relative`, made with any missing parents, held (O_PATH).
    Result<base::Fd, int> make_folders(const std::filesystem::path& relative) const;
    // Where an open handle lies now, relative to the folder ("" for the
    // folder itself); none when it lies elsewhere.
    std::optional<std::filesystem::path> relative_of(int fd) const;

    // `path` written relative to `base` when it lies under it, on the text
    // alone ("" for `base` itself); none otherwise.
    static std::optional<std::filesystem::path> below(const std::filesystem::path& base,
                                                      const std::filesystem::path& path);

    ContainedFolder(base::Fd fd, std::filesystem::path path, std::filesystem::path real, dev_t dev, ino_t ino)
        : fd_(std::move(fd)), path_(std::move(path)), real_(std::move(real)), dev_(dev), ino_(ino) {}

private:
    static Result<std::shared_ptr<const ContainedFolder>, int> hold(base::Fd held, const std::filesystem::path& folder);
    Result<base::Fd, int> walk(const std::filesystem::path& relative, int flags, mode_t mode, bool follow_last) const;
    bool same_folder(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }

    base::Fd fd_;
    std::filesystem::path path_;
    std::filesystem::path real_;
    dev_t dev_;
    ino_t ino_;
};

// Resolves by the walk alone from now on, as on a system without openat2
// (tests of that path; true cannot be undone by a later false while the
// system lacks openat2).
void resolve_by_walk_only(bool walk_only);

}  // namespace quorvane::server
