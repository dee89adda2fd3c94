// The choice among namesakes: every candidate gets a rank from what the
// reference says, and the smallest rank wins; equal ranks go to the smaller
// id, the symbol the plain by-name lookup meets first.
#include "quorvane/core/index/target_choice.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <unordered_set>

namespace quorvane::core {

std::string_view CompactText::view() const {
    if (data_ == nullptr) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, data_, sizeof size);
    return {data_ + sizeof size, size};
}

void CompactText::assign(std::string_view text) {
    char* made = nullptr;
    if (!text.empty()) {
        // Class names; a longer text keeps its first 4 GiB.
        const auto size =
            static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
        made = new char[sizeof size + size];
        std::memcpy(made, &size, sizeof size);
        std::memcpy(made + sizeof size, text.data(), size);
    }
    delete[] data_;
    data_ = made;
}

std::ostream& operator<<(std::ostream& out, const CompactText& text) { return out << text.view(); }

namespace {

constexpr std::size_t kMaxChain = 64;  // classes in one chain of bases
constexpr std::size_t kMaxDepth = 64;  // symbols around one reference

bool is_c_family(std::string_view language) { return language == "c" || language == "cpp"; }

// `<stdio.h>`, `"board.h"`: the name of an include as written.
bool is_include_name(std::string_view name) {
    return name.size() >= 2 &&
           ((name.front() == '<' && name.back() == '>') || (name.front() == '"' && name.back() == '"'));
}

bool is_callable_kind(SymbolKind kind) {
    return kind == SymbolKind::Function || kind == SymbolKind::Class || kind == SymbolKind::Struct;
}

bool is_type_kind(SymbolKind kind) {
    switch (kind) {
        case SymbolKind::Class:
        case SymbolKind::Struct:
        case SymbolKind::Enum:
        case SymbolKind::Trait:
        case SymbolKind::Interface:
        case SymbolKind::TypeAlias: return true;
        default: return false;
    }
}

bool is_chain_class_kind(SymbolKind kind) {
    return kind == SymbolKind::Class || kind == SymbolKind::Struct || kind == SymbolKind::Interface ||
           kind == SymbolKind::Trait;
}

// A method: a function that belongs to a class.
bool is_method(const TargetCandidate& c) { return c.kind == SymbolKind::Function && !c.owner_class.empty(); }

// A definition at the top of its file (or of a namespace).
bool is_top_level(const TargetCandidate& c) {
    return !c.parent_id || (c.parent_kind && *c.parent_kind == SymbolKind::Module && c.owner_class.empty());
}

// How well the candidate's kind fits the reference: calls want something
// callable, type references a type; an import symbol fits nothing.
// The reference kinds kind_fit tells apart.
int kind_fit_class(RelationKind relation) {
    switch (relation) {
        case RelationKind::Calls: return 1;
        case RelationKind::TypeRef: return 2;
        default: return 0;
    }
}

int kind_fit(RelationKind relation, const TargetCandidate& c) {
    if (c.kind == SymbolKind::Import) return 3;
    switch (relation) {
        case RelationKind::Calls: return is_callable_kind(c.kind) ? 0 : 1;
        case RelationKind::TypeRef: return is_type_kind(c.kind) ? 0 : 1;
        default: return 0;
    }
}

// The file a module-bound name of the file leads to: `import a.b as x`,
// `from p import m` where m is a module, `const x = require('./m')`.
const FileImport* module_binding(std::span<const FileImport> imports, std::string_view receiver) {
    for (const FileImport& import : imports) {
        const bool binds_module = import.name.empty() || import.names_module;
        if (!binds_module) continue;
        if (import.local == receiver) return &import;
        // `import a.b` binds `a` and is called through `a.b.name()`.
        if (import.name.empty() && import.module == receiver) return &import;
    }
    return nullptr;
}

// The import that binds `local` to a name of a module (`from m import local`):
// of several, the last one at or before `line` (a function's own import
// wins there), else the first.
const FileImport* name_binding(std::span<const FileImport> imports, std::string_view local, std::uint32_t line) {
    const FileImport* found = nullptr;
    for (const FileImport& import : imports) {
        if (import.name.empty() || import.names_module || import.local != local) continue;
        if (!found) {
            found = &import;
        } else if (line != 0 && import.line <= line && (found->line > line || import.line >= found->line)) {
            found = &import;
        }
    }
    return found;
}

bool imported_file(std::span<const FileImport> imports, std::int64_t file_id) {
    return std::ranges::any_of(imports, [&](const FileImport& i) { return i.module_file == file_id; });
}

// Same file, a file the source imports, anywhere else.
int proximity(std::span<const FileImport> imports, std::int64_t source_file, const TargetCandidate& c) {
    if (c.file_id == source_file) return 0;
    return imported_file(imports, c.file_id) ? 1 : 2;
}

// A rank compared field by field; smaller is better.
using Rank = std::array<int, 5>;

template <typename RankOf>
std::optional<std::int64_t> best(const std::vector<TargetCandidate>& candidates, RankOf rank_of,
                                 bool ties_by_line = false) {
    const TargetCandidate* chosen = nullptr;
    Rank chosen_rank{};
    for (const TargetCandidate& c : candidates) {
        const std::optional<Rank> rank = rank_of(c);
        if (!rank) continue;
        const bool better = !chosen || *rank < chosen_rank ||
                            (ties_by_line && *rank == chosen_rank && c.line_start < chosen->line_start);
        if (better) {
            chosen = &c;
            chosen_rank = *rank;
        }
    }
    if (!chosen) return std::nullopt;
    return chosen->id;
}

}  // namespace

