#pragma once
// The process-wide table of supported languages: extensions, grammar, query
// sets, outline sections and the switches that parsing obeys.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tree_sitter/api.h>

#include "quorvane/languages/query.hpp"
#include "quorvane/languages/symbol_kind.hpp"

namespace quorvane::languages {

enum class ParentStrategy : std::uint8_t {
    ByRange = 0,
    ByName = 1,
    ByRangeWithFileNamespace = 2,
};

struct DefinitionQuery {
    std::string_view text;
    SymbolKind kind;
};

struct ReferenceQuery {
    std::string_view text;
    RelationKind kind;
    // Kept only where the object before the name is a module the file
    // imports (`import flask` ... `flask.Flask`): the pattern also matches
    // every other attribute, which names nothing the index can choose.
    bool through_module_only = false;
};

struct OutlineSection {
    std::string_view key;
    std::string_view title;
    std::vector<SymbolKind> kinds;
};

// Where a folded child element's row value comes from.
struct FoldText {};
struct FoldAttribute {
    std::string_view attribute;
};
struct FoldKeyedAttribute {
    std::vector<std::string_view> keys;
    std::string_view value;
};
struct FoldLabelledAttribute {
    std::string_view label;
    std::string_view attribute;
};
using FoldSource = std::variant<FoldText, FoldAttribute, FoldKeyedAttribute, FoldLabelledAttribute>;

struct FoldRule {
    FoldSource source;
    std::string_view parent_tag;
    std::string_view tag;
};

struct CompiledQueries {
    Result<CompiledQuery> definitions;
    std::optional<CompiledQuery> references;
};

// The definition texts followed by the reference texts, compiled as one
// query, so that one walk of a tree finds both: a pattern whose text index
// is below `definitions` comes from that definition text, any other from
// reference text (index - definitions).
struct CombinedQuery {
    CompiledQuery query;
    std::size_t definitions = 0;
};

using ContentDetector = bool (*)(std::string_view extension, std::string_view content);
using NameRule = std::optional<std::string> (*)(TSNode name_node, TSNode definition_node, std::string_view source);

struct LanguageEntry {
    std::string name;
    std::uint32_t version = 0;
    std::vector<std::string> extensions;
    const TSLanguage* grammar = nullptr;
    std::vector<DefinitionQuery> definitions;
    std::vector<ReferenceQuery> references;
    std::vector<OutlineSection> sections;
    std::optional<std::vector<std::string_view>> structural_names;
    std::vector<SymbolKind> rule_set_signature_kinds;
    std::vector<FoldRule> fold_rules;
    ContentDetector content_detector = nullptr;
    NameRule name_rule = nullptr;
    bool report_syntax_errors = false;
    ParentStrategy parent_strategy = ParentStrategy::ByRange;

    // The compiled query sets; compiled on the first call, shared by every copy
    // of the entry and every thread afterwards.
    const CompiledQueries& queries() const;
    // Both sets in one query; absent when the texts do not all compile
    // together, and then the separate sets of queries() apply. Compiled on
    // the first call, shared like queries().
    const std::optional<CombinedQuery>& combined_query() const;

    LanguageEntry();

private:
    struct QueriesCell;
    std::shared_ptr<QueriesCell> queries_cell_;
};

// Compiles an entry's query sets with the fallbacks for texts that fail.
CompiledQueries compile_queries(const LanguageEntry& entry);

class LanguageRegistry {
public:
    void register_entry(LanguageEntry entry);

    const std::vector<LanguageEntry>& entries() const { return entries_; }
    const LanguageEntry* by_name(std::string_view name) const;
    std::vector<const LanguageEntry*> for_extension(std::string_view extension) const;
    const LanguageEntry* detect(std::string_view extension, std::string_view content) const;
    bool is_current(std::string_view extension, std::string_view language, std::uint32_t version) const;

private:
    const std::vector<std::size_t>* list_for(std::string_view extension) const;

    std::vector<LanguageEntry> entries_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_extension_;
};

// The one registry of the process, built on first use.
const LanguageRegistry& language_registry();
LanguageRegistry build_language_registry();

// The entries, in registration order of the registry.
LanguageEntry rust_language_entry();
LanguageEntry typescript_language_entry();
LanguageEntry tsx_language_entry();
LanguageEntry python_language_entry();
LanguageEntry go_language_entry();
LanguageEntry javascript_language_entry();
LanguageEntry html_language_entry();
LanguageEntry css_language_entry();
LanguageEntry c_language_entry();
LanguageEntry cpp_language_entry();
LanguageEntry csharp_language_entry();

// False for files whose text starts (after byte-order marks and white space)
// with "<?xml", "<!DOCTYPE" or "<TS ": XML catalogues that carry a .ts name.
bool typescript_content_check(std::string_view extension, std::string_view content);

}  // namespace quorvane::languages
