#pragma once
#include <string_view>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels {

// The table entry of a filter id the table holds (a filter's own spec).
const FilterSpec& table_spec(std::string_view id);

// A filter whose spec is its table entry.
class TableFilter : public Filter {
public:
    explicit TableFilter(std::string_view id) : spec_(table_spec(id)) {}
    const FilterSpec& spec() const final { return spec_; }

private:
    const FilterSpec& spec_;
};

}  // namespace quorvane::pixels
