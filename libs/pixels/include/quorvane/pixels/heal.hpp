#pragma once
// The healing brush: a patch (source) laid over a place (dest) so that it
// keeps its own texture while its colour and light follow the place's
// surroundings. The difference dest − source is known on a ring of fixed
// pixels around the cover; inside, it becomes the smoothest field meeting the
// ring (Laplace's equation, red-black over-relaxation per channel, coarse to
// fine on halved grids for deep covers), and the result is source + field.
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::pixels {

// The solve domain of one grid.
class HealRegion {
public:
    enum State : std::uint8_t { Untouched = 0, Free = 1, Fixed = 2 };

    // From one cover flag per pixel (non-zero = covered). Covered pixels are
    // free, except on the grid's border, where they are fixed like every
    // uncovered pixel with a covered 4-neighbour.
    HealRegion(std::vector<std::uint8_t> covered, std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::vector<std::uint8_t>& covered() const { return covered_; }
    const std::vector<std::uint8_t>& states() const { return states_; }
    const std::vector<std::uint64_t>& fixed() const { return fixed_; }
    const std::vector<std::uint64_t>& even() const { return even_; }
    const std::vector<std::uint64_t>& odd() const { return odd_; }

    // The largest breadth-first distance of a free pixel from the fixed ones; at least 1.
    std::uint32_t depth() const;

    // Relaxes one channel's plane: `sweeps` times the even then the odd free
    // pixels, each v ← ((left + right + above + below) · 0.25 − v) · ω + v in f32.
    void relax(std::span<float> plane, std::uint32_t sweeps, float omega) const;

    // The plane of `channel` (0..2) of the difference field (three f32 a
    // pixel): fixed pixels at their difference, free ones started at the
    // fixed pixels' mean, relaxed for the given depth.
    std::vector<float> solve_channel(std::span<const float> field, int channel, std::uint32_t depth) const;

private:
    std::vector<std::uint8_t> covered_;
    std::vector<std::uint8_t> states_;
    std::vector<std::uint64_t> fixed_;
    std::vector<std::uint64_t> even_;
    std::vector<std::uint64_t> odd_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// The over-relaxation of a region of the given depth: ω = 2 / (1 + sin(π /
// (2·depth + 2))) rounded to f32, and 3·depth + 10 sweeps.
struct Relaxation {
    float omega;
    std::uint32_t sweeps;
};
Relaxation relaxation_for(std::uint32_t depth);

// Whether a cover of this depth in a picture of this size is solved coarse to
// fine (depth 17 or more with a side of 65 or more).
bool heal_uses_pyramid(std::uint32_t width, std::uint32_t height, std::uint32_t depth);

// dest and source: width·height·4 RGBA bytes each; cover: width·height bytes.
// Gives width·height·4 bytes: covered and ring pixels healed with the cover
// byte as alpha, everything else 0. Sizes that do not match throw
// std::invalid_argument ("dest is W×H RGBA", "source is W×H RGBA", "cover is
// W×H bytes"): callers check them first.
std::vector<std::uint8_t> heal(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> dest,
                               std::span<const std::uint8_t> source, std::span<const std::uint8_t> cover);

}  // namespace quorvane::pixels
