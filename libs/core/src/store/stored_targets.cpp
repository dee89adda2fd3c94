// The namesake choice over a store.
#include "store/stored_targets.hpp"

#include "quorvane/core/path.hpp"
#include "quorvane/languages/display.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <unordered_set>

#include "quorvane/core/index/parser.hpp"
#include <mutex>

namespace quorvane::core::detail {

namespace {

// Bounds the parent chain that stored_context climbs, the source symbol included, so that rows
// whose parent_id links form a loop still end the walk.
constexpr std::size_t kMaxEnclosing = 64;

// The project's files, read once per set of stored paths: a write that adds
// no file reuses the list of the one before (Store::import_paths tells when
// the paths change).
struct CachedFiles {
    std::string database;
    // Held weakly and compared by address: the entry answers only while the store hands out this
    // same ImportPaths object. Once that object is gone, the pointer locks to null and the next
    // remember sweeps the entry out.
    std::weak_ptr<const ImportPaths> paths;
    std::shared_ptr<ProjectFiles> files;
    // The list read once that `files` adds files to, when it does.
    std::weak_ptr<const ImportPaths> base_paths;
    // A further change against the same base puts a new layer on this list instead of stacking it
    // on the previous layer.
    std::shared_ptr<ProjectFiles> base_files;
};

// The files read once with a few added and removed since
// (ImportPaths::with_changes), as module lookups see them.
class LayeredProjectFiles final : public ProjectFiles {
public:
    // `removed` has to arrive sorted, since gone() searches it by halves and nothing here sorts
    // it.
    LayeredProjectFiles(std::shared_ptr<ProjectFiles> base, std::vector<std::pair<std::string, std::int64_t>> added,
                        std::vector<std::int64_t> removed)
        : base_(std::move(base)), added_(std::move(added)), removed_(std::move(removed)) {}

