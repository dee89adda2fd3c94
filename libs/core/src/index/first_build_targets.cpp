// The namesake choice in a first build, over tables kept in memory.
#include "index/first_build_targets.hpp"

#include "quorvane/core/path.hpp"

#include <algorithm>

namespace quorvane::core::detail {

namespace {

constexpr std::uint32_t kNoText = 0;  // text id 0 is the empty text
constexpr std::size_t kMaxEnclosing = 64;

}  // namespace

struct FirstBuildTargets::Symbol {
    std::int64_t file_id = 0;
    std::int64_t parent_id = 0;  // 0: none
    std::int64_t line_start = 0;
    std::uint32_t name = kNoText;
    std::uint32_t owner_class = kNoText;
    std::uint32_t return_class = kNoText;
    SymbolKind kind = SymbolKind::Function;
    std::optional<SymbolKind> parent_kind;
    bool prototype = false;
    bool overload_stub = false;
    bool present = false;
};

struct FirstBuildTargets::Relation {
    std::int64_t id = 0;
    std::int64_t source_id = 0;
    std::uint32_t target_name = kNoText;
    std::uint32_t receiver_name = kNoText;
    std::uint32_t stated_class = kNoText;
    std::uint32_t line = 0;
    ReceiverKind receiver = ReceiverKind::Bare;
    RelationKind kind = RelationKind::Calls;
};

struct FirstBuildTargets::File {
    std::int64_t id = 0;
    std::string relative;
    std::string language;
    std::vector<ImportBinding> bindings;        // the parse's, for its own relations
    std::vector<std::string> import_modules;    // its import symbols', for other files' lookups
    std::size_t first_relation = 0;             // index into relations_
    std::optional<std::vector<FileImport>> resolved_bindings;
    std::optional<std::vector<FileImport>> resolved_modules;
};

FirstBuildTargets::FirstBuildTargets(std::filesystem::path root) : root_(std::move(root)) { texts_.emplace_back(); }

FirstBuildTargets::~FirstBuildTargets() = default;

std::uint32_t FirstBuildTargets::intern(std::string_view text) {
    if (text.empty()) return kNoText;
    const auto [it, fresh] = text_ids_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    if (fresh) texts_.emplace_back(text);
    return it->second;
}

void FirstBuildTargets::add_file(std::int64_t file_id, const ParsedFile& file, std::int64_t first_symbol_id) {
    File entry;
    entry.id = file_id;
    entry.relative = relative_to_root(file.path, root_).value_or(std::string());
    entry.language = file.language;
    entry.bindings = file.imports;
    entry.first_relation = relations_.size();
    for (const ParsedSymbol& symbol : file.symbols) {
        if (symbol.kind == SymbolKind::Import) entry.import_modules.push_back(import_symbol_module(symbol.name));
    }
    files_.push_back(std::move(entry));

    if (symbols_.empty() && first_symbol_id > 0) symbols_.resize(static_cast<std::size_t>(first_symbol_id));
    if (symbols_.size() < static_cast<std::size_t>(first_symbol_id)) symbols_.resize(static_cast<std::size_t>(first_symbol_id));
    std::vector<std::optional<std::size_t>> parents(file.symbols.size());
    for (const ParentLink& link : file.parents) {
        if (link.symbol < parents.size() && link.parent && *link.parent < file.symbols.size()) parents[link.symbol] = link.parent;
    }
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        const ParsedSymbol& parsed = file.symbols[i];
        const std::int64_t id = first_symbol_id + static_cast<std::int64_t>(i);
        if (static_cast<std::size_t>(id) >= symbols_.size()) symbols_.resize(static_cast<std::size_t>(id) + 1);
        Symbol& symbol = symbols_[static_cast<std::size_t>(id)];
        symbol.present = true;
        symbol.file_id = file_id;
        symbol.name = intern(parsed.name);
        symbol.kind = parsed.kind;
        symbol.line_start = parsed.line_start;
        std::optional<std::string_view> parent_name;
        if (parents[i]) {
            symbol.parent_id = first_symbol_id + static_cast<std::int64_t>(*parents[i]);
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
        by_name_[symbol.name].push_back(static_cast<std::uint32_t>(id));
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
}

void FirstBuildTargets::add_relation(std::int64_t relation_id, std::int64_t source_id, const ParsedRelation& relation) {
    Relation entry;
    entry.id = relation_id;
    entry.source_id = source_id;
    entry.target_name = intern(relation.target_name);
    entry.line = relation.line;
    entry.receiver = relation.receiver.kind;
    entry.receiver_name = intern(relation.receiver.name);
    entry.stated_class = intern(relation.receiver.stated_class);
    entry.kind = relation.kind;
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
    const auto text = text_ids_.find(std::string(name));
    if (text == text_ids_.end()) return none;
    if (const auto it = candidates_.find(text->second); it != candidates_.end()) return it->second;
    std::vector<TargetCandidate> candidates;
    if (const auto ids = by_name_.find(text->second); ids != by_name_.end()) {
        candidates.reserve(ids->second.size());
        for (const std::uint32_t id : ids->second) {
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
    return candidates_.emplace(text->second, std::move(candidates)).first->second;
}

std::vector<BaseName> FirstBuildTargets::bases_of(std::int64_t class_id) {
    const auto it = bases_.find(class_id);
    return it == bases_.end() ? std::vector<BaseName>() : it->second;
}

std::vector<FileImport> FirstBuildTargets::imports_of(std::int64_t file_id) {
    const File* file = file_by_id(file_id);
    if (!file || file->import_modules.empty()) return {};
    File& entry = const_cast<File&>(*file);
    if (!entry.resolved_modules) {
        std::vector<ImportBinding> modules;
        for (const std::string& module : entry.import_modules) modules.push_back(ImportBinding{module, "", "", 0});
        entry.resolved_modules = resolve_file_imports_of(entry.language, modules, entry.relative, project_files());
    }
    return *entry.resolved_modules;
}

std::string FirstBuildTargets::language_of(std::int64_t file_id) {
    const File* file = file_by_id(file_id);
    return file ? file->language : std::string();
}

std::vector<ChosenTarget> FirstBuildTargets::changes() {
    std::vector<ChosenTarget> changed;
    TargetChooser chooser(*this);
    for (std::size_t f = 0; f < files_.size(); ++f) {
        File& file = files_[f];
        const std::size_t end = f + 1 < files_.size() ? files_[f + 1].first_relation : relations_.size();
        if (file.first_relation == end) continue;
        if (!file.resolved_bindings) {
            file.resolved_bindings = resolve_file_imports_of(file.language, file.bindings, file.relative, project_files());
        }
        for (std::size_t r = file.first_relation; r < end; ++r) {
            const Relation& relation = relations_[r];
            // Today's target: the first symbol of the name.
            std::optional<std::int64_t> first;
            if (const auto ids = by_name_.find(relation.target_name); ids != by_name_.end() && !ids->second.empty()) {
                first = ids->second.front();
            }
            const bool maybe_alias =
                relation.receiver == ReceiverKind::Bare &&
                std::ranges::any_of(file.bindings, [&](const ImportBinding& binding) {
                    return !binding.name.empty() && binding.name != binding.local &&
                           binding.local == texts_[relation.target_name];
                });
            // One candidate and nothing that could turn it down: it stays.
            if (first && by_name_[relation.target_name].size() == 1 && !maybe_alias &&
                relation.receiver != ReceiverKind::Super && relation.receiver != ReceiverKind::Name) {
                continue;
            }
            if (!first && !maybe_alias) continue;
            ReferenceContext context;
            context.language = file.language;
            context.file_id = file.id;
            context.kind = relation.kind;
            context.target_name = texts_[relation.target_name];
            context.line = relation.line;
            context.receiver = RelationReceiver{relation.receiver, texts_[relation.receiver_name], texts_[relation.stated_class]};
            context.imports = *file.resolved_bindings;
            for (std::int64_t at = relation.source_id; at != 0 && context.enclosing.size() < kMaxEnclosing;) {
                const Symbol* symbol = symbol_by_id(at);
                if (!symbol) break;
                context.enclosing.push_back(EnclosingSymbol{at, symbol->kind, texts_[symbol->name]});
                at = symbol->parent_id;
            }
            const auto chosen = chooser.choose(context);
            if (chosen != first) changed.push_back(ChosenTarget{relation.id, chosen});
        }
    }
    std::sort(changed.begin(), changed.end(),
              [](const ChosenTarget& a, const ChosenTarget& b) { return a.relation_id < b.relation_id; });
    return changed;
}

}  // namespace quorvane::core::detail
