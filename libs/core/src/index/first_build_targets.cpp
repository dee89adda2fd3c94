// The namesake choice in a first build, over tables kept in memory.
#include "index/first_build_targets.hpp"

#include "quorvane/base/allocator.hpp"

#include "quorvane/core/path.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstring>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace quorvane::core::detail {

namespace {

constexpr std::uint32_t kNoText = 0;  // text id 0 is the empty text
constexpr std::size_t kMaxEnclosing = 64;
constexpr std::int64_t kMaxId = std::int64_t{1} << 32;
// Relations with receiver names, at most (the slot shares 32 bits with the
// two kinds).
constexpr std::size_t kMaxReceiverSlots = (std::size_t{1} << 26) - 1;

}  // namespace

// Symbol and relation ids of one build fit 32 bits (checked where they are
// added), so that the records stay small: the build keeps one of each.
struct FirstBuildTargets::Symbol {
    std::uint32_t file_id = 0;
    std::uint32_t parent_id = 0;  // 0: none
    std::uint32_t line_start = 0;
    std::uint32_t name = kNoText;
    std::uint32_t owner_class = kNoText;
    std::uint32_t return_class = kNoText;
    SymbolKind kind = SymbolKind::Function;
    std::optional<SymbolKind> parent_kind;
    bool prototype = false;
    bool overload_stub = false;
    bool present = false;
};

// One per stored relation (2.4 million on a 20,000-file C tree), so 16
// bytes: its id is its place in the table, its receiver's names are in a
// table of their own, and the two kinds share a word with their slot there.
struct FirstBuildTargets::Relation {
    std::uint32_t source_id = 0;
    std::uint32_t target_name = kNoText;
    std::uint32_t line = 0;
    std::uint32_t packed = 0;  // receiver slot << 6 | receiver kind << 3 | relation kind

    static std::uint32_t pack(std::size_t receiver_slot, ReceiverKind receiver, RelationKind kind) {
        return static_cast<std::uint32_t>(receiver_slot << 6) | (static_cast<std::uint32_t>(receiver) << 3) |
               static_cast<std::uint32_t>(kind);
    }
    std::size_t receiver_slot() const { return packed >> 6; }  // 0: no names
    ReceiverKind receiver() const { return static_cast<ReceiverKind>((packed >> 3) & 7u); }
    RelationKind kind() const { return static_cast<RelationKind>(packed & 7u); }
};

// An import binding by the text ids of its names.
struct FirstBuildTargets::Binding {
    std::uint32_t module = kNoText;
    std::uint32_t name = kNoText;
    std::uint32_t local = kNoText;
    std::uint32_t line = 0;
};

struct FirstBuildTargets::File {
    std::int64_t id = 0;
    std::string relative;
    std::string language;
    std::vector<Binding> bindings;              // the parse's, for its own relations
    std::vector<std::uint32_t> import_modules;  // its import symbols', for other files' lookups
    std::size_t first_relation = 0;             // index into relations_
    std::uint32_t first_symbol = 0;             // its symbols' ids: first_symbol + 0 .. symbol_count - 1
    std::uint32_t symbol_count = 0;
    std::optional<std::vector<FileImport>> resolved_bindings;
    std::optional<std::vector<FileImport>> resolved_modules;
};

namespace {

constexpr std::size_t kTextBlock = std::size_t{1} << 20;

}  // namespace

InternedTexts::InternedTexts() : slots_(std::size_t{1} << 12, 0) { views_.emplace_back(); }

std::size_t InternedTexts::slot_of(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(text)&mask;; at = (at + 1) & mask) {
        const std::uint32_t held = slots_[at];
        if (held == 0 || views_[held - 1] == text) return at;
    }
}

std::optional<std::uint32_t> InternedTexts::find(std::string_view text) const {
    if (text.empty()) return 0;
    const std::uint32_t held = slots_[slot_of(text)];
    if (held == 0) return std::nullopt;
    return held - 1;
}

