#pragma once
#include <string_view>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels {

// The table entry of a filter id the table holds (a filter's own spec).
const FilterSpec& table_spec(std::string_view id);

// A filter found by its id with its controls resolved, for an area found
// inside the picture: apply_filter's checks, in its order, before any copy.
struct PreparedFilter {
    const Filter& filter;
    Controls controls;
};
Result<PreparedFilter> prepare_filter(std::string_view id, std::uint32_t width, std::uint32_t height, const Rect& area,
                                      const ControlValues& params, double scale);

// A filter whose spec is its table entry.
class TableFilter : public Filter {
public:
    explicit TableFilter(std::string_view id) : spec_(table_spec(id)) {}
    const FilterSpec& spec() const final { return spec_; }

private:
    const FilterSpec& spec_;
};

}  // namespace quorvane::pixels
