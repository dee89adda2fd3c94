// How the C allocator holds on to memory in the programs.
#include "quorvane/base/allocator.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>

namespace quorvane::base {

namespace {
// Allocations of this size and more come straight from the system and go
// back to it when freed: whole answers (a file tree, a graph) and the index
// build's buffers would otherwise stay behind in the allocator's heaps.
constexpr int kDirectAllocationBytes = 256 * 1024;
// Heaps the threads share: one per core, at least eight. Each thread of a
// burst would otherwise get one of its own (up to eight per core), and what
// is freed in one heap serves no other; with fewer heaps than cores the
// index build's parsing threads, one per core, queue on each other's heap
// (eight heaps made a build of 20,000 files a tenth slower).
constexpr int kMinHeaps = 8;
// Free memory the heaps may keep between two looks.
constexpr std::size_t kFreeKept = 16 * 1024 * 1024;
constexpr auto kReleaseEvery = std::chrono::seconds(1);
}  // namespace

void configure_allocator() {
    mallopt(M_MMAP_THRESHOLD, kDirectAllocationBytes);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    mallopt(M_ARENA_MAX, std::max(kMinHeaps, cores));
}

void keep_releasing_free_memory() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(kReleaseEvery);
                // Counting the free memory is cheaper than a trim, which visits
                // every free block.
                if (mallinfo2().fordblks > kFreeKept) malloc_trim(0);
            }
        }).detach();
    });
}

void release_free_memory() { malloc_trim(0); }

}  // namespace quorvane::base