void InternedTexts::grow() {
    std::vector<std::uint32_t>(slots_.size() * 2, 0).swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t id = 1; id < views_.size(); ++id) {
        std::size_t at = std::hash<std::string_view>{}(views_[id]) & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = static_cast<std::uint32_t>(id + 1);
    }
}

std::uint32_t InternedTexts::intern(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t at = slot_of(text);
    if (slots_[at] != 0) return slots_[at] - 1;
    // At most seven tenths of the slots taken.
    if ((views_.size() + 1) * 10 > slots_.size() * 7) {
        grow();
        at = slot_of(text);
    }
    if (text.size() > block_left_) {
        const std::size_t size = std::max(kTextBlock, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_at_ = blocks_.back().get();
        block_left_ = size;
    }
    std::memcpy(block_at_, text.data(), text.size());
    const auto id = static_cast<std::uint32_t>(views_.size());
    views_.emplace_back(block_at_, text.size());
    block_at_ += text.size();
    block_left_ -= text.size();
    slots_[at] = id + 1;
    return id;
}

FirstBuildTargets::FirstBuildTargets(std::filesystem::path root) : root_(std::move(root)) {}

FirstBuildTargets::~FirstBuildTargets() { free_candidates(); }

std::uint32_t FirstBuildTargets::intern(std::string_view text) { return texts_.intern(text); }

void FirstBuildTargets::add_file(std::int64_t file_id, const ParsedFile& file, std::int64_t first_symbol_id) {
    // Beyond 32-bit ids (never in one build) the choice is left out: the
    // relations keep the targets they were written with.
    last_file_names_.clear();
    if (first_symbol_id + static_cast<std::int64_t>(file.symbols.size()) >= kMaxId || file_id >= kMaxId) {
        overflow_ = true;
    }
    if (overflow_) return;
    File entry;
    entry.id = file_id;
    entry.relative = relative_to_root(file.path, root_).value_or(std::string());
    entry.language = file.language;
    entry.bindings.reserve(file.imports.size());
    for (const ImportBinding& binding : file.imports) {
        entry.bindings.push_back(
            Binding{intern(binding.module), intern(binding.name), intern(binding.local), binding.line});
    }
    entry.first_relation = relations_.size();
    entry.first_symbol = static_cast<std::uint32_t>(first_symbol_id);
    entry.symbol_count = static_cast<std::uint32_t>(file.symbols.size());
    for (const ParsedSymbol& symbol : file.symbols) {
        if (symbol.kind == SymbolKind::Import)
            entry.import_modules.push_back(intern(import_symbol_module(symbol.name)));
    }
    files_.push_back(std::move(entry));

    if (symbols_.empty() && first_symbol_id > 0) symbols_.resize(static_cast<std::size_t>(first_symbol_id));
    if (symbols_.size() < static_cast<std::size_t>(first_symbol_id))
        symbols_.resize(static_cast<std::size_t>(first_symbol_id));
    std::vector<std::optional<std::size_t>> parents(file.symbols.size());
    for (const ParentLink& link : file.parents) {
        if (link.symbol < parents.size() && link.parent && *link.parent < file.symbols.size())
            parents[link.symbol] = link.parent;
    }
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        const ParsedSymbol& parsed = file.symbols[i];
        const std::int64_t id = first_symbol_id + static_cast<std::int64_t>(i);
        if (static_cast<std::size_t>(id) >= symbols_.size()) symbols_.resize(static_cast<std::size_t>(id) + 1);
        Symbol& symbol = symbols_[static_cast<std::size_t>(id)];
        symbol.present = true;
        symbol.file_id = static_cast<std::uint32_t>(file_id);
        symbol.name = intern(parsed.name);
        symbol.kind = parsed.kind;
        symbol.line_start = parsed.line_start;
        std::optional<std::string_view> parent_name;
        if (parents[i]) {
            symbol.parent_id = static_cast<std::uint32_t>(first_symbol_id + static_cast<std::int64_t>(*parents[i]));
            symbol.parent_kind = file.symbols[*parents[i]].kind;
            parent_name = file.symbols[*parents[i]].name;
        }
        static const std::vector<std::string> no_badges;
        const std::vector<std::string>& badges = parsed.display ? parsed.display->badges : no_badges;
        TargetCandidate facts;
        fill_candidate_facts(CandidateColumns{file.language, parsed.name, parsed.kind, parsed.signature, badges,
                                              parent_name, symbol.parent_kind},
                             facts);
        symbol.owner_class = intern(facts.owner_class);
        symbol.return_class = intern(facts.return_class);
        symbol.prototype = facts.prototype;
        symbol.overload_stub = facts.overload_stub;
        if (is_class_kind(parsed.kind)) {
            std::vector<BaseName> bases;
            for (const ParsedRelation& relation : file.relations) {
                if (relation.source_symbol != i || relation.kind != RelationKind::TypeRef) continue;
                if (!on_class_header(relation.line, parsed.line_start, parsed.signature)) continue;
                bases.push_back(BaseName{relation.target_name, {}});
            }
            if (!bases.empty()) bases_[id] = std::move(bases);
        }
    }
    last_file_names_.reserve(file.symbols.size());
    if (first_definition_.size() < texts_.size()) first_definition_.resize(texts_.size(), 0);
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(first_symbol_id + static_cast<std::int64_t>(i));
        const Symbol& symbol = symbols_[id];
        last_file_names_.push_back(OwnName{symbol.name, symbol.prototype, id});
        if (!symbol.prototype && first_definition_[symbol.name] == 0) first_definition_[symbol.name] = id;
    }
    std::sort(last_file_names_.begin(), last_file_names_.end());
}