    // The added files are asked first, so a path that was removed and came back under a new id is
    // found. If id 3 is gone and the same path was added as 9, the answer is 9; without the
    // addition it is none.
    std::optional<std::int64_t> file_at(std::string_view relative) override {
        if (auto found = added_.file_at(relative)) return found;
        auto found = base_->file_at(relative);
        if (found && gone(*found)) return std::nullopt;
        return found;
    }
    // Hits of the base, less the removed ids, plus the added files' hits. Only a merge needs
    // sorting again, as erasing keeps the order the base gave.
    std::vector<std::pair<std::string, std::int64_t>> files_ending_with(std::string_view tail) override {
        auto found = base_->files_ending_with(tail);
        if (!removed_.empty()) std::erase_if(found, [&](const auto& entry) { return gone(entry.second); });
        auto more = added_.files_ending_with(tail);
        if (more.empty()) return found;
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        // Pairs compare by path and then by id, so added files take their place among the base's
        // paths instead of trailing behind them.
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    bool gone(std::int64_t id) const { return std::binary_search(removed_.begin(), removed_.end(), id); }

    std::shared_ptr<ProjectFiles> base_;
    ListedProjectFiles added_;
    std::vector<std::int64_t> removed_;  // ids of the base's files that are gone, sorted
};

// Held while the cache is scanned or changed, not while the files table is read. Two threads may
// therefore read the same list at once; the later one to finish replaces the other's entry.
std::mutex cache_mutex;
std::vector<CachedFiles> cache;  // a few databases at most

Result<std::shared_ptr<ProjectFiles>> cached_project_files(Store& store, const std::filesystem::path& root);

}  // namespace

// An error in reading the project root goes back to the caller here, whereas
// StoredTargets::project_files goes on with an empty list when it has no root.
Result<std::shared_ptr<ProjectFiles>> project_files_of(Store& store) {
    return cached_project_files(store, QV_TRY(store.project_root()));
}

namespace {

// Tries three sources, cheapest first: the kept list for the same paths, a layer over a kept base
// list, which needs no query, and a full read of the files table. The last two leave their result
// in the cache.
Result<std::shared_ptr<ProjectFiles>> cached_project_files(Store& store, const std::filesystem::path& root) {
    const auto paths = QV_TRY(store.import_paths());
    const std::string database = store.connection().path();
    std::shared_ptr<ProjectFiles> base_files;
    {
        std::lock_guard lock(cache_mutex);
        for (const CachedFiles& entry : cache) {
            // A database without a path cannot be told from another such one, so its list is
            // neither looked up here nor kept by remember.
            if (database.empty() || entry.database != database) continue;
            const auto kept = entry.paths.lock();
            if (kept == paths) return entry.files;
            // Files came or went since: the list read for the base takes them.
            if (paths->base() && kept == paths->base()) base_files = entry.files;
            // Say base B was read as list F. The first change gives an entry with a layer over F
            // that also holds B and F; the second change no longer matches that entry's paths but
            // matches its B, and so gets F again. The test of paths->base() comes first because an
            // entry without a base locks to null, which would equal a missing base.
            if (paths->base() && entry.base_paths.lock() == paths->base()) base_files = entry.base_files;
        }
    }
    const auto remember = [&](std::shared_ptr<ProjectFiles> files, std::weak_ptr<const ImportPaths> base_paths,
                              std::shared_ptr<ProjectFiles> base) {
        if (database.empty()) return;
        std::lock_guard lock(cache_mutex);
        // Dropping the database's older entry keeps one entry per database, so the scan above
        // meets at most one match.
        std::erase_if(cache,
                      [&](const CachedFiles& entry) { return entry.database == database || entry.paths.expired(); });
        // When eight entries are left after the sweep, the one stored longest ago makes room, so
        // the cache does not grow past eight.
        if (cache.size() >= 8) cache.erase(cache.begin());
        cache.push_back(CachedFiles{database, paths, std::move(files), std::move(base_paths), std::move(base)});
    };
    if (base_files) {
        std::vector<std::pair<std::string, std::int64_t>> added;
        for (const auto& [path, id] : paths->added()) {
            // A path with no form relative to the root is left out, just as in the full read
            // below, so both ways list the same kind of files.
            if (auto relative = relative_to_root(path, root)) added.emplace_back(std::move(*relative), id);
        }
        auto layered = std::make_shared<LayeredProjectFiles>(base_files, std::move(added), paths->removed());
        remember(layered, paths->base(), base_files);
        return std::shared_ptr<ProjectFiles>(std::move(layered));
    }
    // The files of the base and those added to it apart, so that the next
    // file added finds the base's list.
    std::unordered_set<std::int64_t> added_ids;
    for (const auto& entry : paths->added()) added_ids.insert(entry.second);
    std::vector<std::pair<std::string, std::int64_t>> files, added;
    auto stmt = QV_DB(store.connection().prepare("SELECT path, id FROM files"));
    while (QV_DB(stmt.step())) {
        if (auto relative = relative_to_root(stmt.column<std::string>(0), root)) {
            // With rows 1, 2 and 7, of which 7 was added since the base, the base list gets 1 and
            // 2 and the layer gets 7. Putting 7 in the base list would make that list wrong for
            // later changes counted from the same base.
            const std::int64_t id = stmt.column<std::int64_t>(1);
            (added_ids.contains(id) ? added : files).emplace_back(std::move(*relative), id);
        }
    }
    auto listed = std::make_shared<ListedProjectFiles>(std::move(files));
    if (paths->base()) {
        auto layered = std::make_shared<LayeredProjectFiles>(listed, std::move(added), paths->removed());
        remember(layered, paths->base(), listed);
        return std::shared_ptr<ProjectFiles>(std::move(layered));
    }
    remember(listed, {}, nullptr);
    return std::shared_ptr<ProjectFiles>(std::move(listed));
}

// How a reference on a stored line reaches its name, read from the text
// before it: `self.` / `this.` / `this->`, `super().`, `x.`, `f().`.
RelationReceiver receiver_from_line(std::string_view line, std::size_t col, std::string_view language) {
    RelationReceiver receiver;
    // `col` counts the bytes before the name. A column past the end, as when the line on disk is
    // now shorter, gives the default receiver; a column equal to the length is still valid.
    if (col > line.size()) return receiver;
    std::string_view before = line.substr(0, col);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    // The separator is cut off so that only the qualifier is left: for `p->run` with col 3, `p->`
    // becomes `p`. The three separators are treated alike from here on.
    if (before.ends_with("->")) {
        before.remove_suffix(2);
    } else if (before.ends_with("::")) {
        before.remove_suffix(2);
    } else if (before.ends_with('.')) {
        before.remove_suffix(1);
    } else {
        // No separator stands before the name, so the reference is bare and keeps the default
        // receiver.
        return receiver;
    }
    // Something qualifies the name, so Other is the answer unless a form below is recognised. In
    // `items[0].run` the text ends in `]`, no name can be read, and Other stays.
    receiver.kind = ReceiverKind::Other;
    if (before.ends_with(')')) {
        // f(...). : the call's name, before its balanced parentheses.
        int depth = 0;
        // Walks left until the parentheses balance. In `f(g(x)).run` the depth goes 1, 2, then 1
        // at the inner opening and 0 at the outer one, so `open` stops right after `f`.
        std::size_t open = before.size();
        while (open > 0) {
            const char ch = before[--open];
            if (ch == ')') ++depth;
            if (ch == '(' && --depth == 0) break;
        }
        // The call began on an earlier line, so its name is not in this text and the kind stays
        // Other.
        if (depth != 0) return receiver;
        std::size_t start = open;
        // The cast matters for bytes above 127: isalnum is undefined for negative values, which a
        // plain char may hold.
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(before[start - 1])) || before[start - 1] == '_')) {
            --start;
        }
        const std::string_view callee = before.substr(start, open - start);
        if (callee == "super") {
            // `super().run` gives Super and `f().run` gives CallResult with the name `f`.
            // `a.f().run` stays Other, since `f` alone would lose what it is called on, and so
            // does `(x).run`, where no callee is found.
            receiver.kind = ReceiverKind::Super;
        } else if (!callee.empty() && (start == 0 || before[start - 1] != '.')) {
            receiver.kind = ReceiverKind::CallResult;
            receiver.name = std::string(callee);
        }
        return receiver;
    }
    std::size_t start = before.size();
    while (start > 0) {
        const char ch = before[start - 1];
        // Dots belong to the name here, so `a.b.run` yields `a.b` as a whole and not just `b`.
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '$') {
            --start;
        } else {
            break;
        }
    }
    const std::string_view name = before.substr(start);
    if (name.empty()) return receiver;
    const bool python = language == "python";
    // The language decides which word means the object itself: `self` and `cls` in Python, `this`
    // elsewhere. A variable called `self` in another language falls through to Name.
    if ((python && (name == "self" || name == "cls")) || (!python && name == "this")) {
        receiver.kind = ReceiverKind::Self;
    } else if (name.starts_with("self.") || name.starts_with("this.")) {
        // In `self.items.run` the receiver is a member of the object and not the object, so it
        // must not count as Self. No name is recorded for it.
        receiver.kind = ReceiverKind::Other;
    } else {
        receiver.kind = ReceiverKind::Name;
        receiver.name = std::string(name);
    }
    return receiver;
}

}  // namespace

