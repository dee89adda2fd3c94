#pragma once
// The innermost indexed symbol around each line that a text search found, so
// that a grep result can say in which definition it lies. The caller holds
// the store lock while this runs.
#include <quorvane/core/store/store.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::core {

struct SymbolSpan {
    std::string name;
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::string kind;

    bool operator==(const SymbolSpan&) const = default;
};

// One text match: the file's stored path and the matched line (from 1); the
// enclosing fields are filled by annotate_enclosing_symbols.
struct TextMatch {
    std::string path;
    std::int64_t line = 0;
    std::optional<std::string> enclosing_symbol;
    std::optional<std::string> enclosing_kind;

    bool operator==(const TextMatch&) const = default;
};

// Reads each file's symbols from the index at most once.
class EnclosingSymbols {
public:
    explicit EnclosingSymbols(Store& store) : store_(store) {}

    // The narrowest span holding the line (the earliest of equally narrow
    // ones); nothing for a line outside every symbol or a file that is not
    // indexed (or cannot be read).
    std::optional<SymbolSpan> at(const std::string& path, std::int64_t line);

private:
    const std::vector<SymbolSpan>& spans_of(const std::string& path);

    Store& store_;
    std::unordered_map<std::string, std::vector<SymbolSpan>> spans_;
};

// Sets each match's enclosing symbol and kind where one is found; leaves the
// others as they are. Never fails.
void annotate_enclosing_symbols(std::span<TextMatch> matches, Store& store);

}  // namespace quorvane::core
