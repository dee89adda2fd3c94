#pragma once
// The data-parallel pool the filters spread their pieces over (oneTBB). Every
// piece writes only its own rows or columns, so a result never depends on how
// the pool splits the range.
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace quorvane::pixels {

// Calls `body(i)` for every i in [0, count), spread over the pool.
template <typename Body>
void parallel_rows(std::uint32_t count, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, count), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t i = r.begin(); i != r.end(); ++i) body(i);
    });
}

// Calls `body(begin, end)` for sub-ranges covering [0, count): for pieces that
// gain from handling neighbours together.
template <typename Body>
void parallel_ranges(std::uint32_t count, const Body& body, std::uint32_t grain = 1) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::uint32_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace quorvane::pixels
