#pragma once
// Symbol and relation records of the index: writing a parsed file's symbols
// and relations, the reads that the graphs, quick search, symbol
// intelligence and agent tools use, and go-to-definition.
//
// These are store operations; they take the Store and run on its connection.
// Writes join the caller's transaction when one is open and otherwise run in
// one of their own.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/core/store/store.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::core {

// A row of `symbols`.
struct SymbolRecord {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    std::string name;
    std::string kind;  // a SymbolKind word
    std::optional<std::int64_t> parent_id;
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::optional<std::int64_t> col_start;
    std::optional<std::int64_t> col_end;
    std::optional<std::string> signature;
    std::optional<std::string> visibility;
    std::optional<std::string> doc_comment;
    std::optional<SymbolDisplay> display;  // absent also when the stored text is unreadable

    bool operator==(const SymbolRecord&) const = default;
};

// A row of `relations`.
struct RelationRecord {
    std::int64_t id = 0;
    std::int64_t source_id = 0;
    std::optional<std::int64_t> target_id;
    std::optional<std::int64_t> target_file_id;  // set by import resolution
    std::string target_name;
    std::string kind;  // a RelationKind word
    std::int64_t line = 0;
    std::int64_t col = 0;

    bool operator==(const RelationRecord&) const = default;
};

struct SymbolWithPath {
    SymbolRecord symbol;
    std::string path;  // stored path of the symbol's file
};

struct RelationWithSource {
    RelationRecord relation;
    std::string source_path;  // stored path of the source symbol's file
    std::string source_name;  // the source symbol's name
};

struct RelationWithTargetPath {
    RelationRecord relation;
    std::optional<std::string> target_path;  // stored path of the target symbol's file
};

// An outgoing relation with the symbol it resolved to, when that row exists.
struct RelationWithTarget {
    RelationRecord relation;
    std::optional<std::string> target_path;  // stored path of the target symbol's file
    std::optional<std::string> target_symbol_name;
    std::optional<std::string> target_kind;
    std::optional<std::int64_t> target_line;  // the target symbol's first line
};

// The answer of go-to-definition. JSON: "name", "kind", "file", "line".
struct DefinitionTarget {
    std::string name;
    std::string kind;
    std::string file;  // relative to the project root, '/'-form
    std::int64_t line = 0;

    bool operator==(const DefinitionTarget&) const = default;
    nlohmann::ordered_json to_json() const;
};

inline constexpr std::string_view SYMBOL_COLUMNS =
    "s.id, s.file_id, s.name, s.kind, s.parent_id, s.line_start, s.line_end, s.col_start, s.col_end, "
    "s.signature, s.visibility, s.doc_comment, s.display";
inline constexpr std::string_view RELATION_COLUMNS =
    "r.id, r.source_id, r.target_id, r.target_file_id, r.target_name, r.kind, r.line, r.col";

// ---- writes ----
// Store order for one file: delete_relations_of_file, delete_symbols_of_file,
// insert_symbols, insert_relations (with the ids insert_symbols returned).

// Inserts the symbols and their parent links; returns the new ids in input
// order. Afterwards, relations of other files that have no target and name
// one of the new symbols are linked again: a relation that pointed into this
// file before its symbols were deleted goes to the new symbol of the same
// name, kind and parent; any other gets the target the namesake choice
// (target_choice.hpp) finds from what the store keeps of its context.
Result<std::vector<std::int64_t>> insert_symbols(Store& store, std::int64_t file_id,
                                                 std::span<const ParsedSymbol> symbols,
                                                 std::span<const ParentLink> parents);

// Inserts the relations whose source index is valid; each target is the
// symbol of its name that the namesake choice (target_choice.hpp) picks from
// the relation's receiver and the stored symbols around it.
Status insert_relations(Store& store, std::span<const ParsedRelation> relations,
                        std::span<const std::int64_t> symbol_ids);

// insert_relations with the whole parse of the file at hand, so that the
// choice also knows the file's import bindings (names and aliases).
// `known`, when not empty, holds one entry per relation of the parse: the
// target (which may be none) a relation keeps from the stored row it
// matches, or nothing for a relation whose target is chosen now. The
// relations before index `stored` are stored already and are left alone.
Status insert_file_relations(Store& store, std::int64_t file_id, const ParsedFile& file,
                             std::span<const std::int64_t> symbol_ids,
                             std::span<const std::optional<std::optional<std::int64_t>>> known = {},
                             std::size_t stored = 0);

// Deletes the file's symbols and their relations. Relations of other files
// that pointed at them lose their target first (they are linked again by
// insert_symbols).
Status delete_symbols_of_file(Store& store, std::int64_t file_id);
Status delete_relations_of_file(Store& store, std::int64_t file_id);

// ---- reads ----
Result<std::vector<SymbolWithPath>> list_symbols(Store& store);
// Name fragment (any letter case) and path fragment match anywhere as SQL
// LIKE; the kind matches exactly. A negative limit reads as 0.
Result<std::vector<SymbolWithPath>> search_symbols(Store& store, const std::optional<std::string>& name,
                                                   const std::optional<std::string>& kind,
                                                   const std::optional<std::string>& path, std::int64_t limit);
Result<std::vector<SymbolWithPath>> symbols_named(Store& store, std::string_view name);
Result<std::vector<SymbolWithPath>> symbols_of_file(Store& store, std::int64_t file_id);

Result<std::vector<RelationWithSource>> list_relations(Store& store);
Result<std::vector<RelationWithSource>> callers_of_name(Store& store, std::string_view name);
Result<std::vector<RelationWithSource>> references_to_name(Store& store, std::string_view name);
Result<std::vector<RelationWithSource>> references_to_symbol(Store& store, std::int64_t symbol_id);
Result<std::vector<RelationWithSource>> relations_of_file(Store& store, std::int64_t file_id);
Result<std::vector<RelationWithTargetPath>> relations_from_symbol(Store& store, std::int64_t symbol_id);
// One symbol with its file's path; none when no row has the id.
Result<std::optional<SymbolWithPath>> symbol_with_path(Store& store, std::int64_t symbol_id);
// A slice of one symbol's relations, for answers that come in pages: the
// rows from `offset` (at most `limit`) in stored order (row id), which the
// index on the source or the target gives without reading the rows before
// the slice. Each slice comes sorted as the whole list would be: outgoing
// rows in line order with their target symbol, incoming rows in the order
// path, then line (as references_to_symbol).
Result<std::vector<RelationWithTarget>> relations_from_symbol_slice(Store& store, std::int64_t symbol_id,
                                                                    std::int64_t offset, std::int64_t limit);
Result<std::vector<RelationWithSource>> references_to_symbol_slice(Store& store, std::int64_t symbol_id,
                                                                   std::int64_t offset, std::int64_t limit);
// How many relations start at, or point at, the symbol (a count of index
// entries; no row is read).
Result<std::int64_t> count_relations_from(Store& store, std::int64_t symbol_id);
Result<std::int64_t> count_references_to(Store& store, std::int64_t symbol_id);

// Go-to-definition: the target of the relation on `line` of the file nearest
// to `column`. The file is the one stored under exactly `path`, or any whose
// stored path ends in "/" + `path` (byte-exact). Relations stored without a
// target fall back to a symbol of that name that is not an import.
// NotFound when the index records no project root.
Result<std::optional<DefinitionTarget>> definition_at(Store& store, std::string_view path, std::int64_t line,
                                                      std::int64_t column);

}  // namespace quorvane::core
