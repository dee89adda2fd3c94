#include "quorvane/pixels/filters/unsharp_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "parallel.hpp"
#include "rounding.hpp"
#include "quorvane/pixels/blur.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

[[gnu::always_inline]] inline std::uint8_t sharpen(std::uint8_t source, std::uint8_t blurred, double amount,
                                                   double threshold) {
    const double s = source;
    const double d = s - static_cast<double>(blurred);
    const std::uint8_t pushed = round_to_byte(s + d * amount);
    const double size = d < 0 ? -d : d;
    return d == 0 || threshold > size ? source : pushed;
}

// The sharpened value depends only on the source and blurred bytes, so one
// run works out all 65,536 pairs once and each channel is then a lookup.
std::vector<std::uint8_t> sharpen_table(double amount, double threshold) {
    std::vector<std::uint8_t> table(256 * 256);
    for (std::uint32_t s = 0; s < 256; ++s) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            table[s * 256 + b] = sharpen(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(b), amount, threshold);
        }
    }
    return table;
}

// Pushes each colour channel of a row away from its blurred value (already in
// `out`); alpha and fully transparent pixels take the source's bytes.
void sharpen_row(const std::uint8_t* __restrict s, std::uint8_t* __restrict out, std::uint32_t width,
                 const std::uint8_t* __restrict table) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* sp = s + x * 4;
        std::uint8_t* op = out + x * 4;
        if (sp[3] == 0) {
            std::memcpy(op, sp, 4);
            continue;
        }
        op[0] = table[sp[0] * 256 + op[0]];
        op[1] = table[sp[1] * 256 + op[1]];
        op[2] = table[sp[2] * 256 + op[2]];
        op[3] = sp[3];
    }
}

class UnsharpMask final : public TableFilter {
public:
    UnsharpMask() : TableFilter("unsharp_mask") {}
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        const double amount = controls.get("sharpen_amount") / 100;
        const double threshold = controls.get("sharpen_threshold");
        blur_area(src, dst, area, controls.get("sharpen_radius"));
        const auto table = sharpen_table(amount, threshold);
        parallel_rows(area.h, [&](std::uint32_t i) {
            const std::size_t offset = std::size_t{area.x} * 4;
            sharpen_row(src.row(area.y + i) + offset, dst.row(area.y + i) + offset, area.w, table.data());
        });
    }
};

}  // namespace

std::uint8_t sharpened(std::uint8_t source, std::uint8_t blurred, double amount, double threshold) {
    return sharpen(source, blurred, amount, threshold);
}

const Filter& unsharp_mask() {
    static const UnsharpMask filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
