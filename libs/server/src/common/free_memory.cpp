/*
 * Asks glibc to return unused heap memory to the system.
 */
#include "quorvane/server/common/free_memory.hpp"

#include <malloc.h>

namespace quorvane::server {

void release_free_memory() { malloc_trim(0); }

}  // namespace quorvane::server
