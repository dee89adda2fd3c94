#pragma once
#include <vector>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& twirl();

struct Turn {
    double cos;
    double sin;
};

// 65537 turns, entry i serving the normalised radius i / 65536: the angle
// −θ · (1 − i / 65536)², θ in radians (the full turn at the centre, none at the edge).
std::vector<Turn> twirl_turns(double theta);

}  // namespace quorvane::pixels::filters