// The chooser gets this object as its index, and its questions are answered by the TargetIndex
// methods below. If the store's cache cannot be synced, cache_ stays null and lists are read by
// query and kept in this object only.
StoredTargets::StoredTargets(Store& store) : store_(store), chooser_(*this) {
    CandidateCache& cache = store.candidate_cache();
    if (cache.sync(store)) cache_ = &cache;
}

// Members are initialised in the order they are declared, files_ before snapshot_, so facts->files
// is copied before `facts` is moved away; swapping the two declarations would read a null pointer.
// `facts` must not be null. cache_ stays null, which keeps the writer's lists out of this choice.
StoredTargets::StoredTargets(Store& store, std::shared_ptr<const SnapshotFacts> facts)
    : store_(store), files_(facts->files), snapshot_(std::move(facts)), chooser_(*this) {}

StoredTargets::~StoredTargets() = default;

// The TargetIndex methods have no way to return an error, so they note it here and answer with
// something empty. The first failure is kept and later ones are dropped.
void StoredTargets::fail(Error error) {
    if (!failure_) failure_ = std::move(error);
}

// Has to follow each use of the chooser: a choice made after a failed read rests on incomplete
// lists and must not be handed out. Taking the failure clears it, so the next choice starts
// without it.
Status StoredTargets::take_failure() {
    if (!failure_) return {};
    Error error = std::move(*failure_);
    failure_.reset();
    return std::unexpected(std::move(error));
}

