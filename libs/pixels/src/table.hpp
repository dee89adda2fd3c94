#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "planes.hpp"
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

// How a filter whose result rows each depend only on the source rows within
// `reach` of them makes any run of its rows.
struct RowWork {
    std::uint32_t reach = 0;
    // The work writes only some of the area's pixels: the others must
    // already hold the source's (as a copy of the source does).
    bool over_copy = false;
    // Writes the area's part of picture rows [y0, y1) (inside the area's
    // rows) of dst from src; any runs, in any order, give the same bytes.
    std::function<void(ConstPlane src, Plane dst, std::uint32_t y0, std::uint32_t y1)> rows;
};

// A filter whose whole work is a RowWork. In memory its bands of
// `band_rows` go to the pool; the raw-file path goes down a picture in
// bands with it, giving back each band's pages once no band reads them.
class RowFilter : public TableFilter {
public:
    RowFilter(std::string_view id, std::uint32_t band_rows) : TableFilter(id), band_rows_(band_rows) {}
    // Nothing when the controls leave the area as it is.
    virtual std::optional<RowWork> row_work(const Rect& area, const Controls& controls, std::uint32_t width) const = 0;
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const final;

private:
    std::uint32_t band_rows_;
};

}  // namespace quorvane::pixels
