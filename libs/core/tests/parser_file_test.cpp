// parse_file: languages by extension and content, size cap, hashing,
// positions, and many threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "parser_test_support.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/open_beneath.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using languages::language_registry;
using quorvane::testing::TempDir;

// Opens a new root at each call, so the threads in the test further down share no root object.
SourceRoot root_of(const TempDir& dir) { return SourceRoot::open(dir.path()).value(); }

TEST(ParseFile, FilesWithoutALanguageKeepPathAndMtimeOnly) {
    TempDir dir;
    const std::string big_rust = "//" + std::string(kMaxSourceFileBytes - 1, 'x');  // cap + 1 bytes
    struct Case {
        const char* name;
        std::string content;
    };
    // Each file lacks a language for a different reason: an unknown extension, an extension in
    // capitals (the match is case-sensitive), one byte over the cap, broken UTF-8, XML under a .ts
    // name behind a byte order mark and blank lines, and a name whose only dot is its first
    // character.
    const Case cases[] = {
        {"notes.txt", "fn main() {}"},
        {"X.RS", "fn main() {}"},
        {"big.rs", big_rust},
        {"bad.rs", "fn main() { \xff }"},
        {"catalog.ts", "\xEF\xBB\xBF\n\n<?xml version=\"1.0\"?><TS/>"},
        {".bashrc", "export A=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write(c.name, c.content);
        const auto parsed = parse_file(root_of(dir), path, language_registry());
        // Having no language is a result and not an error: the file keeps its path and time, while
        // content, hash and symbols stay empty.
        ASSERT_TRUE(parsed.has_value()) << display(parsed.error());
        EXPECT_EQ(parsed->path, path.string());
        EXPECT_FALSE(parsed->has_language());
        EXPECT_TRUE(parsed->content.empty());
        EXPECT_TRUE(parsed->hash.empty());
        EXPECT_TRUE(parsed->symbols.empty());
        EXPECT_EQ(parsed->language_version, 0u);
        EXPECT_GT(parsed->mtime, 0);
    }
}

TEST(ParseFile, UnknownExtensionIsNotOpened) {
    TempDir dir;
    // A missing .txt file is still a result, because it is never opened; a missing .rs is an I/O error.
    const auto txt = parse_file(root_of(dir), dir / "missing.txt", language_registry());
    ASSERT_TRUE(txt.has_value());
    // With no file to ask for its time, the time is 0, unlike the files above, which have one
    // greater than 0.
    EXPECT_EQ(txt->mtime, 0);
    const auto rs = parse_file(root_of(dir), dir / "missing.rs", language_registry());
    ASSERT_FALSE(rs.has_value());
    EXPECT_EQ(rs.error().kind, Error::Kind::Io);
}

TEST(ParseFile, AFileOfExactlyTheCapIsParsed) {
    TempDir dir;
    // The tail is a comment filled up to exactly the cap, so it adds length but no symbol.
    // Together with the file of one byte more in the first test, this fixes the limit as
    // inclusive.
    std::string content = "fn run() {}\n//";
    content += std::string(kMaxSourceFileBytes - content.size(), 'x');
    const auto parsed = parse_file(root_of(dir), dir.write("cap.rs", content), language_registry());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->language, "rust");
    EXPECT_EQ(parsed->content.size(), kMaxSourceFileBytes);
    ASSERT_EQ(parsed->symbols.size(), 1u);
}

TEST(ParseFile, RustFileGivesHashSymbolsPositionsAndVersion) {
    TempDir dir;
    const std::string content = "\n\n\n\n\n\n\n\n\n    pub(crate) fn run() {\n        go();\n    }\n";
    const auto parsed = parse_file(root_of(dir), dir.write("lib.rs", content), language_registry());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->language, "rust");
    EXPECT_EQ(parsed->content, content);
    EXPECT_EQ(parsed->hash, base::blake3_hex(content));
    // A BLAKE3 hash has 32 bytes by default, written as two hex digits each.
    EXPECT_EQ(parsed->hash.size(), 64u);
    ASSERT_EQ(parsed->symbols.size(), 1u);
    const ParsedSymbol& run = parsed->symbols[0];
    EXPECT_EQ(run.name, "run");
    EXPECT_EQ(run.kind, languages::SymbolKind::Function);
    EXPECT_EQ(run.visibility, "pub(crate)");
    EXPECT_EQ(run.line_start, 10u);
    EXPECT_EQ(run.col_start, 4u);
    EXPECT_EQ(run.line_end, 12u);
    EXPECT_EQ(run.signature, "pub(crate) fn run()");
    ASSERT_TRUE(run.display.has_value());
    ASSERT_EQ(parsed->parents.size(), 1u);
    ASSERT_EQ(parsed->relations.size(), 1u);
    EXPECT_EQ(parsed->relations[0].target_name, "go");
    // The source of a relation is an index into the symbols of the same file: 0 is "run", the
    // function that contains the call.
    EXPECT_EQ(parsed->relations[0].source_symbol, 0u);
}

// Both headers contain a class, and its place decides. Inside the __cplusplus block it is hidden
// from a C compiler, so the header stays C; after the #endif it makes the header C++.
TEST(ParseFile, HeadersGoToCOrCppByContent) {
    TempDir dir;
    const auto c =
        parse_file(root_of(dir), dir.write("c/x.h", "#ifdef __cplusplus\nclass Foo {\n#endif\nint f(void);\n"),
                   language_registry());
    EXPECT_EQ(c->language, "c");
    EXPECT_EQ(c->language_version, 4u);
    const auto cpp = parse_file(root_of(dir), dir.write("cpp/x.h", "#ifdef __cplusplus\n#endif\nclass Foo {\n};\n"),
                                language_registry());
    EXPECT_EQ(cpp->language, "cpp");
}