ProjectFiles& StoredTargets::project_files() {
    if (!files_) {
        auto made = [&]() -> Result<std::shared_ptr<ProjectFiles>> {
            const auto root = known_root();
            if (!root) return std::shared_ptr<ProjectFiles>();
            return cached_project_files(store_, *root);
        }();
        // Success with a null pointer means that no root is known. Lookups then run against an
        // empty list, and this does not count as a failure.
        if (made && !*made) {
            made = std::shared_ptr<ProjectFiles>(
                std::make_shared<ListedProjectFiles>(std::vector<std::pair<std::string, std::int64_t>>{}));
        }
        if (made) {
            files_ = std::move(*made);
        } else {
            fail(made.error());
            // The failure is noted, yet an empty list is still set, because the method must return
            // a reference. Later calls reuse that list and do not try the read again.
            files_ = std::make_shared<ListedProjectFiles>(std::vector<std::pair<std::string, std::int64_t>>{});
        }
    }
    return *files_;
}

const std::optional<std::filesystem::path>& StoredTargets::known_root() {
    if (!root_checked_) {
        // Set before the root is read, so a store without a readable root is asked once only. Such
        // an error is not passed to fail().
        root_checked_ = true;
        if (auto root = store_.project_root()) root_ = std::move(*root);
    }
    return root_;
}

// Facts are read once per file and then kept, empty ones for an unknown id included. The reference
// stays good while more files are added, since an unordered_map does not move its elements when it
// grows.
const StoredTargets::FileFacts& StoredTargets::file_facts(std::int64_t file_id) {
    if (const auto it = facts_.find(file_id); it != facts_.end()) return it->second;
    FileFacts facts;
    auto read = [&]() -> Status {
        auto stmt = QV_DB(store_.connection().prepare("SELECT path, COALESCE(language, '') FROM files WHERE id = ?1"));
        QV_DB(stmt.bind(1, file_id));
        if (QV_DB(stmt.step())) {
            facts.language = stmt.column<std::string>(1);
            // Without a recorded root no module can be found: no relative path.
            if (const auto root = known_root()) {
                // A file outside the root gets an empty relative path, the same as with no root at
                // all; source_line reads no text for it.
                facts.relative = relative_to_root(stmt.column<std::string>(0), *root).value_or(std::string());
            }
        }
        return {};
    }();
    if (!read) fail(read.error());
    return facts_.emplace(file_id, std::move(facts)).first->second;
}

// Keeps a pointer and a span, not copies. The file's row should be stored already, because its
// relative path is read from there to resolve the imports.
Status StoredTargets::add_fresh(std::int64_t file_id, const ParsedFile& file,
                                std::span<const std::int64_t> symbol_ids) {
    Fresh fresh;
    fresh.file = &file;
    fresh.symbol_ids = symbol_ids;
    const FileFacts& facts = file_facts(file_id);
    if (!file.imports.empty()) {
        // Resolved once here and then shared by the choices for all relations of this file.
        fresh.imports = resolve_file_imports_of(file.language, file.imports, facts.relative, project_files());
    }
    fresh_[file_id] = std::move(fresh);
    return take_failure();
}

