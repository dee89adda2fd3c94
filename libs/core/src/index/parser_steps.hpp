#pragma once
// Private steps of parse_source.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/core/index/parser.hpp"

namespace quorvane::core {

using Tree = std::unique_ptr<TSTree, void (*)(TSTree*)>;

Result<Tree> parse_tree(std::string_view content, const LanguageEntry& entry);
// parse_tree until the thread's processor clock reaches `deadline_ns`
// (CLOCK_THREAD_CPUTIME_ID): none when it does first.
Result<std::optional<Tree>> parse_tree_until(std::string_view content, const LanguageEntry& entry,
                                             std::optional<std::int64_t> deadline_ns);
Result<std::vector<ParsedSymbol>> extract_symbols(TSNode root, std::string_view source, const LanguageEntry& entry);
// `imports` are the file's import bindings, which the patterns kept only
// for names used through an imported module need.
std::vector<ParsedRelation> extract_relations(TSNode root, std::string_view source, const LanguageEntry& entry,
                                              std::span<const ImportBinding> imports = {});

// extract_symbols and extract_relations in one walk of the tree, with the
// language's combined query when it has one.
struct SymbolsAndRelations {
    std::vector<ParsedSymbol> symbols;
    std::vector<ParsedRelation> relations;
};
Result<SymbolsAndRelations> extract_symbols_and_relations(TSNode root, std::string_view source,
                                                          const LanguageEntry& entry,
                                                          std::span<const ImportBinding> imports = {});

}  // namespace quorvane::core
