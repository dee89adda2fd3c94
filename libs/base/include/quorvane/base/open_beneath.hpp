#pragma once
// Opening a name below a held folder without following any link on the way.
//
// Whatever a name on the path is now, a link or a folder swapped for one is
// never entered: the kernel resolves the path (openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS) where it can, otherwise one name at a time from
// the folder's handle, each opened without following it. So what is opened
// lies below the folder, however the tree is rearranged meanwhile; a reader
// that lists a folder and opens its entries later cannot be led outside.
//
//   base::Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
//   auto fd = base::open_beneath(dir.get(), "src/main.c", O_RDONLY);  // ELOOP: a link on the way
#include <sys/types.h>

#include <filesystem>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"

namespace quorvane::base {

// Opens `relative` (names below `dir`; "" or "." is `dir` itself) with
// `flags` and `mode` as openat takes them, O_CLOEXEC added. The errno on
// failure: ELOOP or ENOTDIR for a link on the way (the last name included),
// EXDEV for ".." or an absolute path.
Result<Fd, int> open_beneath(int dir, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// Resolves by the walk alone from now on, as on a system without openat2
// (tests of that path).
void open_beneath_by_walk_only(bool walk_only);

}  // namespace quorvane::base