Result<std::vector<std::optional<std::int64_t>>> StoredTargets::targets_of(
    std::int64_t file_id, std::span<const std::optional<std::optional<std::int64_t>>> known) {
    const auto it = fresh_.find(file_id);
    if (it == fresh_.end()) return quorvane::fail(other_error("the file's relations were not announced"));
    const Fresh& fresh = it->second;
    const ParsedFile& file = *fresh.file;
    if (!known.empty() && known.size() != file.relations.size()) {
        return quorvane::fail(
            other_error(fmt::format("{} kept targets given for {} relations", known.size(), file.relations.size())));
    }
    std::vector<std::optional<std::int64_t>> targets;
    targets.reserve(file.relations.size());
    for (std::size_t i = 0; i < file.relations.size(); ++i) {
        const ParsedRelation& relation = file.relations[i];
        // A relation without a usable source still takes a slot, so that targets[i] keeps
        // belonging to relations[i]. This test comes before `known`, so a kept target for such a
        // relation is ignored.
        if (!relation.source_symbol || *relation.source_symbol >= fresh.symbol_ids.size()) {
            targets.emplace_back();
            continue;
        }
        // The outer optional says whether an answer is known, the inner one what it is. A known
        // answer of "no target" is therefore taken over as well, and only an empty outer value
        // leads to a choice.
        if (!known.empty() && known[i]) {
            targets.push_back(*known[i]);
            continue;
        }
        const ReferenceContext context = parsed_reference_context(relation, file.language, file_id, file.symbols,
                                                                  file.parents, fresh.symbol_ids, fresh.imports);
        targets.push_back(chooser_.choose(context));
    }
    // Checked once after the loop: a failure during any one choice discards the whole list.
    QV_TRY(take_failure());
    return targets;
}

Result<std::optional<std::int64_t>> StoredTargets::target_of_fresh(std::int64_t file_id, std::size_t index) {
    const auto it = fresh_.find(file_id);
    if (it == fresh_.end()) return quorvane::fail(other_error("the file's relations were not announced"));
    const Fresh& fresh = it->second;
    const ParsedFile& file = *fresh.file;
    // An index past the end means no target, while a file that was not announced is an error.
    if (index >= file.relations.size()) return std::optional<std::int64_t>();
    const ParsedRelation& relation = file.relations[index];
    if (!relation.source_symbol || *relation.source_symbol >= fresh.symbol_ids.size())
        return std::optional<std::int64_t>();
    const ReferenceContext context = parsed_reference_context(relation, file.language, file_id, file.symbols,
                                                              file.parents, fresh.symbol_ids, fresh.imports);
    const auto chosen = chooser_.choose(context);
    QV_TRY(take_failure());
    return chosen;
}

// Fills context.enclosing from the source outwards and takes file_id from the source's row. For
// method 12 in top-level class 5 the list is 12, 5. False means that the source has no row, and
// then file_id is not set either.
Result<bool> StoredTargets::stored_context(std::int64_t source_id, ReferenceContext& context) {
    std::optional<std::int64_t> at = source_id;
    auto stmt = QV_DB(store_.connection().prepare("SELECT kind, name, parent_id, file_id FROM symbols WHERE id = ?1"));
    while (at && context.enclosing.size() < kMaxEnclosing) {
        // The same statement serves each step of the chain, so it has to be reset before the next
        // id is bound.
        stmt.reset();
        QV_DB(stmt.bind(1, *at));
        // A parent id without a row ends the chain; the symbols found so far are still used.
        if (!QV_DB(stmt.step())) break;
        const auto symbol_kind = languages::symbol_kind_from_word(stmt.column<std::string>(0));
        if (context.enclosing.empty()) context.file_id = stmt.column<std::int64_t>(3);
        context.enclosing.push_back(
            EnclosingSymbol{*at, symbol_kind.value_or(SymbolKind::Function), stmt.column<std::string>(1)});
        at = stmt.column<std::optional<std::int64_t>>(2);
    }
    return !context.enclosing.empty();
}

Result<std::optional<std::int64_t>> StoredTargets::target_of(const ReferenceContext& context) {
    const auto chosen = chooser_.choose(context);
    QV_TRY(take_failure());
    return chosen;
}

Result<std::optional<std::int64_t>> StoredTargets::target_of_parsed(const ParsedRelation& relation,
                                                                    std::span<const std::int64_t> symbol_ids) {
    if (!relation.source_symbol || *relation.source_symbol >= symbol_ids.size()) return std::optional<std::int64_t>();
    ReferenceContext context;
    context.target_name = relation.target_name;
    context.line = relation.line;
    context.kind = relation.kind;
    context.receiver = relation.receiver;
    // Comes before the language and the imports are looked up, because both need the file_id that
    // it fills in.
    if (!QV_TRY(stored_context(symbol_ids[*relation.source_symbol], context))) return std::optional<std::int64_t>();
    const std::string language = file_facts(context.file_id).language;
    context.language = language;
    context.imports = own_imports(context.file_id, language);
    const auto chosen = chooser_.choose(context);
    QV_TRY(take_failure());
    return chosen;
}