bool on_class_header(std::int64_t line, std::int64_t class_line_start, std::string_view class_signature) {
    const auto header_lines =
        static_cast<std::int64_t>(std::count(class_signature.begin(), class_signature.end(), '\n'));
    return line >= class_line_start && line <= class_line_start + header_lines;
}

std::string import_symbol_module(std::string_view name) {
    if (name.size() >= 2) {
        const char first = name.front();
        const char last = name.back();
        if ((first == '"' && last == '"') || (first == '\'' && last == '\'') || (first == '`' && last == '`') ||
            (first == '<' && last == '>')) {
            name = name.substr(1, name.size() - 2);
        }
    }
    return std::string(name);
}

bool is_class_kind(SymbolKind kind) { return is_chain_class_kind(kind) || kind == SymbolKind::Impl; }

void fill_candidate_facts(const CandidateColumns& columns, TargetCandidate& candidate) {
    candidate.kind = columns.kind;
    candidate.parent_kind = columns.parent_kind;
    candidate.owner_class.clear();
    candidate.return_class.clear();
    if (columns.parent_name && columns.parent_kind && is_class_kind(*columns.parent_kind)) {
        candidate.owner_class = std::string(*columns.parent_name);
    }
    const std::string_view signature = columns.signature;
    const bool function = columns.kind == SymbolKind::Function;
    candidate.prototype = false;
    candidate.overload_stub = false;
    for (const std::string& badge : columns.badges) {
        if (badge == "declaration" && is_c_family(columns.language)) candidate.prototype = true;
        if (badge == "@overload" || badge == "@typing.overload") candidate.overload_stub = true;
    }
    if (!function) return;
    // `void Outer::Inner::run(...)`: the qualifier just before the name.
    if (columns.language == "cpp" && candidate.owner_class.empty()) {
        const std::string qualified = std::string("::") + std::string(columns.name);
        std::size_t at = signature.find(qualified + "(");
        if (at == std::string_view::npos) at = signature.find(qualified + " (");
        if (at != std::string_view::npos) {
            std::size_t start = at;
            while (start > 0) {
                const char ch = signature[start - 1];
                if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
                    --start;
                } else {
                    break;
                }
            }
            if (start < at) candidate.owner_class = std::string(signature.substr(start, at - start));
        }
    }
    // `def f(...) -> App:` / `function f(): App {`: the last dotted part of a
    // plain name, quotes and an Optional[...] around it taken off.
    // The parameter list: from the first '(' to its matching ')'.
    std::size_t close = std::string_view::npos;
    if (const std::size_t open = signature.find('('); open != std::string_view::npos) {
        int depth = 0;
        for (std::size_t i = open; i < signature.size(); ++i) {
            if (signature[i] == '(' || signature[i] == '[') ++depth;
            if ((signature[i] == ')' || signature[i] == ']') && --depth == 0) {
                close = i;
                break;
            }
        }
    }
    if (close == std::string_view::npos) return;
    std::size_t arrow = close + 1;
    while (arrow < signature.size() && std::isspace(static_cast<unsigned char>(signature[arrow]))) ++arrow;
    const std::string_view after = signature.substr(arrow);
    if (columns.language == "python" && after.starts_with("->")) {
        arrow += 2;
    } else if ((columns.language == "typescript" || columns.language == "tsx") && after.starts_with(":")) {
        arrow += 1;
    } else {
        return;
    }
    std::string_view rest = signature.substr(arrow);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
    for (const std::string_view wrapper : {"Optional[", "t.Optional[", "typing.Optional["}) {
        if (rest.starts_with(wrapper)) rest.remove_prefix(wrapper.size());
    }
    std::size_t end = 0;
    while (end < rest.size() &&
           (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_' || rest[end] == '.')) {
        ++end;
    }
    std::string_view type = rest.substr(0, end);
    if (const std::size_t dot = type.rfind('.'); dot != std::string_view::npos) type.remove_prefix(dot + 1);
    if (!type.empty() && !std::isdigit(static_cast<unsigned char>(type.front())) && type != "None") {
        candidate.return_class = std::string(type);
    }
}

