// Receivers, stated classes and import bindings read from a file's tree.
#include "index/parser_receivers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/index/target_choice.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::core {

namespace {

using languages::field;
using languages::node_kind;
using languages::node_text;

// Languages are compared by exact name, and the name comes from the registry entry, so a
// differently spelled one takes none of the language branches below.
bool is_python(std::string_view language) { return language == "python"; }
bool is_script(std::string_view language) {
    return language == "javascript" || language == "typescript" || language == "tsx";
}
bool is_cpp(std::string_view language) { return language == "cpp"; }

// Cuts after the last separator: "a.b.C" with "." gives "C", and text without the separator comes
// back whole. The result is a view into `text`, so callers copy it into a string before the text
// goes out of scope.
std::string_view last_part(std::string_view text, std::string_view separator) {
    const std::size_t at = text.rfind(separator);
    return at == std::string_view::npos ? text : text.substr(at + separator.size());
}

// "a.b.c" when the expression is a chain of plain names; empty otherwise.
std::string dotted_chain(TSNode node, std::string_view source, std::string_view member_kind,
                         std::string_view object_field, std::string_view member_field) {
    // Works from the outside in. For `a.b.c` the outer node has member `c` and object `a.b`; the
    // recursion ends at the identifier `a` and the parts are joined on the way back.
    const std::string_view kind = node_kind(node);
    if (kind == "identifier") return node_text(node, source);
    if (kind != member_kind) return {};
    const auto object = field(node, object_field);
    const auto member = field(node, member_field);
    if (!object || !member) return {};
    std::string head = dotted_chain(*object, source, member_kind, object_field, member_field);
    // One link that is not a plain name empties the whole chain: `f().b` gives "", not "b", so a
    // caller never gets a partial chain.
    if (head.empty()) return {};
    return head + "." + node_text(*member, source);
}

// The class a Python annotation names: `C`, `m.C`, "C", Optional[C].
std::string python_type_name(TSNode type, std::string_view source) {
    TSNode node = type;
    // The grammar wraps an annotation in a `type` node; the checks below need the expression
    // inside it.
    if (node_kind(node) == "type") {
        const auto inner = languages::first_named_child(node);
        if (!inner) return {};
        node = *inner;
    }
    const std::string_view kind = node_kind(node);
    if (kind == "identifier") return node_text(node, source);
    if (kind == "attribute") {
        if (const auto name = field(node, "attribute")) return node_text(*name, source);
        return {};
    }
    if (kind == "string") {
        std::string text = node_text(node, source);
        // Drops one quote character at each end before the last part is taken: `"m.C"` becomes
        // `m.C`, then `C`. The size check keeps the subtraction from wrapping below zero.
        if (text.size() >= 2) text = text.substr(1, text.size() - 2);
        return std::string(last_part(text, "."));
    }
    if (kind == "subscript" || kind == "generic_type") {
        // Optional[C] and the like: the first name inside the brackets.
        const std::string outer = node_text(node, source);
        // Optional is recognised by the start of its text. Other subscripts, such as `list[C]`,
        // name a container and not the class of the value, so they state nothing.
        if (!outer.starts_with("Optional") && !outer.starts_with("t.Optional") &&
            !outer.starts_with("typing.Optional")) {
            return {};
        }
        for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
            const TSNode child = ts_node_named_child(node, i);
            // The first named child is normally the outer name itself, `Optional`. Without this
            // skip it would be returned as the class.
            if (i == 0 && node_kind(child) != "type_parameter") continue;
            std::string found = python_type_name(child, source);
            // A `type_parameter` node is only the bracket list and gives no name of its own, so
            // its first entry is read instead.
            if (node_kind(child) == "type_parameter") {
                if (const auto first = languages::first_named_child(child)) found = python_type_name(*first, source);
            }
            if (!found.empty()) return found;
        }
    }
    // Any other shape, such as `C | None`, gives an empty name, which Stated::add ignores.
    return {};
}

// The class a C++ type names: `C`, `ns::C`, `std::unique_ptr<C>`.
std::string cpp_type_name(TSNode type, std::string_view source) {
    const std::string_view kind = node_kind(type);
    if (kind == "type_identifier") return node_text(type, source);
    // Peels one qualifier at a time: `std::unique_ptr<ns::C>` goes to `unique_ptr<ns::C>`, then to
    // its argument `ns::C`, then to `C`.
    if (kind == "qualified_identifier") {
        if (const auto name = field(type, "name")) return cpp_type_name(*name, source);
        return {};
    }
    if (kind == "template_type") {
        const auto name = field(type, "name");
        const std::string template_name = name ? node_text(*name, source) : std::string();
        // Smart pointers are seen through because a call with `->` reaches the pointee. The name
        // compared here is already without `std::`.
        if (template_name == "unique_ptr" || template_name == "shared_ptr" || template_name == "weak_ptr") {
            if (const auto args = field(type, "arguments")) {
                if (const auto first = languages::first_named_child(*args)) {
                    // An argument may be wrapped in a node that holds the real type in its `type`
                    // field; without such a field the argument itself is read.
                    if (const auto inner = field(*first, "type")) return cpp_type_name(*inner, source);
                    return cpp_type_name(*first, source);
                }
            }
            return {};
        }
        // Any other template is named by itself: `Box<C>` gives `Box`, since members are called on
        // the Box and not on C.
        return template_name;
    }
    // Built-in types and `auto` end here with an empty name, so their declarations state nothing.
    return {};
}

