#pragma once
// Source parsing: one file on disk becomes a ParsedFile (symbols with their
// parents, relations and syntax diagnostics) through its language's queries.
// Every function here is safe to call from many threads at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/core/index/source_root.hpp"
#include "quorvane/languages/registry.hpp"

namespace quorvane::core {

using languages::LanguageEntry;
using languages::LanguageRegistry;

// Files larger than this are recorded without a language and never read whole.
inline constexpr std::uint64_t kMaxSourceFileBytes = 2'097'152;

// Reads, hashes and parses one file below `root` (opened there without
// following a link: source_root.hpp). A file without a language (unknown
// extension, too large, not UTF-8, refused by every detector) gives a
// ParsedFile with only its path and mtime.
Result<ParsedFile> parse_file(const SourceRoot& root, const std::filesystem::path& path,
                              const LanguageRegistry& registry);

// The text after the last dot of the file name ("" for ".bashrc" or "Makefile").
std::string file_extension(const std::filesystem::path& path);

// A file's modification time in whole seconds since 1970; 0 when unknown or earlier.
std::int64_t file_mtime_seconds(const std::filesystem::path& path);

struct SourceFile {
    std::string content;
    const LanguageEntry* entry = nullptr;
};

// The file's text and language, or nothing when the file is skipped (larger
// than kMaxSourceFileBytes, not UTF-8, refused by every detector).
Result<std::optional<SourceFile>> read_source_file(const SourceRoot& root, const std::filesystem::path& path,
                                                   std::string_view extension, const LanguageRegistry& registry);

struct ParsedSource {
    std::vector<ParsedSymbol> symbols;
    std::vector<ParentLink> parents;
    std::vector<ParsedRelation> relations;
    std::vector<ParsedDiagnostic> diagnostics;
    std::vector<ImportBinding> imports;  // in memory only
    // Long initializer tables whose contents the parse left out (its budget
    // ran out); a diagnostic says so.
    std::size_t tables_left_out = 0;
};

// How long one parse may take, in the parsing thread's processor time (so a
// busy machine does not make a file cross it). Past `full`, the file is read
// again without the contents of its long initializer tables (a number table
// the grammar reads through its error recovery can take seconds, and the
// index build's in-order stages wait for the file); past `lighter` too, it
// is parsed whole without a limit. None: no limit.
struct ParseBudget {
    std::optional<std::int64_t> full_ns;
    std::optional<std::int64_t> lighter_ns;
    // The budget of a file of `bytes`: well above what any file of that size
    // takes when the grammar reads it without error recovery.
    static ParseBudget for_size(std::size_t bytes);
};

// Parses a file's text with the budget of its size.
Result<ParsedSource> parse_source(std::string_view content, const LanguageEntry& entry);
Result<ParsedSource> parse_source(std::string_view content, const LanguageEntry& entry, const ParseBudget& budget);

// What a parse reads around a reference that the stored rows do not hold:
// receivers (`x.`, `self.`, `A::`, `this->`) in Python, JavaScript,
// TypeScript and C++; import bindings in those and C. A C or C++ file's
// bindings are its include rows, so the rows of a language that reads no
// receivers hold all the context its references are chosen by.
bool parse_reads_receivers(std::string_view language);
bool parse_binds_imports(std::string_view language);
// Where imports bind a module's name under another (`from m import a as b`,
// `import {a as b} from "m"`: Python, JavaScript, TypeScript), a reference's
// name may differ from its target's; elsewhere a linked reference names its
// target. may_alias_languages_sql lists those languages as SQL text literals.
// A relation keeps the value its file's language gave it while its row is
// kept in place: a path's language changes only between languages alike in
// this (a header read as C or C++, a .ts file as TypeScript or as none).
bool names_may_alias(std::string_view language);
const std::string& may_alias_languages_sql();

// Steps of parse_source, exposed for the index build and for tests.
std::string default_signature(TSNode node, std::string_view source);
std::string rule_set_signature(TSNode definition, std::string_view source);
std::optional<std::string> collect_doc_comment(TSNode definition, std::string_view source);
void assign_relation_sources(const std::vector<ParsedSymbol>& symbols, std::vector<ParsedRelation>& relations);

// Parent assignment by the entry's strategy, then the structural repair
// (HTML) and the rule that imports have no parent. A symbol never becomes an
// ancestor of itself: on identical ranges only the earlier symbol may parent
// the later one, and a name link that would close a loop is not made.
std::vector<ParentLink> assign_parents(const std::vector<ParsedSymbol>& symbols, const LanguageEntry& entry);
std::vector<ParentLink> assign_parents_by_range(const std::vector<ParsedSymbol>& symbols);
std::vector<ParentLink> assign_parents_by_name(const std::vector<ParsedSymbol>& symbols);

// Language-specific passes.
std::vector<ParsedRelation> css_animation_relations(const std::vector<ParsedSymbol>& symbols);
void fold_head_elements(std::vector<ParsedSymbol>& symbols, std::vector<ParentLink>& parents,
                        std::vector<ParsedRelation>& relations, const std::vector<languages::FoldRule>& rules);
void collect_syntax_errors(TSNode root, const LanguageEntry& entry, std::string_view source,
                           std::vector<ParsedDiagnostic>& diagnostics);
bool inside_raw_text_element(TSNode node, std::string_view source);
// Whether an ERROR node whose trimmed text is `text` goes unreported in `language`
// (Rust "_" and "&raw", TypeScript dynamic imports and entities, CSS keyframe
// selectors, HTML bare ampersands).
bool syntax_error_exempt(std::string_view language, std::string_view text);
// Byte ranges [begin, end) of the template tags in an HTML file ("{{ … }}",
// "{% … %}", "{# … #}", as Jinja, Django and their kin write them), in order.
// A tag left open at the end of the file is no tag.
std::vector<std::pair<std::uint32_t, std::uint32_t>> template_tag_spans(std::string_view source);

}  // namespace quorvane::core
