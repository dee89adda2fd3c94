/*
 * Blends a source patch into a destination by keeping the source's detail and bending its colours
 * to meet the destination at the edge of the cover. The difference dest - source is held fixed
 * around the covered region and relaxed inside until it is smooth, then added back to the source.
 * HealRegion sorts the pixels and does the relaxing, one colour channel at a time. Shallow regions
 * are solved directly; deep ones are halved to a small grid, solved there and refined back up
 * level by level. The result is RGBA with the cover as its alpha.
 */
#include "quorvane/pixels/heal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

namespace quorvane::pixels {

namespace {

constexpr std::uint32_t kDirectDepth = 16;   // deeper covers go coarse to fine
constexpr std::uint32_t kCoarsestSide = 64;  // halve while the larger side is above this
constexpr std::uint32_t kRefineSweeps = 16;
constexpr float kRefineOmega = 1.25f;

using Planes = std::array<std::vector<float>, 3>;

// One grid of the pyramid: its region and its own difference field.
struct Level {
    HealRegion region;
    std::vector<float> field;  // three f32 a pixel
};

// Runs `solve(channel)` for the three colour channels at once.
template <typename Solve>
Planes per_channel(const Solve& solve) {
    Planes planes;
    // The three calls may run at the same time, so solve must only read what it shares; each
    // result goes to its own slot.
    tbb::parallel_for(0, 3, [&](int c) { planes[static_cast<std::size_t>(c)] = solve(c); });
    return planes;
}

// The next coarser grid: each pixel stands for the 2 × 2 pixels under it that
// exist; covered when any of them is, its difference their plain mean.
Level halve(const std::vector<std::uint8_t>& covered, const std::vector<float>& field, std::uint32_t w,
            std::uint32_t h) {
    // Rounding up keeps the last column or row of an odd side: 65 becomes 33, and the last coarse
    // pixel averages only the fine pixels that exist. At least one always does, so the count is
    // never zero.
    const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> flags(std::size_t{cw} * ch, 0);
    std::vector<float> coarse(std::size_t{cw} * ch * 3, 0.0f);
    for (std::uint32_t y = 0; y < ch; ++y) {
        for (std::uint32_t x = 0; x < cw; ++x) {
            float sums[3] = {0, 0, 0};
            int count = 0;
            bool any = false;
            for (std::uint32_t fy = 2 * y; fy < std::min(h, 2 * y + 2); ++fy) {
                for (std::uint32_t fx = 2 * x; fx < std::min(w, 2 * x + 2); ++fx) {
                    const std::size_t j = std::size_t{fy} * w + fx;
                    // One covered pixel is enough to cover the coarse one, so a thin part of the
                    // cover cannot vanish on the way down.
                    any = any || covered[j] != 0;
                    for (int c = 0; c < 3; ++c) sums[c] += field[j * 3 + c];
                    ++count;
                }
            }
            const std::size_t i = std::size_t{y} * cw + x;
            flags[i] = any ? 1 : 0;
            for (int c = 0; c < 3; ++c) coarse[i * 3 + c] = sums[c] / static_cast<float>(count);
        }
    }
    return Level{HealRegion(std::move(flags), cw, ch), std::move(coarse)};
}

// A finer grid's plane started from the coarser plane's bilinear samples,
// its fixed pixels at their differences, then relaxed a little.
std::vector<float> refine_channel(const std::vector<float>& coarse, std::uint32_t cw, std::uint32_t ch,
                                  const HealRegion& finer, const std::vector<float>& field, int channel) {
    const std::uint32_t w = finer.width();
    std::vector<float> plane(std::size_t{w} * finer.height(), 0.0f);
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return coarse[std::size_t{y} * cw + x]; };
    for (const auto* list : {&finer.even(), &finer.odd()}) {
        for (const std::uint64_t i : *list) {
            const auto x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
            // Lines up pixel centres of the two grids: fine column 5 falls at 2.25, three quarters
            // of coarse column 2 and one quarter of column 3. Column 0 would fall at -0.25 and is
            // clamped to the edge.
            const float sx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(cw - 1));
            const float sy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(ch - 1));
            const auto x0 = static_cast<std::uint32_t>(std::floor(sx)), y0 = static_cast<std::uint32_t>(std::floor(sy));
            const std::uint32_t x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
            const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
            plane[i] =
                (1 - fy) * (at(x1, y0) * fx + at(x0, y0) * (1 - fx)) + (at(x1, y1) * fx + at(x0, y1) * (1 - fx)) * fy;
        }
    }
    // The fixed pixels take this grid's own differences rather than the blurred coarse ones, so
    // the edge is exact again at each level. They must be in place before relaxing, which reads
    // them as neighbours.
    for (const std::uint64_t i : finer.fixed()) plane[i] = field[i * 3 + channel];
    // The coarse solution already has the broad shape right, so a fixed, small number of sweeps is
    // enough to settle the finer detail.
    finer.relax(plane, kRefineSweeps, kRefineOmega);
    return plane;
}