// The name a C++ declarator declares (`x`, `*x`, `&x`, `x = ...`).
std::string cpp_declared_name(TSNode declarator, std::string_view source) {
    TSNode node = declarator;
    // Unwraps one layer per step: `*x = v` goes from the initialiser to the pointer declarator to
    // `x`. At most eight nodes are looked at; a deeper declarator gives an empty name.
    for (int step = 0; step < 8; ++step) {
        const std::string_view kind = node_kind(node);
        if (kind == "identifier" || kind == "field_identifier") return node_text(node, source);
        auto next = field(node, "declarator");
        // Some wrappers have no `declarator` field, so the first named child is followed instead.
        if (!next) next = languages::first_named_child(node);
        if (!next) return {};
        node = *next;
    }
    return {};
}

// A name -> class table for one scope; a name stated as two classes is
// dropped (the code does not say which).
class Stated {
public:
    void add(const std::string& name, const std::string& cls) {
        // An unknown class is not a conflict: a name stated as C once and given an unreadable
        // value elsewhere keeps C.
        if (name.empty() || cls.empty()) return;
        auto [it, fresh] = table_.try_emplace(name, cls);
        // A conflicting entry is emptied, not erased. If it were erased, a third statement would
        // bring the name back: A, then B, then A must stay undecided, and the empty string differs
        // from every later class, so it does.
        if (!fresh && it->second != cls) it->second.clear();
    }
    // Has three outcomes: no value means the name is not stated here and an outer table may be
    // asked; a class name is the answer; an empty string means conflicting statements, and callers
    // stop there.
    std::optional<std::string> find(std::string_view name) const {
        const auto it = table_.find(std::string(name));
        if (it == table_.end()) return std::nullopt;
        return it->second;  // empty: stated twice, differently
    }

private:
    std::unordered_map<std::string, std::string> table_;
};

}  // namespace

// The scopes of a file with what they state: functions (parameters and
// local names), classes (attributes) and the module.
struct ReceiverReader::Scopes {
    struct Scope {
        // Byte offsets into the source; `end` is one past the last byte, so an offset is inside
        // when start <= offset < end.
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        bool is_class = false;
        std::string name;                                         // of a class
        std::vector<std::string> bases;                           // of a class, as written (last parts)
        Stated names;                                             // locals, parameters (functions)
        Stated attributes;                                        // self.x / this.x / fields (classes)
        // Kept apart from `names` so that python_value_class can pass an annotated parameter's
        // class on, as in `self.x = p`. Unlike `names`, it may hold an empty class when the
        // annotation could not be read.
        std::unordered_map<std::string, std::string> parameters;  // annotated parameters
    };
    // Lookups rely on this order: they stop at the first scope that starts past the offset and
    // take later matches as more deeply nested.
    std::vector<Scope> scopes;  // by start; nested scopes after their parent
    Stated module;

    // What a class, or a class of this file it derives from, states for
    // an attribute.
    std::optional<std::string> attribute(const Scope& cls, std::string_view name, int depth = 0) const {
        // The class's own entry wins over its bases. A conflicting entry counts as found, so it
        // hides a base's statement instead of falling back to it.
        if (auto found = cls.attributes.find(name)) return found;
        // Bounds the recursion, which would otherwise not end for classes that name each other as
        // bases, such as A(B) and B(A).
        if (depth > 8) return std::nullopt;
        for (const std::string& base : cls.bases) {
            for (const Scope& scope : scopes) {
                // Bases are matched by bare name only. The address check keeps a class like `class
                // C(m.C)` from being taken as its own base.
                if (scope.is_class && scope.name == base && &scope != &cls) {
                    if (auto found = attribute(scope, name, depth + 1)) return found;
                    // Only the first class with that name is asked, even if it states nothing; the
                    // search then moves on to the next base.
                    break;
                }
            }
        }
        return std::nullopt;
    }

    // The innermost scope of `want` (class or function) around `offset`.
    const Scope* around(std::uint32_t offset, bool want_class, const Scope* inside = nullptr) const {
        const Scope* found = nullptr;
        for (const Scope& scope : scopes) {
            // Holds only because the scopes are sorted by start.
            if (scope.start > offset) break;
            if (offset >= scope.end || scope.is_class != want_class) continue;
            // With `inside` set, scopes that reach beyond it on either side are passed over;
            // `inside` itself can still match.
            if (inside && (scope.start < inside->start || scope.end > inside->end)) continue;
            // No early return: enclosing scopes come first in the list, so the last match is the
            // innermost.
            found = &scope;
        }
        return found;
    }
};