TEST(ParseFile, ManyThreadsAtOnceGiveTheSameResults) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.rs", "struct P { x: i32 }\nimpl P { fn get(&self) -> i32 { self.x } }\n"},
        {"b.py", "import os\nclass A:\n    def f(self):\n        return os.path.join('a')\n"},
        {"c.go", "package m\nfunc F() { G() }\n"},
        {"d.cs", "namespace App;\nclass A { void Run() { Console.WriteLine(1); } }\n"},
        {"e.css", ".card { color: red }\n.card__title { animation: spin 1s }\n@keyframes spin {}\n"},
        {"f.html", "<html><head><title>Home</title></head><body><div id=\"x\"></div></body></html>\n"},
        {"g.cpp", "namespace n { int Widget::draw() { return helper(); } }\n"},
        {"h.tsx", "export const A = () => <B x={y} />;\n"},
    };
    std::vector<ParsedFile> expected;
    // All files are written and parsed once before a thread starts, so the threads only read, and
    // their results are compared with those of a single thread.
    for (const auto& [name, content] : files)
        expected.push_back(*parse_file(root_of(dir), dir.write(name, content), language_registry()));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    auto parsed = parse_file(root_of(dir), dir / files[i].first, language_registry());
                    // A failed parse counts as a mismatch, and testing it first keeps the
                    // comparison from reading a missing value. The counter is atomic because eight
                    // threads add to it, over 1,280 parses in all.
                    if (!parsed || *parsed != expected[i]) ++mismatches;
                }
            }
        });
    }
    // The threads use the folder, the list and the counter by reference, so they must end before
    // the total is read and before those objects go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Equal results prove little if they are all empty, so every file must have given at least one
    // symbol.
    for (const auto& f : expected) EXPECT_FALSE(f.symbols.empty()) << f.path;
}

// Only the last name of the path counts, and in it only the last dot: "x.tar.gz" gives "gz". A dot
// that begins the name starts no extension, and one in a folder name is ignored.
TEST(ParseFile, FileExtension) {
    EXPECT_EQ(file_extension("a/b/lib.rs"), "rs");
    EXPECT_EQ(file_extension("x.tar.gz"), "gz");
    EXPECT_EQ(file_extension(".bashrc"), "");
    EXPECT_EQ(file_extension("Makefile"), "");
    EXPECT_EQ(file_extension("dir.d/file"), "");
}

// A name on the way that is a link (a folder swapped for one after the walk
// listed it, or a link the walk left alone) is never followed, by the
// kernel's resolution or by the walk one name at a time.
TEST(ParseFile, NoLinkOnTheWayToAFileIsFollowed) {
    TempDir dir;
    const auto inside = dir.write("project/real/a.rs", "fn inside() {}\n");
    dir.write("outside/a.rs", "fn outside() {}\n");
    dir.write("outside/notes.txt", "outside\n");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "project/door");
    std::filesystem::create_symlink(dir / "outside/a.rs", dir / "project/real/link.rs");
    // The root is the project folder and not the temporary folder around it, so "outside" really
    // lies beyond it while the links in the project lead there.
    const SourceRoot root = SourceRoot::open(dir / "project").value();
    for (const bool walk_only : {false, true}) {
        SCOPED_TRACE(walk_only ? "by the walk" : "by the kernel");
        base::open_beneath_by_walk_only(walk_only);
        // The plain file has to be readable in both ways; otherwise the refusals below could
        // simply mean that nothing can be read.
        const auto parsed = parse_file(root, inside, language_registry());
        ASSERT_TRUE(parsed.has_value()) << display(parsed.error());
        ASSERT_EQ(parsed->symbols.size(), 1u);
        EXPECT_EQ(parsed->symbols[0].name, "inside");
        // These paths try a linked folder, a linked file, a climb with "..", an absolute path
        // beside the root and a relative climb. The .txt file matters too: its extension has no
        // language, so its content is not needed, yet the path is refused all the same.
        const std::filesystem::path refused[] = {dir / "project/door/a.rs",    dir / "project/door/notes.txt",
                                                 dir / "project/real/link.rs", dir / "project/real/../../outside/a.rs",
                                                 dir / "outside/a.rs",         "real/../../outside/a.rs"};
        for (const auto& path : refused) {
            SCOPED_TRACE(path.string());
            const auto read = parse_file(root, path, language_registry());
            // The message is built only when the check fails, which is when a value exists, and it
            // names the function that was read.
            ASSERT_FALSE(read.has_value()) << (read->symbols.empty() ? "" : read->symbols[0].name);
            EXPECT_EQ(read.error().kind, Error::Kind::Io);
            // The other two ways of reading through the root must refuse the same paths, so that
            // the rule does not hang on parse_file alone.
            EXPECT_FALSE(read_source_file(root, path, "rs", language_registry()).has_value());
            EXPECT_FALSE(root.read_text(path, 1 << 20).has_value());
        }
    }
    // The setting outlasts the loop, so it is put back for the tests that run later in the same
    // process.
    base::open_beneath_by_walk_only(false);
}

}  // namespace
}  // namespace quorvane::core