std::int64_t FirstBuildTargets::written_target_of(std::uint32_t name, std::int64_t first) const {
    if (overflow_) return first;
    const auto own = std::lower_bound(last_file_names_.begin(), last_file_names_.end(), OwnName{name, false, 0});
    if (own != last_file_names_.end() && own->name == name) return own->id;
    if (name < first_definition_.size() && first_definition_[name] != 0) return first_definition_[name];
    return first;
}

std::optional<std::int64_t> FirstBuildTargets::written_target(const File& file, std::uint32_t name) const {
    const auto ids = named_ids(name);
    if (ids.empty()) return std::nullopt;
    // Its own file's first definition of the name, else its first symbol of it.
    const auto own = std::lower_bound(ids.begin(), ids.end(), file.first_symbol);
    if (own != ids.end() && *own - file.first_symbol < file.symbol_count) {
        for (auto it = own; it != ids.end() && *it - file.first_symbol < file.symbol_count; ++it) {
            if (!symbols_[*it].prototype) return *it;
        }
        return *own;
    }
    // Else an earlier file's first definition; else the first symbol of the
    // name (an earlier declaration, or the symbol a waiting row was given).
    const std::uint32_t definition = name < first_definition_.size() ? first_definition_[name] : 0;
    if (definition != 0 && definition < file.first_symbol) return definition;
    return ids.front();
}

void FirstBuildTargets::add_relation(std::int64_t relation_id, std::int64_t source_id, const ParsedRelation& relation,
                                     std::uint32_t target_name) {
    if (relation_id >= kMaxId || source_id >= kMaxId) overflow_ = true;
    if (relations_.empty()) first_relation_id_ = relation_id;
    // The build numbers relations one after the other.
    if (relation_id != first_relation_id_ + static_cast<std::int64_t>(relations_.size())) overflow_ = true;
    if (overflow_) return;
    Relation entry;
    entry.source_id = static_cast<std::uint32_t>(source_id);
    entry.target_name = target_name;
    entry.line = relation.line;
    std::size_t slot = 0;
    const std::uint32_t receiver_name = intern(relation.receiver.name);
    const std::uint32_t stated_class = intern(relation.receiver.stated_class);
    if (receiver_name != kNoText || stated_class != kNoText) {
        if (receivers_.size() >= kMaxReceiverSlots) {
            overflow_ = true;
            return;
        }
        receivers_.emplace_back(receiver_name, stated_class);
        slot = receivers_.size();
    }
    entry.packed = Relation::pack(slot, relation.receiver.kind, relation.kind);
    relations_.push_back(entry);
}

