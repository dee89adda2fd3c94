/*
 * Hands the whole area and the "blur_radius" control to blur_area, without RowFilter's split into
 * bands; one instance, built on first use, serves all callers.
 */
#include "quorvane/pixels/filters/gaussian_blur.hpp"

#include "quorvane/pixels/blur.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

class GaussianBlur final : public TableFilter {
public:
    GaussianBlur() : TableFilter("gaussian_blur") {}
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        blur_area(src, dst, area, controls.get("blur_radius"));
    }
};

}  // namespace

const Filter& gaussian_blur() {
    static const GaussianBlur filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
