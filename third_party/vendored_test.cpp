// The vendored C sources are built and linked right: each grammar parses a
// snippet without errors, QuickJS evaluates a line, and BLAKE3 gives its known answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <blake3.h>
#include <quickjs.h>
#include <tree_sitter/api.h>
// Each grammar exports one C function that returns its language table. The declarations need C
// linkage, or the linker would look for mangled C++ names.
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

namespace {

// One row of the parse test: a label for failure messages, the grammar's entry point and a snippet
// that is valid in that language.
struct GrammarCase {
    const char* name;
    const TSLanguage* (*language)();
    const char* source;
};

// A new grammar needs its declaration above and a row here; without the row it is not tested.
const GrammarCase kGrammars[] = {
    {"rust", tree_sitter_rust, "fn add(a: i32) -> i32 { a + 1 }"},
    {"typescript", tree_sitter_typescript, "function f(x: number): string { return `${x}`; }"},
    {"tsx", tree_sitter_tsx, "const A = () => <div className=\"a\">hi</div>;"},
    {"python", tree_sitter_python, "def f(x):\n    return x * 2\n"},
    {"go", tree_sitter_go, "package main\nfunc main() { println(1) }\n"},
    {"javascript", tree_sitter_javascript, "const x = require('x'); x.run();"},
    {"html", tree_sitter_html, "<html><head><title>t</title></head><body></body></html>"},
    {"css", tree_sitter_css, "a.b > c { color: red; }"},
    {"c", tree_sitter_c, "int main(void) { return 0; }"},
    {"cpp", tree_sitter_cpp, "template <class T> struct S { T v; };"},
    {"c_sharp", tree_sitter_c_sharp, "class A { public int Count { get; private set; } }"},
};

TEST(VendoredSources, EveryGrammarParsesASnippet) {
    for (const auto& g : kGrammars) {
        // Adds the grammar's name to a failure, since all rows share the same assertions.
        SCOPED_TRACE(g.name);
        TSParser* parser = ts_parser_new();
        // Setting the language fails when the grammar was generated for an ABI version that the
        // linked runtime does not support.
        ASSERT_TRUE(ts_parser_set_language(parser, g.language()));
        TSTree* tree = ts_parser_parse_string(parser, nullptr, g.source, static_cast<uint32_t>(std::strlen(g.source)));
        ASSERT_NE(tree, nullptr);
        // The parser recovers from syntax errors and still returns a tree, so a non-null tree
        // proves little; this flag covers errors anywhere below the root.
        EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree)));
        ts_tree_delete(tree);
        ts_parser_delete(parser);
    }
}

TEST(VendoredSources, QuickJsEvaluatesALine) {
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(rt);
    const char* code = "[1,2,3].map(x => x * 2).join()";
    // The length leaves out the closing NUL, but JS_Eval also needs that NUL to be there, as it is
    // after a literal. The result is the value of the last expression.
    JSValue v = JS_Eval(ctx, code, std::strlen(code), "<test>", JS_EVAL_TYPE_GLOBAL);
    const char* s = JS_ToCString(ctx, v);
    ASSERT_NE(s, nullptr);
    // Doubling 1, 2, 3 gives 2, 4, 6, and join uses a comma by default.
    EXPECT_STREQ(s, "2,4,6");
    // Release runs from the inside out: the string and the value need the context, and the context
    // needs its runtime.
    JS_FreeCString(ctx, s);
    JS_FreeValue(ctx, v);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
}

TEST(VendoredSources, Blake3KnownAnswer) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    // Just the three letters are hashed, without the closing NUL.
    blake3_hasher_update(&h, "abc", 3);
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    std::string hex;
    for (uint8_t b : out) {
        static const char* d = "0123456789abcdef";
        // High half first: the byte 0x64 gives '6' and then '4', so 32 bytes become 64 digits.
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(hex, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