Result<std::optional<std::int64_t>> StoredTargets::target_of_stored(std::int64_t source_id,
                                                                    std::string_view target_name, std::string_view kind,
                                                                    std::int64_t line, std::int64_t col,
                                                                    bool ties_by_line) {
    ReferenceContext context;
    context.ties_by_line = ties_by_line;
    context.target_name = target_name;
    // A negative line becomes 0; converted as it is, it would turn into a huge unsigned number.
    context.line = static_cast<std::uint32_t>(std::max<std::int64_t>(line, 0));
    // An unknown kind word is treated as a call and does not fail the lookup.
    context.kind = languages::relation_kind_from_word(kind).value_or(RelationKind::Calls);
    if (!QV_TRY(stored_context(source_id, context))) return std::optional<std::int64_t>();
    const std::string language = file_facts(context.file_id).language;
    context.language = language;
    // Where the parse reads no receivers, every reference it gives is bare.
    if (parse_reads_receivers(language)) {
        // The receiver is not taken from a row but read from the line's text. If the file cannot
        // be read, source_line gives an empty string and the reference counts as bare.
        context.receiver = receiver_from_line(source_line(context.file_id, line),
                                              static_cast<std::size_t>(std::max<std::int64_t>(col, 0)), language);
    }
    context.imports = own_imports(context.file_id, language);
    const auto chosen = chooser_.choose(context);
    QV_TRY(take_failure());
    return chosen;
}

// Reads candidates into `out` (by name, each name's rows by id).
Status StoredTargets::read_candidates(std::string_view where, std::optional<std::string_view> name,
                                      std::unordered_map<std::string, std::vector<TargetCandidate>>& out) {
    return read_candidate_lists(store_, where, name, out, snapshot_ ? &snapshot_->languages : nullptr);
}

Status StoredTargets::preload_when_many(std::uint64_t relations) {
    if (relations == 0 || preloaded_) return {};
    const std::int64_t symbols = QV_TRY(symbol_id_bound(store_));
    // With 100 relations the table is read whole up to an id bound of 800; at 900 each name is
    // looked up on its own. The bound is on ids, so it can exceed the number of symbols when there
    // are gaps.
    if (static_cast<std::uint64_t>(symbols) > relations * 8) return {};
    std::unordered_map<std::string, std::vector<TargetCandidate>> all;
    QV_TRY(read_candidates("ORDER BY s.name, s.id", std::nullopt, all));
    // Lists handed out by symbols_named may be freed here, so preloading belongs before the first
    // choice.
    named_.clear();
    for (auto& [name, list] : all) {
        named_.emplace(name, std::make_shared<const std::vector<TargetCandidate>>(std::move(list)));
    }
    // Set only after the whole read succeeded, because from now on symbols_named takes a missing
    // name as proof that no symbol has it.
    preloaded_ = true;
    return {};
}

// Looks in this object's lists first, then in the store's cache, and queries last. Whatever is
// found is kept in named_, so each name costs at most one successful query per instance.
const std::vector<TargetCandidate>& StoredTargets::symbols_named(std::string_view name) {
    std::string key(name);
    if (const auto it = named_.find(key); it != named_.end()) return *it->second;
    static const std::vector<TargetCandidate> none;
    if (preloaded_) return none;
    if (cache_) {
        // named_ takes a share in the list, so the returned reference stays good even if the cache
        // lets go of it.
        if (auto kept = cache_->find(key)) return *named_.emplace(std::move(key), std::move(kept)).first->second;
    }
    std::unordered_map<std::string, std::vector<TargetCandidate>> read;
    if (auto done = read_candidates("WHERE s.name = ?1 ORDER BY s.id", name, read); !done) {
        // Nothing is kept for the name, so a later call tries the read again.
        fail(done.error());
        return none;
    }
    // `read[key]` makes an empty list when no row matched. That empty list is kept too, and an
    // absent name is not queried twice.
    auto list = std::make_shared<std::vector<TargetCandidate>>(std::move(read[key]));
    if (cache_) cache_->put(key, list);
    return *named_.emplace(std::move(key), std::move(list)).first->second;
}