namespace {

// Fills a Scopes in one pre-order walk. The current function and class travel down as indexes into
// the scope list, with -1 for none.
class ScopeBuilder {
public:
    ScopeBuilder(std::string_view source, std::string_view language) : source_(source), language_(language) {}

    void walk(TSNode root, ReceiverReader::Scopes& out) {
        out_ = &out;
        visit(root, -1, -1);
        // Runs after the walk because sorting can move scopes and break the indexes used by
        // visit(). It is stable so that a parent, opened first, stays ahead of a child that starts
        // at the same byte.
        std::stable_sort(out.scopes.begin(), out.scopes.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
    }

private:
    using Scope = ReceiverReader::Scopes::Scope;

    // Returns an index and not a reference, since the next push_back may move every scope.
    int open(TSNode node, bool is_class) {
        Scope scope;
        scope.start = ts_node_start_byte(node);
        scope.end = ts_node_end_byte(node);
        scope.is_class = is_class;
        out_->scopes.push_back(std::move(scope));
        return static_cast<int>(out_->scopes.size()) - 1;
    }

    // Outside any function, names belong to the module. The reference lasts only until the next
    // open(), so callers use it at once.
    Stated& names_of(int function) { return function >= 0 ? out_->scopes[function].names : out_->module; }

    // `function` and `cls` are passed by value, so a change made here reaches the node's children
    // but not its siblings.
    void visit(TSNode node, int function, int cls) {
        const std::string_view kind = node_kind(node);
        if (is_python(language_)) {
            if (kind == "function_definition") {
                // `cls` is left as it is, so that `self.x = ...` inside a method still finds its
                // class.
                function = open(node, false);
                python_parameters(node, function);
            } else if (kind == "class_definition") {
                cls = open(node, true);
                // Cleared so that names in the class body become attributes, even when the class
                // sits inside a function.
                function = -1;
                python_class_header(node, cls);
            } else if (kind == "assignment") {
                python_assignment(node, function, cls);
            }
        } else if (is_script(language_)) {
            if (kind == "function_declaration" || kind == "method_definition" || kind == "arrow_function" ||
                kind == "function_expression" || kind == "function" || kind == "generator_function_declaration") {
                // Methods and nested arrow functions keep the surrounding `cls`, which is what
                // `this.x = ...` inside them is recorded under.
                function = open(node, false);
            } else if (kind == "class_declaration" || kind == "class") {
                cls = open(node, true);
                function = -1;
            } else if (kind == "variable_declarator") {
                const auto name = field(node, "name");
                const auto value = field(node, "value");
                if (name && value && node_kind(*name) == "identifier") {
                    // A value other than `new C()` gives an empty class, which add() drops, so
                    // `const n = 5` leaves no entry.
                    names_of(function).add(node_text(*name, source_), script_new_class(*value));
                }
            } else if (kind == "assignment_expression") {
                script_assignment(node, function, cls);
            }
        } else if (is_cpp(language_)) {
            if (kind == "function_definition") {
                function = open(node, false);
            } else if (kind == "class_specifier" || kind == "struct_specifier") {
                // Only a definition opens a scope. `struct S* p;` or a forward declaration has no
                // body and must not change the current class.
                if (field(node, "body")) {
                    cls = open(node, true);
                    function = -1;
                }
            } else if (kind == "parameter_declaration" || kind == "declaration") {
                // Parameters and locals share the function's table. The pointer into the scope
                // list stays valid because cpp_declaration opens no scope.
                cpp_declaration(node, function >= 0 ? &out_->scopes[function].names : &out_->module);
            } else if (kind == "field_declaration" && cls >= 0 && function < 0) {
                cpp_declaration(node, &out_->scopes[cls].attributes);
            }
        }
        for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
            visit(ts_node_named_child(node, i), function, cls);
        }
    }

    void python_class_header(TSNode node, int cls) {
        // This reference is good for the whole method, as nothing here adds a scope.
        Scope& scope = out_->scopes[cls];
        if (const auto name = field(node, "name")) scope.name = node_text(*name, source_);
        const auto bases = field(node, "superclasses");
        if (!bases) return;
        for (std::uint32_t i = 0, n = ts_node_named_child_count(*bases); i < n; ++i) {
            const TSNode base = ts_node_named_child(*bases, i);
            // `class A(B, m.C, metaclass=M)` gives the bases B and C; the keyword argument is
            // neither kind of node and is left out.
            if (node_kind(base) == "identifier") {
                scope.bases.push_back(node_text(base, source_));
            } else if (node_kind(base) == "attribute") {
                if (const auto name = field(base, "attribute")) scope.bases.push_back(node_text(*name, source_));
            }
        }
    }