const FirstBuildTargets::File* FirstBuildTargets::file_by_id(std::int64_t file_id) const {
    // Files come in id order.
    const auto it = std::lower_bound(files_.begin(), files_.end(), file_id,
                                     [](const File& file, std::int64_t id) { return file.id < id; });
    return it != files_.end() && it->id == file_id ? &*it : nullptr;
}

const FirstBuildTargets::Symbol* FirstBuildTargets::symbol_by_id(std::int64_t id) const {
    if (id <= 0 || static_cast<std::size_t>(id) >= symbols_.size()) return nullptr;
    const Symbol& symbol = symbols_[static_cast<std::size_t>(id)];
    return symbol.present ? &symbol : nullptr;
}

ProjectFiles& FirstBuildTargets::project_files() {
    if (!project_files_) {
        std::vector<std::pair<std::string, std::int64_t>> files;
        files.reserve(files_.size());
        for (const File& file : files_) {
            if (!file.relative.empty()) files.emplace_back(file.relative, file.id);
        }
        project_files_ = std::make_unique<ListedProjectFiles>(std::move(files));
    }
    return *project_files_;
}

const std::vector<TargetCandidate>& FirstBuildTargets::symbols_named(std::string_view name) {
    static const std::vector<TargetCandidate> none;
    const auto text = texts_.find(name);
    if (!text || *text >= candidates_.size()) return none;
    // Read without a lock: every thread of the pool asks for every name, and
    // a shared lock is a write to one line of memory for all of them.
    std::atomic<const std::vector<TargetCandidate>*>& slot = candidates_[*text];
    if (const auto* made = slot.load(std::memory_order_acquire)) return *made;
    auto candidates = std::make_unique<const std::vector<TargetCandidate>>(make_candidates(*text));
    // Another thread may have made them meanwhile: the first kept wins.
    const std::vector<TargetCandidate>* expected = nullptr;
    if (slot.compare_exchange_strong(expected, candidates.get(), std::memory_order_acq_rel))
        return *candidates.release();
    return *expected;
}

void FirstBuildTargets::free_candidates() {
    for (auto& slot : candidates_) delete slot.exchange(nullptr);
    std::vector<std::atomic<const std::vector<TargetCandidate>*>>().swap(candidates_);
}

std::vector<TargetCandidate> FirstBuildTargets::make_candidates(std::uint32_t name) const {
    std::vector<TargetCandidate> candidates;
    {
        const auto ids = named_ids(name);
        candidates.reserve(ids.size());
        for (const std::uint32_t id : ids) {
            const Symbol& symbol = symbols_[id];
            TargetCandidate candidate;
            candidate.id = id;
            candidate.file_id = symbol.file_id;
            candidate.kind = symbol.kind;
            if (symbol.parent_id != 0) candidate.parent_id = symbol.parent_id;
            candidate.parent_kind = symbol.parent_kind;
            candidate.owner_class = texts_[symbol.owner_class];
            candidate.return_class = texts_[symbol.return_class];
            candidate.prototype = symbol.prototype;
            candidate.overload_stub = symbol.overload_stub;
            candidate.line_start = symbol.line_start;
            candidates.push_back(std::move(candidate));
        }
    }
    return candidates;
}

std::vector<BaseName> FirstBuildTargets::bases_of(std::int64_t class_id) {
    const auto it = bases_.find(class_id);
    return it == bases_.end() ? std::vector<BaseName>() : it->second;
}