const std::vector<TargetCandidate>* StoredTargets::includes_named_in_file(std::string_view name, std::int64_t file_id) {
    // A list kept already answers as well.
    const std::string key(name);
    // Null means that this method gives no answer: the full list is at hand already, or the read
    // below failed. A file that merely lacks such an include gets a pointer to an empty list.
    if (named_.contains(key) || (cache_ && cache_->find(key))) return nullptr;
    auto it = includes_.find(file_id);
    if (it == includes_.end()) {
        // read_candidates takes its one bound value as text, which is why the file id is passed as
        // a string and cast back in the condition.
        std::unordered_map<std::string, std::vector<TargetCandidate>> read;
        // One statement for every file: the id is bound, not written in.
        if (auto done =
                read_candidates("WHERE s.file_id = CAST(?1 AS INTEGER) AND s.kind = 'import' ORDER BY s.name, s.id",
                                std::to_string(file_id), read);
            !done) {
            fail(done.error());
            return nullptr;
        }
        // Keeps all import symbols of the file by name, so asking for another name in the same
        // file needs no further query.
        it = includes_.emplace(file_id, std::move(read)).first;
    }
    const auto found = it->second.find(key);
    static const std::vector<TargetCandidate> none;
    return found == it->second.end() ? &none : &found->second;
}

std::vector<BaseName> StoredTargets::bases_of(std::int64_t class_id) {
    std::vector<BaseName> bases;
    // A class of a fresh file: its relations are in the parse only.
    for (const auto& [file_id, fresh] : fresh_) {
        (void)file_id;
        const auto& ids = fresh.symbol_ids;
        // symbol_ids and file.symbols run in parallel, so the position of the id is also the index
        // of the class in the parse.
        const auto it = std::find(ids.begin(), ids.end(), class_id);
        if (it == ids.end()) continue;
        const std::size_t index = static_cast<std::size_t>(it - ids.begin());
        const ParsedFile& file = *fresh.file;
        if (index >= file.symbols.size()) return bases;
        const ParsedSymbol& cls = file.symbols[index];
        for (const ParsedRelation& relation : file.relations) {
            if (relation.source_symbol != index || relation.kind != RelationKind::TypeRef) continue;
            // Types named in the body of the class can have the class as their source as well;
            // only those on its header count as bases.
            if (!on_class_header(relation.line, cls.line_start, cls.signature)) continue;
            bases.push_back(BaseName{relation.target_name, {}});
        }
        // The class belongs to this file, so the search ends here even without bases; going on
        // would ask stored relations that are not written yet.
        return bases;
    }
    auto read = [&]() -> Status {
        auto symbol =
            QV_DB(store_.connection().prepare("SELECT line_start, COALESCE(signature, '') FROM symbols WHERE id = ?1"));
        QV_DB(symbol.bind(1, class_id));
        if (!QV_DB(symbol.step())) return {};
        const std::int64_t line_start = symbol.column<std::int64_t>(0);
        const std::string signature = symbol.column<std::string>(1);
        // Ordered by position, so the bases come out in the order they are written on the header.
        auto stmt = QV_DB(store_.connection().prepare(
            "SELECT target_name, line FROM relations WHERE source_id = ?1 AND kind = 'type_ref' ORDER BY line, col, id"));
        QV_DB(stmt.bind(1, class_id));
        while (QV_DB(stmt.step())) {
            if (on_class_header(stmt.column<std::int64_t>(1), line_start, signature)) {
                bases.push_back(BaseName{stmt.column<std::string>(0), {}});
            }
        }
        return {};
    }();
    if (!read) fail(read.error());
    return bases;
}