    void python_parameters(TSNode function_node, int function) {
        const auto parameters = field(function_node, "parameters");
        if (!parameters) return;
        for (std::uint32_t i = 0, n = ts_node_named_child_count(*parameters); i < n; ++i) {
            const TSNode parameter = ts_node_named_child(*parameters, i);
            const std::string_view kind = node_kind(parameter);
            // Parameters without an annotation, such as a plain `self`, state no class and are
            // skipped.
            if (kind != "typed_parameter" && kind != "typed_default_parameter") continue;
            const auto type = field(parameter, "type");
            std::optional<TSNode> name = field(parameter, "name");
            // The name of a `typed_parameter` has no field of its own and is its first named
            // child. For `*args: C` that child is not an identifier, and the check below drops it,
            // as `args` is a tuple and not a C.
            if (!name) name = languages::first_named_child(parameter);
            if (!type || !name || node_kind(*name) != "identifier") continue;
            const std::string cls = python_type_name(*type, source_);
            const std::string text = node_text(*name, source_);
            out_->scopes[function].names.add(text, cls);
            // The first entry for a name is kept. An unreadable annotation is stored as an empty
            // class, which python_value_class returns like no class at all.
            out_->scopes[function].parameters.emplace(text, cls);
        }
    }

    // The class a right-hand side states: `C(...)`, `m.C(...)`, or a
    // parameter annotated with a class.
    std::string python_value_class(TSNode value, int function) {
        const std::string_view kind = node_kind(value);
        if (kind == "call") {
            const auto callee = field(value, "function");
            if (!callee) return {};
            // Returns the callee as written, without checking that it is a class: `x = make()`
            // states "make" just as `x = C()` states "C". Users of the result must resolve the
            // name.
            if (node_kind(*callee) == "identifier") return node_text(*callee, source_);
            if (node_kind(*callee) == "attribute") {
                // m.C(...), self.make(...): as written, when a chain of names.
                std::string chain = dotted_chain(*callee, source_, "attribute", "object", "attribute");
                if (!chain.empty()) return chain;
                // Reached when the callee hangs off something that is not a name: `f().C()` gives
                // "C".
                if (const auto name = field(*callee, "attribute")) return node_text(*name, source_);
            }
            return {};
        }
        // Only parameters of the directly surrounding function are looked up, not those of
        // functions further out.
        if (kind == "identifier" && function >= 0) {
            const auto& parameters = out_->scopes[function].parameters;
            if (const auto it = parameters.find(node_text(value, source_)); it != parameters.end()) return it->second;
        }
        return {};
    }

    void python_assignment(TSNode node, int function, int cls) {
        const auto left = field(node, "left");
        if (!left) return;
        std::string stated;
        // The annotation goes first: `x: Base = Derived()` states Base. The right-hand side counts
        // only when there is no readable annotation.
        if (const auto type = field(node, "type")) stated = python_type_name(*type, source_);
        if (stated.empty()) {
            if (const auto right = field(node, "right")) stated = python_value_class(*right, function);
        }
        if (stated.empty()) return;
        const std::string_view kind = node_kind(*left);
        if (kind == "identifier") {
            const std::string name = node_text(*left, source_);
            // A name in a class body is an attribute of the class.
            if (function < 0 && cls >= 0) {
                out_->scopes[cls].attributes.add(name, stated);
            } else {
                // `cls` is still set inside a method, so the test on `function` above is what
                // separates a local name from a class attribute.
                names_of(function).add(name, stated);
            }
        } else if (kind == "attribute" && cls >= 0) {
            const auto object = field(*left, "object");
            const auto attribute = field(*left, "attribute");
            if (object && attribute && node_kind(*object) == "identifier") {
                const std::string self = node_text(*object, source_);
                // Attributes set on other objects say nothing about this class, so only these two
                // conventional names count.
                if (self == "self" || self == "cls")
                    out_->scopes[cls].attributes.add(node_text(*attribute, source_), stated);
            }
        }
    }

    // Only `new` states a class in scripts: `new C()` and `new m.C()` both give "C". A plain call
    // gives nothing, since it may return any value.
    std::string script_new_class(TSNode value) {
        if (node_kind(value) != "new_expression") return {};
        const auto constructor = field(value, "constructor");
        if (!constructor) return {};
        if (node_kind(*constructor) == "identifier") return node_text(*constructor, source_);
        if (node_kind(*constructor) == "member_expression") {
            if (const auto property = field(*constructor, "property")) return node_text(*property, source_);
        }
        return {};
    }

    void script_assignment(TSNode node, int function, int cls) {
        const auto left = field(node, "left");
        const auto right = field(node, "right");
        if (!left || !right) return;
        const std::string stated = script_new_class(*right);
        // Assigning something else, such as `this.x = null`, neither adds a class nor conflicts
        // with one already stated.
        if (stated.empty()) return;
        if (node_kind(*left) == "identifier") {
            names_of(function).add(node_text(*left, source_), stated);
        } else if (node_kind(*left) == "member_expression" && cls >= 0) {
            const auto object = field(*left, "object");
            const auto property = field(*left, "property");
            if (object && property && node_kind(*object) == "this") {
                out_->scopes[cls].attributes.add(node_text(*property, source_), stated);
            }
        }
    }

