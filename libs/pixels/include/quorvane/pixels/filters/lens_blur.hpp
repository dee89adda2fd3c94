#pragma once
#include <cstdint>
#include <vector>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& lens_blur();

// One row of the lens disc: columns −d … d at full weight and the two columns
// ±(d + 1) at weight f.
struct DiscRow {
    bool takes_part = false;
    std::uint32_t d = 0;
    float f = 0;
};

// The disc of radius ρ: rows for offsets −R … R (R = ceil ρ) and the whole weight T.
struct LensDisc {
    std::vector<DiscRow> rows;
    double total = 0;
};

LensDisc lens_disc(double rho);

}  // namespace quorvane::pixels::filters