void TargetChooser::note_class(std::int64_t id, std::int64_t file_id, std::string_view name) {
    classes_.try_emplace(id, ClassInfo{file_id, std::string(name)});
}

const std::vector<FileImport>& TargetChooser::file_imports(std::int64_t file_id) {
    if (const auto it = imports_.find(file_id); it != imports_.end()) return it->second;
    return imports_.emplace(file_id, index_.imports_of(file_id)).first->second;
}

std::optional<std::int64_t> TargetChooser::class_named(std::string_view name, std::string_view receiver,
                                                       std::int64_t file_id, std::span<const FileImport> imports,
                                                       std::uint32_t line) {
    if (name.empty()) return std::nullopt;
    const FileImport* through = receiver.empty() ? nullptr : module_binding(imports, receiver);
    const FileImport* bound = receiver.empty() ? name_binding(imports, name, line) : nullptr;
    // `from m import Base as _Base`: the class is m's Base.
    if (bound && bound->name != "*" && bound->name != "default") name = bound->name;
    const auto& candidates = index_.symbols_named(name);
    if (candidates.empty()) return std::nullopt;
    const FileImport* lead = through ? through : bound;
    std::vector<FileImport> further;
    if (lead && lead->module_file) further = file_imports(*lead->module_file);
    const auto found = best(candidates, [&](const TargetCandidate& c) -> std::optional<Rank> {
        if (!is_chain_class_kind(c.kind)) return std::nullopt;
        int tier = 4;
        if (lead && lead->module_file && c.file_id == *lead->module_file) {
            tier = 0;
        } else if (lead && imported_file(further, c.file_id)) {
            tier = 1;
        } else if (c.file_id == file_id) {
            tier = 2;
        } else if (imported_file(imports, c.file_id)) {
            tier = 3;
        }
        return Rank{tier, c.parent_id ? 1 : 0, 0, 0, 0};
    });
    if (found) {
        for (const TargetCandidate& c : candidates) {
            if (c.id == *found) note_class(c.id, c.file_id, name);
        }
    }
    return found;
}