std::string size_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{}\u00d7{}", width, height); }

}  // namespace

// Sorts pixels into three states. Free ones are covered and get solved, Fixed ones hold a known
// difference, and Untouched ones take no part. Afterwards a Free pixel is never on the border and
// its four neighbours are all Free or Fixed, which relax relies on to read them without bounds
// checks.
HealRegion::HealRegion(std::vector<std::uint8_t> covered, std::uint32_t width, std::uint32_t height)
    : covered_(std::move(covered)), width_(width), height_(height) {
    const std::size_t n = std::size_t{width} * height;
    states_.assign(n, Untouched);
    for (std::size_t i = 0; i < n; ++i) {
        if (covered_[i] != 0) states_[i] = Free;
    }
    // The ring: uncovered pixels with a covered 4-neighbour, in scan order.
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t i = std::size_t{y} * width + x;
            if (covered_[i] != 0) continue;
            const bool touches = (x > 0 && covered_[i - 1] != 0) || (x + 1 < width && covered_[i + 1] != 0) ||
                                 (y > 0 && covered_[i - width] != 0) || (y + 1 < height && covered_[i + width] != 0);
            if (touches) fixed_.push_back(i);
        }
    }
    for (const std::uint64_t i : fixed_) states_[i] = Fixed;
    // Covered pixels on the border have no neighbour on one side: they are held too.
    const auto hold = [&](std::size_t i) {
        // Only a Free pixel is moved, so a corner, visited by both loops, enters the list once,
        // and ring pixels are not added again.
        if (states_[i] == Free) {
            states_[i] = Fixed;
            fixed_.push_back(i);
        }
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        hold(x);
        hold(std::size_t{height - 1} * width + x);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        hold(std::size_t{y} * width);
        hold(std::size_t{y} * width + width - 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (states_[i] != Free) continue;
        // Splits the free pixels like a chessboard: the four neighbours of an even pixel are all
        // odd. Within one list no pixel reads another, so the order inside a list does not change
        // the result.
        const std::size_t x = i % width, y = i / width;
        ((x + y) % 2 == 0 ? even_ : odd_).push_back(i);
    }
}

// Finds how many steps the farthest free pixel is from a fixed one, by a breadth-first walk from
// all the fixed pixels at once. A covered 3 × 3 block away from the border gives 2: its outer
// pixels are at 1 and its centre at 2. With no free pixels the answer is still 1.
std::uint32_t HealRegion::depth() const {
    constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> distance(states_.size(), kUnseen);
    std::deque<std::uint64_t> queue;
    for (const std::uint64_t i : fixed_) {
        distance[i] = 0;
        queue.push_back(i);
    }
    std::uint32_t deepest = 0;
    while (!queue.empty()) {
        const std::uint64_t i = queue.front();
        queue.pop_front();
        const std::uint64_t x = i % width_, y = i / width_;
        const auto visit = [&](std::uint64_t j) {
            // The queue yields pixels in order of distance, so the first visit is the shortest and
            // later ones are ignored.
            if (states_[j] != Free || distance[j] != kUnseen) return;
            distance[j] = distance[i] + 1;
            deepest = std::max(deepest, distance[j]);
            queue.push_back(j);
        };
        if (x > 0) visit(i - 1);
        if (x + 1 < width_) visit(i + 1);
        if (y > 0) visit(i - width_);
        if (y + 1 < height_) visit(i + width_);
    }
    return std::max<std::uint32_t>(deepest, 1);
}

// Moves each free pixel toward the mean of its four neighbours, in place, so the odd pixels
// already see the even ones' new values. An omega above 1 overshoots the mean to converge in fewer
// sweeps: value 20, mean 25 and omega 1.25 give 26.25. Fixed pixels are read and never written.
void HealRegion::relax(std::span<float> plane, std::uint32_t sweeps, float omega) const {
    const std::size_t w = width_;
    float* p = plane.data();
    for (std::uint32_t s = 0; s < sweeps; ++s) {
        for (const auto* list : {&even_, &odd_}) {
            for (const std::uint64_t i : *list) {
                const float v = p[i];
                p[i] = ((p[i - 1] + p[i + 1] + p[i - w] + p[i + w]) * 0.25f - v) * omega + v;
            }
        }
    }
}

std::vector<float> HealRegion::solve_channel(std::span<const float> field, int channel, std::uint32_t depth) const {
    std::vector<float> plane(states_.size(), 0.0f);
    float sum = 0;
    for (const std::uint64_t i : fixed_) {
        plane[i] = field[i * 3 + channel];
        sum += plane[i];
    }
    // Starting the free pixels at the mean of the fixed ones leaves less to travel than starting
    // at zero; a uniform difference is then solved before the first sweep.
    const float mean = fixed_.empty() ? 0.0f : sum / static_cast<float>(fixed_.size());
    for (const auto* list : {&even_, &odd_}) {
        for (const std::uint64_t i : *list) plane[i] = mean;
    }
    const Relaxation r = relaxation_for(depth);
    relax(plane, r.sweeps, r.omega);
    return plane;
}