// Serves a file whose references are being chosen, with one read per file. The language check
// applies here only; imports_of itself resolves whatever import rows a file has.
const std::vector<FileImport>& StoredTargets::own_imports(std::int64_t file_id, std::string_view language) {
    if (const auto it = own_imports_.find(file_id); it != own_imports_.end()) return it->second;
    // A language whose parse binds no imports chooses without any.
    std::vector<FileImport> imports = parse_binds_imports(language) ? imports_of(file_id) : std::vector<FileImport>();
    return own_imports_.emplace(file_id, std::move(imports)).first->second;
}

std::vector<FileImport> StoredTargets::imports_of(std::int64_t file_id) {
    std::vector<ImportBinding> modules;
    auto read = [&]() -> Status {
        auto stmt = QV_DB(store_.connection().prepare(
            "SELECT name, line_start FROM symbols WHERE file_id = ?1 AND kind = 'import' ORDER BY line_start, id"));
        QV_DB(stmt.bind(1, file_id));
        while (QV_DB(stmt.step())) {
            modules.push_back(ImportBinding{import_symbol_module(stmt.column<std::string>(0)), "", "",
                                            static_cast<std::uint32_t>(stmt.column<std::int64_t>(1))});
        }
        return {};
    }();
    if (!read) {
        fail(read.error());
        return {};
    }
    // Leaves before the project's files are needed, so a file without imports does not cause that
    // list to be read.
    if (modules.empty()) return {};
    const FileFacts& facts = file_facts(file_id);
    if (facts.language != "c" && facts.language != "cpp") {
        return resolve_file_imports_of(facts.language, modules, facts.relative, project_files());
    }
    // A C or C++ include in angle brackets is looked for from the project's
    // root alone, so every file that includes `<stdint.h>` finds the same
    // file: each such include is resolved once for this choice's files (a
    // group's callers are thousands of files that share a handful of them).
    std::vector<FileImport> resolved;
    resolved.reserve(modules.size());
    for (const ImportBinding& binding : modules) {
        const std::span<const ImportBinding> one(&binding, 1);
        const bool from_root =
            binding.module.size() >= 2 && binding.module.front() == '<' && binding.module.back() == '>';
        if (!from_root) {
            // A quoted include can depend on the directory of the including file, so its result is
            // not shared between files.
            std::ranges::move(resolve_file_imports_of(facts.language, one, facts.relative, project_files()),
                              std::back_inserter(resolved));
            continue;
        }
        // The language is part of the key, so the same include in a C and in a C++ file is
        // resolved separately.
        auto [found, fresh] = root_includes_.try_emplace(facts.language + '\n' + binding.module);
        if (fresh) found->second = resolve_file_imports_of(facts.language, one, facts.relative, project_files());
        // Copied on purpose: the kept entry is shared by many files, while the line set below
        // belongs to this file's own include.
        for (FileImport import : found->second) {
            import.line = binding.line;
            resolved.push_back(std::move(import));
        }
    }
    return resolved;
}

std::string StoredTargets::source_line(std::int64_t file_id, std::int64_t line) {
    if (line < 1) return {};
    if (lines_file_ != file_id) {
        // Lines of one file are kept at a time, so callers do best to go through relations file by
        // file. The id is set before the read, so a file that cannot be read is not opened again
        // for each of its lines.
        lines_file_ = file_id;
        lines_.clear();
        const FileFacts& facts = file_facts(file_id);
        if (known_root() && !facts.relative.empty()) {
            // root_ holds a value here because known_root() in the condition above has filled it.
            // A root that does not open or a text that cannot be read leaves no lines.
            const auto root = SourceRoot::open(*root_);
            const auto content = root ? root->read_text(facts.relative, kMaxSourceFileBytes) : std::nullopt;
            std::istringstream in(content.value_or(std::string()));
            for (std::string text; std::getline(in, text);) {
                // getline cuts at the line feed only, so the carriage return of a Windows line
                // ending is taken off here.
                if (!text.empty() && text.back() == '\r') text.pop_back();
                lines_.push_back(std::move(text));
            }
        }
    }
    const auto index = static_cast<std::size_t>(line - 1);
    return index < lines_.size() ? lines_[index] : std::string();
}

std::string StoredTargets::language_of(std::int64_t file_id) { return file_facts(file_id).language; }

}  // namespace quorvane::core::detail