std::vector<std::int64_t> TargetChooser::make_chain(std::int64_t class_id, std::span<const FileImport> own_imports) {
    std::vector<std::int64_t> chain{class_id};
    std::unordered_set<std::int64_t> seen{class_id};
    for (std::size_t next = 0; next < chain.size() && chain.size() < kMaxChain; ++next) {
        const auto known = classes_.find(chain[next]);
        if (known == classes_.end()) continue;
        const std::int64_t file_id = known->second.file_id;
        const auto bases = index_.bases_of(chain[next]);
        if (bases.empty()) continue;
        const std::vector<FileImport> imports = next == 0 && !own_imports.empty()
                                                    ? std::vector<FileImport>(own_imports.begin(), own_imports.end())
                                                    : file_imports(file_id);
        for (const BaseName& base : bases) {
            const auto found = class_named(base.name, base.receiver, file_id, imports);
            if (found && seen.insert(*found).second) {
                chain.push_back(*found);
                if (chain.size() >= kMaxChain) break;
            }
        }
    }
    return chain;
}

const std::vector<std::int64_t>& TargetChooser::class_chain(std::int64_t class_id) {
    if (const auto it = chains_.find(class_id); it != chains_.end()) return it->second;
    // Entered before the bases are read, so a cycle of bases ends at once.
    chains_[class_id] = {class_id};
    std::vector<std::int64_t> chain = make_chain(class_id, {});
    auto& stored = chains_[class_id];
    stored = std::move(chain);
    return stored;
}

std::vector<std::int64_t> TargetChooser::chain_in(std::int64_t class_id, const ReferenceContext& context) {
    const auto known = classes_.find(class_id);
    if (known != classes_.end() && known->second.file_id == context.file_id && !context.imports.empty()) {
        return make_chain(class_id, context.imports);
    }
    return class_chain(class_id);
}

std::optional<std::int64_t> TargetChooser::stated_class(std::string_view stated, const ReferenceContext& context) {
    if (stated.empty()) return std::nullopt;
    const std::size_t dot = stated.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? stated : stated.substr(dot + 1);
    const std::string_view prefix = dot == std::string_view::npos ? std::string_view() : stated.substr(0, dot);
    if (const auto cls = class_named(name, prefix, context.file_id, context.imports, context.line)) return cls;
    // The result of calling a function or method: its return annotation.
    ReferenceContext call = context;
    call.kind = RelationKind::Calls;
    call.target_name = name;
    if (prefix.empty()) {
        call.receiver = RelationReceiver{};
    } else if (prefix == "self" || prefix == "cls" || prefix == "this") {
        call.receiver = RelationReceiver{ReceiverKind::Self, "", ""};
    } else {
        call.receiver = RelationReceiver{ReceiverKind::Name, std::string(prefix), ""};
    }
    const auto made = choose(call);
    if (!made) return std::nullopt;
    const FileImport* bound = prefix.empty() ? name_binding(context.imports, name, context.line) : nullptr;
    const std::string_view made_name = bound && bound->name != "default" ? std::string_view(bound->name) : name;
    for (const TargetCandidate& c : index_.symbols_named(made_name)) {
        if (c.id != *made) continue;
        if (is_chain_class_kind(c.kind)) {
            note_class(c.id, c.file_id, made_name);
            return c.id;
        }
        if (c.return_class.empty()) return std::nullopt;
        return class_named(c.return_class, "", c.file_id, file_imports(c.file_id));
    }
    return std::nullopt;
}

std::optional<std::int64_t> TargetChooser::enclosing_class(const ReferenceContext& context) {
    for (const EnclosingSymbol& symbol : context.enclosing) {
        if (is_chain_class_kind(symbol.kind)) {
            note_class(symbol.id, context.file_id, symbol.name);
            return symbol.id;
        }
        // An out-of-line C++ method: the class its name is qualified with.
        if (context.language == "cpp" && symbol.kind == SymbolKind::Function) {
            for (const TargetCandidate& c : index_.symbols_named(symbol.name)) {
                if (c.id != symbol.id || c.owner_class.empty()) continue;
                if (c.parent_kind && is_class_kind(*c.parent_kind)) break;
                return class_named(c.owner_class, "", context.file_id, context.imports);
            }
        }
    }
    return std::nullopt;
}