// The deeper the region, the closer omega gets to 2, without reaching it, and the more sweeps it
// gets, as values must travel farther in from the edge. Depth 1 gives about 1.17 and 13 sweeps,
// depth 16 about 1.83 and 58.
Relaxation relaxation_for(std::uint32_t depth) {
    const double omega = 2.0 / (1.0 + std::sin(std::numbers::pi / (2.0 * depth + 2.0)));
    return {static_cast<float>(omega), 3 * depth + 10};
}

// Tells whether heal makes coarser grids. It must agree with the branches there: a deep region on
// a grid of side 64 or less makes no levels and is solved directly.
bool heal_uses_pyramid(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    return depth > kDirectDepth && std::max(width, height) > kCoarsestSide;
}

std::vector<std::uint8_t> heal(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> dest,
                               std::span<const std::uint8_t> source, std::span<const std::uint8_t> cover) {
    // Four bytes a pixel at the largest sizes would overflow 64 bits and could then match a wrong
    // buffer length, so the product is taken in 128.
    const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
    if (dest.size() != pixels * 4) throw std::invalid_argument("dest is " + size_text(width, height) + " RGBA");
    if (source.size() != dest.size()) throw std::invalid_argument("source is " + size_text(width, height) + " RGBA");
    if (cover.size() != pixels) throw std::invalid_argument("cover is " + size_text(width, height) + " bytes");
    const std::size_t n = cover.size();

    std::vector<std::uint8_t> flags(n);
    // The region needs only covered or not; partial cover values return as the output's alpha.
    for (std::size_t i = 0; i < n; ++i) flags[i] = cover[i] != 0 ? 1 : 0;
    const HealRegion full(flags, width, height);
    std::vector<float> field(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            field[i * 3 + c] = static_cast<float>(dest[i * 4 + c]) - static_cast<float>(source[i * 4 + c]);
    }

    Planes planes;
    const std::uint32_t depth = full.depth();
    if (depth <= kDirectDepth) {
        planes = per_channel([&](int c) { return full.solve_channel(field, c, depth); });
    } else {
        // Each entry is half the size of the one before, and the full grid is not among them. A
        // 200 × 100 picture gives 100 × 50 and then 50 × 25, where halving stops.
        std::vector<Level> levels;
        while (true) {
            const HealRegion& region = levels.empty() ? full : levels.back().region;
            if (std::max(region.width(), region.height()) <= kCoarsestSide) break;
            const std::vector<float>& finer_field = levels.empty() ? field : levels.back().field;
            // halve finishes before the vector grows, so the references into its last element are
            // still valid when read; they are taken anew on the next pass.
            levels.push_back(halve(region.covered(), finer_field, region.width(), region.height()));
        }
        const HealRegion& coarsest = levels.empty() ? full : levels.back().region;
        const std::vector<float>& coarsest_field = levels.empty() ? field : levels.back().field;
        // Measured again on this grid, since omega and the sweeps must suit its own, smaller
        // depth.
        const std::uint32_t coarsest_depth = coarsest.depth();
        planes = per_channel([&](int c) { return coarsest.solve_channel(coarsest_field, c, coarsest_depth); });
        // On entry to each step planes holds the solution for levels[k]; the step replaces it with
        // the one for the next finer grid, ending at full size.
        for (std::size_t k = levels.size(); k-- > 0;) {
            const HealRegion& coarse = levels[k].region;
            const HealRegion& finer = k == 0 ? full : levels[k - 1].region;
            const std::vector<float>& finer_field = k == 0 ? field : levels[k - 1].field;
            // The old planes are read by all three calls and replaced only once these have
            // finished.
            planes = per_channel([&](int c) {
                return refine_channel(planes[static_cast<std::size_t>(c)], coarse.width(), coarse.height(), finer,
                                      finer_field, c);
            });
        }
    }

    std::vector<std::uint8_t> out(n * 4, 0);
    const auto& states = full.states();
    for (std::size_t i = 0; i < n; ++i) {
        // Pixels with no part in the solve stay zero in all four bytes.
        if (states[i] == HealRegion::Untouched) continue;
        for (int c = 0; c < 3; ++c) {
            // Ties go to the even neighbour (the default rounding mode).
            const float v = std::rint(static_cast<float>(source[i * 4 + c]) + planes[static_cast<std::size_t>(c)][i]);
            // A smooth difference can carry a bright or dark source pixel out of range: 250 plus
            // 20 is held at 255.
            out[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
        // Ring pixels are uncovered, so they get alpha 0, yet their colour is exactly the
        // destination's: source 100 plus difference 30 gives back 130.
        out[i * 4 + 3] = cover[i];
    }
    return out;
}

}  // namespace quorvane::pixels
