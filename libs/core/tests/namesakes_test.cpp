// Go-to-definition over a project full of namesakes (tests/fixtures/namesakes),
// indexed three ways: a first build, a build into an existing empty index
// (the bulk writer), and a first build whose files are then edited one at a
// time in reverse path order, each gaining a symbol at its end (the one-file
// writer and the relink of the relations that pointed into it). Every way
// must lead every place to the same definition.
#include <gtest/gtest.h>

#include <quorvane/testing/temp_dir.hpp>

#include <fstream>
#include <sstream>

#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/core/store/symbols.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

template <typename T>
T ok(CoreResult<T> result) {
    EXPECT_TRUE(result) << result.error().display();
    return std::move(*result);
}

struct Place {
    const char* file;
    std::int64_t line;
    const char* needle;  // the cursor stands at its first byte on that line
    DefinitionTarget expected;
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.file << ":" << p.line << " at '" << p.needle << "'"; }

const std::vector<Place> kPlaces = {
    // Python: self., super(), bare calls, nested defs, aliases, modules, stated classes.
    {"app/core.py", 11, "setup", {"setup", "function", "app/base.py", 2}},
    {"app/core.py", 12, "run", {"run", "function", "app/base.py", 5}},
    {"app/core.py", 13, "make_response", {"make_response", "function", "app/core.py", 7}},
    {"app/core.py", 14, "make_response", {"make_response", "function", "app/helpers.py", 1}},
    {"app/core.py", 19, "url_for(link", {"url_for", "function", "app/core.py", 17}},
    {"app/core.py", 19, "link(", {"url_for", "function", "app/helpers.py", 5}},
    {"app/core.py", 19, "url_for(\"b\")", {"url_for", "function", "app/helpers.py", 5}},
    {"app/core.py", 28, "run", {"run", "function", "app/core.py", 10}},
    {"app/core.py", 29, "setup", {"setup", "function", "app/base.py", 2}},
    {"app/core.py", 23, "App", {"App", "class", "app/core.py", 6}},
    {"app/core.py", 6, "Base", {"Base", "class", "app/base.py", 1}},
    // Python import lines: the module, or the imported name in it.
    {"app/core.py", 1, ".base", {".base", "module", "app/base.py", 1}},
    {"app/core.py", 1, "Base", {"Base", "class", "app/base.py", 1}},
    {"app/core.py", 2, "link", {"url_for", "function", "app/helpers.py", 5}},
    {"app/core.py", 3, "helpers", {"helpers", "module", "app/helpers.py", 1}},
    {"app/__init__.py", 1, "App", {"App", "class", "app/core.py", 6}},
    // JavaScript: super., this., require bindings, a variable made with new.
    {"web/shapes.js", 8, "describe() +", {"describe", "function", "web/shapes.js", 3}},
    {"web/shapes.js", 8, "area()", {"area", "function", "web/shapes.js", 7}},
    {"web/shapes.js", 6, "Shape", {"Shape", "class", "web/shapes.js", 1}},
    {"web/main.js", 6, "area(sq)", {"area", "function", "web/shapes.js", 11}},
    {"web/main.js", 6, "area()", {"area", "function", "web/shapes.js", 7}},
    {"web/main.js", 1, "./shapes", {"./shapes", "module", "web/shapes.js", 1}},
    // C and C++: a body before prototypes, the file's own static function, a stated class.
    {"native/main.c", 5, "area", {"area", "function", "native/util.c", 3}},
    {"native/other.c", 3, "area", {"area", "function", "native/other.c", 1}},
    {"native/main.c", 1, "util.h", {"util.h", "module", "native/util.h", 1}},
    {"native/figure.cpp", 7, "surface", {"surface", "function", "native/figure.cpp", 5}},
};

std::string read_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

