#pragma once
// Two records of an FTS5 index, as its %_data table keeps them, for bringing
// the segments of several indexes of the same table definition into one:
//
// - the structure record (rowid 10): a 32-bit big-endian configuration
//   cookie, then SQLite varints: the number of levels, the number of
//   segments, the write counter, and for each level the number of segments
//   in an ongoing merge, the number of segments, and for each segment (oldest
//   first) its id, first and last leaf page;
// - the averages record (rowid 1): varints, the number of rows and then the
//   number of tokens of each column over every row.
//
// A segment's pages are the %_data rows `segment_rowid(id, page)` (and its
// doclist-index pages above them in the same id range); its %_idx rows carry
// the id in their `segid` column. The pages themselves name no segment, so a
// segment moves to another id by adding `(new - old) << kSegmentIdShift` to
// the rowid of each of its pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core::detail::fts5 {

inline constexpr std::int64_t kAveragesRowid = 1;
inline constexpr std::int64_t kStructureRowid = 10;
inline constexpr int kSegmentIdShift = 37;  // 31 page bits, 5 height bits, 1 doclist-index bit
inline constexpr std::int64_t kLargestSegmentId = 65535;
inline constexpr std::size_t kMaxLevels = 64;
// The format version of the table in %_config ("version") these records follow.
inline constexpr int kFormatVersion = 4;

constexpr std::int64_t segment_rowid(std::int64_t segment, std::int64_t page) {
    return (segment << kSegmentIdShift) + page;
}
constexpr std::int64_t segment_of_rowid(std::int64_t rowid) { return rowid >> kSegmentIdShift; }

struct Segment {
    std::uint64_t id = 0;
    std::uint64_t first_page = 0;
    std::uint64_t last_page = 0;
    bool operator==(const Segment&) const = default;
};

struct Level {
    std::uint64_t merging = 0;  // segments of an ongoing incremental merge
    std::vector<Segment> segments;
    bool operator==(const Level&) const = default;
};

struct Structure {
    std::uint32_t cookie = 0;
    std::uint64_t write_counter = 0;
    std::vector<Level> levels;
    bool operator==(const Structure&) const = default;
};

// Nothing when the bytes are not a structure record of this form (a newer
// layout, or a damaged one).
std::optional<Structure> decode_structure(std::string_view bytes);
std::string encode_structure(const Structure& structure);

// Row count, then the token count of each column.
std::optional<std::vector<std::uint64_t>> decode_averages(std::string_view bytes);
std::string encode_averages(const std::vector<std::uint64_t>& values);

}  // namespace quorvane::core::detail::fts5
