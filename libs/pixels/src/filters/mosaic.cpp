/*
 * Fills each tile of a grid with the average colour of its pixels. row_work lays out the tile
 * edges, and each band walks its rows, asks make_row for the colours of the tile row it is in, and
 * writes them across. A tile row can span several bands, so its colours are worked out once and
 * kept in the shared Tiles. That cache belongs to one run: the work must not be used again with
 * another source.
 */
#include "quorvane/pixels/filters/mosaic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "parallel.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

// Tile edges from `start` every `cell` pixels (floored, so a fractional cell
// gives tiles whose sizes differ by one), closed by `start + length`.
std::vector<std::uint32_t> edges(std::uint32_t start, std::uint32_t length, double cell) {
    std::vector<std::uint32_t> out;
    const double end = static_cast<double>(start) + length;
    for (std::uint64_t j = 0;; ++j) {
        // Each edge is computed from j, not by adding to the last one, so rounding does not build
        // up. Start 10, length 10 and cell 2.5 give 10, 12, 15 and 17, then the closing 20. The
        // cell must be above 1 for the edges to keep rising; equal edges would make an empty tile.
        const double e = static_cast<double>(start) + std::floor(static_cast<double>(j) * cell);
        if (!(e < end)) break;
        out.push_back(static_cast<std::uint32_t>(e));
    }
    out.push_back(start + length);
    return out;
}

// The tiles of an area: their edges, and each tile row's colours, worked
// out once by the first band that needs them (bands of rows meet a tile row
// in any order; the others wait for it).
struct Tiles {
    std::vector<std::uint32_t> cols, rows;
    std::vector<std::array<std::uint8_t, 4>> colours;
    // A once_flag can be neither copied nor moved, so the flags sit in a plain array, one for each
    // tile row.
    std::unique_ptr<std::once_flag[]> made;

    std::size_t across() const { return cols.size() - 1; }

    void make_row(ConstPlane src, std::size_t ty) {
        // call_once returns after the colours are complete, also for the threads that waited, so
        // the bands then read them without a lock. If the work throws, the flag stays unset and a
        // later call tries again.
        std::call_once(made[ty], [&] {
            const std::size_t tiles_across = across();
            // A 32-bit sum would overflow on large tiles: 258 × 258 opaque white pixels add up to
            // 4328324100 in each colour channel, more than 2^32.
            std::vector<std::array<std::uint64_t, 4>> sums(tiles_across, {0, 0, 0, 0});
            for (std::uint32_t y = rows[ty]; y < rows[ty + 1]; ++y) {
                const std::uint8_t* line = src.row(y);
                for (std::size_t tx = 0; tx < tiles_across; ++tx) {
                    std::uint64_t a = 0, r = 0, g = 0, b = 0;
                    for (std::uint32_t x = cols[tx]; x < cols[tx + 1]; ++x) {
                        const std::uint8_t* p = line + std::size_t{x} * 4;
                        const std::uint32_t pa = p[3];
                        a += pa;
                        // Colours are weighted by alpha, so a transparent pixel does not tint its
                        // tile.
                        r += p[0] * pa;
                        g += p[1] * pa;
                        b += p[2] * pa;
                    }
                    sums[tx][0] += r, sums[tx][1] += g, sums[tx][2] += b, sums[tx][3] += a;
                }
            }
            const std::uint64_t tile_h = rows[ty + 1] - rows[ty];
            for (std::size_t tx = 0; tx < tiles_across; ++tx) {
                const auto& s = sums[tx];
                auto& out = colours[ty * tiles_across + tx];
                const std::uint64_t a = s[3];
                // A fully transparent tile has no colour to average, and dividing by a would fail.
                if (a == 0) {
                    out = {0, 0, 0, 0};
                    continue;
                }
                const std::uint64_t n = tile_h * (cols[tx + 1] - cols[tx]);
                // Adding half the divisor rounds to nearest. A pixel of red 200 at alpha 255
                // beside a clear one gives (51000 + 127) / 255 = 200 for red and (255 + 1) / 2 =
                // 128 for alpha.
                out = {static_cast<std::uint8_t>((s[0] + a / 2) / a), static_cast<std::uint8_t>((s[1] + a / 2) / a),
                       static_cast<std::uint8_t>((s[2] + a / 2) / a), static_cast<std::uint8_t>((a + n / 2) / n)};
            }
        });
    }
};

class Mosaic final : public RowFilter {
public:
    Mosaic() : RowFilter("mosaic", 16) {}
    std::optional<RowWork> row_work(const Rect& area, const Controls& controls, std::uint32_t) const override {
        const double cell = controls.get("mosaic_cell");
        // Tiles of one pixel or less would change nothing, so dst is left as it was.
        if (!(cell > 1)) return std::nullopt;
        auto tiles = std::make_shared<Tiles>();
        tiles->cols = edges(area.x, area.w, cell);
        tiles->rows = edges(area.y, area.h, cell);
        const std::size_t tiles_down = tiles->rows.size() - 1;
        tiles->colours.resize(tiles->across() * tiles_down);
        tiles->made.reset(new std::once_flag[tiles_down]);
        // A tile is at most ⌈cell⌉ rows high: the rows a band reads beyond its own.
        const auto reach = static_cast<std::uint32_t>(std::min(std::ceil(cell), static_cast<double>(area.h)));
        return RowWork{.reach = reach, .rows = [tiles](ConstPlane src, Plane dst, std::uint32_t y0, std::uint32_t y1) {
                           const auto& rows = tiles->rows;
                           const std::size_t tiles_across = tiles->across();
                           // Finds the tile row holding y0, the last edge not above it: with edges
                           // 10, 12, 15, 17, 20 and y0 = 15, upper_bound points at 17 (index 3),
                           // so ty is 2.
                           std::size_t ty =
                               static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), y0) - rows.begin()) -
                               1;
                           for (std::uint32_t y = y0; y < y1; ++y) {
                               while (rows[ty + 1] <= y) ++ty;
                               // Called for every row, but after the first call for a tile row it
                               // does no more than check the flag. It reads the tile's full
                               // height, beyond this band's rows too, so src must stay unchanged
                               // while the bands run.
                               tiles->make_row(src, ty);
                               std::uint8_t* line = dst.row(y);
                               for (std::size_t tx = 0; tx < tiles_across; ++tx) {
                                   const auto& colour = tiles->colours[ty * tiles_across + tx];
                                   for (std::uint32_t x = tiles->cols[tx]; x < tiles->cols[tx + 1]; ++x) {
                                       std::copy(colour.begin(), colour.end(), line + std::size_t{x} * 4);
                                   }
                               }
                           }
                       }};
    }
};

}  // namespace

const Filter& mosaic() {
    static const Mosaic filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