namespace {

// Where a candidate's class stands in a chain of classes: by its parent, or
// by the class name an out-of-line definition is qualified with.
std::optional<int> chain_place(const std::vector<std::int64_t>& chain, const TargetCandidate& c,
                               const std::vector<std::string_view>& names) {
    if (c.owner_class.empty()) return std::nullopt;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (c.parent_id == chain[i]) return static_cast<int>(i);
    }
    if (c.parent_kind && is_class_kind(*c.parent_kind)) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty() && c.owner_class == names[i]) return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace

// A long candidate list arranged for bare names in one way of ranking (the
// reference's kind and language family): the positions of its candidates by
// file, and the candidates of every file, ranked as a reference ranks those
// of a file it does not know (neither its own, nor one it imports), best
// first. Made once the list is asked for often; read-only after.
struct TargetChooser::NameFiles {
    const std::vector<TargetCandidate>* list = nullptr;
    std::size_t size = 0;
    std::vector<std::uint32_t> by_file;        // positions, by file id and then position
    std::vector<std::uint32_t> unknown_order;  // positions, best first
};

namespace {

// Lists this long are arranged by file once a chooser was asked for them
// this often: the arrangement costs a few passes over the list.
constexpr std::size_t kArrangedListSize = 1024;
constexpr std::uint32_t kArrangedAfterAsks = 8;

// The rank of a bare name's candidate in a file the reference does not
// know: what the bare-name rank of choose() comes to there (no enclosing
// function holds it, no class chain applies; a method is "anywhere else",
// any other definition the last tier). None where it is never meant.
std::optional<Rank> unknown_file_rank(RelationKind kind, bool c_family, bool no_implicit_self,
                                      const TargetCandidate& c) {
    if (is_method(c) && no_implicit_self) return std::nullopt;
    return Rank{kind_fit(kind, c), c_family && c.prototype ? 1 : 0, is_method(c) ? 302 : 205, c.overload_stub ? 1 : 0,
                0};
}

}  // namespace

const TargetChooser::NameFiles* TargetChooser::name_files(const std::vector<TargetCandidate>& candidates,
                                                          const ReferenceContext& context, bool no_implicit_self) {
    if (candidates.size() < kArrangedListSize || candidates.size() > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;
    }
    const bool c_family = is_c_family(context.language);
    // One arrangement per name and way of ranking.
    std::string key(context.target_name);
    key += '\0';
    key += static_cast<char>('0' + static_cast<int>(kind_fit_class(context.kind)));
    key += c_family ? 'c' : '-';
    key += no_implicit_self ? 'n' : '-';
    key += context.ties_by_line ? 'l' : '-';
    NameUse& use = name_uses_[key];
    if (use.files) {
        // The index does not change while a chooser is used; a list it gives
        // anew is arranged anew all the same.
        if (use.files->list == &candidates && use.files->size == candidates.size()) return use.files.get();
        use.files.reset();
        use.asked = 0;
    }
    if (++use.asked < kArrangedAfterAsks) return nullptr;
    auto files = std::make_shared<NameFiles>();
    files->list = &candidates;
    files->size = candidates.size();
    files->by_file.reserve(candidates.size());
    std::vector<std::pair<Rank, std::uint32_t>> ranked;
    ranked.reserve(candidates.size());
    for (std::uint32_t at = 0; at < candidates.size(); ++at) {
        const TargetCandidate& c = candidates[at];
        files->by_file.push_back(at);
        if (const auto rank = unknown_file_rank(context.kind, c_family, no_implicit_self, c))
            ranked.emplace_back(*rank, at);
    }
    std::sort(files->by_file.begin(), files->by_file.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::pair(candidates[a].file_id, a) < std::pair(candidates[b].file_id, b);
    });
    // best() keeps the first of equal ranks, or with ties by line the one
    // on the smallest line, the first of those.
    std::sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (context.ties_by_line && candidates[a.second].line_start != candidates[b.second].line_start) {
            return candidates[a.second].line_start < candidates[b.second].line_start;
        }
        return a.second < b.second;
    });
    files->unknown_order.reserve(ranked.size());
    for (const auto& [rank, at] : ranked) files->unknown_order.push_back(at);
    use.files = std::move(files);
    return use.files.get();
}