    // One type serves each declarator: `C a, *b;` enters both `a` and `b` as C. Pointers and
    // references are not told apart from values.
    void cpp_declaration(TSNode node, Stated* into) {
        const auto type = field(node, "type");
        if (!type) return;
        const std::string cls = cpp_type_name(*type, source_);
        if (cls.empty()) return;
        for (const TSNode declarator : languages::children_in_field(node, "declarator")) {
            // `C f(int);` declares a function, and calling a member on `f` itself would not reach
            // C.
            if (node_kind(declarator) == "function_declarator") continue;
            into->add(cpp_declared_name(declarator, source_), cls);
        }
    }

    std::string_view source_;
    std::string_view language_;
    ReceiverReader::Scopes* out_ = nullptr;
};

}  // namespace

// Nothing is walked here; the tree is kept for the scope walk that read() makes on first need. A
// TSNode points into its tree, so the tree must outlive the reader.
ReceiverReader::ReceiverReader(TSNode root, std::string_view source, const languages::LanguageEntry& entry)
    : root_(root), source_(source), language_(entry.name) {}

// Defined here because destroying `scopes_` needs the complete Scopes type, which only this file
// defines.
ReceiverReader::~ReceiverReader() = default;

bool ReceiverReader::active() const { return parse_reads_receivers(language_); }

