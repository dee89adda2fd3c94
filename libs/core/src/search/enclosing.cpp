// Enclosing symbols of text matches.
#include "quorvane/core/search/enclosing.hpp"

#include "quorvane/core/store/symbols.hpp"

namespace quorvane::core {

// A path is loaded once and its result kept in spans_, also when that result is empty because the
// file row is missing or a store call failed, so such a path is not asked for again by this
// object.
const std::vector<SymbolSpan>& EnclosingSymbols::spans_of(const std::string& path) {
    if (auto found = spans_.find(path); found != spans_.end()) return found->second;
    std::vector<SymbolSpan> spans;
    if (auto file = store_.get_file(path); file && *file) {
        if (auto symbols = symbols_of_file(store_, (*file)->id)) {
            spans.reserve(symbols->size());
            for (auto& row : *symbols) {
                spans.push_back(SymbolSpan{std::move(row.symbol.name), row.symbol.line_start, row.symbol.line_end,
                                           std::move(row.symbol.kind)});
            }
        }
    }
    return spans_.emplace(path, std::move(spans)).first->second;
}

std::optional<SymbolSpan> EnclosingSymbols::at(const std::string& path, std::int64_t line) {
    const SymbolSpan* best = nullptr;
    for (const auto& span : spans_of(path)) {
        // Both end lines count as inside the symbol.
        if (span.line_start > line || span.line_end < line) continue;
        if (best == nullptr || span.line_end - span.line_start < best->line_end - best->line_start) best = &span;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

void annotate_enclosing_symbols(std::span<TextMatch> matches, Store& store) {
    // One lookup serves the whole batch, so several matches in one file share a single load of its
    // symbols.
    EnclosingSymbols lookup(store);
    for (auto& match : matches) {
        if (auto span = lookup.at(match.path, match.line)) {
            match.enclosing_symbol = std::move(span->name);
            match.enclosing_kind = std::move(span->kind);
        }
    }
}

}  // namespace quorvane::core
