#pragma once
// Which symbol a reference leads to when several carry its name.
//
// A relation is linked by name when it is written; this module makes the
// choice among the namesakes from what the code says: the receiver
// (`self.`, `super()`, a module, a variable whose class is stated), the
// enclosing symbols, the source file and what it imports. Every writer of
// relations asks it (the first build, the bulk and one-file writers, the
// relink of waiting relations) and so does go-to-definition's fallback, so
// that all readers of the stored relations see one choice.
//
// The choice reads the index only through `TargetIndex`, which each caller
// implements over its own rows (tables in memory during a first build, the
// store elsewhere); it keeps no other state and does no I/O, so one context
// and one index always give one answer. Where the index cannot tell two
// candidates apart, the one with the smaller id wins: the symbol the plain
// by-name lookup finds first.
#include "quorvane/core/index/parsed_file.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::core {

// A text kept in one pointer's room: nothing when empty, else its length
// and bytes in one allocation of their own. A candidate's class names are
// empty for most symbols (every C one), and a first build holds hundreds of
// thousands of candidates at once. Copies copy the bytes.
class CompactText {
public:
    CompactText() = default;
    CompactText(std::string_view text) { assign(text); }  // NOLINT: converts like a string
    CompactText(const CompactText& other) { assign(other.view()); }
    CompactText(CompactText&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    CompactText& operator=(const CompactText& other) {
        assign(other.view());
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    CompactText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ~CompactText() { delete[] data_; }

    std::string_view view() const;
    operator std::string_view() const { return view(); }  // NOLINT: reads like a string
    bool empty() const { return data_ == nullptr; }
    void clear() {
        delete[] data_;
        data_ = nullptr;
    }

    friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
    friend bool operator==(const CompactText& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const CompactText& text);

private:
    // Also when `text` lies in this text's own bytes.
    void assign(std::string_view text);
    char* data_ = nullptr;  // the length (4 bytes), then the bytes
};

// A symbol a reference may lead to, with the facts the choice weighs. The
// facts come from stored columns (kind, parent, signature, display), so a
// candidate read back from the store equals the one made from the parse.
struct TargetCandidate {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    std::optional<std::int64_t> parent_id;
    std::int64_t line_start = 0;
    // The class a method belongs to: the name of its parent class, or the
    // qualifier of an out-of-line C++ definition (`void A::run()` -> "A").
    CompactText owner_class;
    // The class its return annotation names (Python `-> App`, TypeScript
    // `): App`), its last dotted part; empty when none.
    CompactText return_class;
    SymbolKind kind = SymbolKind::Function;
    std::optional<SymbolKind> parent_kind;
    bool prototype = false;      // a C/C++ declaration without a body
    bool overload_stub = false;  // a Python @overload stub

    bool operator==(const TargetCandidate&) const = default;
};

// The facts of a candidate from its stored columns: the language of its
// file, its name, kind and signature, the badges of its display, and its
// parent's name and kind when it has a parent.
struct CandidateColumns {
    std::string_view language;
    std::string_view name;
    SymbolKind kind = SymbolKind::Function;
    std::string_view signature;
    std::span<const std::string> badges;
    std::optional<std::string_view> parent_name;
    std::optional<SymbolKind> parent_kind;
};
void fill_candidate_facts(const CandidateColumns& columns, TargetCandidate& candidate);

// Whether a kind holds methods (a class, struct, interface, trait or impl).
bool is_class_kind(SymbolKind kind);

// A symbol around the reference, innermost first.
struct EnclosingSymbol {
    std::int64_t id = 0;
    SymbolKind kind = SymbolKind::Function;
    std::string name;

    bool operator==(const EnclosingSymbol&) const = default;
};

// One import of a file with the file its module names in the project, when
// it names one (see module_paths.hpp). For `from p import m` where p/m is
// itself a module, `module_file` is m's file and `names_module` is set.
struct FileImport {
    std::string local;
    std::string name;
    std::string module;
    std::optional<std::int64_t> module_file;
    bool names_module = false;
    std::uint32_t line = 0;  // of the import statement; 0 when unknown

    bool operator==(const FileImport&) const = default;
};

// Everything the choice knows about one reference.
struct ReferenceContext {
    std::string_view language;  // of the source file
    std::int64_t file_id = 0;   // the source file
    RelationKind kind = RelationKind::Calls;
    std::string_view target_name;
    std::uint32_t line = 0;  // of the reference; 0 when unknown
    RelationReceiver receiver;
    std::vector<EnclosingSymbol> enclosing;  // the source symbol first, then its parents
    std::span<const FileImport> imports;     // the source file's, in file order
    // Among candidates the rules cannot tell apart, the one that starts on
    // the smaller line wins (go-to-definition's fallback); otherwise the one
    // with the smaller id.
    bool ties_by_line = false;
};

// A base class as the class's own file writes it: `Base` or `mod.Base`.
struct BaseName {
    std::string name;      // the last part
    std::string receiver;  // what stands before it ("mod"), or empty

    bool operator==(const BaseName&) const = default;
};

// The rows the choice may read. Every answer is a function of the index's
// rows; the lists keep their order.
class TargetIndex {
public:
    virtual ~TargetIndex() = default;
    // Every symbol named `name`, by id.
    virtual const std::vector<TargetCandidate>& symbols_named(std::string_view name) = 0;
    // The bases a class symbol names, in the order written.
    virtual std::vector<BaseName> bases_of(std::int64_t class_id) = 0;
    // The imports of a file other than the source file, as far as the index
    // keeps them: the modules, each with its file (names and aliases are
    // known only for the file being written).
    virtual std::vector<FileImport> imports_of(std::int64_t file_id) = 0;
    // The language of a file ("" when unknown).
    virtual std::string language_of(std::int64_t file_id) = 0;
    // The include symbols named `name` in one file, by id, when the index
    // gives them more cheaply than the name's whole list; null otherwise.
    virtual const std::vector<TargetCandidate>* includes_named_in_file(std::string_view name, std::int64_t file_id) {
        (void)name;
        (void)file_id;
        return nullptr;
    }
};

// Whether a type reference written in a class, on `line`, names one of its
// bases: it lies on the lines of the class's header, its signature.
bool on_class_header(std::int64_t line, std::int64_t class_line_start, std::string_view class_signature);

// The module an import symbol (or an import statement) names: its text
// without the quotes or angle brackets around it.
std::string import_symbol_module(std::string_view name);

// Whether a reference of `kind` that took `current` may take `added`
// instead, wherever the reference and the two stand: `added` fits the kind
// better, or as well and is a definition where `current` is a C/C++
// declaration or a Python overload stub; or, when the reference's language
// reads receivers, `added` is a method and `current` a function (a receiver
// whose class is unknown takes methods first). Otherwise only where they
// stand (the same file, an imported one, a class chain) can tell them apart.
bool may_take_over(RelationKind kind, const TargetCandidate& added, const TargetCandidate& current, bool receivers);

// Makes choices against one index; remembers what it worked out (class
// chains, the classes names lead to) while the index does not change.
class TargetChooser {
public:
    explicit TargetChooser(TargetIndex& index) : index_(index) {}

    // The chosen target, or none when no candidate fits (no symbol of the
    // name, or only ones the reference cannot mean, such as the enclosing
    // class's own method for `super().name()`).
    std::optional<std::int64_t> choose(const ReferenceContext& context);

    // The class a name leads to from a file, chosen like a type reference
    // written in that file (on `line`, which picks among imports that bind
    // the name in several places; 0 for the file's first).
    std::optional<std::int64_t> class_named(std::string_view name, std::string_view receiver, std::int64_t file_id,
                                            std::span<const FileImport> imports, std::uint32_t line = 0);

    // The class of a receiver the code states: a class named so, or the
    // class the return annotation of the function or method called so names
    // (`make`, `self.make`, `mod.make`: the result of calling it).
    std::optional<std::int64_t> stated_class(std::string_view stated, const ReferenceContext& context);

    // The class and its bases found in the project, breadth first: the class,
    // its bases in the order written, then theirs. Each class once.
    const std::vector<std::int64_t>& class_chain(std::int64_t class_id);

    // A long candidate list arranged by file (target_choice.cpp).
    struct NameFiles;

private:
    struct ClassInfo {
        std::int64_t file_id = 0;
        std::string name;
    };
    void note_class(std::int64_t id, std::int64_t file_id, std::string_view name);
    const std::vector<FileImport>& file_imports(std::int64_t file_id);
    // The chain of a class; the bases of the class itself are read with
    // `own_imports` when given (the source file's, which know its aliases).
    std::vector<std::int64_t> make_chain(std::int64_t class_id, std::span<const FileImport> own_imports);
    // class_chain, or make_chain with the context's imports for a class of
    // the context's own file.
    std::vector<std::int64_t> chain_in(std::int64_t class_id, const ReferenceContext& context);
    std::optional<std::int64_t> enclosing_class(const ReferenceContext& context);
    // The candidates of a long list by file, once the list is asked for
    // often (see choose's bare names); null while it is not.
    const NameFiles* name_files(const std::vector<TargetCandidate>& candidates, const ReferenceContext& context,
                                bool no_implicit_self);

    TargetIndex& index_;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> chains_;
    std::unordered_map<std::int64_t, std::vector<FileImport>> imports_;
    std::unordered_map<std::int64_t, ClassInfo> classes_;
    struct NameUse {
        std::uint32_t asked = 0;
        std::shared_ptr<const NameFiles> files;  // read-only once made
    };
    std::unordered_map<std::string, NameUse> name_uses_;
};

// The context of one parsed relation of a file being written: its receiver,
// the chain of symbols around it (from the file's symbols, parents and the
// ids they were stored under) and the file's imports.
ReferenceContext parsed_reference_context(const ParsedRelation& relation, std::string_view language,
                                          std::int64_t file_id, std::span<const ParsedSymbol> symbols,
                                          std::span<const ParentLink> parents, std::span<const std::int64_t> symbol_ids,
                                          std::span<const FileImport> imports);

}  // namespace quorvane::core
