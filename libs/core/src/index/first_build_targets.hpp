#pragma once
// The namesake choice in a first build. The build writes each relation with
// a target while the files still come (see written_target_of); this table
// keeps what the choice needs of every stored file (compactly: names
// interned, one small record per symbol and relation) and, once all files
// are in, gives the relations whose chosen target differs from the one
// written.
#include "quorvane/core/index/module_paths.hpp"
#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/core/index/target_choice.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane::core::detail {

// A relation whose target the choice sets: `target` none means no target.
struct ChosenTarget {
    std::int64_t relation_id = 0;
    std::optional<std::int64_t> target;
};

// Texts by id (0 the empty text), each kept once: their bytes in blocks
// that never move, their ids in a table open-addressed by hash. A first
// build interns every name and receiver of the project (375,000 on the
// 20,000-file C tree).
class InternedTexts {
public:
    InternedTexts();
    std::uint32_t intern(std::string_view text);
    std::optional<std::uint32_t> find(std::string_view text) const;
    std::string_view operator[](std::uint32_t id) const { return views_[id]; }
    std::size_t size() const { return views_.size(); }

private:
    std::size_t slot_of(std::string_view text) const;
    void grow();
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_left_ = 0;
    char* block_at_ = nullptr;
    std::deque<std::string_view> views_;
    std::vector<std::uint32_t> slots_;  // id + 1; 0: free
};

class FirstBuildTargets final : public TargetIndex {
public:
    explicit FirstBuildTargets(std::filesystem::path root);
    ~FirstBuildTargets() override;

    // One stored file, in walk order: its id, its parse, the id of its first
    // symbol (the others follow one by one).
    void add_file(std::int64_t file_id, const ParsedFile& file, std::int64_t first_symbol_id);
    // The target a relation of the file added last is written with, given
    // the first symbol of its name so far (`first`, 0 when none is known yet:
    // the row waits for it). A reference mostly means a definition of its
    // own file, else the first definition of the name, so the choice changes
    // few rows afterwards: the file's first definition of the name (else its
    // first declaration of it), else the first definition of an earlier file,
    // else `first`.
    std::int64_t written_target_of(std::uint32_t name, std::int64_t first) const;
    // One stored relation of the file added last, with the id of its source
    // and the text id of its target name.
    void add_relation(std::int64_t relation_id, std::int64_t source_id, const ParsedRelation& relation,
                      std::uint32_t target_name);

    // The id of a text (names, receivers), the same for the same text while
    // the build goes on; 0 for the empty text. Not for use beside changes().
    std::uint32_t intern(std::string_view text);
    // The text of an id intern() gave, while the tables last.
    std::string_view text(std::uint32_t id) const { return texts_[id]; }

    // After the last file: the relations whose chosen target is not the one
    // they were written with, in relation id order. The files' choices
    // are made side by side on the pool; the answer is the same in any order.
    std::vector<ChosenTarget> changes();

    // The same as changes(), kept small (the C tree has 600,000 of them):
    // per file in walk order, each file's in relation id order, a relation
    // as its place among the relations (its id less first_relation_id())
    // and no target as 0.
    struct Change {
        std::uint32_t relation = 0;
        std::uint32_t target = 0;
    };
    // Once: the relations go as the choice starts.
    std::vector<std::vector<Change>> changes_by_file();
    std::int64_t first_relation_id() const { return first_relation_id_; }

    // TargetIndex
    const std::vector<TargetCandidate>& symbols_named(std::string_view name) override;
    std::vector<BaseName> bases_of(std::int64_t class_id) override;
    std::vector<FileImport> imports_of(std::int64_t file_id) override;
    std::string language_of(std::int64_t file_id) override;

private:
    struct Symbol;
    struct Relation;
    struct Binding;
    struct File;
    bool may_change(const File& file, const Relation& relation) const;
    // The target a relation of the file was written with (written_target_of).
    std::optional<std::int64_t> written_target(const File& file, std::uint32_t name) const;
    const File* file_by_id(std::int64_t file_id) const;
    const Symbol* symbol_by_id(std::int64_t id) const;
    ProjectFiles& project_files();
    void index_names();
    std::span<const std::uint32_t> named_ids(std::uint32_t name) const;
    std::vector<TargetCandidate> make_candidates(std::uint32_t name) const;
    // The file's relations the choice asks about: relations_[first, last),
    // once the table holds only those, at the places `places` gives.
    void file_changes(File& file, std::size_t first, std::size_t last, const std::vector<std::uint32_t>& places,
                      TargetChooser& chooser, std::vector<Change>& changed);

    std::filesystem::path root_;
    InternedTexts texts_;
    std::vector<File> files_;
    std::deque<Symbol> symbols_;  // by id: ids are consecutive within the build
    // The relation of id first_relation_id_ + i at i; once the choice starts,
    // the ones it asks about, in that order.
    std::deque<Relation> relations_;
    std::int64_t first_relation_id_ = 0;
    // The receiver and stated class names of the relations that have any,
    // by Relation::receiver_slot - 1 (most references have none).
    std::deque<std::pair<std::uint32_t, std::uint32_t>> receivers_;
    bool overflow_ = false;
    std::vector<ImportBinding> bindings_of(const File& file) const;
    // After the last file: the symbol ids of each name (text id), in id order.
    std::vector<std::uint32_t> named_;
    std::vector<std::uint32_t> name_starts_;  // per text id, where its ids begin in named_
    // Filled as the choice asks, from any thread of the pool: per text id,
    // the candidates of that name once made (owned here).
    std::vector<std::atomic<const std::vector<TargetCandidate>*>> candidates_;
    void free_candidates();
    std::mutex imports_mutex_;  // the files' resolved_modules
    std::unordered_map<std::int64_t, std::vector<BaseName>> bases_;
    std::unique_ptr<ProjectFiles> project_files_;
    // The symbols of the file added last by name, definitions first.
    struct OwnName {
        std::uint32_t name = 0;
        bool prototype = false;
        std::uint32_t id = 0;
        auto operator<=>(const OwnName&) const = default;
    };
    std::vector<OwnName> last_file_names_;
    // Per text id: the first symbol of that name that is not a declaration.
    std::vector<std::uint32_t> first_definition_;
};

}  // namespace quorvane::core::detail
