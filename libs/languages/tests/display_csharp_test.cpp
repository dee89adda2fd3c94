// Displays of C# definitions.
#include "display_fixture.hpp"

namespace quorvane::languages {
namespace {

using testing::DisplayCase;
using K = SymbolKind;

// Methods, properties and indexers need an enclosing type to parse as members. The wrapper class
// is itself a definition, but the cases ask for K::Function and a member's name, so Host is never
// the one picked.
std::string in_class(const std::string& members) { return "class Host {\n" + members + "\n}\n"; }

// Kind and name select the definition together. In "class Point { public Point(int x) { } }" both
// the class and its constructor are called Point, and K::Function is what leads to the
// constructor.
class CsharpDisplay : public ::testing::TestWithParam<DisplayCase> {};
// The comparison includes the JSON round trip, so labels with an arrow and rows with brackets or
// equals signs are also checked in their stored form.
TEST_P(CsharpDisplay, Renders) { testing::expect_display(GetParam()); }

// Properties, events and indexers count as functions; their first badge tells them apart and their
// labels have no parentheses. Accessors become badges with their own modifier, as in "private
// set", and "=> name" counts as "get". Parameter modifiers and defaults stay in the value: "int
// retries = 3" gives "retries: int = 3". Field rows drop public, private and readonly but keep
// static, event and attributes. In Big the constructor joins M1 and M2 for "3 methods", the
// property is counted apart, and eight fields show six rows. Record parameters come before the
// bases.
INSTANTIATE_TEST_SUITE_P(
    Table, CsharpDisplay,
    ::testing::Values(
        DisplayCase{"csharp", in_class("public async Task<int> LoadAsync<T>(string path, CancellationToken ct = default) { return 1; }"),
                    "LoadAsync", K::Function, "LoadAsync<T>() \u2192 Task<int>", {"public", "async"},
                    {"path: string @param", "ct: CancellationToken = default @param"}},
        DisplayCase{"csharp", in_class("void Run() {}"), "Run", K::Function, "Run()", {}, {}},
        DisplayCase{"csharp", in_class("public int Count { get; private set; }"), "Count", K::Function, "Count \u2192 int",
                    {"property", "public", "get", "private set"}, {}},
        DisplayCase{"csharp", in_class("public string Name => name;"), "Name", K::Function, "Name \u2192 string",
                    {"property", "public", "get"}, {}},
        DisplayCase{"csharp", in_class("public event EventHandler Changed { add {} remove {} }"), "Changed", K::Function,
                    "Changed \u2192 EventHandler", {"event", "public", "add", "remove"}, {}},
        DisplayCase{"csharp", in_class("public string this[int i] { get { return null; } }"), "this[]", K::Function,
                    "this[] \u2192 string", {"indexer", "public", "get"}, {"i: int @param"}},
        DisplayCase{"csharp", in_class("int IComparer.Compare(object a, object b) { return 0; }"), "Compare", K::Function,
                    "IComparer.Compare() \u2192 int", {}, {"a: object @param", "b: object @param"}},
        DisplayCase{"csharp", in_class("public static implicit operator Money(decimal d) { return null; }"),
                    "implicit operator Money", K::Function, "implicit operator Money()", {"public", "static"},
                    {"d: decimal @param"}},
        DisplayCase{"csharp", "class Point { public Point(int x) { } }", "Point", K::Function, "Point()",
                    {"constructor", "public"}, {"x: int @param"}},
        DisplayCase{"csharp", "class Point { ~Point() { } }", "~Point", K::Function, "~Point()", {"finalizer"}, {}},
        DisplayCase{"csharp", in_class("void Log(params object[] args) {}"), "Log", K::Function, "Log()", {},
                    {"args: params object[] @param"}},
        DisplayCase{"csharp", in_class("void F(this string s, ref int n, int retries = 3) {}"), "F", K::Function, "F()", {},
                    {"s: this string @param", "n: ref int @param", "retries: int = 3 @param"}},
        DisplayCase{"csharp", "[Serializable] public sealed record struct Pair(int A, int B) : IEquatable<Pair>;", "Pair",
                    K::Class, "record struct Pair", {"[Serializable]", "public", "sealed"},
                    {"A: int @param", "B: int @param", "bases: IEquatable<Pair> @field"}},
        DisplayCase{"csharp",
                    "class C { public static readonly int a, b; [JsonIgnore] private string c; public event Action Done; }",
                    "C", K::Class, "class C", {},
                    {"a: static int @field", "b: static int @field", "c: [JsonIgnore] string @field", "Done: event Action @field"}},
        DisplayCase{"csharp",
                    "public class Big<T> { int a; int b; int c; int d; int e; int f; int g; int h; void M1() {} void M2() {} "
                    "Big() {} public int P { get; } }",
                    "Big", K::Class, "class Big<T>", {"public", "8 fields", "3 methods", "1 property"},
                    {"a: int @field", "b: int @field", "c: int @field", "d: int @field", "e: int @field", "f: int @field"}},
        DisplayCase{"csharp", "interface IRepo : IDisposable { void Save(); }", "IRepo", K::Interface, "interface IRepo",
                    {"1 method"}, {"bases: IDisposable @field"}},
        DisplayCase{"csharp", "enum Level : byte { Low = 1, High }", "Level", K::Enum, "enum Level", {": byte"},
                    {"Low: 1 @field", "High @field"}},
        DisplayCase{"csharp", "enum Nine { A, B, C, D, E, F, G, H, I }", "Nine", K::Enum, "enum Nine", {"9 values"},
                    {"A @field", "B @field", "C @field", "D @field", "E @field", "F @field"}},
        DisplayCase{"csharp", "public delegate void Handler<T>(T item);", "Handler", K::TypeAlias, "delegate Handler<T>()",
                    {"public"}, {"item: T @param"}},
        DisplayCase{"csharp", "using System.Text;", "System.Text", K::Import, "using System.Text", {}, {}},
        DisplayCase{"csharp", "namespace Demo.Tools { }", "Demo.Tools", K::Module, "namespace Demo.Tools", {}, {}}));

}  // namespace
}  // namespace quorvane::languages
