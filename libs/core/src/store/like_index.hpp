#pragma once
// One text column of an index (symbol names, file paths) in one block of
// memory, for reads that match it with `LIKE '%' || fragment || '%'` many
// times between two writes, without a scan of the table per query.
//
// The match is SQL LIKE as SQLite runs it: ASCII letters in either case, '%'
// any run of characters, '_' any one character, every other character
// itself. The texts keep the order of the SQL that read them, so the first
// hits are the ones that SQL with the same ORDER BY and LIMIT gives.
#include "quorvane/core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core::detail {

class LikeIndex {
public:
    // Reads the rows of `sql` (row id, text), in its order; the index says
    // when it cannot stand for the SQL (a text that is not valid UTF-8 text),
    // and the caller then uses the SQL.
    static Result<LikeIndex> load(Store& store, const char* sql);

    bool exact() const { return exact_; }
    std::size_t size() const { return ids_.size(); }

    // The row ids of the first texts that match `query` (up to `limit`
    // after `skip` matches), in order. None when the query itself needs the
    // SQL (not valid UTF-8, a NUL, longer than SQLite takes).
    std::optional<std::vector<std::int64_t>> matching(std::string_view query, std::size_t skip,
                                                      std::size_t limit) const;

private:
    std::string_view text(std::size_t i) const;

    std::string lowered_;                // every text, ASCII lower-cased, each ended by a NUL
    std::vector<std::uint32_t> starts_;  // where each text begins in lowered_
    std::vector<std::int64_t> ids_;
    bool exact_ = true;
};

// SQL LIKE of an ASCII-lower-cased pattern and text (valid UTF-8).
bool like_lowered(std::string_view pattern, std::string_view text);

// ASCII letters to lower case; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace quorvane::core::detail
