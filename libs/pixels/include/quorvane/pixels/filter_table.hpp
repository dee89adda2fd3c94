#pragma once
// The filter table: every filter's spec and controls, the resolution of the
// control values a caller sends, and `apply_filter`, the one entry point that
// runs a named filter over an area of a picture.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/pixels/image.hpp"

namespace quorvane::pixels {

struct ControlSpec {
    std::string_view name;
    std::string_view label;
    std::string_view unit;  // shown after the value; a leading blank is part of it
    std::string_view help;
    double min = 0;
    double max = 0;
    double step = 0;
    double default_value = 0;
    bool scales = false;       // a length in pixels: multiplied by the picture scale
    bool logarithmic = false;  // carried for the page's slider; nothing here reads it
};

struct FilterSpec {
    std::string_view id;
    std::string_view title;
    std::string_view group;
    std::string_view help;
    std::span<const ControlSpec> controls;
    std::uint32_t reach = 0;  // how far outside the area the filter reads at its controls' maxima
};

// The eight filters in table order.
std::span<const FilterSpec> filter_specs();

// The control values a caller sends, by name.
using ControlValues = std::map<std::string, double, std::less<>>;

// The resolved values of one run: one pair per declared control, in declared order.
class Controls {
public:
    explicit Controls(std::vector<std::pair<std::string_view, double>> values) : values_(std::move(values)) {}

    // The value of a declared control. Asking for any other name is a fault of
    // the filter's code and throws std::logic_error.
    double get(std::string_view name) const;

    const std::vector<std::pair<std::string_view, double>>& values() const { return values_; }

private:
    std::vector<std::pair<std::string_view, double>> values_;
};

class Filter {
public:
    virtual ~Filter() = default;
    virtual const FilterSpec& spec() const = 0;
    // Writes the pixels of `area` in `dst` and nothing else. `dst` enters as an
    // exact copy of `src`; the area is inside the picture and not empty.
    virtual void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const = 0;
};

// The filter whose id equals `id` exactly, or null.
const Filter* find_filter(std::string_view id);

// Clamps each sent value into its control's range (non-finite or missing ones
// take the default), then scales the lengths in pixels. A scale that is not a
// finite number above 0 counts as 1.
Result<Controls> resolve_controls(const FilterSpec& spec, const ControlValues& params, double scale);

// Runs the filter `id` over `area` of a copy of `image` and gives the copy.
Result<Image> apply_filter(std::string_view id, const Image& image, const Rect& area, const ControlValues& params,
                           double scale);

}  // namespace quorvane::pixels
