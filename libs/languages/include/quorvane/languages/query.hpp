#pragma once
// A set of query texts compiled into one tree-sitter query, with each pattern
// mapped back to the text it came from and the text predicates (#eq?, #not-eq?,
// #match?) that the tree-sitter runtime leaves to its caller.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "quorvane/base/error.hpp"

namespace quorvane::languages {

// Why a query set does not compile: a Kind::Parse error whose sentence says
// where (LanguagesReason::QueryCompile).
enum class LanguagesReason : std::uint16_t { QueryCompile = 1 };
constexpr std::uint16_t error_area(LanguagesReason) { return 3; }

class CompiledQuery {
public:
    // The index, in the compiled list of texts, of the text that `pattern` came from.
    std::size_t text_index(std::uint32_t pattern) const { return pattern_texts_.at(pattern); }
    std::uint32_t pattern_count() const;
    std::optional<std::uint32_t> capture_index(std::string_view name) const;
    const TSQuery* raw() const { return query_.get(); }

    // Runs the query over `root` with a fresh cursor and calls `on_match` for
    // every match whose text predicates hold, in the cursor's order.
    void for_each_match(TSNode root, std::string_view source,
                        const std::function<void(const TSQueryMatch&)>& on_match) const;

    // Compiles the texts joined by line feeds; `text_ids` gives the index that
    // each text's patterns map to (defaults to the position in `texts`).
    static Result<CompiledQuery> compile(const TSLanguage* grammar, const std::vector<std::string_view>& texts,
                                         const std::vector<std::size_t>& text_ids = {});

    struct Predicate;

private:
    CompiledQuery() = default;
    bool predicates_hold(const TSQueryMatch& match, std::string_view source) const;

    std::shared_ptr<TSQuery> query_;
    std::vector<std::size_t> pattern_texts_;
    std::vector<std::vector<std::shared_ptr<const Predicate>>> predicates_;  // per pattern
};

}  // namespace quorvane::languages
