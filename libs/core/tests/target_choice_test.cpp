// The choice among namesakes, over a small index held in the test: one table
// of cases, each a reference and the symbol it must lead to.
#include <gtest/gtest.h>

#include <algorithm>

#include "quorvane/core/index/target_choice.hpp"

#include <map>

namespace quorvane::core {
namespace {

using K = SymbolKind;

// A candidate's class names: copies own their bytes, a text set from its own
// bytes survives, moves leave the source empty or holding the old text.
TEST(CompactText, KeepsItsBytesThroughCopiesMovesAndSelfAssignment) {
    CompactText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.view(), "");
    CompactText none("");
    EXPECT_TRUE(none.empty());

    CompactText owner("Widget");
    CompactText copy = owner;
    owner = "Other";
    EXPECT_EQ(copy, "Widget");
    EXPECT_EQ(owner, "Other");

    owner = owner.view().substr(1);  // from its own bytes
    EXPECT_EQ(owner, "ther");
    const CompactText& same = owner;
    owner = same;  // self copy
    EXPECT_EQ(owner, "ther");

    CompactText moved = std::move(copy);
    EXPECT_EQ(moved, "Widget");
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    moved = std::move(owner);
    EXPECT_EQ(moved, "ther");
    moved.clear();
    EXPECT_TRUE(moved.empty());

    TargetCandidate a;
    a.owner_class = "A";
    TargetCandidate b = a;
    EXPECT_EQ(a, b);
    b.return_class = std::string("App");
    EXPECT_NE(a, b);
}

// Files: 1 app.py (the source), 2 helpers.py, 3 other.py, 4 base.py,
// 5 pkg/__init__.py (imports 2), 6 util.c, 7 util.h, 8 main.c.
class FakeIndex : public TargetIndex {
public:
    FakeIndex() {
        // id, file, kind, parent, parent kind, owner class, return class, prototype, stub, line
        add(10, "make_response", 2, K::Function);                       // helpers.make_response
        add(11, "App", 1, K::Class);                                    // class App(Base) in app.py
        add(12, "make_response", 1, K::Function, 11, K::Class, "App");  // App.make_response
        add(13, "run", 1, K::Function, 11, K::Class, "App");
        add(14, "Base", 4, K::Class);                            // class Base in base.py
        add(15, "setup", 4, K::Function, 14, K::Class, "Base");  // Base.setup
        add(16, "run", 4, K::Function, 14, K::Class, "Base");    // Base.run
        add(17, "Other", 3, K::Class);
        add(18, "run", 3, K::Function, 17, K::Class, "Other");  // Other.run
        add(19, "setup", 3, K::Function);                       // other.setup, a free function
        add(20, "helper", 1, K::Function, 13, K::Function);     // def helper nested in App.run
        add(21, "helper", 1, K::Function);                      // module-level helper in app.py
        add(22, "helper", 3, K::Function);
        add(23, "url_for", 3, K::Function, 17, K::Class, "Other");  // Other.url_for
        add(24, "url_for", 2, K::Function);                         // helpers.url_for
        add(25, "get_app", 2, K::Function, std::nullopt, std::nullopt, "", "App");
        add(26, "parse", 2, K::Function, std::nullopt, std::nullopt, "", "", false, true);  // @overload stub
        add(27, "parse", 2, K::Function);
        add(28, "area", 7, K::Function, std::nullopt, std::nullopt, "", "", true);  // prototype in util.h
        add(29, "area", 6, K::Function);                                            // body in util.c
        add(30, "area", 8, K::Function, std::nullopt, std::nullopt, "", "", true);  // prototype in main.c
        add(31, "twin", 3, K::Function, std::nullopt, std::nullopt, "", "", false, false, 40);
        add(32, "twin", 3, K::Function, std::nullopt, std::nullopt, "", "", false, false, 5);
        add(40, "Sub", 1, K::Class);                                   // class Sub(_Base), _Base aliasing Base
        add(41, "make", 1, K::Function, 11, K::Class, "App", "Base");  // App.make() -> Base
        add(42, "Runner", 2, K::Class);
        add(43, "Loader", 2, K::Class);
        add(44, "run", 2, K::Function, 42, K::Class, "Runner");
        add(45, "run", 2, K::Function, 43, K::Class, "Loader");
        bases[11] = {BaseName{"Base", {}}};
        bases[40] = {BaseName{"_Base", {}}};
        imports[1] = {FileImport{"", "", "base", 4, false, 0}};
        imports[5] = {FileImport{"", "", ".helpers", 2, false, 0}};
    }

