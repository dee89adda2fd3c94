#include "quorvane/pixels/filters/unsharp_mask.hpp"

#include "parallel.hpp"
#include "simd.hpp"
#include "quorvane/pixels/blur.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

// Pushes each colour channel of a row away from its blurred value `b` (already
// in `out`): unchanged where the difference is 0 or under the threshold.
QV_PIXELS_CLONES void sharpen_row(const std::uint8_t* __restrict s, std::uint8_t* __restrict out, std::uint32_t width,
                                  double amount, double threshold) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* sp = s + x * 4;
        std::uint8_t* op = out + x * 4;
        op[3] = sp[3];
        if (sp[3] == 0) {
            op[0] = sp[0], op[1] = sp[1], op[2] = sp[2];
            continue;
        }
        for (int c = 0; c < 3; ++c) op[c] = sharpened(sp[c], op[c], amount, threshold);
    }
}

class UnsharpMask final : public Filter {
public:
    const FilterSpec& spec() const override { return spec_; }
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        const double amount = controls.get("sharpen_amount") / 100;
        const double threshold = controls.get("sharpen_threshold");
        blur_area(src, dst, area, controls.get("sharpen_radius"));
        parallel_rows(area.h, [&](std::uint32_t i) {
            const std::size_t offset = std::size_t{area.x} * 4;
            sharpen_row(src.row(area.y + i) + offset, dst.row(area.y + i) + offset, area.w, amount, threshold);
        });
    }

private:
    const FilterSpec& spec_ = table_spec("unsharp_mask");
};

}  // namespace

const Filter& unsharp_mask() {
    static const UnsharpMask filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
