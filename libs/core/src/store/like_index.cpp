/*
 * Loads one text column into a single lower-cased block and answers substring LIKE queries from it
 * in memory. Loading appends each text with a closing NUL and records its start and row id at the
 * same position in two parallel arrays. A query is lowered the same way, and its longest
 * wildcard-free run is searched for across the whole block; the offset found leads back to the
 * text holding it. The full pattern is matched only when the query has wildcards. Input that could
 * match differently in SQLite clears the exact flag while loading, or gives no result when it is
 * in the query.
 */
#include "store/like_index.hpp"

#include "quorvane/base/text.hpp"
#include "store/store_sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace quorvane::core::detail {

namespace {

std::size_t char_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The text must not be empty, since its first byte is read; the minimum keeps a character cut
// short at the end from removing more than is left.
void skip_char(std::string_view& text) { text.remove_prefix(std::min(char_length(text[0]), text.size())); }

// SQLite's LIKE reads U+FFFE and U+FFFF as U+FFFD; texts holding them are
// left to it. Without them, equal characters are equal bytes.
bool has_replaced_char(std::string_view text) {
    return text.find("\xEF\xBF\xBE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos;
}

bool plain_text(std::string_view text) {
    return base::is_valid_utf8(text) && text.find('\0') == std::string_view::npos && !has_replaced_char(text);
}

// The longest run of the query without wildcards: every match holds it.
std::string_view longest_literal(std::string_view query) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= query.size(); ++i) {
        if (i == query.size() || query[i] == '%' || query[i] == '_') {
            // Strictly longer, so the earliest of equal runs stays: `a%bcd_ef` gives `bcd`. The
            // pass at i == size closes the last run.
            if (i - start > best.size()) best = query.substr(start, i - start);
            start = i + 1;
        }
    }
    return best;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool like_lowered(std::string_view pattern, std::string_view text) {
    while (!pattern.empty()) {
        const char c = pattern[0];
        if (c == '%') {
            // A run of wildcards: each '_' takes one character here.
            while (!pattern.empty() && (pattern[0] == '%' || pattern[0] == '_')) {
                if (pattern[0] == '_') {
                    if (text.empty()) return false;
                    skip_char(text);
                }
                pattern.remove_prefix(1);
            }
            if (pattern.empty()) return true;
            // The rest of the pattern now starts with a literal, so it is tried at each character
            // start in turn, down to the empty text.
            for (;;) {
                if (like_lowered(pattern, text)) return true;
                if (text.empty()) return false;
                skip_char(text);
            }
        }
        if (text.empty()) return false;
        if (c == '_') {
            skip_char(text);
        } else {
            if (c != text[0]) return false;
            text.remove_prefix(1);
        }
        pattern.remove_prefix(1);
    }
    return text.empty();
}

Result<LikeIndex> LikeIndex::load(Store& store, const char* sql) {
    LikeIndex index;
    auto stmt = QV_DB(store.connection().prepare(sql));
    while (QV_DB(stmt.step())) {
        if (sqlite3_column_type(stmt.raw(), 1) != SQLITE_TEXT) {
            // A skipped row adds neither a start nor an id, which keeps the two arrays in step.
            index.exact_ = false;
            continue;
        }
        const std::string_view text = stmt.column_text_view(1);
        if (!plain_text(text)) index.exact_ = false;
        index.starts_.push_back(static_cast<std::uint32_t>(index.lowered_.size()));
        index.ids_.push_back(stmt.column_int64(0));
        index.lowered_ += ascii_lower(text);
        index.lowered_ += '\0';
    }
    // Starts are held in 32 bits and would wrap beyond this size.
    if (index.lowered_.size() > UINT32_MAX) index.exact_ = false;
    index.lowered_.shrink_to_fit();
    return index;
}

std::string_view LikeIndex::text(std::size_t i) const {
    // The minus one drops the closing NUL: for `ab` and `c` the starts are 0 and 3 and the block
    // has 5 bytes, so the ends are 2 and 4.
    const std::size_t end = (i + 1 < starts_.size() ? starts_[i + 1] : lowered_.size()) - 1;
    return std::string_view(lowered_).substr(starts_[i], end - starts_[i]);
}

std::optional<std::vector<std::int64_t>> LikeIndex::matching(std::string_view query, std::size_t skip,
                                                             std::size_t limit) const {
    // SQLite refuses longer patterns; that refusal is the SQL's to give.
    constexpr std::size_t kLongestPattern = 50000;
    // The 2 counts the `%` added on each side below.
    if (!plain_text(query) || query.size() + 2 > kLongestPattern) return std::nullopt;
    const std::string lowered = ascii_lower(query);
    const bool wildcards = lowered.find_first_of("%_") != std::string::npos;
    const std::string pattern = "%" + lowered + "%";
    const std::string_view literal = longest_literal(lowered);

    std::vector<std::int64_t> hits;
    auto take = [&](std::size_t i) {
        // Without wildcards the literal is the whole query, so finding it is already a match. Only
        // matches use up `skip`.
        if (wildcards && !like_lowered(pattern, text(i))) return;
        if (skip > 0) {
            --skip;
            return;
        }
        hits.push_back(ids_[i]);
    };
    // An empty query or one of wildcards alone leaves nothing to search for, so each text is tried
    // in order.
    if (literal.empty()) {
        for (std::size_t i = 0; i < ids_.size() && hits.size() < limit; ++i) take(i);
        return hits;
    }
    // Every match holds the literal: find it, then the text it lies in. The
    // searcher is built once for all the finds of this query.
    const std::boyer_moore_horspool_searcher searcher(literal.begin(), literal.end());
    const char* begin = lowered_.data();
    const char* end = begin + lowered_.size();
    const char* at = begin;
    while (hits.size() < limit && at < end) {
        const char* found = std::search(at, end, searcher);
        if (found == end) break;
        const auto offset = static_cast<std::uint32_t>(found - begin);
        // The last start not after the offset: with starts 0, 4, 8 and offset 5, upper_bound gives
        // index 2, hence text 1. The literal holds no NUL, so a find never spans two texts.
        const auto i =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
        take(i);
        // Going on at the next text keeps one holding the literal twice from being taken twice.
        at = i + 1 < starts_.size() ? begin + starts_[i + 1] : end;
    }
    return hits;
}

}  // namespace quorvane::core::detail