    const std::vector<TargetCandidate>& symbols_named(std::string_view name) override {
        static const std::vector<TargetCandidate> none;
        const auto it = named.find(std::string(name));
        return it == named.end() ? none : it->second;
    }
    std::vector<BaseName> bases_of(std::int64_t class_id) override {
        const auto it = bases.find(class_id);
        return it == bases.end() ? std::vector<BaseName>() : it->second;
    }
    std::vector<FileImport> imports_of(std::int64_t file_id) override {
        const auto it = imports.find(file_id);
        return it == imports.end() ? std::vector<FileImport>() : it->second;
    }
    std::string language_of(std::int64_t file_id) override { return file_id >= 6 ? "c" : "python"; }

    std::map<std::string, std::vector<TargetCandidate>> named;
    std::map<std::int64_t, std::vector<BaseName>> bases;
    std::map<std::int64_t, std::vector<FileImport>> imports;

private:
    void add(std::int64_t id, std::string name, std::int64_t file, K kind, std::optional<std::int64_t> parent = {},
             std::optional<K> parent_kind = {}, std::string owner = {}, std::string returns = {},
             bool prototype = false, bool stub = false, std::int64_t line = 1) {
        TargetCandidate c;
        c.id = id;
        c.file_id = file;
        c.kind = kind;
        c.parent_id = parent;
        c.parent_kind = parent_kind;
        c.owner_class = std::move(owner);
        c.return_class = std::move(returns);
        c.prototype = prototype;
        c.overload_stub = stub;
        c.line_start = line;
        named[std::move(name)].push_back(std::move(c));
    }
};

const std::vector<FileImport> kAppImports = {
    FileImport{"make_response", "make_response", ".helpers", 2, false, 0},  // from .helpers import make_response
    FileImport{"link", "url_for", ".helpers", 2, false, 0},                 // from .helpers import url_for as link
    FileImport{"helpers", "", ".helpers", 2, false, 0},                     // from . import helpers (a module)
    FileImport{"pkg", "", "pkg", 5, false, 0},                              // import pkg
    FileImport{"json", "", "json", std::nullopt, false, 0},                 // import json (outside the project)
    FileImport{"Base", "Base", "base", 4, false, 0},
    FileImport{"_Base", "Base", "base", 4, false, 0},       // from .base import Base as _Base
    FileImport{"cls", "Runner", ".helpers", 2, false, 30},  // one function's from .helpers import Runner as cls
    FileImport{"cls", "Loader", ".helpers", 2, false, 40},  // another's from .helpers import Loader as cls
};

const std::vector<EnclosingSymbol> kInRun = {{13, K::Function, "run"}, {11, K::Class, "App"}};
const std::vector<EnclosingSymbol> kInFunction = {{21, K::Function, "helper"}};

struct ChoiceCase {
    const char* name;
    const char* language;
    std::int64_t file;
    const char* target;
    RelationReceiver receiver;
    std::vector<EnclosingSymbol> enclosing;
    bool with_imports;
    std::optional<std::int64_t> expected;
    RelationKind kind = RelationKind::Calls;
    bool ties_by_line = false;
    std::uint32_t line = 0;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, LeadsToTheSymbolTheCodeMeans) {
    const ChoiceCase& c = GetParam();
    FakeIndex index;
    TargetChooser chooser(index);
    ReferenceContext context;
    context.language = c.language;
    context.file_id = c.file;
    context.kind = c.kind;
    context.target_name = c.target;
    context.receiver = c.receiver;
    context.enclosing = c.enclosing;
    if (c.with_imports) context.imports = kAppImports;
    context.ties_by_line = c.ties_by_line;
    context.line = c.line;
    EXPECT_EQ(chooser.choose(context), c.expected);
}

RelationReceiver self() { return {ReceiverKind::Self, "", ""}; }
RelationReceiver super(std::string cls = {}) { return {ReceiverKind::Super, std::move(cls), ""}; }
RelationReceiver named(std::string name, std::string stated = {}) {
    return {ReceiverKind::Name, std::move(name), std::move(stated)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Choice,
    ::testing::Values(
        // self. goes to the enclosing class, then its bases.
        ChoiceCase{"SelfFindsTheClassOwnMethod", "python", 1, "make_response", self(), kInRun, true, 12},
        ChoiceCase{"SelfFindsTheBaseMethod", "python", 1, "setup", self(), kInRun, true, 15},
        ChoiceCase{"SelfNeverAnotherClass", "python", 1, "run", self(), kInRun, true, 13},
        // super() looks in the bases only.
        ChoiceCase{"SuperSkipsTheClassItself", "python", 1, "run", super(), kInRun, true, 16},
        ChoiceCase{"SuperNamedClass", "python", 1, "run", super("App"), kInRun, true, 16},
        ChoiceCase{"SuperWithOnlyTheOwnMethodHasNone", "python", 1, "make_response", super(), kInRun, true,
                   std::nullopt},
        // A bare call: nested def, module-level def of the file, imported name, elsewhere; methods last.
        ChoiceCase{"BareNestedInEnclosingFunction", "python", 1, "helper", {}, kInRun, true, 20},
        ChoiceCase{"BareModuleLevelOfTheFile", "python", 1, "helper", {}, kInFunction, true, 21},
        ChoiceCase{"BareImportedNameBeforeTheFileMethod", "python", 1, "make_response", {}, kInFunction, true, 10},
        ChoiceCase{"BareAliasIsTheOriginalName", "python", 1, "link", {}, kInFunction, true, 24},
        ChoiceCase{"BareFreeFunctionBeforeMethods", "python", 1, "url_for", {}, kInFunction, false, 24},
        ChoiceCase{"BareNeverAMethodInPython", "python", 1, "run", {}, kInFunction, true, std::nullopt},
        ChoiceCase{"BareReachesAMethodInC", "c", 8, "run", {}, {{99, K::Function, "main"}}, false, 13},
        ChoiceCase{"BareImplementationBeforeOverloadStub", "python", 1, "parse", {}, kInFunction, true, 27},
        // Through a module: its file, then what it imports; never a module outside.
        ChoiceCase{"ModuleCallGoesToTheModuleFile", "python", 1, "url_for", named("helpers"), kInFunction, true, 24},
        ChoiceCase{"ModuleCallFollowsThePackageImports", "python", 1, "url_for", named("pkg"), kInFunction, true, 24},
        ChoiceCase{"ModuleOutsideTheProjectHasNone", "python", 1, "url_for", named("json"), kInFunction, true,
                   std::nullopt},
        // Receivers whose class the code states: the class, then its bases.
        ChoiceCase{
            "StatedClassMethod", "python", 3, "run", named("app", "App"), {{19, K::Function, "setup"}}, false, 13},
        ChoiceCase{"StatedClassBaseMethod",
                   "python",
                   3,
                   "setup",
                   named("app", "App"),
                   {{22, K::Function, "helper"}},
                   false,
                   15},
        ChoiceCase{"ClassNameReceiver", "python", 3, "run", named("Base"), {{22, K::Function, "helper"}}, false, 16},
        ChoiceCase{"CallResultWithReturnAnnotation",
                   "python",
                   2,
                   "setup",
                   {ReceiverKind::CallResult, "get_app", ""},
                   {{10, K::Function, "make_response"}},
                   false,
                   15},
        // Unknown receiver: methods before free functions.
        ChoiceCase{"UnknownReceiverPrefersMethods",
                   "python",
                   2,
                   "url_for",
                   named("current"),
                   {{10, K::Function, "make_response"}},
                   false,
                   23},
        // C: a body before a prototype, wherever the prototype is.
        ChoiceCase{"CBodyBeforePrototypes", "c", 8, "area", {}, {{99, K::Function, "main"}}, false, 29},
        // Ties: the smaller id, or the smaller line when asked.
        ChoiceCase{"TiesGoToTheSmallerId", "python", 2, "twin", {}, {}, false, 31},
        ChoiceCase{"TiesByLine", "python", 2, "twin", {}, {}, false, 32, RelationKind::Calls, true},
        ChoiceCase{"NoSymbolOfTheName", "python", 1, "nothing", {}, kInFunction, true, std::nullopt},
        // A base named through an alias; a receiver made by a method with a return annotation.
        ChoiceCase{"SuperThroughAnAliasedBase",
                   "python",
                   1,
                   "run",
                   super(),
                   {{99, K::Function, "run"}, {40, K::Class, "Sub"}},
                   true,
                   16},
        ChoiceCase{"StatedByAMethodsReturnAnnotation",
                   "python",
                   1,
                   "setup",
                   {ReceiverKind::Other, "", "self.make"},
                   kInRun,
                   true,
                   15},
        // Of two imports binding one name, the one of the reference's function.
        ChoiceCase{"TheBindingBeforeTheLine", "python", 1, "run", named("x", "cls"), kInFunction, true, 45,
                   RelationKind::Calls, false, 44},
        ChoiceCase{"TheFirstBindingBeforeAny", "python", 1, "run", named("x", "cls"), kInFunction, true, 44,
                   RelationKind::Calls, false, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CandidateFacts, ReadTheStoredColumns) {
    struct Case {
        CandidateColumns columns;
        std::string owner;
        std::string returns;
        bool prototype;
        bool stub;
    };
    const std::vector<std::string> declaration{"declaration", "virtual"};
    const std::vector<std::string> overload{"@overload"};
    const std::vector<Case> cases = {
        {{"cpp", "run", K::Function, "void Outer::Widget::run(int x)", {}, std::nullopt, std::nullopt},
         "Widget",
         "",
         false,
         false},
        {{"cpp", "run", K::Function, "virtual void run() = 0;", declaration, "Widget", K::Class},
         "Widget",
         "",
         true,
         false},
        {{"python", "get", K::Function, "def get(self) -> \"flask.App\":", {}, "C", K::Class},
         "C",
         "App",
         false,
         false},
        {{"python", "get", K::Function, "def get() -> t.Optional[Response]:", overload, std::nullopt, std::nullopt},
         "",
         "Response",
         false,
         true},
        {{"python", "get", K::Function, "def get() -> None:", {}, std::nullopt, std::nullopt}, "", "", false, false},
        {{"python", "Inner", K::Class, "class Inner:", {}, "Outer", K::Class}, "Outer", "", false, false},
        {{"python", "f", K::Function, "def f():", declaration, "g", K::Function}, "", "", false, false},
        {{"python", "f", K::Function, "def f(a: int) -> App:\n    x = ", {}, std::nullopt, std::nullopt},
         "",
         "App",
         false,
         false},
        {{"python",
          "f",
          K::Function,
          "def f(a):\n    \"\"\"Gives -> Nope\"\"\"\n    x = ",
          {},
          std::nullopt,
          std::nullopt},
         "",
         "",
         false,
         false},
        {{"typescript", "f", K::Function, "function f(a: number): Widget", {}, std::nullopt, std::nullopt},
         "",
         "Widget",
         false,
         false},
    };
    for (const Case& c : cases) {
        TargetCandidate candidate;
        fill_candidate_facts(c.columns, candidate);
        EXPECT_EQ(candidate.owner_class, c.owner) << c.columns.signature;
        EXPECT_EQ(candidate.return_class, c.returns) << c.columns.signature;
        EXPECT_EQ(candidate.prototype, c.prototype) << c.columns.signature;
        EXPECT_EQ(candidate.overload_stub, c.stub) << c.columns.signature;
    }
}

TEST(ClassHeader, HoldsTheLinesOfTheSignature) {
    EXPECT_TRUE(on_class_header(3, 3, "class A(B):"));
    EXPECT_FALSE(on_class_header(4, 3, "class A(B):"));
    EXPECT_TRUE(on_class_header(4, 3, "class A\n    : public B"));
    EXPECT_FALSE(on_class_header(2, 3, "class A"));
    EXPECT_EQ(import_symbol_module("\"util.h\""), "util.h");
    EXPECT_EQ(import_symbol_module("<stdio.h>"), "stdio.h");
    EXPECT_EQ(import_symbol_module("'./util'"), "./util");
    EXPECT_EQ(import_symbol_module(".helpers"), ".helpers");
}

TEST(ClassChain, BreadthFirstAndEachClassOnce) {
    FakeIndex index;
    // Other(App, Base): App's base Base comes once.
    index.bases[17] = {BaseName{"App", {}}, BaseName{"Base", {}}};
    TargetChooser chooser(index);
    ReferenceContext context;
    context.language = "python";
    context.file_id = 3;
    context.target_name = "run";
    context.receiver = RelationReceiver{ReceiverKind::Super, "", ""};
    context.enclosing = {{22, K::Function, "helper"}, {17, K::Class, "Other"}};
    EXPECT_EQ(chooser.choose(context), std::optional<std::int64_t>(13));  // App.run before Base.run
    EXPECT_EQ(chooser.class_chain(17), (std::vector<std::int64_t>{17, 11, 14}));
    // A cycle of bases ends.
    index.bases[14] = {BaseName{"Other", {}}};
    TargetChooser again(index);
    again.class_named("Other", "", 3, {});
    EXPECT_EQ(again.class_chain(17), (std::vector<std::int64_t>{17, 11, 14}));
}

// C candidate lists by name, no bases and no imports.
class NamedIndex : public TargetIndex {
public:
    const std::vector<TargetCandidate>& symbols_named(std::string_view name) override {
        static const std::vector<TargetCandidate> none;
        const auto it = named.find(std::string(name));
        return it == named.end() ? none : it->second;
    }
    std::vector<BaseName> bases_of(std::int64_t) override { return {}; }
    std::vector<FileImport> imports_of(std::int64_t) override { return {}; }
    std::string language_of(std::int64_t) override { return "c"; }
    std::map<std::string, std::vector<TargetCandidate>> named;
};

// A long list of namesakes (as a header's include or a per-board function
// gets in a large C tree): a chooser asked for it many times arranges it by
// file, and must keep answering as a new chooser, which ranks every
// candidate, does. Candidates and references from a fixed seed, over kinds,
// prototypes, methods, stubs, nested functions, lines, imports and aliases.
TEST(LongNamesakeList, AChooserAskedOftenAnswersAsANewOne) {
    class LongIndex : public NamedIndex {
    public:
        std::vector<FileImport> imports_of(std::int64_t file_id) override {
            return {FileImport{"", "", "m", 1 + file_id % 7, false, 0}};
        }
    } index;
    std::uint64_t seed = 139;
    const auto next = [&](std::uint64_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % below;
    };
    const K kinds[] = {K::Function, K::Function, K::Static, K::Struct, K::Import, K::Class};
    std::int64_t id = 1;
    for (const char* name : {"up_init", "<stdio.h>", "parse"}) {
        auto& list = index.named[name];
        for (int i = 0; i < 1200; ++i) {
            TargetCandidate c;
            c.id = id++;
            c.file_id = 1 + static_cast<std::int64_t>(next(40));
            c.kind = kinds[next(std::size(kinds))];
            if (next(5) == 0) {
                c.parent_id = 1000 * c.file_id + static_cast<std::int64_t>(next(3));  // a symbol of its file
                c.parent_kind = next(3) == 0 ? K::Class : (next(2) == 0 ? K::Function : K::Module);
                if (*c.parent_kind == K::Class) c.owner_class = "Owner";
            }
            c.prototype = next(3) == 0;
            c.overload_stub = next(9) == 0;
            c.line_start = static_cast<std::int64_t>(1 + next(30));
            list.push_back(std::move(c));
        }
    }
    struct Reference {
        ReferenceContext context;
        std::vector<FileImport> imports;
    };
    std::vector<Reference> references;
    const char* languages[] = {"c", "cpp", "python", "javascript"};
    const RelationKind relation_kinds[] = {RelationKind::Calls, RelationKind::TypeRef, RelationKind::Imports};
    for (int r = 0; r < 600; ++r) {
        Reference ref;
        ReferenceContext& context = ref.context;
        context.language = languages[next(std::size(languages))];
        context.file_id = 1 + static_cast<std::int64_t>(next(40));
        context.kind = relation_kinds[next(std::size(relation_kinds))];
        const char* names[] = {"up_init", "<stdio.h>", "parse", "alias"};
        context.target_name = names[next(std::size(names))];
        context.line = static_cast<std::uint32_t>(next(40));
        context.ties_by_line = next(3) == 0;
        if (next(2) == 0) {
            context.enclosing = {{1000 * context.file_id + static_cast<std::int64_t>(next(3)), K::Function, "f"}};
        }
        for (std::uint64_t i = next(4); i > 0; --i) {
            ref.imports.push_back(FileImport{"", "", "h", 1 + static_cast<std::int64_t>(next(40)), false, 0});
        }
        if (next(4) == 0)
            ref.imports.push_back(FileImport{"parse", "parse", "m", 1 + static_cast<std::int64_t>(next(40)), false, 0});
        if (next(4) == 0)
            ref.imports.push_back(
                FileImport{"alias", "up_init", "m", 1 + static_cast<std::int64_t>(next(40)), false, 0});
        references.push_back(std::move(ref));
    }
    TargetChooser asked_often(index);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t r = 0; r < references.size(); ++r) {
            ReferenceContext context = references[r].context;
            context.imports = references[r].imports;
            TargetChooser fresh(index);
            ASSERT_EQ(asked_often.choose(context), fresh.choose(context)) << "reference " << r << ", round " << round;
        }
    }
}

// An include's choice among its own file's include symbols, which the
// watcher's index offers instead of the name's whole list, is the one the
// whole list gives: includes at the top, inside a function, twice in a file,
// and files without one (the whole list then).
TEST(IncludeChoice, TheFileOwnIncludesChooseAsTheWholeList) {
    class IncludesIndex : public NamedIndex {
    public:
        const std::vector<TargetCandidate>* includes_named_in_file(std::string_view name,
                                                                   std::int64_t file_id) override {
            if (!offer) return nullptr;
            auto& own = kept[{std::string(name), file_id}];
            own.clear();
            for (const TargetCandidate& c : symbols_named(name)) {
                if (c.file_id == file_id && c.kind == K::Import) own.push_back(c);
            }
            return &own;
        }
        bool offer = false;
        std::map<std::pair<std::string, std::int64_t>, std::vector<TargetCandidate>> kept;
    } index;
    std::uint64_t seed = 7;
    const auto next = [&](std::uint64_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % below;
    };
    std::int64_t id = 1;
    for (const char* name : {"<stdio.h>", "\"board.h\""}) {
        auto& list = index.named[name];
        for (std::int64_t file = 1; file <= 30; ++file) {
            // Some files none, some one, some two; some inside a function.
            for (std::uint64_t n = next(3); n > 0; --n) {
                TargetCandidate c;
                c.id = id++;
                c.file_id = file;
                c.kind = K::Import;
                c.line_start = static_cast<std::int64_t>(1 + next(20));
                if (next(3) == 0) {
                    c.parent_id = 100 * file + static_cast<std::int64_t>(next(2));
                    c.parent_kind = K::Function;
                }
                list.push_back(std::move(c));
            }
        }
    }
    const char* languages[] = {"c", "cpp"};
    for (int r = 0; r < 400; ++r) {
        ReferenceContext context;
        context.language = languages[next(2)];
        context.file_id = 1 + static_cast<std::int64_t>(next(30));
        context.kind = RelationKind::Imports;
        context.target_name = next(2) == 0 ? "<stdio.h>" : "\"board.h\"";
        context.line = static_cast<std::uint32_t>(1 + next(20));
        context.ties_by_line = next(3) == 0;
        if (next(2) == 0)
            context.enclosing = {{100 * context.file_id + static_cast<std::int64_t>(next(2)), K::Function, "f"}};
        index.offer = false;
        const auto whole = TargetChooser(index).choose(context);
        index.offer = true;
        const auto own = TargetChooser(index).choose(context);
        ASSERT_EQ(own, whole) << "reference " << r;
    }
}

}  // namespace
}  // namespace quorvane::core
