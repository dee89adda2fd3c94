// The languages' vocabularies: definition and reference queries, outline
// sections and the HTML/CSS settings. List order is significant: a query's
// index breaks ties between symbols or relations found at one position.
//
// Grammars (npm package versions, pinned in third_party/package.json; ABI 14
// grammars carry no name or metadata of their own): tree-sitter-rust 0.24.0,
// tree-sitter-typescript 0.23.2 (typescript and tsx), tree-sitter-python 0.25.0,
// tree-sitter-go 0.25.0, tree-sitter-javascript 0.25.0, tree-sitter-html 0.23.2,
// tree-sitter-css 0.25.0, tree-sitter-c 0.24.1, tree-sitter-cpp 0.23.4,
// tree-sitter-c-sharp 0.24.0.
#include "quorvane/languages/cpp_header.hpp"
#include "quorvane/languages/name_rules.hpp"
#include "quorvane/languages/registry.hpp"

extern "C" {
// Entry points of the generated parsers, which are C code; the C linkage lets these declarations
// match their unmangled symbols. Each returns a grammar object that lives as long as the program,
// so the entries below store the pointer and own nothing.
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_c_sharp();
}

namespace quorvane::languages {
namespace {

using K = SymbolKind;
using R = RelationKind;

// Shared by the typescript and tsx entries. In each query @name marks the symbol's name and
// @definition the node it spans. An exported function matches both of the first two queries with
// the same definition node, the second adding the export statement as @visibility. An arrow
// function in a `const` matches as a function spanning the arrow function and also as a constant
// spanning the declarator, because the constant query accepts any value.
const std::vector<DefinitionQuery>& typescript_definitions() {
    // Built on the first call and kept; initialization of a local static is safe when threads race
    // for it. Callers assign from the reference and so get their own copy.
    static const std::vector<DefinitionQuery> queries = {
        {"(function_declaration name: (identifier) @name) @definition", K::Function},
        {"(export_statement (function_declaration name: (identifier) @name) @definition) @visibility", K::Function},
        {"(lexical_declaration (variable_declarator name: (identifier) @name value: (arrow_function) @definition))",
         K::Function},
        {"(lexical_declaration (variable_declarator name: (identifier) @name value: (_) @_val) @definition)", K::Const},
        {"(class_declaration name: (type_identifier) @name) @definition", K::Class},
        {"(method_definition name: (property_identifier) @name) @definition", K::Function},
        {"(interface_declaration name: (type_identifier) @name) @definition", K::Interface},
        {"(enum_declaration name: (identifier) @name) @definition", K::Enum},
        {"(type_alias_declaration name: (type_identifier) @name) @definition", K::TypeAlias},
        {"(import_statement source: (string) @name) @definition", K::Import},
    };
    return queries;
}

// A call `store.save()` yields two references: `save` as a call and `store` as a type reference,
// which covers static calls on a class. `new Foo()` counts as a call of `Foo`. The bare
// type_identifier query matches the name in a class or interface declaration as well as its uses.
const std::vector<ReferenceQuery>& typescript_references() {
    static const std::vector<ReferenceQuery> queries = {
        {"(call_expression function: (identifier) @name)", R::Calls},
        {"(type_identifier) @name", R::TypeRef},
        {"(call_expression function: (member_expression property: (property_identifier) @name))", R::Calls},
        {"(call_expression function: (member_expression object: (identifier) @name))", R::TypeRef},
        {"(new_expression constructor: (identifier) @name)", R::Calls},
        {"(import_statement source: (string) @name)", R::Imports},
        {"(extends_clause value: (identifier) @name)", R::TypeRef},
    };
    return queries;
}

// The JSX queries stand apart from the shared TypeScript list because the tsx and javascript
// entries use them and the typescript entry does not. This one finds a name passed alone in
// braces, as in `{title}`.
constexpr std::string_view kJsxExpression = "(jsx_expression (identifier) @name)";
// Matches `<Panel>` and also a plain tag such as `<div>`, since both names are identifiers.
// Closing tags are not queried, so a pair of tags counts once.
constexpr std::string_view kJsxOpening = "(jsx_opening_element name: (identifier) @name)";
constexpr std::string_view kJsxSelfClosing = "(jsx_self_closing_element name: (identifier) @name)";

// Each section has an id, a title and the symbol kinds it gathers, in display order. Constants are
// defined above but belong to no section here.
std::vector<OutlineSection> typescript_sections() {
    return {
        {"imports", "Imports", {K::Import}},
        {"functions", "Functions", {K::Function}},
        {"classes", "Classes", {K::Class}},
        {"types", "Types", {K::Interface, K::TypeAlias, K::Enum}},
    };
}

}  // namespace

// Fills in the vocabulary for Rust: which nodes define symbols, which refer to them, and how the
// outline groups them. A node type or field unknown to the grammar makes the query fail to
// compile, so the patterns must be kept in step with the grammar.
LanguageEntry rust_language_entry() {
    LanguageEntry e;
    e.name = "rust";
    e.version = 0;
    e.extensions = {"rs"};
    e.grammar = tree_sitter_rust();
    // The modifier is optional in the pattern, so private items match too, without a @visibility
    // capture. An impl takes any type as its name: `impl Stack<T>` is named `Stack<T>`. A use
    // declaration is one symbol named by its whole argument, as in `std::{fmt, io}`. Trait methods
    // without a body are function_signature_item nodes; they get no symbol of their own, though
    // the trait's method count includes them.
    e.definitions = {
        {"(function_item (visibility_modifier)? @visibility name: (identifier) @name) @definition", K::Function},
        {"(struct_item (visibility_modifier)? @visibility name: (type_identifier) @name) @definition", K::Struct},
        {"(enum_item (visibility_modifier)? @visibility name: (type_identifier) @name) @definition", K::Enum},
        {"(trait_item (visibility_modifier)? @visibility name: (type_identifier) @name) @definition", K::Trait},
        {"(impl_item type: (_) @name) @definition", K::Impl},
        {"(const_item (visibility_modifier)? @visibility name: (identifier) @name) @definition", K::Const},
        {"(static_item (visibility_modifier)? @visibility name: (identifier) @name) @definition", K::Static},
        {"(type_item (visibility_modifier)? @visibility name: (type_identifier) @name) @definition", K::TypeAlias},
        {"(mod_item (visibility_modifier)? @visibility name: (identifier) @name) @definition", K::Module},
        {"(use_declaration argument: (_) @name) @definition", K::Import},
    };
    // A path is split into its parts. In the call `a::b::run()`, `run` is a call, `b` a path
    // reference found through the nested scoped_identifier, and `a` a path reference found through
    // the plain identifier at the front. The last two queries do the same for paths that end in a
    // type, as in `a::b::Item`.
    e.references = {
        {"(call_expression function: (identifier) @name)", R::Calls},
        {"(call_expression function: (field_expression field: (field_identifier) @name))", R::Calls},
        {"(call_expression function: (scoped_identifier name: (identifier) @name))", R::Calls},
        {"(type_identifier) @name", R::TypeRef},
        {"(scoped_identifier path: (identifier) @name)", R::PathRef},
        {"(scoped_identifier path: (scoped_identifier name: (identifier) @name))", R::PathRef},
        {"(scoped_type_identifier path: (identifier) @name)", R::PathRef},
        {"(scoped_type_identifier path: (scoped_identifier name: (identifier) @name))", R::PathRef},
    };
    // Enums share the section of structs. Constants, statics, type aliases and modules are defined
    // above but appear in no section.
    e.sections = {
        {"imports", "Uses", {K::Import}}, {"structs", "Structs", {K::Struct, K::Enum}},
        {"traits", "Traits", {K::Trait}}, {"functions", "Functions", {K::Function}},
        {"impls", "Impls", {K::Impl}},
    };
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Uses the lists shared with tsx as they stand; the two entries differ in grammar, extensions, the
// JSX queries and the content check.
LanguageEntry typescript_language_entry() {
    LanguageEntry e;
    e.name = "typescript";
    e.version = 1;
    e.extensions = {"ts", "mts", "cts"};
    e.grammar = tree_sitter_typescript();
    e.definitions = typescript_definitions();
    e.references = typescript_references();
    e.sections = typescript_sections();
    // The extension `ts` does not settle the language by itself: Qt translation files and MPEG
    // transport streams carry it too. The tsx entry sets no such check.
    e.content_detector = typescript_content_check;
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

LanguageEntry tsx_language_entry() {
    LanguageEntry e;
    e.name = "tsx";
    e.version = 1;
    e.extensions = {"tsx"};
    e.grammar = tree_sitter_tsx();
    e.definitions = typescript_definitions();
    // Assignment copies the shared list, so the additions below stay out of the typescript entry.
    // Adding them at the end leaves the index of the shared queries the same in both languages.
    e.references = typescript_references();
    e.references.push_back({kJsxExpression, R::TypeRef});
    e.references.push_back({kJsxOpening, R::TypeRef});
    e.references.push_back({kJsxSelfClosing, R::TypeRef});
    e.sections = typescript_sections();
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

LanguageEntry python_language_entry() {
    LanguageEntry e;
    e.name = "python";
    e.version = 2;
    e.extensions = {"py", "pyi"};
    e.grammar = tree_sitter_python();
    // A decorated function or class is matched twice, by the plain query and by the one for
    // decorated_definition, and both capture the same inner node, so the decorators lie outside
    // the definition. Methods are function_definition nodes like any other function. Relative
    // imports need a query of their own, because the module in `from .models import User` is a
    // relative_import and not a dotted_name.
    e.definitions = {
        {"(function_definition name: (identifier) @name) @definition", K::Function},
        {"(class_definition name: (identifier) @name) @definition", K::Class},
        {"(import_statement name: (dotted_name) @name) @definition", K::Import},
        {"(import_from_statement module_name: (dotted_name) @name) @definition", K::Import},
        {"(decorated_definition (function_definition name: (identifier) @name) @definition)", K::Function},
        {"(decorated_definition (class_definition name: (identifier) @name) @definition)", K::Class},
        {"(import_from_statement module_name: (relative_import) @name) @definition", K::Import},
    };
    // One name may be found by several queries. In `flask.Flask()`, `Flask` matches both attribute
    // call queries and also the general attribute query at the end, which is the one entry that
    // sets the third value. For `from shop import Cart as C` the reference is to `Cart`, the name
    // in the module, and not to the local `C`.
    e.references = {
        {"(call function: (identifier) @name)", R::Calls},
        {"(call function: (attribute attribute: (identifier) @name))", R::Calls},
        {"(type (identifier) @name)", R::TypeRef},
        {"(call function: (attribute object: (_) attribute: (identifier) @name))", R::Calls},
        // The bases of a class, which the choice of a method's target follows.
        {"(class_definition superclasses: (argument_list (identifier) @name))", R::TypeRef},
        {"(class_definition superclasses: (argument_list (attribute attribute: (identifier) @name)))", R::TypeRef},
        // The names an import line takes from a module, so the line counts
        // among the uses of what it imports.
        {"(import_from_statement name: (dotted_name (identifier) @name))", R::TypeRef},
        {"(import_from_statement name: (aliased_import name: (dotted_name (identifier) @name)))", R::TypeRef},
        // Types named through their module or inside a subscript:
        // `-> flask.Flask`, `t.Optional[Flask]`, `dict[str, m.Config]`.
        {"(type (attribute attribute: (identifier) @name))", R::TypeRef},
        {"(type (subscript subscript: [(identifier) @name (attribute attribute: (identifier) @name)]))", R::TypeRef},
        // Any other use through an imported module: `isinstance(x, flask.Flask)`.
        {"(attribute object: (identifier) attribute: (identifier) @name)", R::TypeRef, true},
    };
    e.sections = {
        {"imports", "Imports", {K::Import}},
        {"classes", "Classes", {K::Class}},
        {"functions", "Functions", {K::Function}},
    };
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Fills in the vocabulary for Go. Methods and functions have different node types in the grammar
// but become the same kind of symbol.
LanguageEntry go_language_entry() {
    LanguageEntry e;
    e.name = "go";
    e.version = 0;
    e.extensions = {"go"};
    e.grammar = tree_sitter_go();
    // The definition of a type or constant is its spec and not the surrounding declaration, so in
    // a grouped `const ( A = 1; B = 2 )` both A and B have a span of their own. The type field
    // decides between struct and interface; a type built on something else, such as `type ID int`,
    // matches neither. An import's name keeps its quotes.
    e.definitions = {
        {"(function_declaration name: (identifier) @name) @definition", K::Function},
        {"(method_declaration name: (field_identifier) @name) @definition", K::Function},
        {"(type_declaration (type_spec name: (type_identifier) @name type: (struct_type)) @definition)", K::Struct},
        {"(type_declaration (type_spec name: (type_identifier) @name type: (interface_type)) @definition)",
         K::Interface},
        {"(import_declaration (import_spec path: (interpreted_string_literal) @name) @definition)", K::Import},
        {"(const_declaration (const_spec name: (identifier) @name) @definition)", K::Const},
    };
    // `fmt.Println()` and `list.Add()` have the same shape in the tree, so a package function and
    // a method are both recorded by the name after the dot.
    e.references = {
        {"(call_expression function: (identifier) @name)", R::Calls},
        {"(call_expression function: (selector_expression field: (field_identifier) @name))", R::Calls},
        {"(type_identifier) @name", R::TypeRef},
    };
    // Constants are defined above but have no section of their own.
    e.sections = {
        {"imports", "Imports", {K::Import}},
        {"structs", "Structs", {K::Struct}},
        {"interfaces", "Interfaces", {K::Interface}},
        {"functions", "Functions", {K::Function}},
    };
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Has its own lists rather than the TypeScript ones: this grammar names a class with an identifier
// where TypeScript uses a type_identifier.
LanguageEntry javascript_language_entry() {
    LanguageEntry e;
    e.name = "javascript";
    e.version = 1;
    e.extensions = {"js", "jsx", "mjs", "cjs"};
    e.grammar = tree_sitter_javascript();
    // Here an arrow function's definition is the whole variable_declarator, which
    // script_function_node later opens to reach the function. The constant query accepts any value
    // and so matches that same declarator again; the function query stands before it and has the
    // lower index. The two export queries at the end repeat declarations that the plain queries
    // find, with the same definition node.
    e.definitions = {
        {"(function_declaration name: (identifier) @name) @definition", K::Function},
        {"(lexical_declaration (variable_declarator name: (identifier) @name value: (arrow_function)) @definition)",
         K::Function},
        {"(class_declaration name: (identifier) @name) @definition", K::Class},
        {"(method_definition name: (property_identifier) @name) @definition", K::Function},
        {"(import_statement source: (string) @name) @definition", K::Import},
        {"(lexical_declaration (variable_declarator name: (identifier) @name value: (_) @_val) @definition)", K::Const},
        {"(generator_function_declaration name: (identifier) @name) @definition", K::Function},
        {"(export_statement (function_declaration name: (identifier) @name) @definition)", K::Function},
        {"(export_statement (class_declaration name: (identifier) @name) @definition)", K::Class},
    };
    // The JSX queries sit in the main list, as one grammar serves both js and jsx files. A base
    // class is found whether it is a plain name, `extends Base`, or reached through an object,
    // `extends ui.Base`, where `Base` is recorded.
    e.references = {
        {"(call_expression function: (identifier) @name)", R::Calls},
        {"(call_expression function: (member_expression property: (property_identifier) @name))", R::Calls},
        {"(call_expression function: (member_expression object: (identifier) @name))", R::TypeRef},
        {"(new_expression constructor: (identifier) @name)", R::Calls},
        {"(import_statement source: (string) @name)", R::Imports},
        {"(call_expression function: (identifier) @name (#eq? @name \"require\"))", R::Imports},
        {kJsxExpression, R::TypeRef},
        {kJsxOpening, R::TypeRef},
        {kJsxSelfClosing, R::TypeRef},
        {"(class_heritage (identifier) @name)", R::TypeRef},
        {"(class_heritage (member_expression property: (property_identifier) @name))", R::TypeRef},
    };
    e.sections = {
        {"imports", "Imports", {K::Import}},
        {"functions", "Functions", {K::Function}},
        {"classes", "Classes", {K::Class}},
    };
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Fills in the vocabulary for HTML, where elements take the place of symbols and linked files that
// of imports.
LanguageEntry html_language_entry() {
    LanguageEntry e;
    e.name = "html";
    e.version = 1;
    e.extensions = {"html", "htm"};
    e.grammar = tree_sitter_html();
    // Captures that begin with an underscore serve the predicates. A script counts as an import
    // when it has a src attribute, and a link when it has an href. A link is also an element, so
    // it matches the general element query on the same node; the import queries come first and
    // have the lower index. The captured value includes its quotes, as in `"app.js"`.
    e.definitions = {
        {"(script_element (start_tag (attribute (attribute_name) @_attr (quoted_attribute_value) @name "
         "(#eq? @_attr \"src\")))) @definition",
         K::Import},
        {"(element (start_tag (tag_name) @_tag (attribute (attribute_name) @_attr (quoted_attribute_value) @name "
         "(#eq? @_attr \"href\")) (#eq? @_tag \"link\"))) @definition",
         K::Import},
        {"(element (start_tag (tag_name) @name)) @definition", K::Element},
        {"(element (self_closing_tag (tag_name) @name)) @definition", K::Element},
    };
    // Not tied to a tag: the href of an anchor and the src of an image are recorded as well as
    // those of links and scripts. Both queries ask for a quoted value.
    e.references = {
        {"(attribute (attribute_name) @_attr (quoted_attribute_value) @name (#eq? @_attr \"href\"))", R::Imports},
        {"(attribute (attribute_name) @_attr (quoted_attribute_value) @name (#eq? @_attr \"src\"))", R::Imports},
    };
    e.sections = {
        {"imports", "Imports", {K::Import}},
        {"structure", "Structure", {K::Element}},
    };
    e.structural_names = std::vector<std::string_view>{"html", "head", "body"};
    // All the rules concern children of `head`. `meta` needs two: `<meta charset="utf-8">` carries
    // its value in one attribute, while `<meta name="author" content="...">` splits it into a key
    // and its content. A link is keyed in the same way, with rel as the key and href as the value.
    e.fold_rules = {
        {FoldText{}, "head", "title"},
        {FoldLabelledAttribute{"base", "href"}, "head", "base"},
        {FoldAttribute{"charset"}, "head", "meta"},
        {FoldKeyedAttribute{{"name", "property", "http-equiv"}, "content"}, "head", "meta"},
        {FoldKeyedAttribute{{"rel"}, "href"}, "head", "link"},
    };
    e.report_syntax_errors = true;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Fills in the vocabulary for CSS by mapping selectors to the general symbol kinds: a class
// selector is a Class, an id a Const, keyframes an Animation and a `:root` rule a Module.
LanguageEntry css_language_entry() {
    LanguageEntry e;
    e.name = "css";
    e.version = 0;
    e.extensions = {"css"};
    e.grammar = tree_sitter_css();
    // Selectors are matched wherever they occur, so `.card .title` defines both `card` and
    // `title`, and a class used in several rules is defined in each. Their definition is the
    // selector node alone. The `:root` query takes the whole rule instead, and its predicate keeps
    // other pseudo-classes such as `:hover` out.
    e.definitions = {
        {"(class_selector (class_name) @name) @definition", K::Class},
        {"(id_selector (id_name) @name) @definition", K::Const},
        {"(keyframes_statement (keyframes_name) @name) @definition", K::Animation},
        {"(rule_set (selectors (pseudo_class_selector (class_name) @name (#eq? @name \"root\")))) @definition",
         K::Module},
        {"(import_statement (call_expression (arguments (string_value) @name))) @definition", K::Import},
    };
    // For `var(--gap)` the reference is to `--gap`. The predicate is needed because other
    // functions, such as `calc`, have the same shape.
    e.references = {
        {"(call_expression (function_name) @_fn (arguments (plain_value) @name) (#eq? @_fn \"var\"))", R::TypeRef},
    };
    e.sections = {
        {"imports", "Imports", {K::Import}},
        {"selectors", "Selectors", {K::Class, K::Const, K::Module}},
        {"animations", "Animations", {K::Animation}},
    };
    // The same three kinds as in the selectors section: those that come from the selector of a
    // rule set.
    e.rule_set_signature_kinds = {K::Class, K::Const, K::Module};
    e.report_syntax_errors = true;
    // The one entry that uses ByName. The definitions of classes and ids cover the selector and
    // not the block after it, so their ranges say little about nesting.
    e.parent_strategy = ParentStrategy::ByName;
    return e;
}

// The packing macros written before `struct` or `union` that the C
// definitions skip (docs/indexing.md lists them).
#define C_PACKED_STRUCT_PREDICATES              \
    "(#match? @_keyword \"^(struct|union)$\") " \
    "(#match? @_macro \"^(begin_packed_struct|begin_packed_union|PACK_STRUCT_BEGIN|__packed|__PACKED|PACKED)$\")"

// Fills in the vocabulary for C. It has neither a name rule nor a content check, so each query
// must capture the bare name itself.
LanguageEntry c_language_entry() {
    LanguageEntry e;
    e.name = "c";
    e.version = 4;
    // The cpp entry lists `h` as well, so for a header the extension leaves two candidates.
    e.extensions = {"c", "h"};
    e.grammar = tree_sitter_c();
    // A returned pointer wraps the function declarator once for each star, so the alternatives
    // spell out none, one and two: `int f()`, `char *f()` and `char **f()`. Structs, unions and
    // enums must have a body, which keeps uses such as `struct node *next` from counting as
    // definitions. `typedef struct node {...} Node;` gives both a struct `node` and an alias
    // `Node`. In the two packing macro queries the predicates are what separates such a struct
    // from a real function whose definition contains an error.
    e.definitions = {
        {"(function_definition declarator: [(function_declarator declarator: (identifier) @name) "
         "(pointer_declarator declarator: (function_declarator declarator: (identifier) @name)) "
         "(pointer_declarator declarator: (pointer_declarator declarator: (function_declarator declarator: "
         "(identifier) @name)))]) @definition",
         K::Function},
        {"(declaration declarator: [(function_declarator declarator: (identifier) @name) "
         "(pointer_declarator declarator: (function_declarator declarator: (identifier) @name)) "
         "(pointer_declarator declarator: (pointer_declarator declarator: (function_declarator declarator: "
         "(identifier) @name)))]) @definition",
         K::Function},
        {"(struct_specifier name: (type_identifier) @name body: (field_declaration_list)) @definition", K::Struct},
        {"(union_specifier name: (type_identifier) @name body: (field_declaration_list)) @definition", K::Struct},
        // A struct or union behind a packing macro (`begin_packed_struct struct x {...}`):
        // the grammar reads the macro as a type and the rest as a function body,
        // with the keyword or the name in an ERROR node.
        {"(function_definition type: (type_identifier) @_macro declarator: (identifier) @_keyword "
         "(ERROR (identifier) @name) body: (compound_statement) " C_PACKED_STRUCT_PREDICATES ") @definition",
         K::Struct},
        {"(function_definition type: (type_identifier) @_macro (ERROR (identifier) @_keyword) "
         "declarator: (identifier) @name body: (compound_statement) " C_PACKED_STRUCT_PREDICATES ") @definition",
         K::Struct},
        {"(enum_specifier name: (type_identifier) @name body: (enumerator_list)) @definition", K::Enum},
        {"(type_definition declarator: (type_identifier) @name) @definition", K::TypeAlias},
        {"(type_definition declarator: (function_declarator declarator: (parenthesized_declarator "
         "(pointer_declarator declarator: (type_identifier) @name)))) @definition",
         K::TypeAlias},
        {"(preproc_include path: [(string_literal) (system_lib_string)] @name) @definition", K::Import},
    };
    // Calls are recorded when made by plain name; a call through a struct member, `ops->open()`,
    // has a field expression in that place and does not match. An include is listed here as well
    // as among the definitions, so it is both a symbol and a reference.
    e.references = {
        {"(call_expression function: (identifier) @name)", R::Calls},
        {"(type_identifier) @name", R::TypeRef},
        {"(preproc_include path: [(string_literal) (system_lib_string)] @name)", R::Imports},
    };
    e.sections = {
        {"includes", "Includes", {K::Import}}, {"functions", "Functions", {K::Function}},
        {"structs", "Structs", {K::Struct}},   {"enums", "Enums", {K::Enum}},
        {"types", "Types", {K::TypeAlias}},
    };
    // Valid C can leave ERROR nodes in the tree, as the packing macros above show, so an error
    // node does not prove that the source is broken.
    e.report_syntax_errors = false;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Fills in the vocabulary for C++. Unlike the C entry it leaves part of the naming to a function,
// because names may be qualified, templated or operators.
LanguageEntry cpp_language_entry() {
    LanguageEntry e;
    e.name = "cpp";
    e.version = 3;
    e.extensions = {"cpp", "cc", "cxx", "c++", "hpp", "hh", "hxx", "h++", "ipp", "tpp", "inl", "h"};
    e.grammar = tree_sitter_cpp();
    // In the function queries @name is the whole declarator, for example `Queue::push(int v)`, and
    // cpp_symbol_name reduces it to `push`. The field_declaration query adds methods that a class
    // body declares without defining. The reference alternative has no field label because the
    // grammar gives that child none. A specialization such as `struct hash<Key> {...}` is named
    // `hash`, and `namespace a::b` is one symbol; a namespace without a name does not match.
    e.definitions = {
        {"(function_definition declarator: [(function_declarator) (pointer_declarator declarator: "
         "(function_declarator)) (pointer_declarator declarator: (pointer_declarator declarator: "
         "(function_declarator))) (reference_declarator (function_declarator))] @name) @definition",
         K::Function},
        {"(field_declaration declarator: [(function_declarator) (pointer_declarator declarator: "
         "(function_declarator)) (pointer_declarator declarator: (pointer_declarator declarator: "
         "(function_declarator))) (reference_declarator (function_declarator))] @name) @definition",
         K::Function},
        {"(declaration declarator: [(function_declarator) (pointer_declarator declarator: (function_declarator)) "
         "(pointer_declarator declarator: (pointer_declarator declarator: (function_declarator))) "
         "(reference_declarator (function_declarator))] @name) @definition",
         K::Function},
        {"(class_specifier name: [(type_identifier) @name (template_type name: (type_identifier) @name)] body: "
         "(field_declaration_list)) @definition",
         K::Class},
        {"(struct_specifier name: [(type_identifier) @name (template_type name: (type_identifier) @name)] body: "
         "(field_declaration_list)) @definition",
         K::Struct},
        {"(union_specifier name: (type_identifier) @name body: (field_declaration_list)) @definition", K::Struct},
        {"(enum_specifier name: (type_identifier) @name body: (enumerator_list)) @definition", K::Enum},
        {"(namespace_definition name: [(namespace_identifier) (nested_namespace_specifier)] @name body: "
         "(declaration_list)) @definition",
         K::Module},
        {"(alias_declaration name: (type_identifier) @name) @definition", K::TypeAlias},
        {"(type_definition declarator: (type_identifier) @name) @definition", K::TypeAlias},
        {"(type_definition declarator: (function_declarator declarator: (parenthesized_declarator "
         "(pointer_declarator declarator: (type_identifier) @name)))) @definition",
         K::TypeAlias},
        {"(preproc_include path: [(string_literal) (system_lib_string)] @name) @definition", K::Import},
    };
    // The alternatives in the second query cover `ns::run()`, `a::b::run()`, `run<T>()` and
    // `ns::run<T>()`, recording `run` each time. Calls on an object, `queue.push()` or
    // `queue->push()`, are field expressions and have their own query.
    e.references = {
        {"(call_expression function: (identifier) @name)", R::Calls},
        {"(call_expression function: [(qualified_identifier name: (identifier) @name) (qualified_identifier name: "
         "(qualified_identifier name: (identifier) @name)) (template_function name: (identifier) @name) "
         "(qualified_identifier name: (template_function name: (identifier) @name))])",
         R::Calls},
        {"(call_expression function: (field_expression field: (field_identifier) @name))", R::Calls},
        {"(type_identifier) @name", R::TypeRef},
        {"(preproc_include path: [(string_literal) (system_lib_string)] @name)", R::Imports},
    };
    // Structs, and unions with them, share the section of classes, while enums go with the
    // aliases; the C entry gives structs and enums a section each.
    e.sections = {
        {"includes", "Includes", {K::Import}},         {"namespaces", "Namespaces", {K::Module}},
        {"classes", "Classes", {K::Class, K::Struct}}, {"functions", "Functions", {K::Function}},
        {"types", "Types", {K::Enum, K::TypeAlias}},
    };
    e.content_detector = cpp_content_check;
    // Needed by the function queries above: without it, the text of the captured declarator,
    // parameters included, would be the name. It also drops prototypes written inside function
    // bodies.
    e.name_rule = cpp_symbol_name;
    e.report_syntax_errors = false;
    e.parent_strategy = ParentStrategy::ByRange;
    return e;
}

// Fills in the vocabulary for C#. Its grammar has no separate node type for type names, which
// shapes the reference queries below.
LanguageEntry csharp_language_entry() {
    LanguageEntry e;
    e.name = "csharp";
    e.version = 0;
    e.extensions = {"cs"};
    e.grammar = tree_sitter_c_sharp();
    // The dot after @name in the using query anchors it to the last named child, so `using Json =
    // System.Text.Json;` is named by its target and not by the alias. Records count as classes and
    // delegates as type aliases. Properties, indexers and events are filed as functions along with
    // the methods. The operator and `this` captures take keyword or symbol tokens, which
    // csharp_symbol_name then turns into full names.
    e.definitions = {
        {"(using_directive (_) @name .) @definition", K::Import},
        {"(namespace_declaration name: (_) @name) @definition", K::Module},
        {"(file_scoped_namespace_declaration name: (_) @name) @definition", K::Module},
        {"(class_declaration name: (identifier) @name) @definition", K::Class},
        {"(record_declaration name: (identifier) @name) @definition", K::Class},
        {"(struct_declaration name: (identifier) @name) @definition", K::Struct},
        {"(interface_declaration name: (identifier) @name) @definition", K::Interface},
        {"(enum_declaration name: (identifier) @name) @definition", K::Enum},
        {"(delegate_declaration name: (identifier) @name) @definition", K::TypeAlias},
        {"[(method_declaration name: (identifier) @name) (constructor_declaration name: (identifier) @name) "
         "(destructor_declaration name: (identifier) @name) (local_function_statement name: (identifier) @name) "
         "(operator_declaration operator: _ @name) (conversion_operator_declaration type: (_) @name)] @definition",
         K::Function},
        {"[(property_declaration name: (identifier) @name) (indexer_declaration \"this\" @name) "
         "(event_declaration name: (identifier) @name)] @definition",
         K::Function},
    };
    // `nameof(x)` parses as a call and is excluded by its predicate. The generic_name alternatives
    // record `Parse` for `Parse<int>()`, and the conditional one covers `item?.Save()`. The
    // `type/` prefix limits a match to identifiers in the position of a type; without it, any
    // identifier would count. The last query takes the part before the dot as a type if it starts
    // with a capital: `Math` in `Math.Max(a, b)`, but not `list` in `list.Add(x)`.
    e.references = {
        {"(using_directive (_) @name .)", R::Imports},
        {"(invocation_expression function: [(identifier) @name (generic_name (identifier) @name)] "
         "(#not-eq? @name \"nameof\"))",
         R::Calls},
        {"(invocation_expression function: [(member_access_expression name: [(identifier) @name (generic_name "
         "(identifier) @name)]) (conditional_access_expression (member_binding_expression name: [(identifier) "
         "@name (generic_name (identifier) @name)]))])",
         R::Calls},
        {"(object_creation_expression type: [(identifier) @name (generic_name (identifier) @name) (qualified_name "
         "name: [(identifier) @name (generic_name (identifier) @name)])])",
         R::Calls},
        {"[(type/identifier) @name (type/generic_name (identifier) @name) (type/qualified_name name: [(identifier) "
         "@name (generic_name (identifier) @name)])]",
         R::TypeRef},
        {"(attribute name: [(identifier) @name (qualified_name name: (identifier) @name)])", R::TypeRef},
        {"(invocation_expression function: (member_access_expression expression: (identifier) @name) "
         "(#match? @name \"^[A-Z]\"))",
         R::TypeRef},
    };
    // The members section gathers whatever the last two definition queries found, so methods,
    // operators, properties, indexers and events stand together.
    e.sections = {
        {"usings", "Usings", {K::Import}},
        {"namespaces", "Namespaces", {K::Module}},
        {"types", "Types", {K::Class, K::Struct, K::Interface, K::Enum, K::TypeAlias}},
        {"members", "Members", {K::Function}},
    };
    // Adds what the captures leave out: `operator` before an operator's symbol, `~` before a
    // destructor's name, and the direction of a conversion.
    e.name_rule = csharp_symbol_name;
    e.report_syntax_errors = false;
    // A namespace declared as `namespace Shop;` applies to the rest of the file without braces
    // around it, so the range of its node alone does not show what belongs to it.
    e.parent_strategy = ParentStrategy::ByRangeWithFileNamespace;
    return e;
}

}  // namespace quorvane::languages