std::vector<FileImport> FirstBuildTargets::imports_of(std::int64_t file_id) {
    const File* file = file_by_id(file_id);
    if (!file || file->import_modules.empty()) return {};
    File& entry = const_cast<File&>(*file);
    std::lock_guard lock(imports_mutex_);
    if (!entry.resolved_modules) {
        std::vector<ImportBinding> modules;
        modules.reserve(entry.import_modules.size());
        for (const std::uint32_t module : entry.import_modules) {
            modules.push_back(ImportBinding{std::string(texts_[module]), "", "", 0});
        }
        entry.resolved_modules = resolve_file_imports_of(entry.language, modules, entry.relative, project_files());
    }
    return *entry.resolved_modules;
}

std::string FirstBuildTargets::language_of(std::int64_t file_id) {
    const File* file = file_by_id(file_id);
    return file ? file->language : std::string();
}

std::span<const std::uint32_t> FirstBuildTargets::named_ids(std::uint32_t name) const {
    if (name + 1 >= name_starts_.size()) return {};
    return std::span<const std::uint32_t>(named_).subspan(name_starts_[name],
                                                          name_starts_[name + 1] - name_starts_[name]);
}

void FirstBuildTargets::index_names() {
    // Symbol ids by name, each name's in id order: one count pass, one fill.
    name_starts_.assign(texts_.size() + 1, 0);
    for (const Symbol& symbol : symbols_) {
        if (symbol.present) ++name_starts_[symbol.name + 1];
    }
    for (std::size_t i = 1; i < name_starts_.size(); ++i) name_starts_[i] += name_starts_[i - 1];
    named_.assign(name_starts_.back(), 0);
    std::vector<std::uint32_t> next(name_starts_.begin(), name_starts_.end() - 1);
    for (std::size_t id = 0; id < symbols_.size(); ++id) {
        if (symbols_[id].present) named_[next[symbols_[id].name]++] = static_cast<std::uint32_t>(id);
    }
}

std::vector<std::vector<FirstBuildTargets::Change>> FirstBuildTargets::changes_by_file() {
    std::vector<std::vector<Change>> by_file;
    if (overflow_) return by_file;
    index_names();
    // Only the relations the choice may change stay for it (on the C tree
    // half of them name nothing the project defines and most others one
    // symbol). They move to the table's front in place, each to or before
    // its own place, with their places beside them, and the rest of the
    // table goes: a copy of them would be held beside the whole table.
    std::vector<std::size_t> starts(files_.size() + 1, 0);
    std::vector<std::uint32_t> places;
    {
        const std::size_t total = relations_.size();
        const auto end_of = [&](std::size_t f) { return f + 1 < files_.size() ? files_[f + 1].first_relation : total; };
        std::size_t count = 0;
        for (std::size_t f = 0; f < files_.size(); ++f) {
            for (std::size_t r = files_[f].first_relation; r < end_of(f); ++r) {
                if (may_change(files_[f], relations_[r])) ++count;
            }
        }
        places.reserve(count);
        for (std::size_t f = 0; f < files_.size(); ++f) {
            starts[f] = places.size();
            for (std::size_t r = files_[f].first_relation; r < end_of(f); ++r) {
                if (!may_change(files_[f], relations_[r])) continue;
                relations_[places.size()] = relations_[r];
                places.push_back(static_cast<std::uint32_t>(r));
            }
        }
        starts[files_.size()] = places.size();
        relations_.resize(places.size());
        relations_.shrink_to_fit();
        // The freed blocks go back to the system, not only to the
        // allocator's lists: the lists made next come in larger pieces.
        malloc_trim(0);
    }
    free_candidates();
    candidates_ = std::vector<std::atomic<const std::vector<TargetCandidate>*>>(texts_.size());
    project_files();  // made once, read by every thread
    by_file.resize(files_.size());
    struct Local {
        TargetChooser chooser;
        std::vector<Change> changed;
    };
    tbb::enumerable_thread_specific<Local> locals([this] { return Local{TargetChooser(*this), {}}; });
    tbb::parallel_for(std::size_t{0}, files_.size(), [&](std::size_t f) {
        if (starts[f] == starts[f + 1]) return;
        Local& local = locals.local();
        local.changed.clear();
        file_changes(files_[f], starts[f], starts[f + 1], places, local.chooser, local.changed);
        // Exactly as large as it needs: the lists stay until the targets
        // are written.
        if (!local.changed.empty()) by_file[f].assign(local.changed.begin(), local.changed.end());
    });
    base::free_all(relations_);
    return by_file;
}

