#pragma once
// The storage of pictures and of the filters' large intermediates. Pictures
// are tens of megabytes and are overwritten whole right after they are made,
// so their memory is neither zeroed first nor faulted in 4 KiB at a time.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace quorvane::pixels {

namespace detail {
// Blocks of 4 MiB and more come 2 MiB aligned and advised for huge pages.
void* allocate_pixels(std::size_t bytes);
void free_pixels(void* p, std::size_t bytes) noexcept;
}  // namespace detail

// A vector allocator that leaves new elements uninitialised (`vector(n)`
// gives n elements of unspecified value: write them before reading them).
template <typename T>
struct PixelAllocator {
    using value_type = T;

    PixelAllocator() noexcept = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t n) { return static_cast<T*>(detail::allocate_pixels(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { detail::free_pixels(p, n * sizeof(T)); }

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// A copy made by every worker at once.
PixelBytes copy_pixels(std::span<const std::uint8_t> bytes);

}  // namespace quorvane::pixels
