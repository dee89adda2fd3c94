// How the C allocator holds on to memory in the server.
#include "app/allocator.hpp"

#include <malloc.h>

namespace quorvane::server {

namespace {
// Allocations of this size and more come straight from the system and go
// back to it when freed: whole answers (a file tree, a graph) and the index
// build's buffers would otherwise stay behind in the allocator's heaps.
constexpr int kDirectAllocationBytes = 256 * 1024;
// Heaps the handler threads share. Each thread of a burst would otherwise
// get one of its own (up to eight per core), and what is freed in one heap
// serves no other.
constexpr int kHeaps = 8;
}  // namespace

void configure_allocator() {
    mallopt(M_MMAP_THRESHOLD, kDirectAllocationBytes);
    mallopt(M_ARENA_MAX, kHeaps);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace quorvane::server