std::vector<ChosenTarget> FirstBuildTargets::changes() {
    std::vector<ChosenTarget> changed;
    // Each file's relations have ids above the previous file's, and each
    // file's changes are in id order: one after the other, they are sorted.
    for (const auto& file : changes_by_file()) {
        for (const Change& change : file) {
            changed.push_back(
                ChosenTarget{first_relation_id_ + static_cast<std::int64_t>(change.relation),
                             change.target == 0 ? std::nullopt : std::optional<std::int64_t>(change.target)});
        }
    }
    return changed;
}

std::vector<ImportBinding> FirstBuildTargets::bindings_of(const File& file) const {
    std::vector<ImportBinding> bindings;
    bindings.reserve(file.bindings.size());
    for (const Binding& binding : file.bindings) {
        bindings.push_back(ImportBinding{std::string(texts_[binding.module]), std::string(texts_[binding.name]),
                                         std::string(texts_[binding.local]), binding.line});
    }
    return bindings;
}

bool FirstBuildTargets::may_change(const File& file, const Relation& relation) const {
    const ReceiverKind receiver = relation.receiver();
    // The written target is the only symbol of the name when it has one.
    const auto ids = named_ids(relation.target_name);
    // Equal texts have equal ids.
    const bool maybe_alias =
        receiver == ReceiverKind::Bare && std::ranges::any_of(file.bindings, [&](const Binding& binding) {
            return binding.name != kNoText && binding.name != binding.local && binding.local == relation.target_name;
        });
    // One candidate and nothing that could turn it down: it stays.
    if (ids.size() == 1 && !maybe_alias && receiver != ReceiverKind::Super && receiver != ReceiverKind::Name) {
        return false;
    }
    return !ids.empty() || maybe_alias;
}

void FirstBuildTargets::file_changes(File& file, std::size_t first, std::size_t last,
                                     const std::vector<std::uint32_t>& places, TargetChooser& chooser,
                                     std::vector<Change>& changed) {
    if (!file.resolved_bindings) {
        file.resolved_bindings =
            resolve_file_imports_of(file.language, bindings_of(file), file.relative, project_files());
    }
    for (std::size_t i = first; i < last; ++i) {
        const Relation& relation = relations_[i];
        const ReceiverKind receiver = relation.receiver();
        const std::optional<std::int64_t> written = written_target(file, relation.target_name);
        ReferenceContext context;
        context.language = file.language;
        context.file_id = file.id;
        context.kind = relation.kind();
        context.target_name = texts_[relation.target_name];
        context.line = relation.line;
        std::pair<std::uint32_t, std::uint32_t> names{kNoText, kNoText};
        if (const std::size_t slot = relation.receiver_slot(); slot != 0) names = receivers_[slot - 1];
        context.receiver =
            RelationReceiver{receiver, std::string(texts_[names.first]), std::string(texts_[names.second])};
        context.imports = *file.resolved_bindings;
        for (std::int64_t at = relation.source_id; at != 0 && context.enclosing.size() < kMaxEnclosing;) {
            const Symbol* symbol = symbol_by_id(at);
            if (!symbol) break;
            context.enclosing.push_back(EnclosingSymbol{at, symbol->kind, std::string(texts_[symbol->name])});
            at = symbol->parent_id;
        }
        const auto chosen = chooser.choose(context);
        // Relations and symbols of a build have 32-bit ids (add_relation
        // and add_file check), and symbol ids start at 1.
        if (chosen != written) changed.push_back(Change{places[i], chosen ? static_cast<std::uint32_t>(*chosen) : 0});
    }
    // Only this file's own relations read them.
    file.resolved_bindings.reset();
}

}  // namespace quorvane::core::detail
