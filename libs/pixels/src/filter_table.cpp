/*
 * Finds a filter by id, turns the caller's named values into the full set of controls it reads,
 * and runs it on one area of a picture. apply_filter first has prepare_filter check the id, the
 * controls and the area, then runs the filter on a clone of the source. A RowFilter is cut here
 * into bands of rows that run in parallel. Wrong caller input comes back as a failed Result; a
 * lookup the filters themselves get wrong throws logic_error.
 */
#include "quorvane/pixels/filter_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "quorvane/pixels/filters/add_noise.hpp"
#include "quorvane/pixels/filters/emboss.hpp"
#include "quorvane/pixels/filters/gaussian_blur.hpp"
#include "quorvane/pixels/filters/lens_blur.hpp"
#include "quorvane/pixels/filters/mosaic.hpp"
#include "quorvane/pixels/filters/motion_blur.hpp"
#include "quorvane/pixels/filters/twirl.hpp"
#include "quorvane/pixels/filters/unsharp_mask.hpp"
#include "parallel.hpp"
#include "table.hpp"

namespace quorvane::pixels {

namespace {

const std::array<const Filter*, 8>& registry() {
    static const std::array<const Filter*, 8> filters = {
        &filters::lens_blur(), &filters::motion_blur(), &filters::unsharp_mask(),  &filters::add_noise(),
        &filters::twirl(),     &filters::emboss(),      &filters::gaussian_blur(), &filters::mosaic(),
    };
    return filters;
}

std::string declared_names(const FilterSpec& spec) {
    std::string names;
    for (const ControlSpec& c : spec.controls) {
        if (!names.empty()) names += ", ";
        names += c.name;
    }
    return names;
}

}  // namespace

// With no work to do, dst keeps what it held, which from apply_filter is a copy of the source. The
// bands share one RowWork, so its rows function must bear calls for different bands at once and in
// any order.
void RowFilter::run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const {
    const auto work = row_work(area, controls, src.width());
    if (!work) return;
    const ConstPlane from = ConstPlane::of(src);
    const Plane to = Plane::of(dst);
    // Rounded up so that a short last band counts: 40 rows in bands of 16 give 55 / 16 = 3, and
    // the std::min below ends the third at row 40.
    const std::uint32_t bands = (area.h + band_rows_ - 1) / band_rows_;
    parallel_rows(bands, [&](std::uint32_t band) {
        const std::uint32_t y0 = area.y + band * band_rows_;
        work->rows(from, to, y0, std::min(area.y + area.h, y0 + band_rows_));
    });
}

const FilterSpec& table_spec(std::string_view id) {
    for (const FilterSpec& spec : filter_specs()) {
        if (spec.id == id) return spec;
    }
    throw std::logic_error(fmt::format("no filter '{}' in the table", id));
}

double Controls::get(std::string_view name) const {
    for (const auto& [n, v] : values_) {
        if (n == name) return v;
    }
    throw std::logic_error(fmt::format("'{}' is not a control this filter declared", name));
}

const Filter* find_filter(std::string_view id) {
    for (const Filter* f : registry()) {
        if (f->spec().id == id) return f;
    }
    return nullptr;
}

Result<Controls> resolve_controls(const FilterSpec& spec, const ControlValues& params, double scale) {
    // The negated test also catches NaN, which falls back to 1 like zero, negative and infinite
    // scales.
    if (!(std::isfinite(scale) && scale > 0)) scale = 1;
    for (const auto& [key, value] : params) {
        bool declared = false;
        for (const ControlSpec& c : spec.controls) declared = declared || c.name == key;
        if (!declared) return fail(unknown_control(spec.title, key, declared_names(spec)));
    }
    std::vector<std::pair<std::string_view, double>> values;
    values.reserve(spec.controls.size());
    for (const ControlSpec& c : spec.controls) {
        const auto it = params.find(c.name);
        double v = c.default_value;
        // The clamp comes before the scaling, so min and max bound the unscaled value: with a
        // maximum of 100, a request of 150 at scale 2 ends as 200. A value that is not finite
        // leaves the default in place.
        if (it != params.end() && std::isfinite(it->second)) v = std::clamp(it->second, c.min, c.max);
        if (c.scales) v *= scale;
        values.emplace_back(c.name, v);
    }
    return Controls(std::move(values));
}

Result<PreparedFilter> prepare_filter(std::string_view id, std::uint32_t width, std::uint32_t height, const Rect& area,
                                      const ControlValues& params, double scale) {
    const Filter* filter = find_filter(id);
    if (filter == nullptr) return fail(no_such_filter(id));
    Controls controls = QV_TRY(resolve_controls(filter->spec(), params, scale));
    // The sums are 64-bit because x + w can wrap in 32 bits: x = 4294967295 with w = 2 would come
    // out as 1 and pass.
    const bool inside =
        area.w > 0 && area.h > 0 && std::uint64_t{area.x} + area.w <= width && std::uint64_t{area.y} + area.h <= height;
    if (!inside) return fail(area_outside(area, width, height));
    return PreparedFilter{*filter, std::move(controls)};
}

Result<Image> apply_filter(std::string_view id, const Image& image, const Rect& area, const ControlValues& params,
                           double scale) {
    PreparedFilter run = QV_TRY(prepare_filter(id, image.width(), image.height(), area, params, scale));
    // Filters read the untouched source while writing the clone, so no pixel is worked out from a
    // neighbour already changed.
    Image dst = image.clone();
    run.filter.run(image, dst, area, run.controls);
    return dst;
}

}  // namespace quorvane::pixels