// Takes the node of a called or used member name and describes what stands before it. A name
// without a receiver, or in another language, gets a default RelationReceiver.
RelationReceiver ReceiverReader::read(TSNode name_node) {
    RelationReceiver receiver;
    if (!active()) return receiver;
    const TSNode parent = ts_node_parent(name_node);
    if (ts_node_is_null(parent)) return receiver;
    const std::string_view parent_kind = node_kind(parent);
    std::optional<TSNode> object;
    if (is_python(language_) && parent_kind == "attribute") {
        const auto member = field(parent, "attribute");
        // In `a.b` both names have the same parent, but only `b` has a receiver; the node
        // comparison rules out `a`.
        if (member && ts_node_eq(*member, name_node)) object = field(parent, "object");
    } else if (is_script(language_) && parent_kind == "member_expression") {
        const auto member = field(parent, "property");
        if (member && ts_node_eq(*member, name_node)) object = field(parent, "object");
    } else if (is_cpp(language_)) {
        if (parent_kind == "field_expression") {
            const auto member = field(parent, "field");
            if (member && ts_node_eq(*member, name_node)) object = field(parent, "argument");
        } else if (parent_kind == "qualified_identifier" ||
                   (parent_kind == "template_function" &&
                    node_kind(ts_node_parent(parent)) == "qualified_identifier")) {
            // In `C::run<int>()` the name sits inside a template_function node, so the qualifier
            // is one level further up.
            const TSNode qualified = parent_kind == "qualified_identifier" ? parent : ts_node_parent(parent);
            // A qualified name without a scope falls through and ends as the default receiver at
            // the `object` check below.
            if (const auto scope = field(qualified, "scope")) {
                receiver.kind = ReceiverKind::Name;
                // In `ns::C::run` the inner qualified node holds `C::run`, so the scope read is
                // `C`.
                receiver.name = std::string(last_part(node_text(*scope, source_), "::"));
                return receiver;
            }
        }
    }
    if (!object) return receiver;

    const std::string_view kind = node_kind(*object);
    const std::uint32_t offset = ts_node_start_byte(name_node);
    // Scopes are built on the first lookup that needs them and then reused by later reads, so
    // files whose receivers need no lookup skip the walk. The result is empty both for an
    // attribute not stated and for one stated with conflicting classes.
    const auto stated_in_class = [&](std::string_view attribute) -> std::string {
        if (!scopes_) {
            scopes_ = std::make_unique<Scopes>();
            ScopeBuilder(source_, language_).walk(root_, *scopes_);
        }
        const Scopes::Scope* cls = scopes_->around(offset, true);
        if (!cls) return {};
        return scopes_->attribute(*cls, attribute).value_or(std::string());
    };
    const auto stated_name = [&](std::string_view name) -> std::string {
        if (!scopes_) {
            scopes_ = std::make_unique<Scopes>();
            ScopeBuilder(source_, language_).walk(root_, *scopes_);
        }
        // The innermost function first, then the ones around it, then the module.
        std::vector<const Scopes::Scope*> functions;
        // Collects the enclosing functions from outermost to innermost, thanks to the sort order.
        // Classes are left out because a name in a class body is not visible as a bare name in
        // Python or script methods.
        for (const Scopes::Scope& scope : scopes_->scopes) {
            if (scope.start > offset) break;
            if (!scope.is_class && offset < scope.end) functions.push_back(&scope);
        }
        for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
            // An empty string also ends the search: a local with conflicting statements still
            // hides an outer name, so the outer class would be wrong.
            if (auto found = (*it)->names.find(name)) return *found;
        }
        if (auto found = scopes_->module.find(name)) return *found;
        // A member used without this-> in C++.
        if (is_cpp(language_)) return stated_in_class(name);
        return {};
    };

    if (kind == "identifier") {
        const std::string text = node_text(*object, source_);
        // Comes before the general case; otherwise `self` would be looked up as an ordinary
        // variable.
        if (is_python(language_) && (text == "self" || text == "cls")) {
            receiver.kind = ReceiverKind::Self;
            return receiver;
        }
        receiver.kind = ReceiverKind::Name;
        receiver.name = text;
        // May be empty when nothing in the file states a class; `name` is set either way.
        receiver.stated_class = stated_name(text);
        return receiver;
    }
    if (kind == "this") {
        receiver.kind = ReceiverKind::Self;
        return receiver;
    }
    if (kind == "super") {
        receiver.kind = ReceiverKind::Super;
        return receiver;
    }
    // The grammars name the same construct differently, so the kind is picked by language.
    const std::string_view call_kind = is_python(language_) ? "call" : "call_expression";
    if (kind == call_kind) {
        const auto callee = field(*object, "function");
        if (callee && node_kind(*callee) == "identifier") {
            const std::string name = node_text(*callee, source_);
            if (is_python(language_) && name == "super") {
                receiver.kind = ReceiverKind::Super;
                // super(C, self): the class named first.
                if (const auto args = field(*object, "arguments")) {
                    // Only the two-argument form names a class. Plain `super()` leaves `name`
                    // empty.
                    if (ts_node_named_child_count(*args) == 2) {
                        const TSNode first = ts_node_named_child(*args, 0);
                        if (node_kind(first) == "identifier") receiver.name = node_text(first, source_);
                    }
                }
                return receiver;
            }
            // For `make().run()` this yields the name "make". A callee that is not a plain name,
            // as in `a.make().run()`, becomes Other instead.
            receiver.kind = ReceiverKind::CallResult;
            receiver.name = name;
            return receiver;
        }
        receiver.kind = ReceiverKind::Other;
        return receiver;
    }
    // From here on the kind stays Other unless a plain chain of names is found; a stated class may
    // still be filled in.
    receiver.kind = ReceiverKind::Other;
    if (is_python(language_) && kind == "attribute") {
        const auto inner = field(*object, "object");
        const auto attribute = field(*object, "attribute");
        if (inner && attribute && node_kind(*inner) == "identifier") {
            const std::string self = node_text(*inner, source_);
            if (self == "self" || self == "cls") {
                receiver.stated_class = stated_in_class(node_text(*attribute, source_));
                // Returns even if no class was found, so `self.x.run()` is never reported as a
                // chain named "self.x".
                return receiver;
            }
        }
        // `a.b.run()` gives the name "a.b". A longer path from self, as in `self.a.b.run()`, also
        // arrives here, since its inner object is an attribute, and gives "self.a.b".
        std::string chain = dotted_chain(*object, source_, "attribute", "object", "attribute");
        if (!chain.empty()) {
            receiver.kind = ReceiverKind::Name;
            receiver.name = std::move(chain);
        }
        return receiver;
    }
    if (is_script(language_) && kind == "member_expression") {
        const auto inner = field(*object, "object");
        const auto property = field(*object, "property");
        if (inner && property && node_kind(*inner) == "this") {
            receiver.stated_class = stated_in_class(node_text(*property, source_));
            return receiver;
        }
        // Unlike Python's `self`, `this` is not an identifier node, so `this.a.b.run()` gives an
        // empty chain and stays Other.
        std::string chain = dotted_chain(*object, source_, "member_expression", "object", "property");
        if (!chain.empty()) {
            receiver.kind = ReceiverKind::Name;
            receiver.name = std::move(chain);
        }
        return receiver;
    }
    if (is_script(language_) && kind == "new_expression") {
        if (const auto constructor = field(*object, "constructor")) {
            // The class is known from the expression itself: `new m.C().run()` states "C" without
            // any scope lookup.
            receiver.stated_class = std::string(last_part(node_text(*constructor, source_), "."));
        }
        return receiver;
    }
    if (is_cpp(language_) && kind == "field_expression") {
        const auto inner = field(*object, "argument");
        const auto member = field(*object, "field");
        if (inner && member && node_kind(*inner) == "this") {
            // Covers `this->x.run()`. For other objects, as in `a.b.run()`, the receiver stays
            // Other with no class.
            receiver.stated_class = stated_in_class(node_text(*member, source_));
        }
        return receiver;
    }
    if (is_cpp(language_) && kind == "pointer_expression") {
        // (*p).run()
        if (const auto inner = field(*object, "argument"); inner && node_kind(*inner) == "identifier") {
            receiver.stated_class = stated_name(node_text(*inner, source_));
        }
        return receiver;
    }
    return receiver;
}

