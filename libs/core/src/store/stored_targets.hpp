#pragma once
// The namesake choice (target_choice.hpp) over a store: candidates, bases and
// imports read from the stored rows, with the files whose relations are being
// written now read from their parse instead (their relations are not stored
// yet). One instance serves one write: what it read stays valid while no
// symbol is added or removed. The candidate lists of names come from the
// store's candidate cache where it keeps them (stored_candidates.hpp), and go
// there when read.
#include "quorvane/core/index/module_paths.hpp"
#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/core/index/target_choice.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "store/stored_candidates.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::core::detail {

// The project's files as module lookups see them, kept between calls while
// the store's file paths stay the same.
Result<std::shared_ptr<ProjectFiles>> project_files_of(Store& store);

// Go-to-definition on an import line: the file of the module under the
// cursor (`kind` "module", `name` as written, `line` 1), or the definition
// of the imported name under the cursor in that module's file (or in the
// files it imports, as a package's __init__.py does). None when the place is
// not on an import of a module in the project.
Result<std::optional<DefinitionTarget>> import_definition_at(Store& store, std::string_view path, std::int64_t line,
                                                             std::int64_t column);

// Go-to-definition's answer from the relations on the line that have no
// target: each, nearest column first, gets the namesake choice's target from
// its stored context; the first that has one that is not an import wins.
Result<std::optional<DefinitionTarget>> definition_by_choice(Store& store, std::string_view path, std::int64_t line,
                                                             std::int64_t column);

// What a choice over a reader's snapshot takes from the writer, as the
// writer had them at the snapshot's commit: the project's files as module
// lookups see them and every file row's language (both are kept on the
// writer's connection and brought in step by its writes).
struct SnapshotFacts {
    std::shared_ptr<ProjectFiles> files;
    FileLanguages languages;
};

class StoredTargets final : public TargetIndex {
public:
    explicit StoredTargets(Store& store);
    // Over a reader's snapshot (`store`), with the writer's facts of the same
    // moment; no kept namesake list is read or filled.
    StoredTargets(Store& store, std::shared_ptr<const SnapshotFacts> facts);
    ~StoredTargets() override;
    StoredTargets(const StoredTargets&) = delete;
    StoredTargets& operator=(const StoredTargets&) = delete;

    // Reads every symbol at once when that is cheaper than one lookup per
    // name for `relations` relations (the table costs about a tenth of a
    // lookup per symbol).
    Status preload_when_many(std::uint64_t relations);

    // A file whose relations are written next: its parse and the ids its
    // symbols were stored under. Both stay alive while this object does.
    Status add_fresh(std::int64_t file_id, const ParsedFile& file, std::span<const std::int64_t> symbol_ids);

    // The targets of a fresh file's relations, one per relation (none for a
    // relation without a target, or without a usable source). Where `known`
    // (empty, or one entry per relation) holds a target, that one is taken
    // and no choice is made.
    Result<std::vector<std::optional<std::int64_t>>> targets_of(
        std::int64_t file_id, std::span<const std::optional<std::optional<std::int64_t>>> known = {});
    // The target of one relation of a fresh file (its index in the parse's
    // relations), as targets_of chooses it.
    Result<std::optional<std::int64_t>> target_of_fresh(std::int64_t file_id, std::size_t index);

    // The target of a relation of a file whose symbols are stored (ids of
    // the file's symbols in `symbol_ids`) but whose parse is not at hand: the
    // relation's own receiver, the stored symbols around it and the file's
    // import symbols.
    // A reference with a context made by the caller.
    Result<std::optional<std::int64_t>> target_of(const ReferenceContext& context);

    Result<std::optional<std::int64_t>> target_of_parsed(const ParsedRelation& relation,
                                                         std::span<const std::int64_t> symbol_ids);

    // A stored relation's target, from what the store keeps of its context:
    // its source symbol and the symbols around it, the source file and its
    // import symbols, and the receiver as the text before the name on its
    // line reads (the file as it is on disk now).
    Result<std::optional<std::int64_t>> target_of_stored(std::int64_t source_id, std::string_view target_name,
                                                         std::string_view kind, std::int64_t line, std::int64_t col,
                                                         bool ties_by_line = false);

    // A store failure kept by the TargetIndex calls below, once.
    Status take_failure();

    // TargetIndex. A store failure inside these is kept and returned by the
    // next targets_of / target_of_stored.
    const std::vector<TargetCandidate>& symbols_named(std::string_view name) override;
    std::vector<BaseName> bases_of(std::int64_t class_id) override;
    std::vector<FileImport> imports_of(std::int64_t file_id) override;
    std::string language_of(std::int64_t file_id) override;
    const std::vector<TargetCandidate>* includes_named_in_file(std::string_view name, std::int64_t file_id) override;

private:
    struct Fresh {
        const ParsedFile* file = nullptr;
        std::span<const std::int64_t> symbol_ids;
        std::vector<FileImport> imports;
    };
    struct FileFacts {
        std::string language;
        std::string relative;  // project-relative '/'-form path
    };
    const FileFacts& file_facts(std::int64_t file_id);
    ProjectFiles& project_files();
    Status read_candidates(std::string_view where, std::optional<std::string_view> name,
                           std::unordered_map<std::string, std::vector<TargetCandidate>>& out);
    Result<bool> stored_context(std::int64_t source_id, ReferenceContext& context);
    std::string source_line(std::int64_t file_id, std::int64_t line);
    // The imports a file's own references are chosen with, by its rows.
    const std::vector<FileImport>& own_imports(std::int64_t file_id, std::string_view language);
    void fail(Error error);

    Store& store_;
    const std::optional<std::filesystem::path>& known_root();
    std::optional<std::filesystem::path> root_;
    bool root_checked_ = false;
    std::shared_ptr<ProjectFiles> files_;
    std::unordered_map<std::int64_t, Fresh> fresh_;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<TargetCandidate>>> named_;
    CandidateCache* cache_ = nullptr;                // none when it could not be brought in step
    std::shared_ptr<const SnapshotFacts> snapshot_;  // over a reader's snapshot
    bool preloaded_ = false;
    std::unordered_map<std::int64_t, FileFacts> facts_;
    std::unordered_map<std::int64_t, std::vector<FileImport>> own_imports_;
    // What a C or C++ include in angle brackets resolves to, by language and
    // include (the same from every file: see imports_of).
    std::unordered_map<std::string, std::vector<FileImport>> root_includes_;
    // A file's include symbols by name (read once a file).
    std::unordered_map<std::int64_t, std::unordered_map<std::string, std::vector<TargetCandidate>>> includes_;
    std::optional<Error> failure_;
    std::int64_t lines_file_ = 0;
    std::vector<std::string> lines_;
    TargetChooser chooser_;
};

}  // namespace quorvane::core::detail
