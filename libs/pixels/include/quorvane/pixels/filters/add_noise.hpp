#pragma once
#include <cstdint>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& add_noise();

// The grain's random source, a pure function of a pixel's key
// (y · 2³² + x): the SplitMix64 finaliser, and an approximately normal number
// (mean 0, standard deviation 1) made from its four 16-bit words.
std::uint64_t noise_mix(std::uint64_t v);
double noise_gauss(std::uint64_t v);

}  // namespace quorvane::pixels::filters
