/*
 * Allocates, frees and copies pixel memory. Blocks of 4 MiB and up are aligned to 2 MiB and
 * advised to use huge pages, while smaller ones come from operator new. The byte count alone tells
 * the two kinds apart, so `free_pixels` must get the count that was allocated.
 */
#include "quorvane/pixels/pixel_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "parallel.hpp"

namespace quorvane::pixels {

namespace detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLarge = 2 * kHugePage;
}  // namespace

void* allocate_pixels(std::size_t bytes) {
    if (bytes < kLarge) return ::operator new(bytes);
    // `aligned_alloc` wants a multiple of the alignment: 5 MiB becomes 6.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    // Only advice: without transparent huge pages the block is ordinary memory.
    (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void free_pixels(void* p, std::size_t bytes) noexcept {
    if (bytes < kLarge) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

}  // namespace detail

PixelBytes copy_pixels(std::span<const std::uint8_t> bytes) {
    PixelBytes out(bytes.size());
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // Rounds up, so 2.5 MiB makes three chunks, the last one short; empty input makes none.
    const auto chunks = static_cast<std::uint32_t>((bytes.size() + kChunk - 1) / kChunk);
    parallel_rows(chunks, [&](std::uint32_t i) {
        const std::size_t begin = std::size_t{i} * kChunk;
        std::memcpy(out.data() + begin, bytes.data() + begin, std::min(kChunk, bytes.size() - begin));
    });
    return out;
}

}  // namespace quorvane::pixels
