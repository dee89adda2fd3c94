// What the parser reads around a reference for the choice of its target:
// receivers, the classes the code states for them, and import bindings.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace quorvane::core {
namespace {

using testing::parse_snippet;

// "name kind receiver-name stated" for every call and type reference.
std::vector<std::string> receiver_words(const ParsedSource& parsed) {
    // Indexed by the numeric value of the receiver kind, so the order must match that enum and a
    // new kind needs a word here.
    static const char* const kinds[] = {"bare", "self", "super", "name", "call", "other"};
    std::vector<std::string> out;
    for (const auto& r : parsed.relations) {
        // Other relations, such as imports, are left out, so the expected lists hold just calls
        // and type references in parse order.
        if (r.kind != RelationKind::Calls && r.kind != RelationKind::TypeRef) continue;
        std::string word = r.target_name + " " + kinds[static_cast<int>(r.receiver.kind)];
        // Empty parts are skipped. The colon keeps a class apart from a name: "serve name app
        // :App" has both, while "dump other :Serializer" has a class and no receiver name.
        if (!r.receiver.name.empty()) word += " " + r.receiver.name;
        if (!r.receiver.stated_class.empty()) word += " :" + r.receiver.stated_class;
        out.push_back(std::move(word));
    }
    return out;
}

// The expected words use the format of receiver_words and must match in full and in order, so a
// new reference found in a snippet changes its list.
struct ReceiverCase {
    const char* language;
    const char* source;
    std::vector<std::string> words;
};

void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.language << ": " << c.source; }

class Receivers : public ::testing::TestWithParam<ReceiverCase> {};

TEST_P(Receivers, AreReadFromTheCode) {
    const ReceiverCase& c = GetParam();
    EXPECT_EQ(receiver_words(parse_snippet(c.language, c.source)), c.words);
}

// Stated classes come from several places. In Python, self.s gets Serializer from the annotated
// parameter assigned to it in __init__, 'Other' is read through its quotes, and Optional[Thing]
// counts as Thing. A module-level app = Flask() is also seen inside f. In JavaScript, new Store()
// in the constructor types this.store in run. In C++, unique_ptr<Tool> gives its pointee, Tool.
// Where the code states nothing, as with helpers or items[0], no class follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Receivers,
    ::testing::Values(
        ReceiverCase{"python",
                     "class A(Base, mod.Mixin):\n"
                     "    def __init__(self, s: Serializer):\n"
                     "        self.s = s\n"
                     "        self.t: Tool = make()\n"
                     "    def run(self, x: 'Other', y: Optional[Thing] = None):\n"
                     "        self.go()\n"
                     "        super().run()\n"
                     "        super(A, self).stop()\n"
                     "        self.s.dump()\n"
                     "        self.t.use()\n"
                     "        x.one()\n"
                     "        y.two()\n"
                     "        app = App()\n"
                     "        app.serve()\n"
                     "        get_app().run()\n"
                     "        helpers.url_for()\n"
                     "        a.b.c()\n"
                     "        items[0].pop()\n",
                     {"Base bare",           "Mixin name mod",    "Serializer bare",   "Tool bare",
                      "make bare",           "Thing bare",        "go self",           "super bare",
                      "run super",           "super bare",        "stop super A",      "dump other :Serializer",
                      "use other :Tool",     "one name x :Other", "two name y :Thing", "App bare",
                      "serve name app :App", "get_app bare",      "run call get_app",  "url_for name helpers",
                      "c name a.b",          "pop other"}},
        ReceiverCase{"python", "app = Flask()\ndef f():\n    app.route()\n", {"Flask bare", "route name app :Flask"}},
        ReceiverCase{"javascript",
                     "class A extends B {\n"
                     "  constructor() { this.store = new Store(); }\n"
                     "  run() { this.go(); super.run(); this.store.save(); const c = new Client(); c.send(); "
                     "util.fmt(); make().use(); }\n"
                     "}\n",
                     {"B bare", "Store bare", "go self", "run super", "save other :Store", "Client bare", "c bare",
                      "send name c :Client", "util bare", "fmt name util", "make bare", "use call make"}},
        ReceiverCase{"cpp",
                     "struct W : Base { Engine engine; void run(); };\n"
                     "void W::run() {\n"
                     "  this->go();\n"
                     "  Parser p;\n"
                     "  p.parse();\n"
                     "  std::unique_ptr<Tool> t;\n"
                     "  t->use();\n"
                     "  Base::run();\n"
                     "  helper();\n"
                     "}\n",
                     {"W bare", "Base bare", "Engine bare", "go self", "Parser bare", "parse name p :Parser",
                      "unique_ptr bare", "Tool bare", "use name t :Tool", "run name Base", "helper bare"}}));