namespace {

// Tree-sitter counts rows from 0, while bindings count lines from 1.
std::uint32_t line_of(TSNode node) { return ts_node_start_point(node).row + 1; }

// Walks statements that can contain imports and adds one binding per imported name. In a binding,
// `module` is the source, `name` the item taken from it (empty for the module itself) and `local`
// the name it gets here.
class ImportCollector {
public:
    ImportCollector(std::string_view source, std::string_view language) : source_(source), language_(language) {}

    std::vector<ImportBinding> collect(TSNode root) {
        visit(root, 0);
        // Moves the result out, so a collector serves one collect() call.
        return std::move(out_);
    }

private:
    void visit(TSNode node, int depth) {
        // Limits the recursion; imports nested deeper than 64 levels are not collected.
        if (depth > 64) return;
        const std::string_view kind = node_kind(node);
        if (is_python(language_)) {
            if (kind == "import_statement") return python_import(node);
            if (kind == "import_from_statement") return python_from(node);
            // Expressions and other simple statements cannot hold an import statement, so whole
            // subtrees are skipped.
            if (!python_container(kind)) return;
        } else if (is_script(language_)) {
            if (kind == "import_statement") return script_import(node);
            if (kind == "lexical_declaration" || kind == "variable_declaration") return script_require(node);
            // Function bodies are not entered, so a `require` inside a function is not collected,
            // while one inside a top-level `if` block is.
            if (kind != "program" && kind != "export_statement" && kind != "statement_block" &&
                kind != "if_statement") {
                return;
            }
        } else {
            return;
        }
        for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
            visit(ts_node_named_child(node, i), depth + 1);
        }
    }

    // Functions and classes are included, so Python imports made inside a body are collected like
    // those at module level.
    static bool python_container(std::string_view kind) {
        return kind == "module" || kind == "block" || kind == "if_statement" || kind == "elif_clause" ||
               kind == "else_clause" || kind == "try_statement" || kind == "except_clause" ||
               kind == "finally_clause" || kind == "with_statement" || kind == "for_statement" ||
               kind == "while_statement" || kind == "function_definition" || kind == "class_definition" ||
               kind == "decorated_definition";
    }

    void python_import(TSNode node) {
        for (const TSNode name : languages::children_in_field(node, "name")) {
            ImportBinding binding;
            binding.line = line_of(node);
            if (node_kind(name) == "aliased_import") {
                const auto module = field(name, "name");
                const auto alias = field(name, "alias");
                if (!module || !alias) continue;
                binding.module = node_text(*module, source_);
                binding.local = node_text(*alias, source_);
            } else {
                binding.module = node_text(name, source_);
                // `import a.b.c` makes only `a` available, so the local name is "a" while the
                // module stays "a.b.c". Without a dot, find() returns npos and substr keeps the
                // whole name.
                binding.local = binding.module.substr(0, binding.module.find('.'));
            }
            out_.push_back(std::move(binding));
        }
    }

    void python_from(TSNode node) {
        const auto module = field(node, "module_name");
        if (!module) return;
        // Taken as written, so a relative import keeps its leading dots.
        const std::string module_text = node_text(*module, source_);
        bool any = false;
        for (const TSNode name : languages::children_in_field(node, "name")) {
            ImportBinding binding;
            binding.module = module_text;
            binding.line = line_of(node);
            if (node_kind(name) == "aliased_import") {
                const auto original = field(name, "name");
                const auto alias = field(name, "alias");
                if (!original || !alias) continue;
                binding.name = node_text(*original, source_);
                binding.local = node_text(*alias, source_);
            } else {
                binding.name = node_text(name, source_);
                // Without an alias the name is bound under its own spelling; `from m import a as
                // b` gives name "a" and local "b".
                binding.local = binding.name;
            }
            out_.push_back(std::move(binding));
            any = true;
        }
        if (!any) {
            // from m import *
            out_.push_back(ImportBinding{module_text, "*", "", line_of(node)});
        }
    }

    void script_import(TSNode node) {
        const auto source = field(node, "source");
        if (!source) return;
        // The node text still has its quotes here; the helper is handed the literal as written.
        const std::string module = import_symbol_module(node_text(*source, source_));
        const std::uint32_t line = line_of(node);
        bool any = false;
        if (const auto clause = languages::first_child_of_kind(node, "import_clause")) {
            for (std::uint32_t i = 0, n = ts_node_named_child_count(*clause); i < n; ++i) {
                const TSNode part = ts_node_named_child(*clause, i);
                const std::string_view kind = node_kind(part);
                if (kind == "identifier") {
                    // `import d, { a as b } from "m"` gives two bindings: name "default" with
                    // local "d", and name "a" with local "b".
                    out_.push_back(ImportBinding{module, "default", node_text(part, source_), line});
                    any = true;
                } else if (kind == "namespace_import") {
                    if (const auto name = languages::first_named_child(part)) {
                        // `* as ns` binds the whole module, which is marked by an empty name with
                        // a local set.
                        out_.push_back(ImportBinding{module, "", node_text(*name, source_), line});
                        any = true;
                    }
                } else if (kind == "named_imports") {
                    for (const TSNode spec : languages::named_children_of_kind(part, "import_specifier")) {
                        const auto name = field(spec, "name");
                        const auto alias = field(spec, "alias");
                        if (!name) continue;
                        const std::string original = node_text(*name, source_);
                        out_.push_back(
                            ImportBinding{module, original, alias ? node_text(*alias, source_) : original, line});
                        any = true;
                    }
                }
            }
        }
        // `import "m"` binds nothing, yet one entry with empty name and local keeps the dependency
        // on the module.
        if (!any) out_.push_back(ImportBinding{module, "", "", line});
    }

