#pragma once
// Creating a file that must not exist yet, so nothing is ever written over.
#include <sys/types.h>

#include <string>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

// Creates `path` with O_EXCL (plus `extra_flags`) and `mode`, writes `bytes`
// and closes it. 0 on success, else the errno: EEXIST when anything (file,
// folder, link) has the name already. A file it made but could not write
// whole (a full disk) is removed again: no part of it stays under the name.
int write_new_file(const std::string& path, const Bytes& bytes, mode_t mode, int extra_flags = 0);

}  // namespace quorvane::desktop