// Import lines and uses through an imported module name what they use, so
// they count among its references; other attributes name nothing.
TEST(PythonModuleUses, ImportLinesAndModuleQualifiedUsesAreRelations) {
    // Mixes aliased and plain imports with uses through them. a.config and other are not imported
    // modules: the call a.config.update() still counts because it is a call, but the bare
    // attribute other.Flask gives no entry.
    const auto parsed = parse_snippet("python",
                                      "import flask\n"
                                      "import typing as t\n"
                                      "from flask import Flask, request as rq\n"
                                      "def make(a: t.Optional[Flask], b: dict[str, flask.Config]) -> flask.Flask:\n"
                                      "    isinstance(a, flask.Flask)\n"
                                      "    a.config.update()\n"
                                      "    other.Flask\n"
                                      "    return flask.Flask(__name__)\n");
    // request is listed under its original name, not its alias rq. Through modules, t.Optional
    // becomes "Optional name t" and flask.Config becomes "Config name flask". flask.Flask appears
    // three times with that receiver: as the return type, as the argument of isinstance and as the
    // final call.
    EXPECT_EQ(receiver_words(parsed),
              (std::vector<std::string>{"Flask bare", "request bare", "Optional name t", "Flask bare", "str bare",
                                        "Config name flask", "Flask name flask", "isinstance bare", "Flask name flask",
                                        "update name a.config", "Flask name flask"}));
}

TEST(ImportBindings, NameWhatEachImportBinds) {
    // Formats each binding as module|name|local|line. An empty field means that the import does
    // not state that part, so "numpy||np|2" binds the whole module as np.
    const auto words = [](const char* language, const char* source) {
        std::vector<std::string> out;
        for (const auto& b : parse_snippet(language, source).imports) {
            out.push_back(b.module + "|" + b.name + "|" + b.local + "|" + std::to_string(b.line));
        }
        return out;
    };
    EXPECT_EQ(words("python",
                    "import os.path\nimport numpy as np\nfrom .ctx import AppContext, g as gee\n"
                    "from . import views\nfrom ..x import *\nif TYPE_CHECKING:\n    from .app import App\n"
                    "def f():\n    from .lazy import thing\n"),
              (std::vector<std::string>{"os.path||os|1", "numpy||np|2", ".ctx|AppContext|AppContext|3", ".ctx|g|gee|3",
                                        ".|views|views|4", "..x|*||5", ".app|App|App|7", ".lazy|thing|thing|9"}));
    // A default import has the name "default", while a namespace import and a plain require leave
    // the name empty because they bind the whole module. A side-effect import binds nothing, so
    // both fields are empty. Destructuring a require works like named imports: q: r gives the name
    // q and the local r.
    EXPECT_EQ(words("javascript",
                    "import D, { a, b as c } from './m.js';\nimport * as ns from \"../n\";\nimport './side';\n"
                    "const x = require('./r');\nconst { p, q: r } = require('./s');\n"),
              (std::vector<std::string>{"./m.js|default|D|1", "./m.js|a|a|1", "./m.js|b|c|1", "../n||ns|2",
                                        "./side|||3", "./r||x|4", "./s|p|p|5", "./s|q|r|5"}));
    // Includes bind no names, so just the module and line are filled. Quotes and angle brackets
    // are stripped, and an include inside #ifdef still counts.
    EXPECT_EQ(words("c", "#include <stdio.h>\n#ifdef X\n#include \"util.h\"\n#endif\n"),
              (std::vector<std::string>{"stdio.h|||1", "util.h|||3"}));
    // A Rust use declaration gives no bindings here, although it does give an import symbol.
    EXPECT_TRUE(words("rust", "use std::io;\n").empty());
}

}  // namespace
}  // namespace quorvane::core