    void script_require(TSNode node) {
        // One declaration can hold several requires; each declarator is checked alone, but all
        // report the line where the declaration starts.
        for (const TSNode declarator : languages::named_children_of_kind(node, "variable_declarator")) {
            const auto name = field(declarator, "name");
            const auto value = field(declarator, "value");
            if (!name || !value || node_kind(*value) != "call_expression") continue;
            const auto callee = field(*value, "function");
            const auto args = field(*value, "arguments");
            if (!callee || !args || node_text(*callee, source_) != "require") continue;
            const auto first = languages::first_named_child(*args);
            // Only a literal string names a module that can be read here; a computed argument such
            // as `require(path)` is skipped.
            if (!first || node_kind(*first) != "string") continue;
            const std::string module = import_symbol_module(node_text(*first, source_));
            const std::uint32_t line = line_of(node);
            if (node_kind(*name) == "identifier") {
                // The variable stands for the whole module, so the name is left empty, as for a
                // namespace import.
                out_.push_back(ImportBinding{module, "", node_text(*name, source_), line});
            } else if (node_kind(*name) == "object_pattern") {
                for (std::uint32_t i = 0, n = ts_node_named_child_count(*name); i < n; ++i) {
                    const TSNode part = ts_node_named_child(*name, i);
                    if (node_kind(part) == "shorthand_property_identifier_pattern") {
                        const std::string text = node_text(part, source_);
                        // `{ a }` uses one word for both the exported and the local name; the pair
                        // form `{ a: b }` below gives name "a" and local "b".
                        out_.push_back(ImportBinding{module, text, text, line});
                    } else if (node_kind(part) == "pair_pattern") {
                        const auto key = field(part, "key");
                        const auto val = field(part, "value");
                        if (key && val) {
                            out_.push_back(
                                ImportBinding{module, node_text(*key, source_), node_text(*val, source_), line});
                        }
                    }
                }
            }
        }
    }

    // Both views are borrowed, so the source text must stay alive while the collector runs.
    std::string_view source_;
    std::string_view language_;
    std::vector<ImportBinding> out_;
};

}  // namespace

std::vector<ImportBinding> collect_import_bindings(TSNode root, std::string_view source,
                                                   const languages::LanguageEntry& entry) {
    const std::string_view language = entry.name;
    // C and C++ get an empty list here; their bindings come from include_bindings.
    if (!is_python(language) && !is_script(language)) return {};
    return ImportCollector(source, language).collect(root);
}

// Builds bindings from symbols that were already parsed, not from the tree. An include brings in
// no single name, so name and local stay empty.
std::vector<ImportBinding> include_bindings(std::span<const ParsedSymbol> symbols) {
    std::vector<ImportBinding> out;
    for (const ParsedSymbol& symbol : symbols) {
        if (symbol.kind == SymbolKind::Import)
            out.push_back(ImportBinding{import_symbol_module(symbol.name), "", "", symbol.line_start});
    }
    // Symbols need not arrive in line order. The stable sort keeps the given order for entries on
    // the same line.
    std::ranges::stable_sort(out, {}, &ImportBinding::line);
    return out;
}

// ReceiverReader::read returns a default receiver for any language not listed here, so a new
// language needs this entry as well as its branches in ScopeBuilder and read().
bool parse_reads_receivers(std::string_view language) {
    return is_python(language) || is_script(language) || is_cpp(language);
}

// Wider than parse_reads_receivers by C, which has includes to bind but no receivers read.
bool parse_binds_imports(std::string_view language) {
    return is_python(language) || is_script(language) || language == "c" || is_cpp(language);
}

bool names_may_alias(std::string_view language) { return is_python(language) || is_script(language); }

// Builds a quoted, comma-separated list such as 'javascript', 'python' for use inside an SQL list.
// It is computed on the first call and kept, so the returned reference stays valid and later
// registry changes are not seen.
const std::string& may_alias_languages_sql() {
    static const std::string list = [] {
        std::string out;
        for (const languages::LanguageEntry& entry : languages::language_registry().entries()) {
            if (!names_may_alias(entry.name)) continue;
            if (!out.empty()) out += ", ";
            out += "'" + std::string(entry.name) + "'";  // registry names are plain words
        }
        // An empty SQL list is a syntax error in many databases; NULL keeps the statement valid,
        // and `IN (NULL)` matches no row.
        return out.empty() ? std::string("NULL") : out;
    }();
    return list;
}

}  // namespace quorvane::core