namespace {

// best() over an arranged list for a bare name: the candidates of the files
// the reference knows (its own, those it imports, and the module of its
// binding and what that imports) ranked one by one, and of all the others
// the best by the arrangement, which ranks them as best() would.
template <typename RankOf>
std::optional<std::int64_t> best_by_files(const TargetChooser::NameFiles& files,
                                          const std::vector<TargetCandidate>& candidates, RankOf rank_of,
                                          const ReferenceContext& context, const FileImport* bound,
                                          std::span<const FileImport> further) {
    std::vector<std::int64_t> known{context.file_id};
    for (const FileImport& import : context.imports) {
        if (import.module_file) known.push_back(*import.module_file);
    }
    if (bound && bound->module_file) {
        known.push_back(*bound->module_file);
        for (const FileImport& import : further) {
            if (import.module_file) known.push_back(*import.module_file);
        }
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());

    std::optional<std::uint32_t> chosen;
    Rank chosen_rank{};
    // Smaller (rank, line with ties by line, position) wins, as in best().
    const auto offer = [&](std::uint32_t at, const Rank& rank) {
        bool better = !chosen || rank < chosen_rank;
        if (chosen && rank == chosen_rank) {
            const auto line = candidates[at].line_start;
            const auto chosen_line = candidates[*chosen].line_start;
            better = context.ties_by_line && line != chosen_line ? line < chosen_line : at < *chosen;
        }
        if (better) {
            chosen = at;
            chosen_rank = rank;
        }
    };
    for (const std::int64_t file : known) {
        auto it = std::lower_bound(files.by_file.begin(), files.by_file.end(), file,
                                   [&](std::uint32_t at, std::int64_t id) { return candidates[at].file_id < id; });
        for (; it != files.by_file.end() && candidates[*it].file_id == file; ++it) {
            if (const auto rank = rank_of(candidates[*it])) offer(*it, *rank);
        }
    }
    for (const std::uint32_t at : files.unknown_order) {
        if (std::binary_search(known.begin(), known.end(), candidates[at].file_id)) continue;
        if (const auto rank = rank_of(candidates[at])) offer(at, *rank);
        break;
    }
    if (!chosen) return std::nullopt;
    return candidates[*chosen].id;
}

}  // namespace

bool may_take_over(RelationKind kind, const TargetCandidate& added, const TargetCandidate& current, bool receivers) {
    const auto key = [&](const TargetCandidate& c) { return std::pair(kind_fit(kind, c), c.prototype ? 1 : 0); };
    if (key(added) != key(current)) return key(added) < key(current);
    if (current.overload_stub && !added.overload_stub) return true;
    // A receiver whose class is not known takes methods first; where a bare
    // name reaches methods (C++), a function still ranks above one outside
    // the class's chain, which is left to the files around it.
    return receivers && is_method(added) && !is_method(current);
}

