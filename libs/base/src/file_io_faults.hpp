#pragma once
// Fault injection for write_file_atomic, used by the tests only: the hook is
// asked before each step ("create", "write", "sync", "rename") and a non-zero
// return fails that step with that errno. rename_no_replace asks it with
// "rename-noreplace" (an errno there stands for the system's refusal of the
// flag) and "link"; sync_and_rename asks "sync", "rename" and "folder-sync".
#include <functional>
#include <string_view>

namespace quorvane::base::detail {

using AtomicWriteFault = std::function<int(std::string_view step)>;
void set_atomic_write_fault(AtomicWriteFault hook);

}  // namespace quorvane::base::detail