std::int64_t column_of(const stdfs::path& file, std::int64_t line, const std::string& needle) {
    std::istringstream in(read_file(file));
    std::string text;
    for (std::int64_t at = 1; std::getline(in, text); ++at) {
        if (at == line) {
            const auto col = text.find(needle);
            EXPECT_NE(col, std::string::npos) << needle << " not on line " << line << " of " << file;
            return static_cast<std::int64_t>(col);
        }
    }
    ADD_FAILURE() << file << " has no line " << line;
    return 0;
}

enum class Way { FirstBuild, IntoEmptyIndex, FileByFile };

class Namesakes : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        stdfs::copy(stdfs::path(QV_FIXTURES_DIR) / "namesakes", project_.path(), stdfs::copy_options::recursive);
        root_ = stdfs::canonical(project_.path());
        db_ = home_.path() / "index" / "quorvane.db";
        fulltext_ = home_.path() / "index" / "fulltext";
        stdfs::create_directories(db_.parent_path());
    }

    Store indexed(Way way) {
        if (way == Way::FirstBuild) {
            ok(index_project(root_, db_, fulltext_, {}));
            return ok(Store::open(db_));
        }
        if (way == Way::IntoEmptyIndex) {
            (void)ok(Store::open(db_));
            ok(index_project(root_, db_, fulltext_, {}));
            return ok(Store::open(db_));
        }
        ok(index_project(root_, db_, fulltext_, {}));
        Store store = ok(Store::open(db_));
        SearchIndex search = ok(SearchIndex::open(fulltext_));
        std::vector<stdfs::path> files;
        for (const auto& entry : stdfs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.rbegin(), files.rend());
        for (const auto& file : files) {
            const std::string name = file.extension() == ".py" ? "\n\ndef added_at_the_end():\n    return 0\n"
                                                                : "\nint added_at_the_end(void) { return 0; }\n";
            const std::string script = "\nfunction addedAtTheEnd() { return 0; }\n";
            std::ofstream(file, std::ios::app) << (file.extension() == ".js" ? script : name);
            ok(reindex_file(file, store, search, languages::language_registry(), {}));
        }
        return store;
    }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    TempDir project_;
    stdfs::path root_;
    stdfs::path db_;
    stdfs::path fulltext_;
};

TEST_P(Namesakes, EveryPlaceLeadsToItsDefinition) {
    Store store = indexed(GetParam());
    for (const Place& place : kPlaces) {
        const std::int64_t col = column_of(root_ / place.file, place.line, place.needle);
        const auto found = ok(definition_at(store, place.file, place.line, col));
        ASSERT_TRUE(found) << ::testing::PrintToString(place);
        EXPECT_EQ(*found, place.expected) << ::testing::PrintToString(place) << " answered " << found->to_json().dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Namesakes, ::testing::Values(Way::FirstBuild, Way::IntoEmptyIndex, Way::FileByFile),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Way::FirstBuild: return std::string("FirstBuild");
                                 case Way::IntoEmptyIndex: return std::string("IntoEmptyIndex");
                                 case Way::FileByFile: return std::string("FileByFile");
                             }
                             return std::string();
                         });

TEST_F(Namesakes, AnEditedFileKeepsTheCallersOfItsSymbols) {
    Store store = indexed(Way::FirstBuild);
    SearchIndex search = ok(SearchIndex::open(fulltext_));
    // A new symbol in base.py deletes and inserts its rows: the callers in
    // core.py point at the new Base.setup again, not at Other.setup.
    const stdfs::path base = root_ / "app" / "base.py";
    std::ofstream(base, std::ios::app) << "\n    def extra(self):\n        return 2\n";
    ok(reindex_file(base, store, search, languages::language_registry(), {}));
    for (const Place& place : kPlaces) {
        if (std::string_view(place.expected.file) != "app/base.py" || place.expected.kind == "module") continue;
        const std::int64_t col = column_of(root_ / place.file, place.line, place.needle);
        const auto found = ok(definition_at(store, place.file, place.line, col));
        ASSERT_TRUE(found) << ::testing::PrintToString(place);
        EXPECT_EQ(*found, place.expected) << ::testing::PrintToString(place);
    }
}

}  // namespace
}  // namespace quorvane::core