std::optional<std::int64_t> TargetChooser::choose(const ReferenceContext& context) {
    const RelationReceiver& receiver = context.receiver;
    std::string_view lookup = context.target_name;
    // `from m import a as b`: b() is a of m.
    const FileImport* bound = receiver.kind == ReceiverKind::Bare
                                  ? name_binding(context.imports, context.target_name, context.line)
                                  : nullptr;
    if (bound && bound->name != "default" && bound->name != "*") lookup = bound->name;
    // A C or C++ include names its own line's include symbol. Only include
    // symbols have such names, each fits as little as the others, and one of
    // the reference's own file ranks above every other file's, so the file's
    // own decide (`<stdio.h>` has a namesake in nearly every file).
    const std::vector<TargetCandidate>* own_includes = nullptr;
    if (context.kind == RelationKind::Imports && receiver.kind == ReceiverKind::Bare && is_c_family(context.language) &&
        is_include_name(lookup)) {
        own_includes = index_.includes_named_in_file(lookup, context.file_id);
        if (own_includes && own_includes->empty()) own_includes = nullptr;
    }
    const auto& candidates = own_includes ? *own_includes : index_.symbols_named(lookup);
    if (candidates.empty()) return std::nullopt;
    const auto best = [&](const std::vector<TargetCandidate>& list, auto rank_of) {
        return core::best(list, rank_of, context.ties_by_line);
    };

    const bool c_family = is_c_family(context.language);
    const auto base_rank = [&](const TargetCandidate& c) {
        return std::pair(kind_fit(context.kind, c), c_family && c.prototype ? 1 : 0);
    };
    const auto near = [&](const TargetCandidate& c) { return proximity(context.imports, context.file_id, c); };
    // A receiver whose class is not known: methods before free functions.
    const auto unknown_rank = [&](const TargetCandidate& c) -> std::optional<Rank> {
        const auto [fit, proto] = base_rank(c);
        return Rank{fit, proto, is_method(c) ? 0 : 1, near(c), c.overload_stub ? 1 : 0};
    };
    const auto chain_names = [&](const std::vector<std::int64_t>& chain) {
        std::vector<std::string_view> names;
        names.reserve(chain.size());
        for (const std::int64_t id : chain) {
            const auto it = classes_.find(id);
            names.push_back(it == classes_.end() ? std::string_view() : std::string_view(it->second.name));
        }
        return names;
    };
    // The methods of a class and its bases, nearest first; `skip_first`
    // leaves the class itself out (super()).
    const auto in_chain = [&](std::int64_t class_id, bool skip_first) {
        const std::vector<std::int64_t> chain = chain_in(class_id, context);
        const std::vector<std::string_view> names = chain_names(chain);
        return best(candidates, [&](const TargetCandidate& c) -> std::optional<Rank> {
            const auto [fit, proto] = base_rank(c);
            const auto place = chain_place(chain, c, names);
            // super() reaches the methods of the bases found in the project
            // only: past a base the project does not hold, nothing is known.
            if (skip_first && (!place || *place == 0)) return std::nullopt;
            if (place) return Rank{fit, proto, *place, c.overload_stub ? 1 : 0, 0};
            return Rank{fit, proto, 1000 + (is_method(c) ? 0 : 1), near(c), c.overload_stub ? 1 : 0};
        });
    };

    switch (receiver.kind) {
        case ReceiverKind::Bare: {
            std::optional<std::vector<std::int64_t>> chain;
            std::vector<std::string_view> names;
            if (c_family) {
                if (const auto cls = enclosing_class(context)) {
                    chain = chain_in(*cls, context);
                    names = chain_names(*chain);
                }
            }
            std::vector<FileImport> further;
            if (bound && bound->module_file) further = file_imports(*bound->module_file);
            const bool no_implicit_self = context.language == "python" || context.language == "javascript" ||
                                          context.language == "typescript" || context.language == "tsx";
            // Through an alias the file's own definitions of the original name
            // are not meant: only the module's come first.
            const bool aliased = lookup != context.target_name;
            const auto rank_bare = [&](const TargetCandidate& c) -> std::optional<Rank> {
                const auto [fit, proto] = base_rank(c);
                if (aliased) {
                    int tier = 2;
                    if (bound->module_file && c.file_id == *bound->module_file) {
                        tier = 0;
                    } else if (imported_file(further, c.file_id)) {
                        tier = 1;
                    }
                    return Rank{fit, proto, tier, is_method(c) ? 1 : 0, c.overload_stub ? 1 : 0};
                }
                int tier = -1;
                for (std::size_t i = 0; i < context.enclosing.size() && i < kMaxDepth; ++i) {
                    if (context.enclosing[i].kind == SymbolKind::Function && c.parent_id == context.enclosing[i].id) {
                        tier = static_cast<int>(i);
                        break;
                    }
                }
                if (tier < 0 && chain) {
                    if (const auto place = chain_place(*chain, c, names)) tier = 100 + *place;
                }
                if (tier < 0) {
                    // In Python and JavaScript a bare name never reaches a method.
                    if (is_method(c) && no_implicit_self) return std::nullopt;
                    if (is_method(c)) {
                        tier = 300 + near(c);
                    } else if (c.file_id == context.file_id && is_top_level(c)) {
                        tier = 200;
                    } else if (bound && bound->module_file && c.file_id == *bound->module_file) {
                        tier = 201;
                    } else if (bound && imported_file(further, c.file_id)) {
                        tier = 202;
                    } else if (c.file_id == context.file_id) {
                        tier = 203;
                    } else if (imported_file(context.imports, c.file_id)) {
                        tier = 204;
                    } else {
                        tier = 205;
                    }
                }
                return Rank{fit, proto, tier, c.overload_stub ? 1 : 0, 0};
            };
            if (!aliased && !chain) {
                if (const NameFiles* files = name_files(candidates, context, no_implicit_self)) {
                    return best_by_files(*files, candidates, rank_bare, context, bound, further);
                }
            }
            return best(candidates, rank_bare);
        }
        case ReceiverKind::Self: {
            if (const auto cls = enclosing_class(context)) return in_chain(*cls, false);
            return best(candidates, unknown_rank);
        }
        case ReceiverKind::Super: {
            const auto cls = receiver.name.empty()
                                 ? enclosing_class(context)
                                 : class_named(receiver.name, "", context.file_id, context.imports, context.line);
            if (cls) return in_chain(*cls, true);
            return best(candidates, unknown_rank);
        }
        case ReceiverKind::Name: {
            if (const FileImport* module = module_binding(context.imports, receiver.name)) {
                // A module outside the project holds none of the project's symbols.
                if (!module->module_file) return std::nullopt;
                const std::int64_t file = *module->module_file;
                const std::vector<FileImport> further = file_imports(file);
                return best(candidates, [&](const TargetCandidate& c) -> std::optional<Rank> {
                    const auto [fit, proto] = base_rank(c);
                    int tier = 10 + (is_method(c) ? 1 : 0) * 3 + near(c);
                    if (c.file_id == file) {
                        tier = is_top_level(c) ? 0 : 1;
                    } else if (imported_file(further, c.file_id)) {
                        tier = is_top_level(c) ? 2 : 3;
                    }
                    return Rank{fit, proto, tier, c.overload_stub ? 1 : 0, 0};
                });
            }
            if (const auto cls = stated_class(receiver.stated_class, context)) return in_chain(*cls, false);
            // A class named as the receiver: `App.create()`, `Base::run()`.
            std::string_view class_name = receiver.name;
            if (const std::size_t colons = class_name.rfind("::"); colons != std::string_view::npos) {
                class_name.remove_prefix(colons + 2);
            }
            if (class_name.find('.') == std::string_view::npos) {
                if (const auto cls = class_named(class_name, "", context.file_id, context.imports, context.line)) {
                    return in_chain(*cls, false);
                }
            }
            return best(candidates, unknown_rank);
        }
        case ReceiverKind::CallResult: {
            std::optional<std::int64_t> cls = stated_class(receiver.name, context);
            if (!cls) cls = stated_class(receiver.stated_class, context);
            if (cls) return in_chain(*cls, false);
            return best(candidates, unknown_rank);
        }
        case ReceiverKind::Other: {
            if (const auto cls = stated_class(receiver.stated_class, context)) return in_chain(*cls, false);
            return best(candidates, unknown_rank);
        }
    }
    return best(candidates, unknown_rank);
}

ReferenceContext parsed_reference_context(const ParsedRelation& relation, std::string_view language,
                                          std::int64_t file_id, std::span<const ParsedSymbol> symbols,
                                          std::span<const ParentLink> parents, std::span<const std::int64_t> symbol_ids,
                                          std::span<const FileImport> imports) {
    ReferenceContext context;
    context.language = language;
    context.file_id = file_id;
    context.kind = relation.kind;
    context.target_name = relation.target_name;
    context.line = relation.line;
    context.receiver = relation.receiver;
    context.imports = imports;
    std::optional<std::size_t> at = relation.source_symbol;
    while (at && *at < symbols.size() && *at < symbol_ids.size() && context.enclosing.size() < kMaxDepth) {
        context.enclosing.push_back(EnclosingSymbol{symbol_ids[*at], symbols[*at].kind, symbols[*at].name});
        at = *at < parents.size() ? parents[*at].parent : std::nullopt;
    }
    return context;
}

}  // namespace quorvane::core
