#pragma once
// The result of parsing one source file, shared by parsing (which fills it)
// and the store (which writes it into the index).
//
// Positions: symbol and relation lines count from 1 and their columns from 0
// (bytes within the line); diagnostic lines and columns both count from 1;
// byte offsets count from 0 in the file's UTF-8 text.
#include <quorvane/languages/display.hpp>
#include <quorvane/languages/symbol_kind.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::core {

using languages::RelationKind;
using languages::SymbolDisplay;
using languages::SymbolKind;

// One definition found by the language's definition queries.
struct ParsedSymbol {
    std::string name;
    SymbolKind kind = SymbolKind::Function;
    std::string signature;
    std::optional<std::string> visibility;
    std::optional<std::string> doc_comment;
    std::optional<SymbolDisplay> display;
    std::uint32_t line_start = 0;  // from 1
    std::uint32_t line_end = 0;    // from 1
    std::uint32_t col_start = 0;   // bytes, from 0
    std::uint32_t col_end = 0;     // bytes, from 0
    std::uint32_t start_byte = 0;  // offset into ParsedFile::content
    std::uint32_t end_byte = 0;

    bool operator==(const ParsedSymbol&) const = default;
};

// The parent of one symbol; both are indices into ParsedFile::symbols.
struct ParentLink {
    std::size_t symbol = 0;
    std::optional<std::size_t> parent;

    bool operator==(const ParentLink&) const = default;
};

// How a reference reaches its name: `foo()`, `self.foo()`, `super().foo()`,
// `x.foo()`, `make().foo()`, or through any other expression.
enum class ReceiverKind : std::uint8_t {
    Bare,        // no receiver: foo()
    Self,        // self. / cls. / this. / this->
    Super,       // super(). / super(C, self).
    Name,        // an identifier or a dotted chain of them: x.foo(), a.b.foo(), A::foo()
    CallResult,  // the result of calling a name: make().foo()
    Other,       // any other expression: self.x.foo(), items[0].foo()
};

// The receiver of a reference, as the parser reads it from the code. Only
// the writer's choice of a target reads it; it is never stored.
struct RelationReceiver {
    ReceiverKind kind = ReceiverKind::Bare;
    // Name: the identifier or dotted chain as written ("x", "a.b", "A");
    // CallResult: the called name; Super: the class named in super(C, self)
    // (empty for a bare super()).
    std::string name;
    // The class the code states for the receiver: `x: C`, a parameter
    // annotated `C`, `self.x: C` in the class, `C x;` in C++, `new C()` in
    // JavaScript (the class's last dotted part); or what the receiver was
    // assigned from a call of, as written (`x = C(...)` / `x = make(...)` ->
    // "C" / "make", `x = self.make()` -> "self.make"): the class, or the
    // return annotation of the function called. Empty when the code does
    // not say.
    std::string stated_class;

    bool operator==(const RelationReceiver&) const = default;
};

// One reference found by the language's reference query (or a CSS extra).
struct ParsedRelation {
    // Index into ParsedFile::symbols of the symbol the reference occurs in;
    // absent when no symbol contains it.
    std::optional<std::size_t> source_symbol;
    std::string target_name;
    RelationKind kind = RelationKind::Calls;
    std::uint32_t line = 0;     // from 1
    std::uint32_t col = 0;      // bytes, from 0
    RelationReceiver receiver;  // in memory only

    bool operator==(const ParsedRelation&) const = default;
};

// One name an import statement binds in a file (in memory only):
//   Python  import a.b            -> module "a.b", name "",  local "a"
//           import a.b as c       -> module "a.b", name "",  local "c"
//           from .p import x as y -> module ".p",  name "x", local "y"
//   JS      import x from './m'   -> module "./m", name "default", local "x"
//           import {a as b} from './m'  -> name "a", local "b"
//           import * as ns from './m', const ns = require('./m') -> name "", local "ns"
//   C/C++   #include "m.h"        -> module "m.h" (no quotes or brackets), name "", local ""
struct ImportBinding {
    std::string module;      // as written, without quotes
    std::string name;        // the imported name; empty when the module itself is bound
    std::string local;       // the name bound in the file; empty for an include
    std::uint32_t line = 0;  // from 1

    bool operator==(const ImportBinding&) const = default;
};

// One syntax problem; lines and columns both count from 1.
struct ParsedDiagnostic {
    std::string severity = "error";
    std::string message;
    std::uint32_t line_start = 0;
    std::uint32_t line_end = 0;
    std::uint32_t col_start = 0;
    std::uint32_t col_end = 0;

    bool operator==(const ParsedDiagnostic&) const = default;
};

// One parsed file. A file without a language (no entry for its extension,
// too large, not UTF-8, refused by every detector) keeps only its path and
// mtime: language, content and hash are empty and the lists are empty.
struct ParsedFile {
    std::string path;                           // as the caller passed it, as text
    std::string language;                       // the entry's name; empty without a language
    std::string content;                        // the file's full text; empty without a language
    std::string hash;                           // BLAKE3 of content, 64 lower-case hex digits
    std::vector<ParsedSymbol> symbols;          // by line, column, query order
    std::vector<ParentLink> parents;            // one per symbol, in symbol order
    std::vector<ParsedRelation> relations;      // by line, column, query order
    std::vector<ParsedDiagnostic> diagnostics;  // in tree order
    std::vector<ImportBinding> imports;         // in memory only; in file order
    std::int64_t mtime = 0;                     // whole seconds since the epoch; 0 when unknown
    std::uint32_t language_version = 0;         // the entry's version; 0 without a language

    bool has_language() const { return !language.empty(); }
    bool operator==(const ParsedFile&) const = default;
};

}  // namespace quorvane::core
